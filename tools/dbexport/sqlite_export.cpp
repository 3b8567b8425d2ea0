#include "tools/dbexport/sqlite_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "btree/btree.h"
#include "db/database.h"
#include "dict/dictionary.h"
#include "dict/values.h"
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "tools/csv/csv.h"
#include "tools/csv/engine_messages.h"
#include "tools/dbexport/sqlite_file.h"

namespace {

namespace fs = std::filesystem;

// The file being written, until it has its name: every end of the program before the rename
// (a failure, a fatal end of the engine, a stop) takes it away.
std::string temporary_name;

void remove_temporary() {
    if (!temporary_name.empty()) ::unlink(temporary_name.c_str());
}

std::string shown_output;  // the output's name as messages show it

[[noreturn]] void fail(const std::string& message) {
    pc_put(PC_STDERR, "dbexport: " + message + "\n");
    close_database();
    pc_exit(1);
}

std::string lower(std::string_view name) {
    std::string s(name);
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// Identifiers come from the dictionary alone; quoted all the same, since DESC is a word of SQL.
std::string identifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : lower(name)) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + '"';
}

std::string table_name(int file) { return database_files[static_cast<size_t>(file)]; }

std::string index_name(int file, int index_number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_x%02d", index_number);
    return table_name(file) + suffix;
}

std::string create_index(int file, int index_number) {
    std::string columns;
    for (const int16_t* e = index_elements(file, index_number); *e; ++e)
        columns += (columns.empty() ? "" : ", ") + identifier(element_name(*e));
    // Only the primary key refuses a second record of one key.
    return std::string(index_number == 1 ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
           identifier(index_name(file, index_number)) + " ON " + identifier(table_name(file)) + " (" + columns + ")";
}

std::string create_table(int file) {
    std::string columns;
    for (const int16_t* e = file_element_lists[static_cast<size_t>(file)]; *e; ++e)
        columns += (columns.empty() ? "" : ", ") + identifier(element_name(*e)) +
                   (element_type(*e) == 'C' ? " REAL" : " TEXT");
    return "CREATE TABLE " + identifier(table_name(file)) + " (" + columns + ")";
}

// The table and its indexes: every text of code page 437 takes at most three bytes of UTF-8 a
// character, an ISO date ten.
sqlite_table_layout table_layout(int file) {
    sqlite_table_layout layout;
    layout.name = lower(table_name(file));
    layout.sql = create_table(file);
    const int16_t* elements = file_element_lists[static_cast<size_t>(file)];
    for (const int16_t* e = elements; *e; ++e)
        layout.longest_text.push_back(std::max<size_t>(3 * static_cast<size_t>(element_width(*e)), 10));
    for (int k = 1; k <= index_count(file); ++k) {
        sqlite_index_layout index;
        index.name = lower(index_name(file, k));
        index.sql = create_index(file, k);
        index.unique = k == 1;
        for (const int16_t* e = index_elements(file, k); *e; ++e) {
            size_t column = 0;
            while (elements[column] != *e) ++column;
            index.columns.push_back(column);
            index.columns_named +=
                (index.columns_named.empty() ? "" : ", ") + layout.name + "." + lower(element_name(*e));
        }
        layout.indexes.push_back(std::move(index));
    }
    return layout;
}

bool plain_ascii(std::string_view text) {
    size_t at = 0;
    for (uint64_t word; at + 8 <= text.size(); at += 8) {
        std::memcpy(&word, text.data() + at, 8);
        if (word & 0x8080808080808080) return false;
    }
    return std::all_of(text.begin() + static_cast<ptrdiff_t>(at), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Where a column's element lies in a record, worked out once.
struct column_slot {
    int offset;
    size_t width;
    char type;
};

// The value of the element's slot as its column holds it; the text goes to held when it is not
// the slot's own bytes, and must stay there until the row is written.
sql_value column_value(const column_slot& column, const char* record, std::string& held) {
    const char* slot = record + column.offset;
    size_t length = strnlen(slot, column.width);
    constexpr uint64_t BLANKS = 0x2020202020202020;
    for (uint64_t word; length >= 8 && (std::memcpy(&word, slot + length - 8, 8), word == BLANKS);) length -= 8;
    while (length > 0 && slot[length - 1] == ' ') --length;
    std::string_view stored(slot, length);
    const char type = column.type;
    sql_value value;
    if (type == 'D' || type == 'C') {
        const std::string_view trimmed = stored.substr(std::min(stored.find_first_not_of(' '), stored.size()));
        if (trimmed.empty()) return value;
        long long cents = 0;
        if (const int date = type == 'D' ? date_order_number(trimmed) : -1; date >= 0) {
            held = iso_date(date);
            stored = held;
        } else if (type == 'C' && is_stored_amount(trimmed) && amount_cents(trimmed, cents)) {
            value.kind = sql_value::type::number;
            value.number = static_cast<double>(cents) / 100;
            return value;
        } else if (type == 'C') {
            stored = trimmed;  // as CSV writes it: an amount stands at the right
        }
    }
    value.kind = sql_value::type::text;
    if (plain_ascii(stored)) {
        value.text = stored;
    } else {
        held.clear();
        utf8_append_cp437(held, stored);
        value.text = held;
    }
    // A REAL column takes a text that reads as a number as that number.
    if (double number = 0; type == 'C' && sql_number_text(value.text, number)) {
        value.kind = sql_value::type::number;
        value.number = number;
    }
    return value;
}

// A new empty file beside the output, with the permissions a new output file would get.
void make_temporary(const std::string& output) {
    const fs::path target(output);
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) fail("cannot write " + shown_output + ": " + std::strerror(errno));
    temporary_name = pattern;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const bool made = ::fchmod(fd, 0666 & ~mask) == 0;
    const int error = errno;
    ::close(fd);
    if (!made) fail("cannot write " + shown_output + ": " + std::strerror(error));
}

// The name of the database's data or index file that the output is, when it is one (--force
// would otherwise put the export in the place of the records it is made from).
std::string database_file_at(int file, const std::string& path, const std::string& output) {
    struct stat target;
    if (::stat(output.c_str(), &target) != 0) return {};
    std::vector<std::string> names = {data_file_name(path, file)};
    for (int k = 1; k <= index_count(file); ++k) names.push_back(index_file_name(path, file, k));
    for (const std::string& name : names) {
        struct stat own;
        if (::stat(pc_host_path(name).c_str(), &own) == 0 && own.st_dev == target.st_dev && own.st_ino == target.st_ino)
            return name;
    }
    return {};
}

}  // namespace

int export_sqlite(const named_database& named, const sqlite_export_options& options) {
    shown_output = csv_shown(options.output);
    struct stat there;
    if (!options.force && ::lstat(options.output.c_str(), &there) == 0) {
        pc_put(PC_STDERR, "dbexport: " + shown_output + " exists: give --force to replace it\n");
        return 1;
    }
    engine_messages_begin("dbexport");
    const int file = named.file;
    const int files[] = {file, -1};
    open_database(named.path, files);
    if (const std::string own = database_file_at(file, named.path, options.output); !own.empty())
        fail(shown_output + " is " + own + " of the database: it cannot be replaced by the export");

    std::atexit(remove_temporary);
    make_temporary(options.output);
    const int fd = ::open(temporary_name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fail("cannot write " + shown_output + ": " + std::strerror(errno));
    const std::string beside = fs::path(options.output).parent_path().string();
    auto writer = std::make_unique<sqlite_file_writer>(fd, beside.empty() ? "." : beside, table_layout(file));
    // The writer's threads end before the program does.
    const auto failed = [&] {
        const std::string error = writer->error();
        writer.reset();
        fail("cannot write " + shown_output + ": " + error);
    };

    const int16_t* elements = file_element_lists[static_cast<size_t>(file)];
    std::vector<column_slot> columns;
    for (const int16_t* e = elements; *e; ++e)
        columns.push_back({element_offset(*e, elements), static_cast<size_t>(element_width(*e)), element_type(*e)});
    std::vector<std::string> held(columns.size());
    std::vector<sql_value> row(columns.size());
    const auto add = [&](const char* record) {
        pc_stop_point();
        for (size_t c = 0; c < columns.size(); ++c) row[c] = column_value(columns[c], record, held[c]);
        if (!writer->add_row(row)) failed();
    };
    // In storage order the data file may hold a record that the primary key keeps out (dbindex
    // names it so): the table holds the records of the key's index, in both orders.
    const int primary = index_handle(file, 1);
    const auto add_indexed = [&](const char* record) {
        char key[KEY_AREA_SIZE];
        build_key(file, 1, record, key);
        const uint32_t holder = bt_find(primary, key);
        const int32_t address = current_address(file);
        if (holder == static_cast<uint32_t>(address)) return add(record);
        const std::string shown = escaped_bytes(std::string_view(key, index_key_length(file, 1)));
        pc_put(PC_STDERR, "dbexport: record " + std::to_string(address) + " left out: its key \"" + shown + "\" " +
                              (holder == 0 ? std::string("is not in the primary key's index")
                                           : "is that of record " + std::to_string(holder)) +
                              "\n");
    };
    auto record = std::make_unique<char[]>(static_cast<size_t>(record_length(file)));
    db_error = 0;
    if (options.storage_order) {
        for_each_stored_record(file, add_indexed);
    } else if (first_record(file, 1, record.get()) == 0) {
        add(record.get());
        for_each_next_record(file, 1, add);
    }
    // The database stays open until the file is whole: its close is the last write.
    if (!writer->finish(pc_stop_point)) failed();
    writer.reset();
    close_database();
    engine_messages_end();
    if (::close(fd) != 0) fail("cannot write " + shown_output + ": " + std::strerror(errno));
    pc_stop_point();  // a stop that came while the file was finished leaves no file

    // Without --force a file of the name that appeared meanwhile is not replaced either.
    const int renamed = options.force ? std::rename(temporary_name.c_str(), options.output.c_str())
                                      : ::renameat2(AT_FDCWD, temporary_name.c_str(), AT_FDCWD, options.output.c_str(),
                                                    RENAME_NOREPLACE);
    if (renamed != 0) {
        const int error = errno;
        if (error == EEXIST) fail(shown_output + " exists: give --force to replace it");
        fail("cannot write " + shown_output + ": " + std::strerror(error));
    }
    temporary_name.clear();
    return 0;
}
