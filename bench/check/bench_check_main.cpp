// bench_check [-r RUNS] [-d DIR] [--full | N ...]: dbcheck against sqlite3's PRAGMA integrity_check
// on the same rows, for each N (default 10000; --full: 1 000 000, 3 000 000 and 10 000 000).

#include "bench/check/bench_check.h"
#include "bench/common/bench_common.h"

int main(int argc, char** argv) { return bench_main(argc, argv, bench_check_row, {1000000, 3000000, 10000000}); }
