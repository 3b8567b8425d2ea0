// dbentry: the records of a database file one at a time on the data-entry form, to browse in
// primary key order, find, add, change and delete. A refusal stores nothing and shows the
// engine's message on the message line.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "db/database.h"
#include "platform/files.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "platform/video.h"
#include "screen/console.h"
#include "screen/form.h"
#include "cli/cli.h"

namespace {

constexpr const char* USAGE_TEXT = "Usage: dbentry [NAME [PATH]]\n"
                                   "Shows the records of the database file NAME (default ASSETS) on a form to\n"
                                   "browse, find, add, change and delete them; offers to create the database when\n"
                                   "there is none.\n"
                                   "  PATH  put in front of the file names (a directory ends with /)\n"
                                   "Keys: F1 the keys; PgDn, PgUp next and previous record; Home, End first and\n"
                                   "last; F2 store; F3 new record; F4 find by key; F5 delete; Esc leave.\n";

constexpr int KEY_F4 = 190;
constexpr int KEY_F5 = 191;
constexpr int STATUS_ROW = 22;
constexpr int STATUS_WIDTH = 20;
constexpr int HINT_ROW = 23;

// F1 shows these in turn: the message line has room for one of them at a time.
constexpr const char* KEY_HELP[] = {
    "F2 store  F3 new  F4 find  F5 delete  Esc leave",
    "PgDn next  PgUp previous  Home first  End last",
};

struct entry_state {
    int file = 0;
    int length = 0;                  // the record length
    std::unique_ptr<char[]> record;  // the form's buffer
    std::unique_ptr<char[]> shown;   // the record as it was shown or stored, to tell changes
    bool stored = false;             // the form holds a stored record, the file's current one
    int help_page = 0;
};

entry_state entry;

void write_at(int col, int row, const char* text, int width) {
    set_cursor(col, row);
    int n = 0;
    for (; text[n] && n < width; ++n) put_char(static_cast<unsigned char>(text[n]));
    for (; n < width; ++n) put_char(' ');
    set_cursor(cursor_col, cursor_row);
}

void refuse(int code) { error_message(db_error_message(code)); }

// Y or N on the message line; Esc counts as no.
bool ask(const char* question) {
    show_message(question);
    for (;;) {
        int key = read_key();
        if (key == 'y' || key == 'Y' || key == 'n' || key == 'N' || key == KEY_ESC) {
            clear_message();
            return key == 'y' || key == 'Y';
        }
    }
}

// head, name and tail on the 50 columns of the message line, the name cut at its front when
// they do not fit: the end of a path names the file, and a longer line would scroll the screen.
std::string fit_message(std::string_view head, std::string_view name, std::string_view tail) {
    constexpr size_t message_width = 50;
    const size_t room = message_width - head.size() - tail.size();
    std::string text(head);
    if (name.size() > room)
        text.append("...").append(name.substr(name.size() - (room - 3)));
    else
        text.append(name);
    return text.append(tail);
}

bool in_primary_key(int element) {
    for (const int16_t* e = index_elements(entry.file, 1); *e; ++e)
        if (*e == element) return true;
    return false;
}

// Each element's slot in the record (its offset and width), the primary key's left out when
// apart_from_key is set.
template <typename F>
void for_each_slot(bool apart_from_key, F each) {
    const int16_t* elements = file_element_lists[entry.file];
    for (const int16_t* e = elements; *e; ++e)
        if (!apart_from_key || !in_primary_key(*e)) each(element_offset(*e, elements), element_width(*e));
}

bool has_changes(bool apart_from_key) {
    bool changed = false;
    for_each_slot(apart_from_key, [&](int at, int width) {
        changed = changed || std::memcmp(entry.record.get() + at, entry.shown.get() + at, width + 1) != 0;
    });
    return changed;
}

// Whether the record on the form may be left: changes not stored are dropped only when the
// operator says so, whichever key leaves it. Dropped, they are gone from the form too, so that a
// step that then fails shows the record as it was. For F4 the key typed is what it looks for,
// not a change.
bool may_leave_record(bool key_is_search) {
    if (!has_changes(key_is_search)) return true;
    if (!ask("Changes not stored: leave anyway? (Y/N)")) return false;
    for_each_slot(key_is_search,
                  [](int at, int width) { std::memcpy(entry.record.get() + at, entry.shown.get() + at, width + 1); });
    return true;
}

void show_state(bool stored) {
    entry.stored = stored;
    // A damaged data file may hold a value without its NUL: the form's editor reads each value
    // up to it, so every value ends at its width before the form sees it.
    for_each_slot(false, [](int at, int width) { entry.record[at + width] = '\0'; });
    std::memcpy(entry.shown.get(), entry.record.get(), entry.length);
    write_at(0, STATUS_ROW, stored ? "" : "New record", STATUS_WIDTH);
}

void new_record() {
    clear_record(entry.file, entry.record.get());
    show_state(false);
}

std::string primary_key(const char* record) {
    char key[KEY_AREA_SIZE];
    build_key(entry.file, 1, record, key);
    return std::string(key, index_key_length(entry.file, 1));
}

// A walk or search that read a record shows it; one that failed leaves the form as it was, and
// the index back on the record shown: a step back from the first key leaves it before that key,
// and PgDn would then show the same record again.
void show_result(int result) {
    if (result == 0) {
        show_state(true);
        return;
    }
    const int code = db_error;
    if (entry.stored) {
        auto scratch = std::make_unique<char[]>(entry.length);
        find_record(entry.file, 1, primary_key(entry.shown.get()).c_str(), scratch.get());
    }
    refuse(code);
}

// "ASSET KEY may not be blank": the primary key's elements by their labels on the form.
std::string blank_key_message() {
    std::string text;
    for (const int16_t* e = index_elements(entry.file, 1); *e; ++e) {
        if (!text.empty()) text += " and ";
        text += element_name(*e);
    }
    std::replace(text.begin(), text.end(), '_', ' ');
    return text + " may not be blank";
}

void store_record() {
    const char* record = entry.record.get();
    if (is_freed_record(record)) {
        error_message("A record may not begin with the bytes FF FF");
        return;
    }
    const std::string key = primary_key(record);
    if (is_blank(key.c_str())) {
        error_message(blank_key_message().c_str());
        return;
    }
    // Checked before anything is written, so that a refusal leaves the files untouched.
    if ((!entry.stored || key != primary_key(entry.shown.get())) && key_exists(entry.file, 1, key.c_str()) == 0) {
        refuse(DB_RECORD_EXISTS);
        return;
    }
    if (entry.stored) {
        if (update_record(entry.file, record) != 0) {
            refuse(db_error);
            return;
        }
        show_state(true);
        show_message("Record changed");
        return;
    }
    if (add_record(entry.file, record) != 0) {
        refuse(db_error);
        return;
    }
    // The new record becomes the current one, so that F2 now changes it and F5 deletes it.
    find_record(entry.file, 1, key.c_str(), entry.record.get());
    show_state(true);
    show_message("Record added");
}

void delete_shown_record() {
    if (!entry.stored) {
        refuse(DB_NO_PRIOR_RECORD);
        return;
    }
    if (!ask("Delete this record? (Y/N)")) return;
    if (delete_record(entry.file) != 0) {
        refuse(db_error);
        return;
    }
    // The record after the deleted one, else the one before, else a blank form.
    char* record = entry.record.get();
    if (next_record(entry.file, 1, record) == 0 || last_record(entry.file, 1, record) == 0)
        show_state(true);
    else
        new_record();
    show_message("Record deleted");
}

void find_by_key() {
    const std::string key = primary_key(entry.record.get());
    const int result = find_record_at_or_after(entry.file, 1, key.c_str(), entry.record.get());
    if (result != 0) db_error = DB_RECORD_NOT_FOUND;  // an empty index has no record at or after any key
    show_result(result);
}

using record_walk = int (*)(int file, int index_number, char* buffer);

// The step in primary key order that each browsing key takes.
record_walk walk_for(int key) {
    switch (key) {
    case KEY_PGDN: return next_record;
    case KEY_PGUP: return prev_record;
    case KEY_HOME: return first_record;
    default: return last_record;
    }
}

bool data_file_exists(const std::string& name) {
    int handle = pc_open(name.c_str(), PC_READ);
    if (handle < 0) return false;
    pc_close(handle);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    const int first = tool_options(argc, argv, {"dbentry", USAGE_TEXT});
    pc_use_alternate_screen();
    show_db_messages_on_message_line();
    end_fatal_message_lines();
    const named_database named = database_arguments(argc, argv, first, USAGE_TEXT);
    entry.file = named.file;
    const std::string& path = named.path;
    const std::string data_name = data_file_name(path, entry.file);
    if (!data_file_exists(data_name)) {
        clear_screen();
        if (!ask(fit_message("No ", data_name, " here: create it? (Y/N)").c_str())) pc_exit(2);
        create_data_file(data_name.c_str(), record_length(entry.file));
        create_index_files(path, entry.file);
    }
    const int files[] = {entry.file, -1};
    open_database(path, files);

    entry.length = record_length(entry.file);
    entry.record = std::make_unique<char[]>(entry.length);
    entry.shown = std::make_unique<char[]>(entry.length);
    set_form(database_files[entry.file], file_element_lists[entry.file], entry.record.get());
    show_form();
    write_at(0, HINT_ROW, "F1 (Esc 1): the keys", STATUS_WIDTH);
    if (first_record(entry.file, 1, entry.record.get()) == 0)
        show_state(true);
    else
        new_record();

    for (;;) {
        const int key = run_form();
        char* record = entry.record.get();
        switch (key) {
        case KEY_F1:
            show_message(KEY_HELP[entry.help_page]);
            entry.help_page ^= 1;
            break;
        case KEY_F2: store_record(); break;
        case KEY_F5: delete_shown_record(); break;
        case KEY_PGDN:
        case KEY_PGUP:
        case KEY_HOME:
        case KEY_END:
            if (may_leave_record(false)) show_result(walk_for(key)(entry.file, 1, record));
            break;
        case KEY_F3:
            if (may_leave_record(false)) new_record();
            break;
        case KEY_F4:
            if (may_leave_record(true)) find_by_key();
            break;
        case KEY_ESC:
            if (may_leave_record(false)) {
                close_database();
                clear_screen();
                pc_exit(0);
            }
            break;
        default: break;  // the other keys that end the form have no task here
        }
    }
}
