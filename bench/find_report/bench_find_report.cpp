// bench_find_report [-r RUNS] [-d DIR] [--full | N ...]: for each N (default 10000; --full:
// 1000000), in DIR (default a new one in TMPDIR, removed at the end), writes an ASSETS file of N
// sample records with assetgen, indexes it, and puts the same rows into an sqlite3 database with
// the same four indexes; then times, RUNS times each (default 3), the two sides in turn:
//   dbfind location_stored=L -f csv   against SELECT every column WHERE location_stored = L (-csv);
//   dbreport --by type -f csv         against SELECT type, count, sums, oldest and newest date
//                                     GROUP BY type (-csv), dates put year first under the window;
//   dbexport --format json            against .mode json of every column ORDER BY asset_key;
//   dbexport --storage-order --format json   against the same ORDER BY address;
//   dbexport --format sqlite          against sqlite3 copying its table, with the same four indexes,
//                                     into a new database file.
// L is the location of the first stored record (about 1/30 of them). It prints the median times,
// their ratio and each side's memory, and checks that both sides found as many records (for the
// report, the same groups with the same counts; for the SQLite export, every record of the copy,
// value for value, in key order, with its four indexes). sqlite3's side is the sqlite3 program on PATH.

#include <array>
#include <charconv>
#include <map>

#include "bench/support/bench_support.h"
#include "platform/start.h"

namespace {

using namespace bench_common;

std::string all_columns() {
    std::string s;
    for (int e = 1; e <= static_cast<int>(element_widths.size()); ++e)
        s += (s.empty() ? "" : ", ") + lower(element_name(e));
    return s;
}

std::string first_location(const std::string& database) {
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) fail("cannot open " + database);
    sqlite3_stmt* first = nullptr;
    sqlite3_prepare_v2(db, "SELECT location_stored FROM assets ORDER BY address LIMIT 1", -1, &first, nullptr);
    if (sqlite3_step(first) != SQLITE_ROW) fail("no rows");
    std::string location(reinterpret_cast<const char*>(sqlite3_column_text(first, 0)));
    sqlite3_finalize(first);
    sqlite3_close(db);
    return location;
}

// The lines of a file.
long lines_of(const std::string& name) {
    const std::string text = read_file(name);
    return std::count(text.begin(), text.end(), '\n');
}

// Group -> count from CSV rows whose first field is the group and second the count.
std::map<std::string, long> group_counts(const std::string& name, bool header, bool trim) {
    std::map<std::string, long> counts;
    std::istringstream in(read_file(name));
    std::string line;
    if (header) std::getline(in, line);
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        std::string group = line.substr(0, comma);
        if (group == "(total)") continue;
        if (trim) group.erase(group.find_last_not_of(' ') + 1);
        if (!group.empty() && group.front() == '"') group = group.substr(1, group.size() - 2);
        if (trim) group.erase(group.find_last_not_of(' ') + 1);
        counts[group] = std::atol(line.c_str() + comma + 1);
    }
    return counts;
}

// sqlite3's own copy of its table into a new database file, with the same four indexes: what
// dbexport --format sqlite makes from the data file.
constexpr const char* COPY_TABLE = "ATTACH 'copy.db' AS c; PRAGMA c.journal_mode=OFF; PRAGMA c.synchronous=OFF;"
                                   "BEGIN; CREATE TABLE c.copy AS SELECT * FROM assets;"
                                   "CREATE UNIQUE INDEX c.copy_x01 ON copy(asset_key);"
                                   "CREATE INDEX c.copy_x02 ON copy(type);"
                                   "CREATE INDEX c.copy_x03 ON copy(location_stored);"
                                   "CREATE INDEX c.copy_x04 ON copy(user_defined); COMMIT;";

long count_of(sqlite3* db, const std::string& query) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_ROW)
        fail("sqlite3: " + std::string(sqlite3_errmsg(db)));
    const long count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

// The export holds every record of the copy, each value in the export's form (no trailing
// blanks, ISO dates, amounts in currency units), in key order, with the four indexes.
void check_export(long rows) {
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
        fail("the export holds " + std::to_string(held) + " of the " + std::to_string(rows) + " records, " +
             std::to_string(out_of_order) + " out of key order, " + std::to_string(indexes) + " indexes");
}

void bench_size(const fs::path& programs, const fs::path& directory, long records, int runs) {
    fs::create_directories(directory);
    fs::current_path(directory);
    const std::string ours = programs.string() + "/";
    run({ours + "assetgen", "-n", std::to_string(records), "-s", "1", "-f", std::to_string(FREED_FRACTION)},
        "assetgen.out");
    const long rows = load_sqlite("ASSETS.dat", "assets.db");
    run({ours + "dbindex", "ASSETS"}, "dbindex.out");
    const std::string location = first_location("assets.db");
    std::string trimmed = location;
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);

    // Dates are stored DDMMYY: year first, under the century window, for min and max.
    const std::string year_first = "(CASE WHEN substr(date_purchased, 5, 2) < '50' THEN '20' ELSE '19' END || "
                                   "substr(date_purchased, 5, 2) || substr(date_purchased, 3, 2) || "
                                   "substr(date_purchased, 1, 2))";
    const std::string dated = "CASE WHEN trim(date_purchased) = '' THEN NULL ELSE " + year_first + " END";
    struct side {
        const char* what;
        std::vector<std::string> ours, theirs;
        const char *ours_out, *theirs_out;
        const char* made = nullptr;  // a file each side makes anew: removed before each run
    };
    const side sides[] = {
        {"dbfind location_stored=L",
         {ours + "dbfind", "location_stored=" + trimmed, "-f", "csv"},
         {"sqlite3", "-batch", "-csv", "assets.db",
          "SELECT " + all_columns() + " FROM assets WHERE location_stored = '" + location + "'"},
         "find.csv",
         "find.txt"},
        {"dbreport --by type",
         {ours + "dbreport", "--by", "type", "-f", "csv"},
         {"sqlite3", "-batch", "-csv", "assets.db",
          "SELECT type, count(*), sum(purchase_cost) / 100.0, sum(appraisal) / 100.0, min(" + dated + "), max(" +
              dated + ") FROM assets GROUP BY type"},
         "report.csv",
         "report.txt"},
        {"dbexport --format json",
         {ours + "dbexport", "--format", "json"},
         {"sqlite3", "-batch", "-json", "assets.db", "SELECT " + all_columns() + " FROM assets ORDER BY asset_key"},
         "export.json",
         "export.txt"},
        {"dbexport --storage-order json",
         {ours + "dbexport", "--storage-order", "--format", "json"},
         {"sqlite3", "-batch", "-json", "assets.db", "SELECT " + all_columns() + " FROM assets ORDER BY address"},
         "stored.json",
         "stored.txt"},
        {"dbexport --format sqlite",
         {ours + "dbexport", "--format", "sqlite", "--force", "-o", "export.db"},
         {"sqlite3", "-batch", "assets.db", COPY_TABLE},
         "export.out",
         "copy.out",
         "copy.db"},
    };
    std::array<measured, std::size(sides)> m;
    for (int r = 0; r < runs; ++r) {
        for (size_t i = 0; i < std::size(sides); ++i) {
            const run_result a = run(sides[i].ours, sides[i].ours_out);
            if (sides[i].made) fs::remove(sides[i].made);
            const run_result b = run(sides[i].theirs, sides[i].theirs_out);
            m[i].ours.push_back(a.seconds);
            m[i].theirs.push_back(b.seconds);
            keep_largest(m[i].ours_memory, a.memory);
            keep_largest(m[i].theirs_memory, b.memory);
        }
    }
    std::printf("\nN = %ld records stored, %ld live, L = %s; median of %d runs; memory in MB: peak resident (peak "
                "private), RssAnon\n",
                records, rows, trimmed.c_str(), runs);
    std::printf("  %-30s %11s %11s %7s  %-14s  %-14s\n", "", "ours", "sqlite3", "ratio", "ours memory",
                "sqlite3 memory");
    for (size_t i = 0; i < std::size(sides); ++i) {
        report(sides[i].what, m[i]);
        std::printf("  %-30s RssAnon %.1f MB ours, %.1f MB sqlite3\n", "", m[i].ours_memory.anon_kb / 1024.0,
                    m[i].theirs_memory.anon_kb / 1024.0);
    }
    // The same work on both sides.
    if (lines_of("find.csv") - 1 != lines_of("find.txt")) fail("dbfind and sqlite3 found different numbers");
    if (group_counts("report.csv", true, true) != group_counts("report.txt", false, true))
        fail("the groups or their counts differ");
    if (lines_of("export.json") != rows || lines_of("stored.json") != rows) fail("dbexport wrote a line too few");
    check_export(rows);
    std::printf("  same records found, same groups and counts, %ld JSON lines, the SQLite export the copy's records\n",
                rows);
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    bench_program = "bench_find_report";
    int runs = 3;
    fs::path directory;
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--full") {
            sizes.push_back(1000000);
        } else if ((arg == "-r" || arg == "-d") && i + 1 < argc) {
            if (arg == "-r")
                runs = std::max(1, std::atoi(argv[++i]));
            else
                directory = argv[++i];
        } else {
            long n = 0;
            const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
            if (error != std::errc() || end != arg.data() + arg.size() || n < 1)
                fail("usage: bench_find_report [-r RUNS] [-d DIR] [--full | N ...]");
            sizes.push_back(n);
        }
    }
    if (sizes.empty()) sizes.push_back(10000);
    unsetenv("PC_CONSOLE");
    const fs::path programs = fs::canonical("/proc/self/exe").parent_path();
    const bool own_directory = directory.empty();
    if (own_directory) {
        std::string name = (fs::temp_directory_path() / "bench_find_report.XXXXXX").string();
        if (!mkdtemp(name.data())) fail("cannot make a working directory");
        directory = name;
    }
    directory = fs::absolute(directory);
    for (long n : sizes) bench_size(programs, directory / ("n" + std::to_string(n)), n, runs);
    fs::current_path("/");
    if (own_directory) fs::remove_all(directory);
    return 0;
}
