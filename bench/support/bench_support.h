#pragma once
// What the benchmarks share: a program run to its end with its time and memory, the same rows in
// sqlite3 as in an ASSETS data file, and the report of median times and their ratio.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

namespace bench_common {

namespace fs = std::filesystem;

inline const char* bench_program = "bench";  // the name in its messages
constexpr int ASSETS_FILE = 0;
constexpr double FREED_FRACTION = 0.01;

inline std::string lower(std::string_view name) {
    std::string s(name);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

[[noreturn]] inline void fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", bench_program, message.c_str());
    std::exit(1);
}

struct memory_use {
    long peak_kb = 0;     // the peak resident set (VmHWM): heap, stacks, mapped files, program text
    long private_kb = 0;  // the most pages that no other process mapped (smaps Private_*), mapped files too
    long anon_kb = 0;     // the most private memory not backed by a file (RssAnon): heap and stacks
};

struct run_result {
    double seconds;
    memory_use memory;
};

// The memory of a process stopped on its way out, from /proc.
inline memory_use memory_of(pid_t pid) {
    memory_use m;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            m.peak_kb = std::atol(line.c_str() + 6);
        else if (line.starts_with("RssAnon:"))
            m.anon_kb = std::atol(line.c_str() + 8);
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
            m.private_kb += std::atol(line.c_str() + line.find(':') + 1);
    return m;
}

// Runs a program to its end with standard output into a file, and times it. The child is traced
// only to stop it on its way out, while its memory is still there to be read: the resource usage
// that wait4 reports would include the memory of this process, which the child started as a copy of.
inline run_result run(const std::vector<std::string>& args, const std::string& output) {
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

inline void sql(sqlite3* db, const std::string& statement) {
    char* error = nullptr;
    if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        fail("sqlite3: " + std::string(error));
}

constexpr const char* CREATE_INDEXES = "CREATE UNIQUE INDEX assets_x01 ON assets(asset_key);"
                                       "CREATE INDEX assets_x02 ON assets(type);"
                                       "CREATE INDEX assets_x03 ON assets(location_stored);"
                                       "CREATE INDEX assets_x04 ON assets(user_defined);";

// The same rows in sqlite3: every live record, its record address as rowid, each value as stored
// (its full width, blanks included). Returns the number of rows.
inline long load_sqlite(const std::string& data_file, const std::string& database) {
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
    sql(db, CREATE_INDEXES);
    sqlite3_close(db);
    return rows;
}

inline std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct measured {
    std::vector<double> ours, theirs;
    memory_use ours_memory, theirs_memory;  // the largest of the runs
};

inline void keep_largest(memory_use& kept, const memory_use& m) {
    kept.peak_kb = std::max(kept.peak_kb, m.peak_kb);
    kept.private_kb = std::max(kept.private_kb, m.private_kb);
    kept.anon_kb = std::max(kept.anon_kb, m.anon_kb);
}

inline std::string megabytes(const memory_use& m) {
    char text[48];
    std::snprintf(text, sizeof text, "%6.1f (%5.1f)", m.peak_kb / 1024.0, m.private_kb / 1024.0);
    return text;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline void report(const char* what, const measured& m) {
    const double ours = median(m.ours), theirs = median(m.theirs);
    std::printf("  %-30s %9.3f s %9.3f s %7.2f  %s  %s\n", what, ours, theirs, ours / theirs,
                megabytes(m.ours_memory).c_str(), megabytes(m.theirs_memory).c_str());
}

}  // namespace bench_common
