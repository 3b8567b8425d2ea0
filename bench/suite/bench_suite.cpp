// bench_suite [-r RUNS] [-d DIR] [--full | N ...]: each program that reads or writes a whole
// database against its sqlite3 counterpart on the same rows. For each N (default 10000; --full:
// 1 000 000 and 3 000 000), in DIR (default a new one in TMPDIR, removed at the end), assetgen
// writes an ASSETS file of N sample records (1 % freed), dbindex indexes it, and the same live rows
// go into an sqlite3 database; then, RUNS times (default 3), each line of the work table runs our
// side and then sqlite3's, each after its untimed preparation and a sync. It prints the median
// times, their ratio and each side's peak anonymous memory (RssAnon: heap, stacks, buffers; the
// pages of the files mapped are the page cache's) and peak resident set, then checks that both
// listings hold the records that sqlite3 selects, in the same order, that both imports took every
// row and every find found its record, that dbfind and dbreport found what sqlite3 did, and that
// the SQLite export holds sqlite3's own copy of its table, value for value. The programs are taken
// from the directory of this one; sqlite3's side is the sqlite3 command-line program, found on
// PATH.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "bench/support/bench_support.h"
#include "db/database.h"
#include "dict/dictionary.h"
#include "platform/start.h"

namespace {

namespace fs = std::filesystem;
using namespace bench;

constexpr int ASSETS_FILE = 0;
constexpr double FREED_FRACTION = 0.01;
constexpr long MOST_CHANGES = 100000;  // adds and finds; fewer in a smaller file

// The columns that a listing redirected to a file shows with all thirteen elements: those whose
// running total of (column width + 1) stays below 136.
constexpr std::array<int, 8> KEY_ORDER_COLUMNS = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::array<int, 2> STORAGE_ORDER_COLUMNS = {2, 1};

std::string column_names(std::span<const int> columns) {
    std::string s;
    for (int e : columns) s += (s.empty() ? "" : ", ") + lower(element_name(e));
    return s;
}

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary);
    out << bytes;
    if (!out.flush()) fail("cannot write " + name);
}

// The values of a listing's record lines, in order, each unmasked: the characters at the mask's
// "_" positions and after its end, cut to the element's width. The lines of a page header, the page
// ends and the record count are left out; the count must match the lines.
std::vector<std::vector<std::string>> listed_values(const std::string& listing, std::span<const int> columns) {
    std::string text = listing;
    for (size_t p = 0; (p = text.find("\r\f", p)) != std::string::npos;) text.replace(p, 2, "\r\n");
    std::vector<std::vector<std::string>> rows;
    size_t header_lines = 0;
    long count = -1;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 2;
        if (!line.empty() && line.front() == '\r') line.remove_prefix(1);
        if (line.starts_with("Filename: ")) {
            header_lines = 2;  // the title and dash lines follow
        } else if (header_lines > 0) {
            --header_lines;
        } else if (line.starts_with("Records: ")) {
            count = std::atol(line.data() + 9);
        } else if (!line.empty()) {
            std::vector<std::string> values;
            size_t position = 0;
            for (int e : columns) {
                const std::string_view mask = element_mask(e);
                const auto width = static_cast<size_t>(column_width(e));
                std::string value;
                for (size_t i = 0; i < width && position + i < line.size(); ++i)
                    if (i >= mask.size() || mask[i] == '_') value += line[position + i];
                value.resize(static_cast<size_t>(element_width(e)), ' ');
                values.push_back(value);
                position += width + 1;
            }
            rows.push_back(std::move(values));
        }
    }
    if (count != static_cast<long>(rows.size()))
        fail("the listing counts " + std::to_string(count) + " records but shows " + std::to_string(rows.size()));
    return rows;
}

// sqlite3's output: one row a line, values between tabs.
std::vector<std::vector<std::string>> selected_values(const std::string& output) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> values;
        for (size_t start = 0;;) {
            const size_t tab = line.find('\t', start);
            values.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(std::move(values));
    }
    return rows;
}

void check_same(const std::string& what, const std::string& listing, const std::string& selected,
                std::span<const int> columns, long rows) {
    const auto ours = listed_values(read_file(listing), columns);
    const auto theirs = selected_values(read_file(selected));
    if (ours.size() != static_cast<size_t>(rows) || theirs.size() != static_cast<size_t>(rows))
        fail(what + ": " + std::to_string(ours.size()) + " records listed, " + std::to_string(theirs.size()) +
             " selected, " + std::to_string(rows) + " stored");
    for (size_t i = 0; i < ours.size(); ++i)
        if (ours[i] != theirs[i]) fail(what + ": record " + std::to_string(i + 1) + " differs");
    std::printf("  %-32s same %ld records in the same order\n", what.c_str(), rows);
}

// The database files of ASSETS under the prefix (a directory ends with /).
void remove_assets(const std::string& prefix) {
    for (const char* ending : {".dat", ".x01", ".x02", ".x03", ".x04"}) fs::remove(prefix + "ASSETS" + ending);
}

void copy_assets(const std::string& prefix) {
    remove_assets(prefix);
    for (const char* ending : {".dat", ".x01", ".x02", ".x03", ".x04"})
        fs::copy_file(std::string("ASSETS") + ending, prefix + "ASSETS" + ending);
}

// The preparations, untimed, in the directory of the sample.
void nothing() {}
void no_copy_yet() { fs::remove("copy.db"); }
void empty_database_to_import_into() {
    remove_assets("import/");
    create_data_file("import/ASSETS.dat", record_length(ASSETS_FILE));
    create_index_files("import/", ASSETS_FILE);
}
void empty_imported_table() {
    fs::remove("import.db");
    sqlite3* db = nullptr;
    if (sqlite3_open("import.db", &db) != SQLITE_OK) fail("cannot create import.db");
    sql(db, "CREATE TABLE imported (" + asset_columns(true) + ");" + create_indexes("imported"));
    sqlite3_close(db);
}
void database_to_add_to() { copy_assets("adds/"); }
void sqlite_database_to_add_to() {
    fs::remove("adds.db");
    fs::copy_file("assets.db", "adds.db");
}

// A line of the table: our program and sqlite3 on the same work, each with its standard input
// and output and what must be there before it starts.
struct work {
    std::string name;
    std::vector<std::string> ours;  // a program of the suite, then its arguments
    std::vector<std::string> theirs;
    std::string ours_input, theirs_input;  // "": none
    std::string ours_output, theirs_output;
    void (*prepare_ours)();
    void (*prepare_theirs)();
};

// Up to most_changes live records of the sample, spread over the file in no order, each record as
// stored.
std::vector<std::string> sample_records(long live) {
    const int slot = open_data_file("ASSETS.dat");
    if (slot < 0) fail("cannot open ASSETS.dat");
    const auto length = static_cast<size_t>(record_length(ASSETS_FILE));
    std::vector<std::string> records;
    const int32_t last = last_data_address(slot);
    const long step = std::max(1L, live / MOST_CHANGES);
    std::string record(length, '\0');
    for (int32_t address = 1; address <= last && static_cast<long>(records.size()) < MOST_CHANGES; address += step) {
        read_data_record(slot, address, record.data());
        if (!is_freed_record(record.data())) records.push_back(record);
    }
    close_data_file(slot);
    std::shuffle(records.begin(), records.end(), std::mt19937(7));
    return records;
}

std::string value_of(const std::string& record, int e) {
    const int16_t* list = file_element_lists[ASSETS_FILE];
    return record.substr(static_cast<size_t>(element_offset(e, list)), static_cast<size_t>(element_width(e)));
}

std::string sql_text(const std::string& value) {
    std::string q = "'";
    for (char c : value) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

// The scripts of the adds and finds on both sides: adds of new records, each a stored record of
// the sample under a primary key that no sample key has (assetgen's keys are upper case), and
// finds of stored primary keys.
void write_scripts(const std::vector<std::string>& records) {
    std::string adds, inserts = "PRAGMA synchronous=OFF;\nBEGIN;\n", finds, selects;
    const size_t elements = element_widths.size();
    for (size_t i = 0; i < records.size(); ++i) {
        std::string key = "n0000";
        for (size_t n = i, p = 4; p > 0; --p, n /= 36) key[p] = "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
        adds += "add " + key;
        inserts += "INSERT INTO assets (" + asset_columns(false) + ") VALUES (" + sql_text(key);
        for (size_t e = 2; e <= elements; ++e) {
            adds += "\t" + value_of(records[i], static_cast<int>(e));
            inserts += ", " + sql_text(value_of(records[i], static_cast<int>(e)));
        }
        adds += "\n";
        inserts += ");\n";
        finds += "find 1 " + value_of(records[i], 1) + "\n";
        selects += "SELECT * FROM assets WHERE asset_key = " + sql_text(value_of(records[i], 1)) + ";\n";
    }
    write_file("adds.txt", adds);
    write_file("adds.sql", inserts + "COMMIT;\n");
    write_file("finds.txt", finds);
    write_file("finds.sql", selects);
}

// sqlite3's own copy of its table into a new database file, with the same four indexes: what
// dbexport --format sqlite makes from the data file.
constexpr const char* COPY_TABLE = "ATTACH 'copy.db' AS c; PRAGMA c.journal_mode=OFF; PRAGMA c.synchronous=OFF;"
                                   "BEGIN; CREATE TABLE c.copy AS SELECT * FROM assets;"
                                   "CREATE UNIQUE INDEX c.copy_x01 ON copy(asset_key);"
                                   "CREATE INDEX c.copy_x02 ON copy(type);"
                                   "CREATE INDEX c.copy_x03 ON copy(location_stored);"
                                   "CREATE INDEX c.copy_x04 ON copy(user_defined); COMMIT;";

// The location of the first stored record: one of 30, so about 1/30 of the records.
std::string first_location(const std::string& database) {
    sqlite3* db = nullptr;
    sqlite3_stmt* first = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT location_stored FROM assets ORDER BY address LIMIT 1", -1, &first, nullptr) !=
            SQLITE_OK ||
        sqlite3_step(first) != SQLITE_ROW)
        fail("no first location in " + database);
    std::string location(reinterpret_cast<const char*>(sqlite3_column_text(first, 0)));
    sqlite3_finalize(first);
    sqlite3_close(db);
    return location;
}

std::vector<work> work_table(size_t changes, const std::string& location) {
    const std::vector<std::string> sqlite = {"sqlite3", "-batch", "-noheader", "-list", "-separator", "\t"};
    const auto with = [](std::vector<std::string> v, std::initializer_list<std::string> more) {
        v.insert(v.end(), more);
        return v;
    };
    const std::string reindex = "PRAGMA synchronous=OFF; BEGIN; DROP INDEX assets_x01; DROP INDEX assets_x02;"
                                "DROP INDEX assets_x03; DROP INDEX assets_x04;" +
                                create_indexes("assets") + "COMMIT;";
    const std::string adds = std::to_string(changes) + " adds", finds = std::to_string(changes) + " finds";
    std::string trimmed = location;
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    // Dates are stored DDMMYY: year first, under the century window, for min and max.
    const std::string dated = "CASE WHEN trim(date_purchased) = '' THEN NULL ELSE (CASE WHEN substr(date_purchased, "
                              "5, 2) < '50' THEN '20' ELSE '19' END || substr(date_purchased, 5, 2) || "
                              "substr(date_purchased, 3, 2) || substr(date_purchased, 1, 2)) END";
    const std::string every_column = asset_columns(false);
    return {
        {"dbindex all",
         {"dbindex", "all"},
         with(sqlite, {"assets.db", reindex}),
         "",
         "",
         "dbindex.out",
         "reindex.out",
         nothing,
         nothing},
        {"dblist ASSETS",
         {"dblist", "ASSETS"},
         with(sqlite, {"assets.db", "SELECT " + column_names(KEY_ORDER_COLUMNS) + " FROM assets ORDER BY asset_key"}),
         "",
         "",
         "key.lst",
         "key.txt",
         nothing,
         nothing},
        {"dblist ASSETS desc asset_key",
         {"dblist", "ASSETS", "desc", "asset_key"},
         with(sqlite, {"assets.db", "SELECT " + column_names(STORAGE_ORDER_COLUMNS) + " FROM assets ORDER BY address"}),
         "",
         "",
         "stored.lst",
         "stored.txt",
         nothing,
         nothing},
        {"dbimport (rows in no key order)",
         {"dbimport", "rows.csv", "ASSETS", "import/"},
         {"sqlite3", "-batch", "-cmd", "PRAGMA synchronous=OFF;", "import.db",
          ".import --csv --skip 1 rows.csv imported"},
         "",
         "",
         "import.out",
         "import.txt",
         empty_database_to_import_into,
         empty_imported_table},
        {"dbexport",
         {"dbexport"},
         {"sqlite3", "-batch", "-csv", "-header", "assets.db",
          "SELECT " + asset_columns(false) + " FROM assets ORDER BY asset_key"},
         "",
         "",
         "export.csv",
         "export.txt",
         nothing,
         nothing},
        {"dbcheck",
         {"dbcheck", "ASSETS"},
         with(sqlite, {"assets.db", "PRAGMA integrity_check"}),
         "",
         "",
         "check.out",
         "integrity.txt",
         nothing,
         nothing},
        {"dbfind location_stored=L",
         {"dbfind", "location_stored=" + trimmed, "-f", "csv"},
         {"sqlite3", "-batch", "-csv", "assets.db",
          "SELECT " + every_column + " FROM assets WHERE location_stored = '" + location + "'"},
         "",
         "",
         "find.csv",
         "find.txt",
         nothing,
         nothing},
        {"dbreport --by type",
         {"dbreport", "--by", "type", "-f", "csv"},
         {"sqlite3", "-batch", "-csv", "assets.db",
          "SELECT type, count(*), sum(purchase_cost) / 100.0, sum(appraisal) / 100.0, min(" + dated + "), max(" +
              dated + ") FROM assets GROUP BY type"},
         "",
         "",
         "report.csv",
         "report.txt",
         nothing,
         nothing},
        {"dbexport --format json",
         {"dbexport", "--format", "json"},
         {"sqlite3", "-batch", "-json", "assets.db", "SELECT " + every_column + " FROM assets ORDER BY asset_key"},
         "",
         "",
         "export.json",
         "export.json.txt",
         nothing,
         nothing},
        {"dbexport --format sqlite",
         {"dbexport", "--format", "sqlite", "--force", "-o", "export.db"},
         with(sqlite, {"assets.db", COPY_TABLE}),
         "",
         "",
         "export.db.out",
         "copy.out",
         nothing,
         no_copy_yet},
        {"dbbatch: " + adds,
         {"dbbatch", "-e", "adds/"},
         {"sqlite3", "-batch", "-bail", "adds.db"},
         "adds.txt",
         "adds.sql",
         "adds.out",
         "adds.txt.out",
         database_to_add_to,
         sqlite_database_to_add_to},
        {"dbbatch: " + finds,
         {"dbbatch", "-e"},
         {"sqlite3", "-batch", "-bail", "assets.db"},
         "finds.txt",
         "finds.sql",
         "finds.out",
         "finds.txt.out",
         nothing,
         nothing},
    };
}

// The lines of a file.
long lines_of(const std::string& name) {
    const std::string text = read_file(name);
    return std::count(text.begin(), text.end(), '\n');
}

long count_of(sqlite3* db, const std::string& query) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_ROW)
        fail("sqlite3: " + std::string(sqlite3_errmsg(db)));
    const long count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

// Both imports took every row; the adds and finds failed none (dbbatch -e and sqlite3 -bail end
// at a failure), and each find found its record.
void check_imported(long rows) {
    const std::string report = "rows.csv: " + std::to_string(rows) + " added, 0 refused";
    if (!read_file("import.out").starts_with(report)) fail("dbimport: " + read_file("import.out"));
    sqlite3* db = nullptr;
    if (sqlite3_open("import.db", &db) != SQLITE_OK) fail("cannot open import.db");
    const long imported = count_of(db, "SELECT count(*) FROM imported");
    sqlite3_close(db);
    if (imported != rows) fail("sqlite3 did not import every row");
    if (lines_of("finds.txt.out") != lines_of("finds.txt")) fail("sqlite3 did not find every record");
    std::printf("  %-32s every row imported on both sides, every record found\n", "import and finds");
}

// Group -> count from CSV rows whose first field is the group and second the count.
std::map<std::string, long> group_counts(const std::string& name, bool header) {
    std::map<std::string, long> counts;
    std::istringstream in(read_file(name));
    std::string line;
    if (header) std::getline(in, line);
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        std::string group = line.substr(0, comma);
        if (group == "(total)") continue;
        if (!group.empty() && group.front() == '"') group = group.substr(1, group.size() - 2);
        group.erase(group.find_last_not_of(" \r") + 1);
        counts[group] = std::atol(line.c_str() + comma + 1);
    }
    return counts;
}

// dbcheck found the database sound, as sqlite3 did its own; dbfind found as many records as
// sqlite3, dbreport the same groups with the same counts, the JSON export a line per record; the
// SQLite export holds every record of sqlite3's copy, each value in the export's form (no trailing
// blanks, ISO dates, amounts in currency units), in key order, with the four indexes.
void check_find_report_and_exports(long rows) {
    if (read_file("check.out").find("ASSETS: all holds: " + std::to_string(rows) + " records") != 0)
        fail("dbcheck: " + read_file("check.out"));
    if (read_file("integrity.txt") != "ok\n") fail("PRAGMA integrity_check: " + read_file("integrity.txt"));
    if (lines_of("find.csv") - 1 != lines_of("find.txt")) fail("dbfind and sqlite3 found different numbers");
    if (group_counts("report.csv", true) != group_counts("report.txt", false))
        fail("the groups or their counts differ");
    if (lines_of("export.json") != rows) fail("dbexport --format json wrote a line too few");
    sqlite3* db = nullptr;
    if (sqlite3_open_v2("export.db", &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail("cannot open export.db");
    sql(db, "ATTACH 'copy.db' AS c");
    std::string same = "SELECT count(*) FROM assets a JOIN c.copy b ON a.asset_key = rtrim(b.asset_key)";
    for (int e = 1; e <= static_cast<int>(element_widths.size()); ++e) {
        const std::string name = lower(element_name(e));
        const std::string theirs =
            element_type(e) == 'D'
                ? "(CASE WHEN trim(b." + name + ") = '' THEN NULL WHEN substr(b." + name +
                      ", 5, 2) < '50' THEN '20' ELSE '19' END || substr(b." + name + ", 5, 2) || '-' || substr(b." +
                      name + ", 3, 2) || '-' || substr(b." + name + ", 1, 2))"
            : element_type(e) == 'C' ? "(CASE WHEN trim(b." + name + ") = '' THEN NULL ELSE CAST(trim(b." + name +
                                           ") AS INTEGER) / 100.0 END)"
                                     : "rtrim(b." + name + ")";
        same += " AND a." + name + " IS " + theirs;
    }
    const long held = count_of(db, same);
    const long out_of_order = count_of(
        db, "SELECT count(*) FROM assets a JOIN assets n ON n.rowid = a.rowid + 1 WHERE n.asset_key <= a.asset_key");
    const long indexes = count_of(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index'");
    sqlite3_close(db);
    if (held != rows || out_of_order != 0 || indexes != 4)
        fail("the SQLite export holds " + std::to_string(held) + " of the " + std::to_string(rows) + " records, " +
             std::to_string(out_of_order) + " out of key order, " + std::to_string(indexes) + " indexes");
    std::printf("  %-32s sound on both sides; as many found; the same groups; the copy's records exported\n",
                "check, find, report, exports");
}

struct measured {
    std::vector<double> ours, theirs;
    memory_use ours_memory, theirs_memory;  // the largest of the runs
};

std::string megabytes(const memory_use& m) {
    char text[48];
    std::snprintf(text, sizeof text, "%6.1f (%6.1f)", m.anon_kb / 1024.0, m.peak_kb / 1024.0);
    return text;
}

void report(const std::string& what, const measured& m) {
    const double ours = median(m.ours), theirs = median(m.theirs);
    std::printf("  %-32s %9.3f s %9.3f s %6.2f  %s  %s\n", what.c_str(), ours, theirs, ours / theirs,
                megabytes(m.ours_memory).c_str(), megabytes(m.theirs_memory).c_str());
}

void bench_size(const fs::path& programs, const fs::path& directory, long records, int runs) {
    fs::create_directories(directory / "import");
    fs::create_directories(directory / "adds");
    fs::current_path(directory);
    const std::string ours_dir = programs.string() + "/";
    run({ours_dir + "assetgen", "-n", std::to_string(records), "-s", "1", "-f", std::to_string(FREED_FRACTION)},
        "assetgen.out");
    const long rows = load_sqlite("ASSETS.dat", "assets.db");
    run({ours_dir + "dbindex", "ASSETS"}, "dbindex.out");
    run({ours_dir + "dbexport", "--storage-order"}, "rows.csv");
    const std::vector<std::string> sample = sample_records(rows);
    write_scripts(sample);

    const std::vector<work> table = work_table(sample.size(), first_location("assets.db"));
    std::vector<measured> m(table.size());
    for (int r = 0; r < runs; ++r) {
        for (size_t i = 0; i < table.size(); ++i) {
            const work& w = table[i];
            std::vector<std::string> ours = w.ours;
            ours[0] = ours_dir + ours[0];
            // Each side starts with nothing left to write back: on a disk, the output of the run
            // before and the preparation's copies would otherwise be written out, or throttle
            // the writes, while the next one is timed. The page cache stays warm.
            w.prepare_ours();
            sync();
            const run_result our_run = run(ours, w.ours_output, w.ours_input);
            w.prepare_theirs();
            sync();
            const run_result their_run = run(w.theirs, w.theirs_output, w.theirs_input);
            m[i].ours.push_back(our_run.seconds);
            m[i].theirs.push_back(their_run.seconds);
            keep_largest(m[i].ours_memory, our_run.memory);
            keep_largest(m[i].theirs_memory, their_run.memory);
        }
    }
    std::printf("\nN = %ld records stored, %ld live (ASSETS.dat %.0f MB, its indexes %.0f MB, assets.db %.0f MB);"
                " median of %d runs;\nmemory in MB: peak anonymous (peak resident)\n",
                records, rows, static_cast<double>(fs::file_size("ASSETS.dat")) / 1e6,
                static_cast<double>(fs::file_size("ASSETS.x01") + fs::file_size("ASSETS.x02") +
                                    fs::file_size("ASSETS.x03") + fs::file_size("ASSETS.x04")) /
                    1e6,
                static_cast<double>(fs::file_size("assets.db")) / 1e6, runs);
    std::printf("  %-32s %11s %11s %6s  %-15s  %-15s\n", "", "ours", "sqlite3", "ratio", "ours memory",
                "sqlite3 memory");
    for (size_t i = 0; i < table.size(); ++i) report(table[i].name, m[i]);
    check_same("key order", "key.lst", "key.txt", KEY_ORDER_COLUMNS, rows);
    check_same("storage order", "stored.lst", "stored.txt", STORAGE_ORDER_COLUMNS, rows);
    check_imported(rows);
    check_find_report_and_exports(rows);
    // What is left of a size goes before the next one is made.
    for (const auto& entry : fs::directory_iterator(directory)) fs::remove_all(entry.path());
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    int runs = 3;
    fs::path directory;
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--full") {
            sizes.insert(sizes.end(), {1000000, 3000000});
        } else if ((arg == "-r" || arg == "-d") && i + 1 < argc) {
            if (arg == "-r")
                runs = std::max(1, std::atoi(argv[++i]));
            else
                directory = argv[++i];
        } else {
            long n = 0;
            const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
            if (error != std::errc() || end != arg.data() + arg.size() || n < 1)
                fail("usage: bench_suite [-r RUNS] [-d DIR] [--full | N ...]");
            sizes.push_back(n);
        }
    }
    if (sizes.empty()) sizes.push_back(10000);
    // The listings must see a file, never a console.
    unsetenv("PC_CONSOLE");
    const fs::path programs = fs::canonical("/proc/self/exe").parent_path();
    const bool own_directory = directory.empty();
    if (own_directory) {
        std::string name = (fs::temp_directory_path() / "bench_suite.XXXXXX").string();
        if (!mkdtemp(name.data())) fail("cannot make a working directory");
        directory = name;
    }
    directory = fs::absolute(directory);
    for (long n : sizes) bench_size(programs, directory / ("n" + std::to_string(n)), n, runs);
    fs::current_path("/");
    if (own_directory) fs::remove_all(directory);
    return 0;
}
