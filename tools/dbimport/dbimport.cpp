// dbimport: the rows of a CSV file added as records of a database file. Every row is checked
// before anything is written; the bad ones are reported with their line, then the good ones are
// added (or, with --all-or-nothing, none when any is bad).

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include "btree/btree.h"
#include "db/database.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "screen/console.h"
#include "cli/cli.h"
#include "tools/csv/csv.h"
#include "tools/csv/csv_dialect.h"
#include "tools/csv/csv_values.h"
#include "tools/csv/engine_messages.h"

namespace {

constexpr const char* USAGE_TEXT = "Usage: dbimport [OPTION]... FILE.csv [NAME [PATH]]\n"
                                   "Adds the rows of FILE.csv (- for standard input) as records of the database\n"
                                   "file NAME (default ASSETS), which is created when it is not there. The first\n"
                                   "line names the columns: element names in any case and order. Every row is\n"
                                   "checked first; bad rows are reported with their line and left out.\n"
                                   "  --all-or-nothing    add nothing when any row is bad\n"
                                   "  --as-stored         take values as dbexport writes them, without the checks\n"
                                   "                      of dates and amounts\n"
                                   "  --separator CHAR    fields separated by CHAR (tab for a tab), not by commas\n"
                                   "  --encoding NAME     utf-8 (the default), windows-1252, iso-8859-1, utf-16le\n"
                                   "                      or utf-16be; a byte order mark names UTF-8 or UTF-16\n"
                                   "  --decimal-comma     amounts as 1.234,56\n"
                                   "  PATH                put in front of the file names (a directory ends with /)\n";

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

struct import_state {
    std::string csv_name;  // as the messages show it
    int file = 0;
    csv_value_rules rules = CSV_CHECKED;
    csv_dialect dialect;
    bool all_or_nothing = false;
    std::vector<int16_t> columns;  // the element of each named CSV column
    std::vector<int> offsets;      // the offset of each column's slot in the record
    size_t header_fields = 0;      // the columns of the header, the empty ones at its end included
    std::unique_ptr<char[]> record;
    std::vector<std::string> fields;
    long bad_rows = 0;   // refused by the checks
    long good_rows = 0;  // put by to be added
    long added = 0;
    long late_refusals = 0;  // refused by the database when added
};

void report_row(const import_state& s, long line, const std::string& reason) {
    pc_printf(PC_STDERR, "%s:%ld: %s\n", s.csv_name.c_str(), line, reason.c_str());
}

[[noreturn]] void import_fail(const import_state& s, long line, const std::string& reason) {
    report_row(s, line, reason);
    pc_exit(2);
}

std::string_view trimmed(std::string_view name) {
    const size_t first = name.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

// The header: each name an element of the file's layout, none twice. Blanks around a name do not
// count, nor do the empty columns that spreadsheets leave at the end of the line.
void read_header(import_state& s, csv_reader& reader) {
    long line = 1;
    std::string error;
    csv_result r = csv_read_row(reader, s.fields, line, error);
    if (r == CSV_END) import_fail(s, 1, "no header line naming the columns");
    if (r == CSV_BAD_ROW) import_fail(s, line, error);
    s.header_fields = s.fields.size();
    while (s.fields.size() > 1 && trimmed(s.fields.back()).empty()) s.fields.pop_back();
    const int16_t* elements = file_element_lists[s.file];
    for (const std::string& field : s.fields) {
        const std::string_view name = trimmed(field);
        if (name.empty()) import_fail(s, line, "column " + std::to_string(s.columns.size() + 1) + " has no name");
        std::string upper(name);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char c) { return static_cast<char>(ascii_upper(c)); });
        const int16_t* e = elements;
        while (*e && upper != element_name(*e)) ++e;
        if (!*e) import_fail(s, line, "no such data element as " + csv_shown(upper) + " in " + database_files[s.file]);
        if (std::find(s.columns.begin(), s.columns.end(), *e) != s.columns.end())
            import_fail(s, line, "column " + csv_shown(upper) + " named twice");
        s.columns.push_back(*e);
        s.offsets.push_back(element_offset(*e, elements));
    }
}

// The record of the row in s.fields, or false with the reason. The row may have the empty
// columns that end the header, empty too.
bool build_record(import_state& s, std::string& reason) {
    if (s.fields.size() < s.columns.size() || s.fields.size() > s.header_fields) {
        reason = std::to_string(s.fields.size()) + " fields, the header names " + std::to_string(s.columns.size());
        return false;
    }
    for (size_t i = s.columns.size(); i < s.fields.size(); ++i)
        if (!s.fields[i].empty()) {
            reason = "column " + std::to_string(i + 1) + " has a value but no name";
            return false;
        }
    const int16_t* elements = file_element_lists[s.file];
    clear_record(s.file, s.record.get());
    for (size_t i = 0; i < s.columns.size(); ++i)
        if (!csv_store_value(s.columns[i], s.fields[i], s.record.get() + s.offsets[i], reason, s.rules, s.dialect))
            return false;
    if (is_freed_record(s.record.get())) {
        reason = std::string(element_name(elements[0])) + ": begins with the bytes FF FF, which mark a freed record";
        return false;
    }
    return true;
}

std::string primary_key(const import_state& s) {
    char key[KEY_AREA_SIZE];
    build_key(s.file, 1, s.record.get(), key);
    return std::string(key, index_key_length(s.file, 1));
}

[[noreturn]] void scratch_fail(const char* what, const std::string& name) {
    pc_printf(PC_STDERR, "dbimport: cannot %s%s: %s\n", what, name.c_str(), std::strerror(errno));
    pc_exit(2);
}

// The run's scratch files: the primary keys of the good rows so far, each with the line of its
// row, in an index file of their own, so that memory stays the same however many rows there are;
// and the good records themselves, each after its line, read back to be added once every row is
// checked, so that the input is read once (a pipe cannot be read again). Both are made in a
// directory that mkdtemp makes for the run alone (0700), where no other user can put a link in
// their place, and all three are removed by name as soon as the files are open: no end of the
// run leaves anything behind, and nothing is ever opened there by name again.
struct scratch_files {
    int keys_seen = -1;
    file_ptr rows;
};

scratch_files open_scratch_files(const import_state& s) {
    std::error_code no_temp;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(no_temp);
    if (no_temp) {
        pc_printf(PC_STDERR, "dbimport: cannot make a scratch file: %s\n", no_temp.message().c_str());
        pc_exit(2);
    }
    std::string dir = (temp / "dbimport-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) scratch_fail("make a scratch file", "");
    const std::string keys = dir + "/keys", rows = dir + "/rows";
    scratch_files scratch;
    const int rows_fd = open(rows.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    scratch.rows.reset(rows_fd < 0 ? nullptr : fdopen(rows_fd, "w+b"));
    if (scratch.rows) {
        bt_create(keys.c_str(), index_key_length(s.file, 1));
        scratch.keys_seen = bt_open(keys.c_str());
    }
    const int saved_errno = errno;
    unlink(keys.c_str());
    unlink(rows.c_str());
    rmdir(dir.c_str());
    errno = saved_errno;
    if (!scratch.rows) scratch_fail("make the scratch file ", rows);
    if (scratch.keys_seen < 0) scratch_fail("open the scratch file ", keys);
    return scratch;
}

// The input, read from its start to its end once: a file, a pipe, a FIFO or "-", standard input.
file_ptr open_input(import_state& s, const char* name) {
    const bool standard_input = std::strcmp(name, "-") == 0;
    s.csv_name = standard_input ? "(standard input)" : csv_shown(name);
    file_ptr csv(standard_input ? fdopen(dup(STDIN_FILENO), "rb") : std::fopen(name, "rb"));
    if (!csv) {
        pc_printf(PC_STDERR, "dbimport: cannot read %s: %s\n", s.csv_name.c_str(), std::strerror(errno));
        pc_exit(2);
    }
    return csv;
}

// The options, anywhere on the line up to a "--", into the run's state; gives the place of
// FILE.csv, the first of the other arguments.
int read_options(import_state& s, int argc, char** argv) {
    std::vector<option> options = {
        {"all-or-nothing", no_argument, nullptr, 'a'},
        {"as-stored", no_argument, nullptr, 's'},
    };
    csv_add_dialect_options(options, false);
    options.push_back({nullptr, 0, nullptr, 0});
    const tool_usage tool{"dbimport", USAGE_TEXT};
    std::string error;
    const int first = tool_options(argc, argv, tool, "", options.data(), [&](int o, const char* value) {
        if (o == 'a')
            s.all_or_nothing = true;
        else if (o == 's')
            s.rules = CSV_AS_STORED;
        else if (!csv_dialect_option(s.dialect, o, value, error))
            tool_usage_error(tool, error);
    });
    if (first >= argc) {
        pc_put(PC_STDERR, USAGE_TEXT);
        pc_exit(2);
    }
    return first;
}

// The data file and its index files, when none of them is there.
bool database_absent(const std::string& path, int file) {
    std::vector<std::string> names = {data_file_name(path, file)};
    for (int k = 1; k <= index_count(file); ++k) names.push_back(index_file_name(path, file, k));
    return std::none_of(names.begin(), names.end(), [](const std::string& name) {
        const int handle = pc_open(name.c_str(), PC_READ);
        if (handle >= 0) pc_close(handle);
        return handle >= 0 || errno != ENOENT;
    });
}

void remove_database(const std::string& path, int file) {
    pc_delete(data_file_name(path, file).c_str());
    for (int k = 1; k <= index_count(file); ++k) pc_delete(index_file_name(path, file, k).c_str());
}

// The database, made empty first when there is none; true when it was made.
bool open_or_create_database(const std::string& path, int file) {
    const bool created = database_absent(path, file);
    if (created) {
        create_data_file(data_file_name(path, file).c_str(), record_length(file));
        create_index_files(path, file);
    }
    const int files[] = {file, -1};
    open_database(path, files);
    return created;
}

// The record of the row on the line, in s.record, held against the rows before it and the
// database: false with the reason when its primary key is taken or a reference is missing.
bool row_fits(import_state& s, const scratch_files& scratch, long line, std::string& reason) {
    std::string key = primary_key(s);
    auto key_taken = [&](const std::string& where) {
        return std::string(element_name(index_elements(s.file, 1)[0])) + " " +
               csv_shown(key.substr(0, key.find_last_not_of(' ') + 1)) + ": " + db_error_message(DB_RECORD_EXISTS) +
               " (" + where + ")";
    };
    if (bt_insert(scratch.keys_seen, key.data(), static_cast<uint32_t>(line), 1) != 0) {
        reason = key_taken("line " + std::to_string(bt_find(scratch.keys_seen, key.data())));
        return false;
    }
    if (key_exists(s.file, 1, key.c_str()) == 0) {
        reason = key_taken("in the database");
        return false;
    }
    if (check_references(s.file, s.record.get()) != 0) {
        reason = db_error_message(db_error);
        return false;
    }
    return true;
}

// First pass: check every row, and put the good ones by.
void check_rows(import_state& s, csv_reader& reader, const scratch_files& scratch) {
    const size_t length = static_cast<size_t>(record_length(s.file));
    std::string reason;
    long line = 0;
    for (csv_result r; (r = csv_read_row(reader, s.fields, line, reason)) != CSV_END;) {
        if (r != CSV_ROW || !build_record(s, reason) || !row_fits(s, scratch, line, reason)) {
            report_row(s, line, reason);
            ++s.bad_rows;
        } else if (std::fwrite(&line, sizeof line, 1, scratch.rows.get()) != 1 ||
                   std::fwrite(s.record.get(), length, 1, scratch.rows.get()) != 1) {
            scratch_fail("write the scratch file", "");
        } else {
            ++s.good_rows;
        }
    }
    if (std::ferror(reader.file)) scratch_fail("read ", s.csv_name);
    bt_close(scratch.keys_seen);
}

// Second pass: add the good rows.
void add_rows(import_state& s, const scratch_files& scratch) {
    const size_t length = static_cast<size_t>(record_length(s.file));
    if (std::fflush(scratch.rows.get()) != 0 || std::fseek(scratch.rows.get(), 0, SEEK_SET) != 0)
        scratch_fail("read the scratch file", "");
    // Nothing is confirmed before the report: the adds may go out in batches.
    gather_data_appends(data_file_slot(s.file));
    long line = 0;
    for (long row = 0; row < s.good_rows; ++row) {
        if (std::fread(&line, sizeof line, 1, scratch.rows.get()) != 1 ||
            std::fread(s.record.get(), length, 1, scratch.rows.get()) != 1)
            scratch_fail("read the scratch file", "");
        // The checks above make a refusal here all but impossible (a database changed under us).
        if (add_record(s.file, s.record.get()) != 0) {
            report_row(s, line, db_error_message(db_error));
            ++s.late_refusals;
            continue;
        }
        ++s.added;
    }
}

// The counts, and the database made for the run taken away again when nothing was added to it.
[[noreturn]] void report(const import_state& s, const std::string& path, bool created) {
    const long refused = s.bad_rows + s.late_refusals;
    const bool nothing_added = refused && s.all_or_nothing;
    if (created && nothing_added)
        remove_database(path, s.file);
    else if (created)
        pc_printf(PC_STDERR, "dbimport: there was no database: made %s and its index files\n",
                  csv_shown(data_file_name(path, s.file)).c_str());
    pc_printf(PC_STDOUT, "%s: %ld added, %ld refused%s\n", s.csv_name.c_str(), s.added, refused,
              nothing_added ? " (nothing added: --all-or-nothing)" : "");
    // A report that never reached its file is no success, whatever was added.
    pc_flush(PC_STDOUT);
    if (pc_stream_failed(PC_STDOUT)) {
        pc_put(PC_STDERR, "dbimport: the report could not be written to standard output\n");
        pc_exit(1);
    }
    pc_exit(refused ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    show_db_messages_on_message_line();
    import_state s;
    const int arg = read_options(s, argc, argv);
    const named_database named = database_arguments(argc, argv, arg + 1, USAGE_TEXT);
    s.file = named.file;
    file_ptr csv = open_input(s, argv[arg]);
    auto reader = std::make_unique<csv_reader>();
    reader->file = csv.get();
    reader->separator = s.dialect.separator;
    if (std::string error; !csv_begin_input(*reader, s.dialect.encoding, error)) {
        pc_printf(PC_STDERR, "dbimport: %s\n", error.c_str());
        pc_exit(2);
    }
    read_header(s, *reader);
    // Before the database, which a refusal must not leave open.
    const scratch_files scratch = open_scratch_files(s);

    engine_messages_begin("dbimport");
    const bool created = open_or_create_database(named.path, s.file);
    s.record = std::make_unique<char[]>(static_cast<size_t>(record_length(s.file)));
    check_rows(s, *reader, scratch);
    if (s.bad_rows == 0 || !s.all_or_nothing) add_rows(s, scratch);
    close_database();
    engine_messages_end();
    report(s, named.path, created);
}
