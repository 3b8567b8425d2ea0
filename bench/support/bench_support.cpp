#include "bench/support/bench_support.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "db/record_file.h"
#include "dict/dictionary.h"

namespace bench {

namespace {

constexpr int ASSETS_FILE = 0;

long status_field(const std::string& line, std::string_view name) {
    return line.starts_with(name) ? std::atol(line.c_str() + name.size()) : -1;
}

// The memory of a process, from /proc/PID/status: counters the kernel keeps, read without walking
// the process's mappings (smaps would, and a walk every few milliseconds holds up a program that
// maps its files while it grows them).
memory_use memory_of(pid_t pid) {
    memory_use m;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (const long kb = status_field(line, "VmHWM:"); kb >= 0) m.peak_kb = kb;
        if (const long kb = status_field(line, "RssAnon:"); kb >= 0) m.anon_kb = kb;
    }
    return m;
}

}  // namespace

void fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
    std::exit(1);
}

void keep_largest(memory_use& kept, const memory_use& m) {
    kept.peak_kb = std::max(kept.peak_kb, m.peak_kb);
    kept.anon_kb = std::max(kept.anon_kb, m.anon_kb);
}

// The child is traced only to stop it on its way out, while its memory is still there to be read:
// the resource usage that wait4 reports would include the memory of this process, which the child
// started as a copy of.
run_result run(const std::vector<std::string>& args, const std::string& output, const std::string& input) {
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
        // LeakSanitizer cannot work under a tracer: a sanitized build would end with status 1.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
        if (!input.empty()) {
            const int in = open(input.c_str(), O_RDONLY);
            if (in < 0 || dup2(in, 0) < 0) _exit(126);
            close(in);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    memory_use memory;
    bool started = false;  // the program runs: what the child holds is no longer this one's copy
    int status = 0;
    // Anonymous memory has no high-water mark of its own: it is looked at every millisecond or so
    // while the program runs, and once more on its way out.
    for (;;) {
        const pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == 0) {
            if (started) keep_largest(memory, memory_of(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (waited != pid) fail("lost " + args[0]);
        if (!WIFSTOPPED(status)) break;
        int signal = WSTOPSIG(status);
        if (signal == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
            const memory_use last = memory_of(pid);
            keep_largest(memory, last);
            memory.peak_kb = last.peak_kb;
            signal = 0;
        } else if (signal == SIGTRAP && !started) {
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);  // the stop after exec
            started = true;
            signal = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, signal);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(args[0] + " failed with status " + std::to_string(status));
    return {seconds, memory};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string lower(std::string_view name) {
    std::string s(name);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void sql(sqlite3* db, const std::string& statement) {
    char* error = nullptr;
    if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        fail("sqlite3: " + std::string(error));
}

std::string create_indexes(const std::string& table) {
    return "CREATE UNIQUE INDEX " + table + "_x01 ON " + table + "(asset_key);" + "CREATE INDEX " + table + "_x02 ON " +
           table + "(type);" + "CREATE INDEX " + table + "_x03 ON " + table + "(location_stored);" + "CREATE INDEX " +
           table + "_x04 ON " + table + "(user_defined);";
}

std::string asset_columns(bool typed) {
    std::string columns;
    for (int e = 1; e <= static_cast<int>(element_widths.size()); ++e)
        columns += std::string(e > 1 ? ", " : "") + lower(element_name(e)) + (typed ? " TEXT" : "");
    return columns;
}

long load_sqlite(const std::string& data_file, const std::string& database) {
    std::filesystem::remove(database);
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) fail("cannot create " + database);
    std::string marks;
    for (size_t e = 1; e <= element_widths.size(); ++e) marks += ", ?";
    sql(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;");
    sql(db, "CREATE TABLE assets (address INTEGER PRIMARY KEY, " + asset_columns(true) + ")");
    sql(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, ("INSERT INTO assets VALUES (?" + marks + ")").c_str(), -1, &insert, nullptr);

    const int slot = open_data_file(data_file.c_str());
    if (slot < 0) fail("cannot open " + data_file);
    const int32_t last = last_data_address(slot);
    const int16_t* list = file_element_lists[ASSETS_FILE];
    auto record = std::make_unique<char[]>(static_cast<size_t>(record_length(ASSETS_FILE)));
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
    sql(db, create_indexes("assets"));
    sqlite3_close(db);
    return rows;
}

}  // namespace bench
