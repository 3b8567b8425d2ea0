#pragma once
// What the programs share on their command lines: the two options every program of the suite
// answers ("--help" and "--version", each only when it is the one and only argument, so that every
// other command line means what it always meant: a database or menu file may well be called
// "--helpx"), the Linux tools' options, read by getopt_long in one loop for all of them,
// the PATH prefix of database file names, the [NAME [PATH]] arguments that name a database file,
// and bytes shown safely in messages and on terminals.

#include <getopt.h>

#include <functional>
#include <string>
#include <string_view>

// For the four programs of the suite: prints the usage text (for --help) or the program name and
// version (for --version) on standard output, with CR LF line ends as all their other output
// has, and ends the program with status 0; otherwise returns and does nothing.
void handle_standard_options(int argc, char** argv, const char* program, const char* usage_text);

// A Linux tool: its name, which starts its messages, and its usage text.
// What getopt_long returns for "--version" in tool_options: far above the values from 0x100 up
// that a tool gives its own long options without a letter.
constexpr int TOOL_VERSION_OPTION = 0x7FFF;

struct tool_usage {
    const char* program;
    const char* usage_text;
};

// The options of a Linux tool, read with getopt_long (short_options without a leading ":";
// long_options ended by a zero entry, or null for none; a tool without options of its own gives
// neither): options stand anywhere among the operands
// and "--" ends them. "-h", "--help" and "--version" are answered here wherever they stand, on
// standard output with status 0. An unknown option or one without its value ends the program
// through tool_usage_error, naming the option. take is given every other option and its value.
// Before anything else it makes the streams end lines with LF alone, the engine's messages too.
// Returns the index in argv of the first operand: getopt_long moves the operands to the end.
int tool_options(int argc, char** argv, const tool_usage& tool, const char* short_options = "",
                 const option* long_options = nullptr,
                 const std::function<void(int option, const char* value)>& take = nullptr);

// "program: message" and the usage text (when the tool gives one: a bad value needs none) on
// standard error; status 2.
[[noreturn]] void tool_usage_error(const tool_usage& tool, const std::string& message);

// The PATH argument as the prefix of database file names, which are the prefix and the name run
// together: a directory given without its closing "/" is taken as that directory. Anything else
// (a DOS path through the drive map, the start of a file name) stays as given.
std::string path_prefix(std::string_view argument);

// What a tool's last arguments, [NAME [PATH]], name: the file number of the database file NAME
// (ASSETS when there is no NAME), or EVERY_DATABASE_FILE for "all" where the tool takes it; and
// PATH as the prefix of its file names (path_prefix; empty when there is none).
constexpr int EVERY_DATABASE_FILE = -1;
struct named_database {
    int file;
    std::string path;
};

// The arguments from argv[first] on, read as [NAME [PATH]]. More than two end the program with
// the usage text on standard error and status 2; so does a NAME that the dictionary does not
// know, after the dictionary's "No such file as" line, ended here.
named_database database_arguments(int argc, char** argv, int first, const char* usage_text, bool all_taken = false);

// Bytes as a message or a terminal may show them: 20h to 7Eh as they are, except the backslash,
// which shows as "\\"; every other byte as "\xHH". No control sequence survives it.
std::string escaped_bytes(std::string_view bytes);

// The message for what getopt_long returned on a bad option, when it was called with opterr 0 and
// an option string that begins with ":": '?' for an option it does not know ("unknown option -x",
// "unknown option --xyz"), ':' for one whose value is missing ("-n needs a value").
std::string option_error(int result, char** argv);

// The engine ends a run on a fatal error after its message in the DOS form: a line feed before
// it and none after, so that a shell's prompt, or the next line of a log, would run on after it.
// A tool calls end_fatal_message_lines once at its start; a fatal end of the engine then ends that
// line on standard error (on a terminal, unless the message showed on the screen).
void end_fatal_message_lines();
