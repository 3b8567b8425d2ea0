// dblist FILE [ELEMENT ...]: lists the records of a database file as a table on standard output.
// The file name alone lists every element in the order of index number 1; element names list those
// elements, in the order named, in storage order.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "db/database.h"
#include "platform/bytes.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "screen/console.h"
#include "cli/cli.h"

namespace {

constexpr const char* USAGE_TEXT = "Usage: dblist FILE [ELEMENT ...]\n"
                                   "Lists the records of the database file FILE (in the current directory) as a\n"
                                   "table: every element in key order, or the ELEMENTs named, in that order, in\n"
                                   "storage order.\n";

constexpr int NO_PAGE_YET = 99;  // lines_on_page before the first header
constexpr int CONSOLE_PAGE_LIMIT = 20;
constexpr int OTHER_PAGE_LIMIT = 55;
constexpr int STATUS_NAME_NOT_FOUND = 2;

bool on_console = false;
int line_width = OTHER_LINE_WIDTH;
int page_limit = OTHER_PAGE_LIMIT;
int lines_on_page = NO_PAGE_YET;

// A stretch of a column's value that goes to consecutive places of the line.
struct value_run {
    size_t position;  // in the line
    size_t first;     // of the value's characters
    size_t count;
};

// One column of the listing, worked out once: where its value lies in a stored record (the same
// bytes that a copy into the layout of the column list would hold), how wide the column is, and
// where the value's characters go in the line.
struct column {
    const char* name;
    int width;                    // column_width
    int offset;                   // of the element's slot in the file's record layout
    size_t shown_count;           // value characters that have a place in the column
    size_t first_run, run_count;  // its stretch of value_runs
};

// The columns that fit in line_width (fitting_columns), the same for every line, so counted once.
std::vector<column> shown;
// A record line with every value blank, as the stream writes it: its leading LF CR (CR LF CR),
// each column's mask literals and blanks, the blank after each column that the column list follows
// with another, shown or not. The columns shown stay below line_width, so it fits; it is copied
// whole, padding and all, which is cheaper than a copy of its length.
using line_text = std::array<char, OTHER_LINE_WIDTH + 3>;
line_text line_template;
size_t line_length = 0;
// Per shown column in turn, the places of its value characters: the mask's "_" positions and
// those after its end, in order, as many as the value has characters.
std::vector<value_run> value_runs;

void lay_out_columns(int file, const int16_t* column_list) {
    const int16_t* record_list = file_element_lists[static_cast<size_t>(file)];
    std::string line = "\r\n\r";
    const int16_t* const end = column_list + fitting_columns(column_list, line_width);
    for (const int16_t* e = column_list; e != end; ++e) {
        const int width = column_width(*e);
        if (!shown.empty()) line += ' ';
        column c{element_name(*e), width, element_offset(*e, record_list), 0, value_runs.size(), 0};
        const std::string_view mask = element_mask(*e);
        for (size_t i = 0; i < static_cast<size_t>(width); ++i) {
            const bool literal = i < mask.size() && mask[i] != '_';
            line += literal ? mask[i] : ' ';
            if (literal || c.shown_count == static_cast<size_t>(element_width(*e))) continue;
            const size_t position = line.size() - 1;
            value_run* last = c.run_count > 0 ? &value_runs.back() : nullptr;
            if (last != nullptr && last->position + last->count == position) {
                ++last->count;
            } else {
                value_runs.push_back({position, c.shown_count, 1});
                ++c.run_count;
            }
            ++c.shown_count;
        }
        shown.push_back(c);
    }
    if (!shown.empty() && column_list[shown.size()] != 0) line += ' ';
    line_length = line.copy(line_template.data(), line_template.size());
}

// What a value byte shows as: itself from 20h to 7Eh, "?" otherwise.
constexpr std::array<char, 256> SHOWN_BYTES = [] {
    std::array<char, 256> table{};
    for (size_t b = 0; b < table.size(); ++b) table[b] = plain_or_question(static_cast<uint8_t>(b));
    return table;
}();

// Whether every one of the count bytes shows as itself (20h to 7Eh, so no NUL either), eight at
// a time: a byte below 20h borrows into its top bit when 20h is taken away, one above 7Eh carries
// into it when 1 is added.
bool all_plain(const char* bytes, size_t count) {
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t tops = 0x8080808080808080u;
    const auto plain = [&](size_t at) {
        uint64_t x;
        std::memcpy(&x, bytes + at, sizeof x);
        return ((((x - 0x20 * ones) & ~x) | (x + ones) | x) & tops) == 0;
    };
    if (count < sizeof(uint64_t)) {
        for (size_t i = 0; i < count; ++i)
            if (static_cast<unsigned char>(bytes[i] - 0x20) > 0x5E) return false;
        return true;
    }
    for (size_t at = 0; at + sizeof(uint64_t) < count; at += sizeof(uint64_t))
        if (!plain(at)) return false;
    return plain(count - sizeof(uint64_t));
}

// A value with bytes that are not plain, byte by byte: "?" for those, and its places after a NUL
// stay blank.
void put_value(char* line, const char* value, std::span<const value_run> runs) {
    for (const value_run& r : runs) {
        for (size_t i = 0; i < r.count; ++i) {
            const char ch = value[r.first + i];
            if (ch == '\0') return;
            line[r.position + i] = SHOWN_BYTES[static_cast<unsigned char>(ch)];
        }
    }
}

void print_page_header(int file) {
    if (lines_on_page < NO_PAGE_YET) {
        if (on_console) {
            pc_put(PC_STDOUT, "\n<cr> to continue...");
            pc_flush(PC_STDOUT);
            while (read_key() != KEY_ENTER) {}
        } else {
            pc_put(PC_STDOUT, "\r\f");
        }
    }
    lines_on_page = 0;
    if (on_console) clear_screen();
    pc_printf(PC_STDOUT, "Filename: %s\n", database_files[static_cast<size_t>(file)]);
    std::string line;
    for (const column& c : shown) {
        const std::string_view name(c.name);
        line.append(name.substr(0, static_cast<size_t>(c.width)));
        line.append(static_cast<size_t>(c.width) - std::min(name.size(), static_cast<size_t>(c.width)) + 1, ' ');
    }
    line += "\n\r";
    for (const column& c : shown) {
        line.append(static_cast<size_t>(c.width), '-');
        line += ' ';
    }
    pc_put(PC_STDOUT, line);
}

void page_break_if_full(int file) {
    if (lines_on_page >= page_limit) print_page_header(file);
}

// One record as one line: each value through its mask, "?" for a byte that is not plain ASCII.
// The line ends with nothing; the next line, the prompt or the count begins with a line feed.
void print_record_line(int file, const char* record) {
    page_break_if_full(file);
    ++lines_on_page;
    line_text text = line_template;
    for (const column& c : shown) {
        const char* value = record + c.offset;
        const std::span<const value_run> runs(value_runs.data() + c.first_run, c.run_count);
        if (!all_plain(value, c.shown_count)) {
            put_value(text.data(), value, runs);
            continue;
        }
        for (const value_run& r : runs) std::memcpy(text.data() + r.position, value + r.first, r.count);
    }
    pc_put_formed(PC_STDOUT, std::string_view(text.data(), line_length));
}

// index_number 1 walks the primary key; 0 reads the data file in storage order.
void list_records(int file, int index_number, const int16_t* column_list) {
    std::unique_ptr<char[]> record(new (std::nothrow) char[static_cast<size_t>(record_length(file))]);
    if (!record) db_fatal_error(DB_NO_MEMORY);
    lay_out_columns(file, column_list);
    long count = 0;
    db_error = DB_OK;
    const auto print = [&](const char* listed) {
        pc_stop_point();  // between two lines: a listing into a pipe stops as promptly as one on screen
        print_record_line(file, listed);
        ++count;
    };
    if (index_number != 0) {
        if (first_record(file, index_number, record.get()) == 0) {
            print(record.get());
            for_each_next_record(file, index_number, print);
        }
    } else {
        for_each_stored_record(file, print);
    }
    page_break_if_full(file);
    pc_printf(PC_STDOUT, "\nRecords: %ld\n", count);
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    handle_standard_options(argc, argv, "dblist", USAGE_TEXT);
    show_db_messages_on_message_line();
    if (argc < 2) return STATUS_NAME_NOT_FOUND;
    const int file = find_file_number(argv[1]);
    if (file < 0) return STATUS_NAME_NOT_FOUND;

    on_console = pc_stream_is_console(PC_STDOUT);
    line_width = on_console ? CONSOLE_LINE_WIDTH : OTHER_LINE_WIDTH;
    page_limit = on_console ? CONSOLE_PAGE_LIMIT : OTHER_PAGE_LIMIT;

    const int files[] = {file, -1};
    open_database("", files);
    int status = 0;
    if (argc == 2) {
        list_records(file, 1, file_element_lists[static_cast<size_t>(file)]);
    } else {
        // Any number of names: the list has room for each and the end marker.
        std::vector<int16_t> column_list(static_cast<size_t>(argc - 2) + 1);
        if (element_list_from_names(std::span<const char* const>(argv + 2, static_cast<size_t>(argc - 2)),
                                    column_list) == 0)
            list_records(file, 0, column_list.data());
        else
            status = STATUS_NAME_NOT_FOUND;
    }
    close_database();
    pc_flush(PC_STDOUT);
    // A listing cut short by a full disk or a closed pipe is no success.
    if (pc_stream_failed(PC_STDOUT)) {
        pc_put(PC_STDERR, "\nCannot write the listing to standard output\n");
        status = 1;
    }
    pc_exit(status);
}
