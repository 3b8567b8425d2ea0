#pragma once
// Console primitives shared by every screen program: cursor, clearing, key codes with a hot-key
// hook, direct video writes; plus the message line of the database programs (put_char,
// show_message, ...) and the current-colour video writers of the menu (init_video, ...).

#include <cstdint>

// Key codes: a character's code, or scan code | 128 for keys that give character 0.
enum key_code : int {
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_LINE_FEED = 10,
    KEY_ENTER = 13,
    KEY_ESC = 27,
    KEY_POINT = 46,
    KEY_F1 = 187,
    KEY_F2 = 188,
    KEY_F3 = 189,
    KEY_F9 = 195,
    KEY_F10 = 196,
    KEY_HOME = 199,
    KEY_UP = 200,
    KEY_PGUP = 201,
    KEY_LEFT = 203,
    KEY_RIGHT = 205,
    KEY_END = 207,
    KEY_DOWN = 208,
    KEY_PGDN = 209,
    KEY_INS = 210,
    KEY_DEL = 211,
};

// Module state, with its values at program start.
extern int clear_attribute;         // 7
extern int hot_key;                 // 0: none
extern void (*hot_key_handler)();   // none
extern int hot_key_busy;            // 0
extern int cursor_col, cursor_row;  // the current entry position, 0, 0
extern int message_shown;           // database programs
extern uint16_t video_segment;      // menu: set by init_video
extern int mono_display;
extern int text_attribute;

// All programs.
void set_cursor(int col, int row);
void get_cursor(int& col, int& row);
void set_cursor_shape(uint16_t shape);
void clear_screen();
int get_video_mode();
int scroll_lock_on();
int read_key();
void video_write_cell(uint16_t segment, uint16_t offset, uint16_t cell);
uint16_t video_read_cell(uint16_t segment, uint16_t offset);

// dblist and dbindex (and the data-entry form).
void put_char(int code);
void show_message(const char* text);
void clear_message();
void error_message(const char* text);
// From here on the engine's messages (report_db_error) show on the message line with the bell, as
// the database programs have always shown them; a program that shows the screen calls it first
// thing in main. Without it they are a line on standard error.
void show_db_messages_on_message_line();

// The menu.
void init_video();
void set_text_color(int foreground, int background, int extra);
void put_cell_at(int col, int row, int ch);
void put_text_at(const char* text, int col, int row);
uint16_t hide_cursor();
void show_cursor(uint16_t shape);
