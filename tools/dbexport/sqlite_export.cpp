#include "tools/dbexport/sqlite_export.h"

#include <fcntl.h>
#include <sqlite3.h>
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

[[noreturn]] void sqlite_failed(sqlite3* db) {
    fail("cannot write " + shown_output + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void run_sql(sqlite3* db, const std::string& statement) {
    if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) sqlite_failed(db);
}

// Identifiers come from the dictionary alone; quoted all the same, since DESC is a word of SQL.
std::string identifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (c == '"') quoted += '"';
    }
    return quoted + '"';
}

std::string table_name(int file) { return database_files[static_cast<size_t>(file)]; }

std::string index_name(int file, int index_number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_x%02d", index_number);
    return identifier(table_name(file) + suffix);
}

std::string create_index(int file, int index_number) {
    std::string columns;
    for (const int16_t* e = index_elements(file, index_number); *e; ++e)
        columns += (columns.empty() ? "" : ", ") + identifier(element_name(*e));
    // Only the primary key refuses a second record of one key.
    return std::string(index_number == 1 ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + index_name(file, index_number) +
           " ON " + identifier(table_name(file)) + " (" + columns + ")";
}

std::string create_table(int file) {
    std::string columns;
    for (const int16_t* e = file_element_lists[static_cast<size_t>(file)]; *e; ++e)
        columns += (columns.empty() ? "" : ", ") + identifier(element_name(*e)) +
                   (element_type(*e) == 'C' ? " REAL" : " TEXT");
    return "CREATE TABLE " + identifier(table_name(file)) + " (" + columns + ")";
}

std::string insert_row(int file) {
    std::string marks;
    for (const int16_t* e = file_element_lists[static_cast<size_t>(file)]; *e; ++e)
        marks += marks.empty() ? "?" : ", ?";
    return "INSERT INTO " + identifier(table_name(file)) + " VALUES (" + marks + ")";
}

bool plain_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Binds the value of the element's slot to the parameter, as the header says; the text goes to
// held when it is not the slot's own bytes, and must stay there until the row is written.
int bind_value(sqlite3_stmt* insert, int parameter, int element, const char* slot, std::string& held) {
    std::string_view stored(slot, strnlen(slot, static_cast<size_t>(element_width(element))));
    stored = stored.substr(0, stored.find_last_not_of(' ') + 1);
    const char type = element_type(element);
    if (type == 'D' || type == 'C') {
        const std::string_view value = stored.substr(std::min(stored.find_first_not_of(' '), stored.size()));
        if (value.empty()) return sqlite3_bind_null(insert, parameter);
        if (const int date = type == 'D' ? date_order_number(value) : -1; date >= 0) {
            held = iso_date(date);
            return sqlite3_bind_text(insert, parameter, held.data(), static_cast<int>(held.size()), SQLITE_STATIC);
        }
        long long cents = 0;
        if (type == 'C' && is_stored_amount(value) && amount_cents(value, cents))
            return sqlite3_bind_double(insert, parameter, static_cast<double>(cents) / 100);
        if (type == 'C') stored = value;  // as CSV writes it: an amount stands at the right
    }
    if (plain_ascii(stored))
        return sqlite3_bind_text(insert, parameter, stored.data(), static_cast<int>(stored.size()), SQLITE_STATIC);
    held.clear();
    utf8_append_cp437(held, stored);
    return sqlite3_bind_text(insert, parameter, held.data(), static_cast<int>(held.size()), SQLITE_STATIC);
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
    // One thread uses the library: the counting of its memory, under a lock, is not wanted.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(temporary_name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        sqlite_failed(db);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closed_at_end(db, sqlite3_close);
    // A file that no one reads until it is whole needs neither a journal nor waits for the disk.
    run_sql(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    run_sql(db, "BEGIN");
    run_sql(db, create_table(file));
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, insert_row(file).c_str(), -1, &insert, nullptr) != SQLITE_OK) sqlite_failed(db);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> finalized_at_end(insert, sqlite3_finalize);

    const int16_t* elements = file_element_lists[static_cast<size_t>(file)];
    size_t columns = 0;
    for (const int16_t* e = elements; *e; ++e) ++columns;
    std::vector<std::string> held(columns);
    const auto add = [&](const char* record) {
        pc_stop_point();
        int parameter = 1;
        for (const int16_t* e = elements; *e; ++e, ++parameter)
            if (bind_value(insert, parameter, *e, record + element_offset(*e, elements),
                           held[static_cast<size_t>(parameter - 1)]) != SQLITE_OK)
                sqlite_failed(db);
        if (sqlite3_step(insert) != SQLITE_DONE) sqlite_failed(db);
        sqlite3_reset(insert);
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
    // The indexes are made over all the rows at once, which is faster than keeping them up.
    for (int k = 1; k <= index_count(file); ++k) run_sql(db, create_index(file, k));
    run_sql(db, "COMMIT");
    close_database();
    engine_messages_end();
    sqlite3_finalize(finalized_at_end.release());
    if (sqlite3_close(closed_at_end.release()) != SQLITE_OK) sqlite_failed(db);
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
