#pragma once
// Entry fields inside windows: masked values edited with the shared field editor of the
// data-entry form (screen/form.h), in the window's colours, with protection, check and help
// functions, help topics and the error window. What differs from the form: blanks show as
// blanks, type "A" upper-cases what is typed ("a" takes it as typed), dates are month first,
// errors go to the error window, insert mode shows in the cursor shape.

#include "menu/window.h"

struct entry_field {
    const char* mask = nullptr;              // "_" marks a value position, anything else is a literal
    int is_protected = 0;                    // not 0: shown but never entered
    char* value = nullptr;                   // one character per "_" of the mask, then a NUL
    int type = 'A';                          // type letter
    int row = 0;                             // interior row of the field
    int col = 0;                             // interior column of its first mask character
    void (*help_fn)(char* value) = nullptr;  // F1 in the field; the help viewer is kept out
    const char* help_topic = nullptr;        // handed to set_help_topic when the field is entered
    int help_left = 0, help_top = 0;         // where the help window goes
    int (*check_fn)(char* value) = nullptr;  // on leaving (not with Esc); not 0 keeps the cursor
    entry_field* next = nullptr;
    entry_field* prev = nullptr;
};

// The menu's own insert mode, 0 (overtype) at start.
extern int field_insert_mode;

void fields_clear(window* win);
// A new field at the end of the window's list (mask and value belong to the caller); null when
// memory runs out. The caller sets check_fn, help_fn and is_protected directly.
entry_field* field_add(window* win, int col, int row, const char* mask, char* value, int type);
void field_set_help(entry_field* field, const char* topic, int left, int top);

void field_show_value(window* win, const char* value, const char* mask);
void field_show(window* win, entry_field* field);
void fields_show_all(window* win);
void fields_blank(window* win);
void show_insert_cursor();  // block in insert mode, underline in overtype

// One field; the key that ended the edit, or -1 after a date that does not pass.
int field_edit(window* win, entry_field* field);
// The window's form, from its first field: 10, 27, 188..196, 199, 201, 207 or 209.
int run_fields(window* win);

// Month, day, year; blanks pass. A failure opens the error window with "Invalid date".
int check_date_month_first(const char* value);
