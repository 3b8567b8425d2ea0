#pragma once
// dbcheck against sqlite3's PRAGMA integrity_check on the same rows, as one row of a benchmark.

#include <filesystem>

// In the current directory, a new one: the sample databases of bench_make_databases, then runs
// times each, alternating, `dbcheck ASSETS` and `PRAGMA integrity_check` through the sqlite3
// command-line program. Prints the median times, their ratio and each side's peak anonymous
// memory; both must find the database sound.
void bench_check_row(const std::filesystem::path& programs, long records, int runs);
