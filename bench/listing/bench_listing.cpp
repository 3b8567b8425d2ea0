// bench_listing [-r RUNS] [-d DIR] [--full | N ...]: for each N (default 10000; --full: 100000 and
// 1000000), in DIR (default a new one in TMPDIR, removed at the end), writes an ASSETS file of N
// sample records with assetgen and the same rows into an sqlite3 database, then times, RUNS times
// each (default 3), alternating the two sides:
//   dbindex all                    against dropping and creating the four equivalent indexes;
//   dblist ASSETS > file           against selecting the listed columns in key order into a file;
//   dblist ASSETS desc asset_key   against selecting the two columns in rowid order into a file.
// It prints the median times, their ratios and each side's memory, and checks that both listings
// hold the same records in the same order. The programs are taken from the directory of this one;
// sqlite3's side is the sqlite3 command-line program, found on PATH.

#include <array>
#include <charconv>
#include <cstring>
#include <span>

#include "bench/support/bench_support.h"
#include "platform/start.h"

namespace {

using namespace bench_common;

// The columns that a listing redirected to a file shows with all thirteen elements: those whose
// running total of (column width + 1) stays below 136.
constexpr std::array<int, 8> KEY_ORDER_COLUMNS = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::array<int, 2> STORAGE_ORDER_COLUMNS = {2, 1};

std::string column_names(std::span<const int> columns) {
    std::string s;
    for (int e : columns) s += (s.empty() ? "" : ", ") + lower(element_name(e));
    return s;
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

void bench(const fs::path& programs, const fs::path& directory, long records, int runs) {
    fs::create_directories(directory);
    fs::current_path(directory);
    const std::string ours_dir = programs.string() + "/";
    run({ours_dir + "assetgen", "-n", std::to_string(records), "-s", "1", "-f", std::to_string(FREED_FRACTION)},
        "assetgen.out");
    const long rows = load_sqlite("ASSETS.dat", "assets.db");
    run({ours_dir + "dbindex", "ASSETS"}, "dbindex.out");

    const std::string reindex =
        std::string("PRAGMA synchronous=OFF; BEGIN; DROP INDEX assets_x01; DROP INDEX assets_x02;"
                    "DROP INDEX assets_x03; DROP INDEX assets_x04;") +
        CREATE_INDEXES + "COMMIT;";
    const std::string by_key = "SELECT " + column_names(KEY_ORDER_COLUMNS) + " FROM assets ORDER BY asset_key";
    const std::string stored = "SELECT " + column_names(STORAGE_ORDER_COLUMNS) + " FROM assets ORDER BY address";
    const std::vector<std::string> sqlite = {"sqlite3",    "-batch", "-noheader", "-list",
                                             "-separator", "\t",     "assets.db"};
    auto with = [](std::vector<std::string> v, const std::string& last) {
        v.push_back(last);
        return v;
    };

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
    check_same("key order", "key.lst", "key.txt", KEY_ORDER_COLUMNS, rows);
    check_same("storage order", "stored.lst", "stored.txt", STORAGE_ORDER_COLUMNS, rows);
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    bench_program = "bench_listing";
    int runs = 3;
    fs::path directory;
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--full") {
            sizes.insert(sizes.end(), {100000, 1000000});
        } else if ((arg == "-r" || arg == "-d") && i + 1 < argc) {
            if (arg == "-r")
                runs = std::max(1, std::atoi(argv[++i]));
            else
                directory = argv[++i];
        } else {
            long n = 0;
            const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
            if (error != std::errc() || end != arg.data() + arg.size() || n < 1)
                fail("usage: bench_listing [-r RUNS] [-d DIR] [--full | N ...]");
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
    for (long n : sizes) bench(programs, directory / ("n" + std::to_string(n)), n, runs);
    fs::current_path("/");
    if (own_directory) fs::remove_all(directory);
    return 0;
}
