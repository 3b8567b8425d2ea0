#pragma once
// The two options every program of the suite answers: "--help" and "--version", each only when it
// is the one and only argument, so that every other command line means what it always meant (a
// database or menu file may well be called "--helpx").

// Prints the usage text (for --help) or the program name and version (for --version) on standard
// output and ends the program with status 0; otherwise returns and does nothing.
void handle_standard_options(int argc, char** argv, const char* program, const char* usage_text);
