#pragma once
// The data-entry form: the elements of one element list as labelled fields on the screen, filled
// in through each element's mask into a record buffer, with type rules, a date check, insert and
// overtype, and number formatting when a field is left. The masked field editor here also serves
// the menu's window fields (menu/field.h) through a table of what that edition does differently.
// The rules of the values themselves (right_justify, zero_fill, date_passes) are dict/values.h's.

#include <cstdint>

#include "dict/values.h"

constexpr int FORM_MAX_FIELDS = 100;

struct form_field_entry {
    int skip = 0;                                  // not 0: shown but never entered
    int (*check)(char* value, int key) = nullptr;  // not 0 keeps the cursor in the field
};

extern const char* form_title;
extern const int16_t* form_elements;
extern char* form_record;
extern int form_shown;
extern form_field_entry field_table[FORM_MAX_FIELDS];
extern int insert_mode;

void set_form(const char* title, const int16_t* elements, char* record);
void set_field_skip(int element, int flag);
void set_field_check(int element, int (*check)(char* value, int key));
// 10, 27, 187..196, 199, 201, 207 or 209.
int run_form();
// Edits at cursor_col, cursor_row: the key that ended the edit, or -1 after a failed date.
int edit_field(int type, const char* mask, char* value);

int field_index(int element);
int form_field_count();
void locate_field(int element);
void show_form();
void show_all_values();
void show_value(int element);
void show_through_mask(const char* value, const char* mask);
void echo_char(int ch);
void show_insert_state();
bool is_exit_key(int key);
// date_passes, day first, with "Invalid date (screen)" on the message line when it fails; 1 passes.
int check_date(const char* value);

// Where the cursor goes after a field's edit, by the key that ended it.
enum field_step { FIELD_NEXT, FIELD_PREVIOUS, FIELD_AGAIN, FIELD_END };
field_step field_step_for(int key);

// What an edition of the editor does its own way. Output is at the editor's column on the
// field's row, which each edition keeps itself.
struct field_edition {
    bool window_types;                                  // "a" is free text too, and "A" upper-cases
                                                        // what is typed
    int* insert_mode;                                   // the edition's own mode flag
    int (*check_date)(const char* value);               // 1 passes; reports a failure itself
    void (*key_read)();                                 // after every key: drop the last message
    void (*numbers_only)();                             // a non-digit in a digits-only field
    bool (*refuses)(int key);                           // a character not to store; says why itself
                                                        // (null: every one is stored)
    void (*insert_changed)();                           // show the mode after Ins
    void (*place)(int col);                             // cursor to a column of the field's row
    void (*show)(const char* value, const char* mask);  // value through mask from the cursor on
    void (*echo)(int ch);                               // one stored character at the cursor
};

// The masked editor itself, starting at column start_col.
int edit_masked(const field_edition& edition, int type, const char* mask, char* value, int start_col);
