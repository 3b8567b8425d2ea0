#pragma once
// What the benchmarks against sqlite3 share: running a program to its end with its time and
// memory, and the sample database on both sides (assetgen's ASSETS file indexed by dbindex, and
// the same live rows in an sqlite3 database with the four equivalent indexes).

#include <sqlite3.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Ends the benchmark with status 1 after the message, on standard error.
[[noreturn]] void bench_fail(const std::string& message);

struct memory_use {
    long peak_kb = 0;     // the peak resident set (VmHWM): heap, stacks, mapped files, program text
    long private_kb = 0;  // the most pages that no other process mapped (smaps Private_*), mapped files too
    long anon_kb = 0;     // the most anonymous pages (RssAnon: heap, stacks, buffers; no mapped file)
};

struct run_result {
    double seconds;
    memory_use memory;
};

// Runs a program to its end with standard output into the file, and times it; a failing program
// ends the benchmark. Memory without a high-water mark of its own is sampled while it runs and
// once more on its way out.
run_result bench_run(const std::vector<std::string>& args, const std::string& output);

// Keeps the larger of each figure.
void keep_largest(memory_use& kept, const memory_use& m);

double bench_median(std::vector<double> v);

// The element name in lower case, as the sqlite3 columns are named.
std::string bench_lower(std::string_view name);

void bench_sql(sqlite3* db, const std::string& statement);

// The four indexes of the sqlite3 side, equivalent to ASSETS's: asset_key unique, then type,
// location_stored and user_defined.
extern const char* const bench_create_indexes;

// In the current directory: ASSETS.dat of records sample records written by the assetgen of the
// directory programs (1 % of them then freed), the same live rows in assets.db (table assets, the
// record address as rowid, every value as stored, blanks included, the four indexes), and the
// index files made by dbindex. Returns the number of live rows.
long bench_make_databases(const std::filesystem::path& programs, long records);

// One row of a benchmark: both sides on records sample records, runs times each, in the current
// directory, a new one; the suite's programs are those of the directory programs.
using bench_row = void (*)(const std::filesystem::path& programs, long records, int runs);

// A benchmark's command line, [-r RUNS] [-d DIR] [--full | N ...]: the row for each N (default
// 10000; --full: the full sizes), RUNS times each (default 3), in DIR/nN (DIR default a new
// directory in TMPDIR, removed at the end). The programs are those built beside the benchmark.
// Returns main's status.
int bench_main(int argc, char** argv, bench_row row, const std::vector<long>& full_sizes);
