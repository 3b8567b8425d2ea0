// bench_listing [-r RUNS] [-d DIR] [--export] [--full | N ...]: for each N (default 10000; --full:
// 100000 and 1000000), in DIR (default a new one in TMPDIR, removed at the end), writes an ASSETS
// file of N sample records with assetgen and the same rows into an sqlite3 database, then times,
// RUNS times each (default 3), alternating the two sides:
//   dbindex all                    against dropping and creating the four equivalent indexes;
//   dblist ASSETS > file           against selecting the listed columns in key order into a file;
//   dblist ASSETS desc asset_key   against selecting the two columns in rowid order into a file;
// or, with --export, only
//   dbexport --format sqlite       against sqlite3 copying its table with the same indexes into a
//                                  new database file.
// It prints the median times, their ratios and each side's memory, and checks that both listings
// hold the same records in the same order (with --export: that the export holds the copy's
// records, value for value, in key order). The programs are taken from the directory of this one;
// sqlite3's side is the sqlite3 command-line program, found on PATH.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/record_file.h"
#include "dict/dictionary.h"
#include "platform/start.h"

namespace {

namespace fs = std::filesystem;

constexpr int assets_file = 0;
constexpr double freed_fraction = 0.01;

// The columns that a listing redirected to a file shows with all thirteen elements: those whose
// running total of (column width + 1) stays below 136.
constexpr std::array<int, 8> key_order_columns = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::array<int, 2> storage_order_columns = {2, 1};

std::string lower(std::string_view name) {
    std::string s(name);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string column_names(std::span<const int> columns) {
    std::string s;
    for (int e : columns) s += (s.empty() ? "" : ", ") + lower(element_name(e));
    return s;
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bench_listing: %s\n", message.c_str());
    std::exit(1);
}

struct memory_use {
    long peak_kb = 0;     // the peak resident set (VmHWM): heap, stacks, mapped files, program text
    long private_kb = 0;  // the most pages that no other process mapped (smaps Private_*), mapped files too
    long anon_kb = 0;     // the most anonymous memory (RssAnon): heap and stacks, no file at all
};

struct run_result {
    double seconds;
    memory_use memory;
};

// The memory of a process stopped on its way out, from /proc.
memory_use memory_of(pid_t pid) {
    memory_use m;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) m.peak_kb = std::atol(line.c_str() + 6);
        if (line.starts_with("RssAnon:")) m.anon_kb = std::atol(line.c_str() + 8);
    }
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
            m.private_kb += std::atol(line.c_str() + line.find(':') + 1);
    return m;
}

// Runs a program to its end with standard output into a file, and times it. The child is traced
// only to stop it on its way out, while its memory is still there to be read: the resource usage
// that wait4 reports would include the memory of this process, which the child started as a copy of.
run_result run(const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) fail("cannot fork");
    if (pid == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        close(out);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    memory_use memory;
    bool exited = false;
    int status = 0;
    // Private memory has no high-water mark of its own: it is looked at every few milliseconds
    // while the child runs, and once more on its way out.
    for (int polls = 0;; ++polls) {
        const pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == 0) {
            if (polls % 8 == 0) {
                const memory_use now = memory_of(pid);
                memory.private_kb = std::max(memory.private_kb, now.private_kb);
                memory.anon_kb = std::max(memory.anon_kb, now.anon_kb);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (waited != pid) fail("lost " + args[0]);
        if (!WIFSTOPPED(status)) break;
        int signal = WSTOPSIG(status);
        if (signal == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
            const memory_use last = memory_of(pid);
            memory.peak_kb = last.peak_kb;
            memory.private_kb = std::max(memory.private_kb, last.private_kb);
            memory.anon_kb = std::max(memory.anon_kb, last.anon_kb);
            exited = true;
            signal = 0;
        } else if (signal == SIGTRAP && !exited) {
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);  // the stop after exec
            signal = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, signal);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(args[0] + " failed with status " + std::to_string(status));
    return {seconds, memory};
}

void sql(sqlite3* db, const std::string& statement) {
    char* error = nullptr;
    if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        fail("sqlite3: " + std::string(error));
}

constexpr const char* create_indexes = "CREATE UNIQUE INDEX assets_x01 ON assets(asset_key);"
                                       "CREATE INDEX assets_x02 ON assets(type);"
                                       "CREATE INDEX assets_x03 ON assets(location_stored);"
                                       "CREATE INDEX assets_x04 ON assets(user_defined);";

// The same rows in sqlite3: every live record, its record address as rowid, each value as stored
// (its full width, blanks included). Returns the number of rows.
long load_sqlite(const std::string& data_file, const std::string& database) {
    fs::remove(database);
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) fail("cannot create " + database);
    std::string columns;
    std::string marks;
    for (int e = 1; e <= static_cast<int>(element_widths.size()); ++e) {
        columns += std::string(", ") + lower(element_name(e)) + " TEXT";
        marks += ", ?";
    }
    sql(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;");
    sql(db, "CREATE TABLE assets (address INTEGER PRIMARY KEY" + columns + ")");
    sql(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, ("INSERT INTO assets VALUES (?" + marks + ")").c_str(), -1, &insert, nullptr);

    const int slot = open_data_file(data_file.c_str());
    if (slot < 0) fail("cannot open " + data_file);
    const int32_t last = last_data_address(slot);
    const int16_t* list = file_element_lists[assets_file];
    auto record = std::make_unique<char[]>(static_cast<size_t>(record_length(assets_file)));
    long rows = 0;
    for (int32_t address = 1; address <= last; ++address) {
        read_data_record(slot, address, record.get());
        if (is_freed_record(record.get())) continue;
        sqlite3_bind_int64(insert, 1, address);
        for (int e = 1; e <= static_cast<int>(element_widths.size()); ++e)
            sqlite3_bind_text(insert, e + 1, record.get() + element_offset(e, list), element_width(e), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) fail("sqlite3: " + std::string(sqlite3_errmsg(db)));
        sqlite3_reset(insert);
        ++rows;
    }
    close_data_file(slot);
    sqlite3_finalize(insert);
    sql(db, "COMMIT");
    sql(db, create_indexes);
    sqlite3_close(db);
    return rows;
}

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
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
    std::printf("  %-30s same %ld records in the same order\n", what.c_str(), rows);
}

struct measured {
    std::vector<double> ours, theirs;
    memory_use ours_memory, theirs_memory;  // the largest of the runs
};

void keep_largest(memory_use& kept, const memory_use& m) {
    kept.peak_kb = std::max(kept.peak_kb, m.peak_kb);
    kept.private_kb = std::max(kept.private_kb, m.private_kb);
    kept.anon_kb = std::max(kept.anon_kb, m.anon_kb);
}

std::string megabytes(const memory_use& m) {
    char text[48];
    std::snprintf(text, sizeof text, "%6.1f (%5.1f)", m.peak_kb / 1024.0, m.private_kb / 1024.0);
    return text;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void report(const char* what, const measured& m) {
    const double ours = median(m.ours), theirs = median(m.theirs);
    std::printf("  %-30s %9.3f s %9.3f s %7.2f  %s  %s\n", what, ours, theirs, ours / theirs,
                megabytes(m.ours_memory).c_str(), megabytes(m.theirs_memory).c_str());
}

// sqlite3's own copy of its table into a new database file, with the same four indexes: what
// dbexport --format sqlite makes from the data file.
constexpr const char* copy_table = "ATTACH 'copy.db' AS c; PRAGMA c.journal_mode=OFF; PRAGMA c.synchronous=OFF;"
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
    std::printf("  %-30s same %ld records, value for value, in key order, 4 indexes\n", "export", rows);
}

void bench_export(const std::string& ours_dir, const std::vector<std::string>& sqlite, long records, long rows,
                  int runs) {
    std::vector<std::string> copy = sqlite;
    copy.push_back(copy_table);
    measured m;
    for (int r = 0; r < runs; ++r) {
        fs::remove("export.db");
        const run_result ours = run({ours_dir + "dbexport", "--format", "sqlite", "-o", "export.db"}, "export.out");
        fs::remove("copy.db");
        const run_result theirs = run(copy, "copy.out");
        m.ours.push_back(ours.seconds);
        m.theirs.push_back(theirs.seconds);
        keep_largest(m.ours_memory, ours.memory);
        keep_largest(m.theirs_memory, theirs.memory);
    }
    std::printf("\nN = %ld records stored, %ld live; median of %d runs; memory in MB: peak resident (peak private)\n",
                records, rows, runs);
    std::printf("  %-30s %11s %11s %7s  %-14s  %-14s\n", "", "ours", "sqlite3", "ratio", "ours memory",
                "sqlite3 memory");
    report("dbexport --format sqlite", m);
    std::printf("  %-30s %9.1f MB  %9.1f MB  (peak RssAnon)\n", "", m.ours_memory.anon_kb / 1024.0,
                m.theirs_memory.anon_kb / 1024.0);
    check_export(rows);
}

void bench(const fs::path& programs, const fs::path& directory, long records, int runs, bool export_only) {
    fs::create_directories(directory);
    fs::current_path(directory);
    const std::string ours_dir = programs.string() + "/";
    run({ours_dir + "assetgen", "-n", std::to_string(records), "-s", "1", "-f", std::to_string(freed_fraction)},
        "assetgen.out");
    const long rows = load_sqlite("ASSETS.dat", "assets.db");
    run({ours_dir + "dbindex", "ASSETS"}, "dbindex.out");

    const std::string reindex =
        std::string("PRAGMA synchronous=OFF; BEGIN; DROP INDEX assets_x01; DROP INDEX assets_x02;"
                    "DROP INDEX assets_x03; DROP INDEX assets_x04;") +
        create_indexes + "COMMIT;";
    const std::string by_key = "SELECT " + column_names(key_order_columns) + " FROM assets ORDER BY asset_key";
    const std::string stored = "SELECT " + column_names(storage_order_columns) + " FROM assets ORDER BY address";
    const std::vector<std::string> sqlite = {"sqlite3",    "-batch", "-noheader", "-list",
                                             "-separator", "\t",     "assets.db"};
    auto with = [](std::vector<std::string> v, const std::string& last) {
        v.push_back(last);
        return v;
    };
    if (export_only) return bench_export(ours_dir, sqlite, records, rows, runs);

    std::array<measured, 3> m;
    for (int r = 0; r < runs; ++r) {
        const std::array<std::pair<std::vector<std::string>, std::vector<std::string>>, 3> pairs = {{
            {{ours_dir + "dbindex", "all"}, with(sqlite, reindex)},
            {{ours_dir + "dblist", "ASSETS"}, with(sqlite, by_key)},
            {{ours_dir + "dblist", "ASSETS", "desc", "asset_key"}, with(sqlite, stored)},
        }};
        const std::array<std::pair<const char*, const char*>, 3> outputs = {
            {{"dbindex.out", "reindex.out"}, {"key.lst", "key.txt"}, {"stored.lst", "stored.txt"}}};
        for (size_t i = 0; i < pairs.size(); ++i) {
            const run_result ours = run(pairs[i].first, outputs[i].first);
            const run_result theirs = run(pairs[i].second, outputs[i].second);
            m[i].ours.push_back(ours.seconds);
            m[i].theirs.push_back(theirs.seconds);
            keep_largest(m[i].ours_memory, ours.memory);
            keep_largest(m[i].theirs_memory, theirs.memory);
        }
    }
    std::printf("\nN = %ld records stored, %ld live; median of %d runs; memory in MB: peak resident (peak private)\n",
                records, rows, runs);
    std::printf("  %-30s %11s %11s %7s  %-14s  %-14s\n", "", "ours", "sqlite3", "ratio", "ours memory",
                "sqlite3 memory");
    report("dbindex all", m[0]);
    report("dblist ASSETS", m[1]);
    report("dblist ASSETS desc asset_key", m[2]);
    check_same("key order", "key.lst", "key.txt", key_order_columns, rows);
    check_same("storage order", "stored.lst", "stored.txt", storage_order_columns, rows);
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    int runs = 3;
    fs::path directory;
    bool export_only = false;
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--full") {
            sizes.insert(sizes.end(), {100000, 1000000});
        } else if (arg == "--export") {
            export_only = true;
        } else if ((arg == "-r" || arg == "-d") && i + 1 < argc) {
            if (arg == "-r")
                runs = std::max(1, std::atoi(argv[++i]));
            else
                directory = argv[++i];
        } else {
            long n = 0;
            const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
            if (error != std::errc() || end != arg.data() + arg.size() || n < 1)
                fail("usage: bench_listing [-r RUNS] [-d DIR] [--export] [--full | N ...]");
            sizes.push_back(n);
        }
    }
    if (sizes.empty()) sizes.push_back(10000);
    // The listings must see a file, never a console.
    unsetenv("PC_CONSOLE");
    const fs::path programs = fs::canonical("/proc/self/exe").parent_path();
    const bool own_directory = directory.empty();
    if (own_directory) {
        std::string name = (fs::temp_directory_path() / "bench_listing.XXXXXX").string();
        if (!mkdtemp(name.data())) fail("cannot make a working directory");
        directory = name;
    }
    directory = fs::absolute(directory);
    for (long n : sizes) bench(programs, directory / ("n" + std::to_string(n)), n, runs, export_only);
    fs::current_path("/");
    if (own_directory) fs::remove_all(directory);
    return 0;
}
