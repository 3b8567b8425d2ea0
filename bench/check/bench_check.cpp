/*
 * Times two integrity checkers over the same rows and prints one table row. The databases are
 * built once in the current directory; each round then runs both programs, keeps their seconds and
 * largest memory figures, and reads both output files back, so a run that reports anything but a
 * sound database ends the benchmark before a time is printed.
 */
#include "bench/check/bench_check.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/bench_common.h"

namespace {

std::string text_of(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

double megabytes(long kb) { return static_cast<double>(kb) / 1024.0; }

}  // namespace

void bench_check_row(const std::filesystem::path& programs, long records, int runs) {
    const long rows = bench_make_databases(programs, records);
    const std::vector<std::string> ours = {(programs / "dbcheck").string(), "ASSETS"};
    const std::vector<std::string> theirs = {"sqlite3", "-batch", "assets.db", "PRAGMA integrity_check"};
    std::vector<double> ours_seconds, theirs_seconds;
    memory_use ours_memory, theirs_memory;
    // Both sides run in each round, so a slow spell of the machine falls on both rather than on
    // one.
    for (int r = 0; r < runs; ++r) {
        const run_result o = bench_run(ours, "check.out");
        const run_result t = bench_run(theirs, "integrity.out");
        ours_seconds.push_back(o.seconds);
        theirs_seconds.push_back(t.seconds);
        keep_largest(ours_memory, o.memory);
        keep_largest(theirs_memory, t.memory);
        // The text must begin with this line, and the count is that of the live rows loaded into
        // sqlite3. A check that passes over a different number of records therefore fails here
        // too.
        if (text_of("check.out").find("ASSETS: all holds: " + std::to_string(rows) + " records") != 0)
            bench_fail("dbcheck: " + text_of("check.out"));
        if (text_of("integrity.out") != "ok\n") bench_fail("PRAGMA integrity_check: " + text_of("integrity.out"));
    }
    const double o = bench_median(ours_seconds), t = bench_median(theirs_seconds);
    std::printf("\nN = %ld records stored, %ld live; median of %d runs; memory in MB: peak anonymous (peak resident)\n",
                records, rows, runs);
    std::printf("  %-40s %11s %11s %7s  %-14s  %-14s\n", "", "ours", "sqlite3", "ratio", "ours memory",
                "sqlite3 memory");
    std::printf("  %-40s %9.3f s %9.3f s %7.2f  %6.1f (%5.1f)  %6.1f (%5.1f)\n",
                "dbcheck ASSETS / PRAGMA integrity_check", o, t, o / t, megabytes(ours_memory.anon_kb),
                megabytes(ours_memory.peak_kb), megabytes(theirs_memory.anon_kb), megabytes(theirs_memory.peak_kb));
}
