#pragma once
// What the benchmarks share: running a program of the suite or the sqlite3 command-line program
// to its end with its memory taken on the way out, the sample rows in sqlite3, and medians.

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace bench {

[[noreturn]] void fail(const std::string& message);

struct memory_use {
    long peak_kb = 0;  // the peak resident set (VmHWM): heap, stacks, mapped files, program text
    long anon_kb = 0;  // the most anonymous memory (RssAnon): heap, stacks, buffers; no file pages
};

struct run_result {
    double seconds;
    memory_use memory;
};

// Runs a program to its end, standard input from the file input (none: this one's), standard
// output into the file output; a status other than 0 ends the benchmark. The memory sampled every
// few milliseconds and once more on the way out.
run_result run(const std::vector<std::string>& args, const std::string& output, const std::string& input = "");

void keep_largest(memory_use& kept, const memory_use& m);
double median(std::vector<double> v);

std::string lower(std::string_view name);

// An sqlite3 statement that must succeed.
void sql(sqlite3* db, const std::string& statement);

// The four indexes of ASSETS on a table of that name, the one on asset_key unique.
std::string create_indexes(const std::string& table);
// The thirteen columns of ASSETS, their names in lower case: "asset_key, desc, ...", with " TEXT"
// after each where typed.
std::string asset_columns(bool typed);

// The same rows in sqlite3: every live record of the data file as a row of the table assets,
// its record address as rowid, each value as stored (its full width, blanks included), with the
// four indexes. Returns the number of rows.
long load_sqlite(const std::string& data_file, const std::string& database);

}  // namespace bench
