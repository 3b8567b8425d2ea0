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

#include <unistd.h>

#include "btree/btree.h"
#include "db/database.h"
#include "platform/streams.h"
#include "tools/cli/cli.h"
#include "tools/csv/csv.h"
#include "tools/csv/csv_values.h"

namespace {

constexpr const char* usage_text =
    "Usage: dbimport [--all-or-nothing] FILE.csv [NAME [PATH]]\n"
    "Adds the rows of FILE.csv as records of the database file NAME (default\n"
    "ASSETS). The first line names the columns: element names in any case and order.\n"
    "Every row is checked first; bad rows are reported with their line and left out.\n"
    "  --all-or-nothing  add nothing when any row is bad\n"
    "  PATH              put in front of the file names (a directory ends with /)\n";

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct import_state {
    const char* csv_name = nullptr;
    int file = 0;
    std::vector<int16_t> columns;  // the element of each CSV column
    std::unique_ptr<char[]> record;
    std::vector<std::string> fields;
};

void report_row(const import_state& s, long line, const std::string& reason)
{
    pc_printf(PC_STDERR, "%s:%ld: %s\n", s.csv_name, line, reason.c_str());
}

[[noreturn]] void import_fail(const import_state& s, long line, const std::string& reason)
{
    report_row(s, line, reason);
    pc_exit(2);
}

// A reader from the start of the file, past a byte order mark, which some programs put in front
// of UTF-8 text (also in front of a quoted first name).
std::unique_ptr<csv_reader> read_from_start(std::FILE* csv)
{
    std::rewind(csv);
    char mark[3] = {};
    if (std::fread(mark, 1, 3, csv) != 3 || std::memcmp(mark, "\xEF\xBB\xBF", 3) != 0)
        std::rewind(csv);
    auto reader = std::make_unique<csv_reader>();
    reader->file = csv;
    return reader;
}

// The header: each name an element of the file's layout, none twice.
void read_header(import_state& s, csv_reader& reader)
{
    long line = 1;
    std::string error;
    csv_result r = csv_read_row(reader, s.fields, line, error);
    if (r == CSV_END)
        import_fail(s, 1, "no header line naming the columns");
    if (r == CSV_BAD_ROW)
        import_fail(s, line, error);
    const int16_t* elements = file_element_lists[s.file];
    for (const std::string& name : s.fields) {
        if (name.empty())
            import_fail(s, line, "column " + std::to_string(s.columns.size() + 1) + " has no name");
        std::string upper(name);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
        const int16_t* e = elements;
        while (*e && upper != element_names[*e - 1])
            ++e;
        if (!*e)
            import_fail(s, line, "no such data element as " + upper + " in " + database_files[s.file]);
        if (std::find(s.columns.begin(), s.columns.end(), *e) != s.columns.end())
            import_fail(s, line, "column " + upper + " named twice");
        s.columns.push_back(*e);
    }
}

// The record of the row in s.fields, or false with the reason.
bool build_record(import_state& s, std::string& reason)
{
    if (s.fields.size() != s.columns.size()) {
        reason = std::to_string(s.fields.size()) + " fields, the header names " +
                 std::to_string(s.columns.size());
        return false;
    }
    const int16_t* elements = file_element_lists[s.file];
    clear_record(s.file, s.record.get());
    for (size_t i = 0; i < s.columns.size(); ++i)
        if (!csv_store_value(s.columns[i], s.fields[i], s.record.get() + element_offset(s.columns[i], elements),
                             reason))
            return false;
    if (is_freed_record(s.record.get())) {
        reason = std::string(element_names[elements[0] - 1]) +
                 ": begins with the bytes FF FF, which mark a freed record";
        return false;
    }
    return true;
}

std::string primary_key(const import_state& s)
{
    char key[key_area_size];
    build_key(s.file, 1, s.record.get(), key);
    return std::string(key, index_key_length(s.file, 1));
}

// The primary keys of the good rows so far, each with the line of its row, in an index file of
// their own: memory then stays the same however many rows the file has. The file is unlinked as
// soon as it is open, so that no end of the run leaves it behind.
int open_keys_seen(const import_state& s)
{
    std::error_code no_temp;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(no_temp);
    std::string name = (dir / "dbimport-XXXXXX").string();
    const int fd = no_temp ? -1 : mkstemp(name.data());
    if (fd < 0) {
        pc_printf(PC_STDERR, "dbimport: cannot make a scratch file: %s\n",
                  no_temp ? no_temp.message().c_str() : std::strerror(errno));
        pc_exit(2);
    }
    close(fd);
    bt_create(name.c_str(), index_key_length(s.file, 1));
    const int handle = bt_open(name.c_str());
    unlink(name.c_str());
    if (handle < 0) {
        pc_printf(PC_STDERR, "dbimport: cannot open the scratch file %s\n", name.c_str());
        pc_exit(2);
    }
    return handle;
}

}  // namespace

int main(int argc, char** argv)
{
    handle_standard_options(argc, argv, "dbimport", usage_text);
    int arg = 1;
    const bool all_or_nothing = arg < argc && std::strcmp(argv[arg], "--all-or-nothing") == 0;
    if (all_or_nothing)
        ++arg;
    if (arg >= argc || argc - arg > 3) {
        pc_put(PC_STDERR, usage_text);
        pc_exit(2);
    }
    import_state s;
    s.csv_name = argv[arg];
    s.file = find_file_number(arg + 1 < argc ? argv[arg + 1] : "ASSETS");
    if (s.file < 0) {
        pc_put(PC_STDERR, "\n");
        pc_exit(2);
    }
    std::unique_ptr<std::FILE, file_closer> csv(std::fopen(s.csv_name, "rb"));
    if (!csv) {
        pc_printf(PC_STDERR, "dbimport: cannot read %s: %s\n", s.csv_name, std::strerror(errno));
        pc_exit(2);
    }
    auto reader = read_from_start(csv.get());
    read_header(s, *reader);
    const int keys_seen = open_keys_seen(s);  // before the database, which a refusal must not leave open

    const int files[] = {s.file, -1};
    open_database(path_prefix(arg + 2 < argc ? argv[arg + 2] : ""), files);
    s.record = std::make_unique<char[]>(record_length(s.file));

    // First pass: check every row, remembering the bad ones by their place among the rows.
    std::vector<long> bad_rows;
    std::string reason;
    long line = 0;
    long rows = 0;
    for (csv_result r; (r = csv_read_row(*reader, s.fields, line, reason)) != CSV_END; ++rows) {
        bool good = r == CSV_ROW && build_record(s, reason);
        if (good) {
            std::string key = primary_key(s);
            auto key_taken = [&](const std::string& where) {
                return std::string(element_names[file_index_lists[s.file][0][0] - 1]) + " " +
                       key.substr(0, key.find_last_not_of(' ') + 1) + ": " + db_error_message(DB_RECORD_EXISTS) +
                       " (" + where + ")";
            };
            if (bt_insert(keys_seen, key.data(), static_cast<uint32_t>(line), 1) != 0) {
                reason = key_taken("line " + std::to_string(bt_find(keys_seen, key.data())));
                good = false;
            } else if (key_exists(s.file, 1, key.c_str()) == 0) {
                reason = key_taken("in the database");
                good = false;
            } else if (check_references(s.file, s.record.get()) != 0) {
                reason = db_error_message(db_error);
                good = false;
            }
        }
        if (!good) {
            report_row(s, line, reason);
            bad_rows.push_back(rows);
        }
    }

    bt_close(keys_seen);

    // Second pass: add the good rows, read again from the file, so that only their keys were held.
    long added = 0;
    long late_refusals = 0;
    if (bad_rows.empty() || !all_or_nothing) {
        reader = read_from_start(csv.get());
        csv_read_row(*reader, s.fields, line, reason);
        auto next_bad = bad_rows.begin();
        for (long row = 0; csv_read_row(*reader, s.fields, line, reason) != CSV_END; ++row) {
            if (next_bad != bad_rows.end() && *next_bad == row) {
                ++next_bad;
                continue;
            }
            // The checks above make a refusal here all but impossible (a file changed under us).
            bool stored = build_record(s, reason);
            if (stored && add_record(s.file, s.record.get()) != 0) {
                reason = db_error_message(db_error);
                stored = false;
            }
            if (!stored) {
                report_row(s, line, reason);
                ++late_refusals;
                continue;
            }
            ++added;
        }
    }
    close_database();
    const long refused = static_cast<long>(bad_rows.size()) + late_refusals;
    pc_printf(PC_STDOUT, "%s: %ld added, %ld refused%s\n", s.csv_name, added, refused,
              refused && all_or_nothing ? " (nothing added: --all-or-nothing)" : "");
    pc_exit(refused ? 1 : 0);
}
