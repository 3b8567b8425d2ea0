#pragma once
// What the menu and its maintenance screen both build their screens with: the title line and
// windows whose creation ends the program when memory runs out.

struct window;

// The date and the system's name, through standard output at the console cursor, 80 characters.
void write_title_line();
// window_create, or the end of the program with status 1 when memory runs out.
window* menu_window(int left, int top, int height, int width);
[[noreturn]] void menu_out_of_memory();
