#pragma once
// The menu itself: its screen, the key dispatch, the launch of an entry's commands through the
// command processor and the care for the current drive and directory around everything it runs.

#include <string_view>

struct window;

extern int menu_running;  // 1 while the main loop goes on

// The title line shared by the menu and the maintenance screen: the date and the system's name,
// through standard output at the console cursor, 80 characters.
void write_title_line();
void draw_menu();
// window_create, or the end of the program with status 1 when memory runs out.
window* menu_window(int left, int top, int height, int width);
[[noreturn]] void menu_out_of_memory();
// Runs one entry's command text: each "~"-separated segment through the command processor in
// turn, waiting for each.
void run_menu_command(std::string_view command);
void confirm_exit();

// The whole program after its command line has been checked for --help and --version.
int menu_main(int argc, char** argv);
