/*
 * Runs other programs under measurement and builds the data that a benchmark row compares.
 * bench_main reads the command line, makes one directory per size and calls the row inside it, so
 * the relative file names used here and in the child programs meet in that directory. A row calls
 * bench_make_databases first, then bench_run for each timed program. Any failure goes through
 * bench_fail, which exits at once and leaves the working directory in place.
 */
#include "bench/common/bench_common.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "db/record_file.h"
#include "dict/dictionary.h"
#include "platform/start.h"

namespace fs = std::filesystem;

namespace {

constexpr int ASSETS_FILE = 0;
constexpr double FREED_FRACTION = 0.01;

// The memory of a process stopped on its way out, or running, from /proc.
memory_use memory_of(pid_t pid) {
    memory_use m;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The offset skips the label; atol passes over the blanks and stops before the unit.
        if (line.starts_with("VmHWM:")) m.peak_kb = std::atol(line.c_str() + 6);
        if (line.starts_with("RssAnon:")) m.anon_kb = std::atol(line.c_str() + 8);
    }
    // A file that cannot be opened yields no lines, so its figures stay 0.
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
            m.private_kb += std::atol(line.c_str() + line.find(':') + 1);
    return m;
}

}  // namespace

void bench_fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
    std::exit(1);
}

void keep_largest(memory_use& kept, const memory_use& m) {
    // Each figure is compared on its own, so the result may mix peaks of different runs.
    kept.peak_kb = std::max(kept.peak_kb, m.peak_kb);
    kept.private_kb = std::max(kept.private_kb, m.private_kb);
    kept.anon_kb = std::max(kept.anon_kb, m.anon_kb);
}

// The child is traced only to stop it on its way out, while its memory is still there to be read:
// the resource usage that wait4 reports would include the memory of this process, which the child
// started as a copy of.
run_result bench_run(const std::vector<std::string>& args, const std::string& output) {
    // The pointers borrow the strings of args, which outlive the exec; execvp needs the null at
    // the end.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) bench_fail("cannot fork");
    if (pid == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Being traced makes the child stop with SIGTRAP once exec succeeds. _exit leaves the
        // stdio buffers copied from the parent unflushed, and its status, 126 or 127, reaches the
        // check at the end as a failure.
        if (out < 0 || dup2(out, 1) < 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        close(out);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    memory_use memory;
    bool exited = false;
    int status = 0;
    // Private and anonymous memory have no high-water mark of their own: they are looked at every
    // few milliseconds while the child runs, and once more on its way out.
    for (int polls = 0;; ++polls) {
        // With WNOHANG a result of 0 means that nothing has changed yet, so the loop sleeps 1 ms
        // and samples memory on polls 0, 8, 16 and so on.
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
        if (waited != pid) bench_fail("lost " + args[0]);
        // Only an exit or a death by signal leaves the loop; a stopped child must be continued
        // below or it would hang.
        if (!WIFSTOPPED(status)) break;
        int signal = WSTOPSIG(status);
        // The event number sits above the low 16 bits of the status. At this stop the address
        // space still exists, so the peak read here covers the whole run.
        if (signal == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
            const memory_use last = memory_of(pid);
            memory.peak_kb = last.peak_kb;
            memory.private_kb = std::max(memory.private_kb, last.private_kb);
            memory.anon_kb = std::max(memory.anon_kb, last.anon_kb);
            exited = true;
            signal = 0;
        } else if (signal == SIGTRAP && !exited) {
            // Without this option there would be no stop on exit, and peak_kb would stay 0. The
            // SIGTRAP is dropped, since delivering it would kill the child.
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);  // the stop after exec
            signal = 0;
        }
        // Signals other than the tracing stops are passed on, so the child meets them as it would
        // untraced.
        ptrace(PTRACE_CONT, pid, nullptr, signal);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The message shows the raw wait status: exit code 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        bench_fail(args[0] + " failed with status " + std::to_string(status));
    return {seconds, memory};
}

double bench_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // v must not be empty. Three values give the one at index 1; four give the mean of those at 1
    // and 2.
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string bench_lower(std::string_view name) {
    std::string s(name);
    // tolower is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void bench_sql(sqlite3* db, const std::string& statement) {
    char* error = nullptr;
    if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        bench_fail("sqlite3: " + std::string(error));
}

const char* const BENCH_CREATE_INDEXES = "CREATE UNIQUE INDEX assets_x01 ON assets(asset_key);"
                                         "CREATE INDEX assets_x02 ON assets(type);"
                                         "CREATE INDEX assets_x03 ON assets(location_stored);"
                                         "CREATE INDEX assets_x04 ON assets(user_defined);";

namespace {

// The same rows in sqlite3: every live record, its record address as rowid, each value as stored
// (its full width, blanks included). Returns the number of rows.
long load_sqlite(const std::string& data_file, const std::string& database) {
    // A database left from an earlier run would make CREATE TABLE fail.
    fs::remove(database);
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) bench_fail("cannot create " + database);
    std::string columns;
    std::string marks;
    // Elements count from 1. Columns and marks grow together, so element e is bound as parameter e
    // + 1, after the address.
    for (int e = 1; e <= static_cast<int>(element_widths.size()); ++e) {
        columns += std::string(", ") + bench_lower(element_name(e)) + " TEXT";
        marks += ", ?";
    }
    // These come before BEGIN because sqlite3 refuses to change synchronous inside a transaction.
    bench_sql(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;");
    bench_sql(db, "CREATE TABLE assets (address INTEGER PRIMARY KEY" + columns + ")");
    bench_sql(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, ("INSERT INTO assets VALUES (?" + marks + ")").c_str(), -1, &insert, nullptr);

    const int slot = open_data_file(data_file.c_str());
    if (slot < 0) bench_fail("cannot open " + data_file);
    const int32_t last = last_data_address(slot);
    const int16_t* list = file_element_lists[ASSETS_FILE];
    auto record = std::make_unique<char[]>(static_cast<size_t>(record_length(ASSETS_FILE)));
    long rows = 0;
    for (int32_t address = 1; address <= last; ++address) {
        read_data_record(slot, address, record.get());
        // Freed records leave gaps in the rowids and are not counted, so rows can be less than
        // last.
        if (is_freed_record(record.get())) continue;
        sqlite3_bind_int64(insert, 1, address);
        // SQLITE_STATIC makes sqlite3 keep pointers into the record buffer; the step below uses
        // them before the next read overwrites it.
        for (int e = 1; e <= static_cast<int>(element_widths.size()); ++e)
            sqlite3_bind_text(insert, e + 1, record.get() + element_offset(e, list), element_width(e), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) bench_fail("sqlite3: " + std::string(sqlite3_errmsg(db)));
        sqlite3_reset(insert);
        ++rows;
    }
    close_data_file(slot);
    sqlite3_finalize(insert);
    bench_sql(db, "COMMIT");
    // Building the indexes after the rows sorts each once instead of updating it at every insert.
    bench_sql(db, BENCH_CREATE_INDEXES);
    sqlite3_close(db);
    return rows;
}

}  // namespace

long bench_make_databases(const fs::path& programs, long records) {
    const std::string ours = programs.string() + "/";
    // assetgen must come first, as both the sqlite3 load and dbindex work from the file it writes.
    bench_run({ours + "assetgen", "-n", std::to_string(records), "-s", "1", "-f", std::to_string(FREED_FRACTION)},
              "assetgen.out");
    const long rows = load_sqlite("ASSETS.dat", "assets.db");
    bench_run({ours + "dbindex", "ASSETS"}, "dbindex.out");
    return rows;
}

int bench_main(int argc, char** argv, bench_row row, const std::vector<long>& full_sizes) {
    pc_start();
    int runs = 3;
    fs::path directory;
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--full") {
            sizes.insert(sizes.end(), full_sizes.begin(), full_sizes.end());
        } else if ((arg == "-r" || arg == "-d") && i + 1 < argc) {
            // At least one run is kept, so bench_median gets a value. An option without its value
            // falls to the branch below and ends in the usage message.
            if (arg == "-r")
                runs = std::max(1, std::atoi(argv[++i]));
            else
                directory = argv[++i];
        } else {
            long n = 0;
            const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
            // The whole argument must be a number: "10k" stops at the k and is refused, as are 0
            // and values too large for a long.
            if (error != std::errc() || end != arg.data() + arg.size() || n < 1)
                bench_fail(std::string("usage: ") + program_invocation_short_name +
                           " [-r RUNS] [-d DIR] [--full | N ...]");
            sizes.push_back(n);
        }
    }
    if (sizes.empty()) sizes.push_back(10000);
    // The programs must see files, never a console.
    unsetenv("PC_CONSOLE");
    const fs::path programs = fs::canonical("/proc/self/exe").parent_path();
    const bool own_directory = directory.empty();
    if (own_directory) {
        // mkdtemp replaces the six X characters in place, so the string then holds the real name.
        std::string name =
            (fs::temp_directory_path() / (std::string(program_invocation_short_name) + ".XXXXXX")).string();
        if (!mkdtemp(name.data())) bench_fail("cannot make a working directory");
        directory = name;
    }
    // The loop changes the current directory, so a relative DIR would otherwise nest: for sizes 10
    // and 20, the second would land in DIR/n10/DIR/n20.
    directory = fs::absolute(directory);
    for (long n : sizes) {
        const fs::path here = directory / ("n" + std::to_string(n));
        fs::create_directories(here);
        fs::current_path(here);
        row(programs, n, runs);
    }
    // Steps out of the tree before it is removed; a directory given with -d is kept.
    fs::current_path("/");
    if (own_directory) fs::remove_all(directory);
    return 0;
}
