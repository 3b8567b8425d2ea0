#include "screen/form.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dict/dictionary.h"
#include "platform/bytes.h"
#include "platform/streams.h"
#include "screen/console.h"

const char* form_title = nullptr;
const int16_t* form_elements = nullptr;
char* form_record = nullptr;
int form_shown = 0;
form_field_entry field_table[FORM_MAX_FIELDS];
int insert_mode = 0;

namespace {

constexpr int LABEL_WIDTH = 16;
constexpr int VALUE_COL = 17;
constexpr int FIRST_FIELD_ROW = 3;
constexpr int MESSAGE_ROW = 24;
constexpr int INSERT_COL = 65;

int length_of(const char* text) { return static_cast<int>(std::strlen(text)); }

void form_place(int col) {
    cursor_col = col;
    set_cursor(cursor_col, cursor_row);
}

void form_numbers_only() { error_message("Numbers only"); }

constexpr field_edition FORM_EDITION = {
    .window_types = false,
    .insert_mode = &insert_mode,
    .check_date = check_date,
    .key_read = clear_message,
    .numbers_only = form_numbers_only,
    .refuses = nullptr,
    .insert_changed = show_insert_state,
    .place = form_place,
    .show = show_through_mask,
    .echo = echo_char,
};

}  // namespace

void set_form(const char* title, const int16_t* elements, char* record) {
    form_title = title;
    form_elements = elements;
    form_record = record;
}

int form_field_count() {
    int count = 0;
    while (form_elements[count]) ++count;
    return count;
}

int field_index(int element) {
    int i = 0;
    while (form_elements[i] && form_elements[i] != element) ++i;
    return i;
}

void set_field_skip(int element, int flag) {
    int i = field_index(element);
    if (i < FORM_MAX_FIELDS) field_table[i].skip = flag;
}

void set_field_check(int element, int (*check)(char* value, int key)) {
    int i = field_index(element);
    if (i < FORM_MAX_FIELDS) field_table[i].check = check;
}

void locate_field(int element) {
    cursor_col = VALUE_COL;
    cursor_row = field_index(element) + FIRST_FIELD_ROW;
}

void echo_char(int ch) { put_char(ch == ' ' ? '_' : ch); }

void show_through_mask(const char* value, const char* mask) {
    for (; *mask; ++mask) {
        if (*mask != '_') {
            put_char(static_cast<uint8_t>(*mask));
        } else if (*value) {
            echo_char(static_cast<uint8_t>(*value++));
        } else {
            echo_char(' ');  // a value short of its mask shows blank past its end
        }
    }
    set_cursor(cursor_col, cursor_row);
}

void show_insert_state() {
    set_cursor(INSERT_COL, MESSAGE_ROW);
    for (const char* p = insert_mode ? "[INS]" : "     "; *p; ++p) put_char(*p);
    set_cursor(cursor_col, cursor_row);
}

void show_form() {
    clear_screen();
    form_shown = 1;
    pc_printf(PC_STDOUT, "\n%19s--- %s ---\n", "", form_title ? form_title : "");
    for (const int16_t* e = form_elements; *e; ++e) {
        char label[LABEL_WIDTH + 1];
        std::snprintf(label, sizeof label, "%-*.*s", LABEL_WIDTH, LABEL_WIDTH - 1, element_name(*e));
        for (char& c : label)
            if (c == '_') c = ' ';
        pc_printf(PC_STDOUT, "\n%s %s", label, element_mask(*e));
    }
    pc_put(PC_STDOUT, "\n");
    pc_flush(PC_STDOUT);
    show_insert_state();
}

void show_value(int element) {
    locate_field(element);
    set_cursor(cursor_col, cursor_row);
    show_through_mask(form_record + element_offset(element, form_elements), element_mask(element));
}

void show_all_values() {
    for (const int16_t* e = form_elements; *e; ++e) show_value(*e);
}

bool is_exit_key(int key) {
    switch (key) {
    case KEY_TAB:
    case KEY_LINE_FEED:
    case KEY_ENTER:
    case KEY_ESC:
    case KEY_HOME:
    case KEY_UP:
    case KEY_PGUP:
    case KEY_END:
    case KEY_DOWN:
    case KEY_PGDN: return true;
    default: return key >= KEY_F1 && key <= KEY_F10;
    }
}

field_step field_step_for(int key) {
    switch (key) {
    case KEY_TAB:
    case KEY_ENTER:
    case KEY_RIGHT:
    case KEY_DOWN: return FIELD_NEXT;
    case KEY_UP:
    case KEY_LEFT: return FIELD_PREVIOUS;
    default: return is_exit_key(key) ? FIELD_END : FIELD_AGAIN;
    }
}

int check_date(const char* value) {
    if (date_passes(value, 0, 2)) return 1;
    error_message("Invalid date (screen)");
    return 0;
}

namespace {

// One edit of a masked field. A value has one character per "_" of its mask. A NUL among them (a
// menu field loaded with a shorter text) is a place like any other for typing and inserting, so
// the text can be carried on over it.
struct mask_edit {
    const field_edition& edition;
    int type;
    const char* mask;
    char* value;
    int start_col;
    int mask_length;
    int value_length;
    bool free_text;  // any character is stored, not only digits
    int p;           // value position
    int m;           // mask position
    int col;         // screen column of m
};

// Over literals of the mask to the next "_", or to the end of the mask.
void skip_literals(mask_edit& e) {
    while (e.m < e.mask_length && e.mask[e.m] != '_') {
        ++e.m;
        ++e.col;
    }
}

void step_forward(mask_edit& e) {
    ++e.m;
    ++e.col;
    skip_literals(e);
}

// p back one place, m and col back to the previous "_".
void step_back(mask_edit& e) {
    --e.p;
    do {
        --e.m;
        --e.col;
    } while (e.m > 0 && e.mask[e.m] != '_');
}

// The value from p through the mask from m, cursor kept.
void show_rest(const mask_edit& e) {
    e.edition.place(e.col);
    e.edition.show(e.value + e.p, e.mask + e.m);
    e.edition.place(e.col);
}

void show_whole(const mask_edit& e) {
    e.edition.place(e.start_col);
    e.edition.show(e.value, e.mask);
}

// An amount's point: up to two blanks from p become "0".
void fill_cents(mask_edit& e) {
    for (int i = 0; i < 2; ++i) {
        bool at_end = e.m >= e.mask_length;
        if (!at_end) ++e.m;
        if (at_end || e.p >= e.value_length || e.value[e.p] != ' ') break;
        e.value[e.p++] = '0';
    }
}

int read_edit_key(const mask_edit& e) {
    e.edition.place(e.col);
    int key = read_key();
    if (e.edition.window_types && e.type == 'A') key = ascii_upper(key);
    e.edition.key_read();
    return key;
}

// Left or Right; true when the edit ends: Left on the first place.
bool edit_move(mask_edit& e, int key) {
    if (key == KEY_RIGHT) {
        step_forward(e);
        ++e.p;
        return false;
    }
    if (e.p == 0) return true;
    step_back(e);
    return false;
}

// Del: the character at p goes, the rest of the text moves up and a blank enters at its end; a
// NUL among the characters stays where the text ends.
void edit_delete(mask_edit& e) {
    const int text_end = e.p + static_cast<int>(strnlen(e.value + e.p, std::max(0, e.value_length - e.p)));
    if (e.p >= text_end) return;
    std::memmove(e.value + e.p, e.value + e.p + 1, text_end - e.p - 1);
    e.value[text_end - 1] = ' ';
    show_rest(e);
}

// Del at the place before; nothing on the first place.
void edit_backspace(mask_edit& e) {
    if (e.p == 0) return;
    step_back(e);
    edit_delete(e);
}

void edit_toggle_insert(const mask_edit& e) {
    *e.edition.insert_mode = !*e.edition.insert_mode;
    e.edition.insert_changed();
}

// An amount's point: the cents so far filled, the number to the right, the cursor on the first
// of the last two places (an amount's mask is longer than two).
void edit_point(mask_edit& e) {
    fill_cents(e);
    right_justify(e.value);
    show_whole(e);
    e.m = std::max(0, e.mask_length - 2);
    e.p = std::max(0, e.value_length - 2);
    e.col = e.start_col + e.m;
}

// A character to store at p; the key becomes Right when it fills the last place.
void edit_type(mask_edit& e, int& key) {
    if (!e.free_text && !is_digit(key)) {
        e.edition.numbers_only();
        return;
    }
    if (e.edition.refuses && e.edition.refuses(key)) return;  // the edition has said why
    if (e.p >= e.value_length) return;
    if (*e.edition.insert_mode) {
        std::memmove(e.value + e.p + 1, e.value + e.p, e.value_length - e.p - 1);
        show_rest(e);
    }
    e.value[e.p++] = static_cast<char>(key);
    e.edition.echo(key);
    step_forward(e);
    if (e.m >= e.mask_length) key = KEY_RIGHT;
}

// One key; true when it ends the edit.
bool edit_key(mask_edit& e, int& key) {
    switch (key) {
    case KEY_LEFT:
    case KEY_RIGHT: return edit_move(e, key);
    case KEY_BACKSPACE: edit_backspace(e); return false;
    case KEY_DEL: edit_delete(e); return false;
    case KEY_INS: edit_toggle_insert(e); return false;
    default: break;
    }
    if (key == KEY_POINT && e.type == 'C') {
        edit_point(e);
        return false;
    }
    if (is_exit_key(key)) return true;
    edit_type(e, key);
    return false;
}

// Leaving the field, not with Esc: numbers get their cents, zeros or place on the right, and the
// field is shown again as stored.
void edit_finish(mask_edit& e, int key) {
    if (key == KEY_ESC || e.free_text) return;
    if (e.type == 'C') fill_cents(e);
    if (e.type == 'Z' || e.type == 'D')
        zero_fill(e.value);
    else
        right_justify(e.value);
    show_whole(e);
    e.edition.place(e.col);
}

}  // namespace

int edit_masked(const field_edition& edition, int type, const char* mask, char* value, int start_col) {
    const int mask_length = length_of(mask);
    mask_edit e = {
        .edition = edition,
        .type = type,
        .mask = mask,
        .value = value,
        .start_col = start_col,
        .mask_length = mask_length,
        .value_length = static_cast<int>(std::count(mask, mask + mask_length, '_')),
        .free_text = type == 'A' || (edition.window_types && type == 'a'),
        .p = 0,
        .m = 0,
        .col = start_col,
    };
    skip_literals(e);
    for (;;) {
        int key = read_edit_key(e);
        if (!edit_key(e, key) && e.m < e.mask_length) continue;
        // The edit ends with the cursor past the last place gone over: a message shown now or
        // after the edit comes back there.
        edition.place(e.col);
        if (type == 'D' && key != KEY_ESC && !edition.check_date(value)) return -1;
        edit_finish(e, key);
        return key;
    }
}

int edit_field(int type, const char* mask, char* value) {
    return edit_masked(FORM_EDITION, type, mask, value, cursor_col);
}

int run_form() {
    if (!form_shown) show_form();
    show_all_values();
    const int count = form_field_count();
    if (count == 0) return KEY_ESC;
    int i = 0;
    for (;;) {
        int element = form_elements[i];
        char* value = form_record + element_offset(element, form_elements);
        locate_field(element);
        int key = KEY_RIGHT, result = 0;
        if (!field_table[i].skip) {
            key = edit_field(element_type(element), element_mask(element), value);
            if (key != KEY_ESC && field_table[i].check) result = field_table[i].check(value, key);
        }
        if (result) continue;
        switch (field_step_for(key)) {
        case FIELD_NEXT: i = (i + 1) % count; break;
        case FIELD_PREVIOUS: i = (i + count - 1) % count; break;
        case FIELD_END: return key;
        case FIELD_AGAIN: break;
        }
    }
}
