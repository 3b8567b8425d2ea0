#include "screen/form.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dict/dictionary.h"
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

constexpr field_edition form_edition = {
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
        std::snprintf(label, sizeof label, "%-*.*s", LABEL_WIDTH, LABEL_WIDTH - 1, element_names[*e - 1]);
        for (char& c : label)
            if (c == '_') c = ' ';
        pc_printf(PC_STDOUT, "\n%s %s", label, element_masks[*e - 1]);
    }
    pc_put(PC_STDOUT, "\n");
    pc_flush(PC_STDOUT);
    show_insert_state();
}

void show_value(int element) {
    locate_field(element);
    set_cursor(cursor_col, cursor_row);
    show_through_mask(form_record + element_offset(element, form_elements), element_masks[element - 1]);
}

void show_all_values() {
    for (const int16_t* e = form_elements; *e; ++e) show_value(*e);
}

bool is_exit_key(int key) {
    switch (key) {
        case KEY_TAB: case KEY_LINE_FEED: case KEY_ENTER: case KEY_ESC:
        case KEY_HOME: case KEY_UP: case KEY_PGUP: case KEY_END: case KEY_DOWN: case KEY_PGDN:
            return true;
        default:
            return key >= KEY_F1 && key <= KEY_F10;
    }
}

field_step field_step_for(int key) {
    switch (key) {
        case KEY_TAB: case KEY_ENTER: case KEY_RIGHT: case KEY_DOWN: return FIELD_NEXT;
        case KEY_UP: case KEY_LEFT: return FIELD_PREVIOUS;
        default: return is_exit_key(key) ? FIELD_END : FIELD_AGAIN;
    }
}

int check_date(const char* value) {
    if (date_passes(value, 0, 2)) return 1;
    error_message("Invalid date (screen)");
    return 0;
}

int edit_masked(const field_edition& edition, int type, const char* mask, char* value, int start_col) {
    // A value has one character per "_" of its mask. A NUL among them (a menu field loaded with a
    // shorter text) is a place like any other for typing and inserting, so the text can be carried
    // on over it.
    const int mask_length = length_of(mask);
    const int value_length = static_cast<int>(std::count(mask, mask + mask_length, '_'));
    const bool free_text = type == 'A' || (edition.window_types && type == 'a');
    int p = 0, m = 0, col = start_col;
    auto forward = [&] {  // to the next "_" or the end of the mask
        do {
            ++m;
            ++col;
        } while (m < mask_length && mask[m] != '_');
    };
    auto show_rest = [&] {  // the value from p through the mask from m, cursor kept
        edition.place(col);
        edition.show(value + p, mask + m);
        edition.place(col);
    };
    auto show_whole = [&] {
        edition.place(start_col);
        edition.show(value, mask);
    };
    // An amount's point: up to two blanks from p become "0".
    auto fill_cents = [&] {
        for (int i = 0; i < 2; ++i) {
            bool at_end = m >= mask_length;
            if (!at_end) ++m;
            if (at_end || p >= value_length || value[p] != ' ') break;
            value[p++] = '0';
        }
    };
    while (m < mask_length && mask[m] != '_') {
        ++m;
        ++col;
    }
    int key;
    for (;;) {
        edition.place(col);
        key = read_key();
        if (edition.window_types && type == 'A' && key >= 'a' && key <= 'z') key -= 'a' - 'A';
        edition.key_read();
        bool done = false;
        if ((key == KEY_BACKSPACE || key == KEY_LEFT) && p == 0) {
            done = key == KEY_LEFT;
        } else if (key == KEY_BACKSPACE || key == KEY_LEFT || key == KEY_DEL) {
            if (key != KEY_DEL) {
                --p;
                do {
                    --m;
                    --col;
                } while (m > 0 && mask[m] != '_');
            }
            // The rest of the text moves up and a blank enters at its end: a NUL among the
            // characters stays where the text ends.
            const int text_end = p + static_cast<int>(strnlen(value + p, std::max(0, value_length - p)));
            if (key != KEY_LEFT && p < text_end) {
                std::memmove(value + p, value + p + 1, text_end - p - 1);
                value[text_end - 1] = ' ';
                show_rest();
            }
        } else if (key == KEY_RIGHT) {
            forward();
            ++p;
        } else if (key == KEY_INS) {
            *edition.insert_mode = !*edition.insert_mode;
            edition.insert_changed();
        } else if (key == KEY_POINT && type == 'C') {
            fill_cents();
            right_justify(value);
            show_whole();
            // On the first of the last two places (an amount's mask is longer than two).
            m = std::max(0, mask_length - 2);
            p = std::max(0, value_length - 2);
            col = start_col + m;
        } else if (is_exit_key(key)) {
            done = true;
        } else if (!free_text && !is_digit(key)) {
            edition.numbers_only();
        } else if (edition.refuses && edition.refuses(key)) {
            // not stored; the edition has said why
        } else if (p < value_length) {
            if (*edition.insert_mode) {
                std::memmove(value + p + 1, value + p, value_length - p - 1);
                show_rest();
            }
            value[p++] = static_cast<char>(key);
            edition.echo(key);
            forward();
            if (m >= mask_length) key = KEY_RIGHT;
        }
        if (m >= mask_length) done = true;
        if (done) {
            // The edit ends with the cursor past the last place gone over: a message shown now or
            // after the edit comes back there.
            edition.place(col);
            if (type == 'D' && key != KEY_ESC && !edition.check_date(value)) return -1;
            break;
        }
    }
    if (key != KEY_ESC && !free_text) {
        if (type == 'C') fill_cents();
        if (type == 'Z' || type == 'D') zero_fill(value); else right_justify(value);
        show_whole();
        edition.place(col);
    }
    return key;
}

int edit_field(int type, const char* mask, char* value) {
    return edit_masked(form_edition, type, mask, value, cursor_col);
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
            key = edit_field(element_types[element - 1], element_masks[element - 1], value);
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
