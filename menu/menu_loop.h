#pragma once
// The menu itself: its screen, the key dispatch, the launch of an entry's commands through the
// command processor and the care for the current drive and directory around everything it runs.

#include <string_view>

extern int menu_running;  // 1 while the main loop goes on

void draw_menu();
// Runs one entry's command text: each "~"-separated segment through the command processor in
// turn, waiting for each.
void run_menu_command(std::string_view command);
void confirm_exit();

// The whole program after its command line has been checked for --help and --version.
int menu_main(int argc, char** argv);
