#include "menu/field.h"

#include <new>

#include "menu/help.h"
#include "screen/console.h"
#include "screen/form.h"

int field_insert_mode = 0;

namespace {

constexpr uint16_t INSERT_CURSOR = 0x0106;    // a block, scan lines 1 to 6
constexpr uint16_t OVERTYPE_CURSOR = 0x0607;  // the underline

// The field being edited: the window and its row, where the editor's output goes.
window* edit_window = nullptr;
int edit_row = 0;

void edit_place(int col) { window_goto(edit_window, col, edit_row); }
void edit_show(const char* value, const char* mask) { field_show_value(edit_window, value, mask); }
void edit_echo(int ch) { window_putc(edit_window, ch); }
void edit_numbers_only() { show_error_window("Numbers only"); }

// The menu's texts go to its configuration file in text mode, where a Ctrl-Z ends the data: stored,
// it would cut the file short at the next read and the whole menu would be refused. (A CR, which
// text mode drops too, is the Enter key and ends the edit before it could be stored.)
constexpr int CTRL_Z = 0x1A;
bool edit_refuses(int key) {
    if (key != CTRL_Z) return false;
    show_error_window("Invalid character");
    return true;
}

// What window fields do differently from the form's fields.
constexpr field_edition WINDOW_EDITION = {
    .window_types = true,
    .insert_mode = &field_insert_mode,
    .check_date = check_date_month_first,
    .key_read = close_error_window,
    .numbers_only = edit_numbers_only,
    .refuses = edit_refuses,
    .insert_changed = show_insert_cursor,
    .place = edit_place,
    .show = edit_show,
    .echo = edit_echo,
};

}  // namespace

void fields_clear(window* win) {
    for (entry_field* f = win->first_field; f;) {
        entry_field* next = f->next;
        delete f;
        f = next;
    }
    win->first_field = win->last_field = nullptr;
}

entry_field* field_add(window* win, int col, int row, const char* mask, char* value, int type) {
    auto* field = new (std::nothrow) entry_field;
    if (!field) return nullptr;
    field->mask = mask;
    field->value = value;
    field->type = type;
    field->col = col;
    field->row = row;
    field->prev = win->last_field;
    win->release_fields = fields_clear;  // the window gives its fields back when it closes
    if (win->last_field)
        win->last_field->next = field;
    else
        win->first_field = field;
    win->last_field = field;
    return field;
}

void field_set_help(entry_field* field, const char* topic, int left, int top) {
    field->help_topic = topic;
    field->help_left = left;
    field->help_top = top;
}

void field_show_value(window* win, const char* value, const char* mask) {
    for (; *mask; ++mask) {
        if (*mask != '_')
            window_putc(win, static_cast<uint8_t>(*mask));
        else if (const auto ch = static_cast<uint8_t>(*value++))
            window_putc(win, ch);
        else
            window_putc(win, ' ');  // the end of a shorter text shows blank, as on the PC
    }
}

void field_show(window* win, entry_field* field) {
    window_goto(win, field->col, field->row);
    field_show_value(win, field->value, field->mask);
}

void fields_show_all(window* win) {
    for (entry_field* f = win->first_field; f; f = f->next) field_show(win, f);
}

void fields_blank(window* win) {
    for (entry_field* f = win->first_field; f; f = f->next) {
        char* v = f->value;
        for (const char* m = f->mask; *m; ++m)
            if (*m == '_') *v++ = ' ';
    }
    fields_show_all(win);
}

void show_insert_cursor() { set_cursor_shape(field_insert_mode ? INSERT_CURSOR : OVERTYPE_CURSOR); }

int check_date_month_first(const char* value) {
    if (date_passes(value, 2, 0)) return 1;
    show_error_window("Invalid date");
    return 0;
}

int field_edit(window* win, entry_field* field) {
    edit_window = win;
    edit_row = field->row;
    return edit_masked(WINDOW_EDITION, field->type, field->mask, field->value, field->col);
}

int run_fields(window* win) {
    const int saved_hot_key = hot_key;
    fields_show_all(win);
    int key = KEY_ESC;
    for (entry_field* field = win->first_field; field;) {
        set_help_topic(field->help_topic, field->help_left, field->help_top);
        // A field with help of its own gets F1 itself instead of the help viewer.
        hot_key = field->help_fn ? 0 : saved_hot_key;
        window_goto(win, field->col, field->row);
        int result = 0;
        if (field->is_protected) {
            key = KEY_RIGHT;
        } else {
            win->text_attr = win->highlight_attr;
            field_show(win, field);
            window_goto(win, field->col, field->row);
            key = field_edit(win, field);
            if (key != KEY_ESC && field->check_fn) result = field->check_fn(field->value);
        }
        if (result) continue;
        win->text_attr = win->normal_attr;
        field_show(win, field);
        if (key == KEY_F1) {
            if (field->help_fn) {
                field->help_fn(field->value);
                field_show(win, field);
            }
            continue;
        }
        switch (field_step_for(key)) {
        case FIELD_NEXT: field = field->next ? field->next : win->first_field; break;
        case FIELD_PREVIOUS: field = field->prev ? field->prev : win->last_field; break;
        case FIELD_END: field = nullptr; break;
        case FIELD_AGAIN: break;
        }
    }
    hot_key = saved_hot_key;
    return key;
}
