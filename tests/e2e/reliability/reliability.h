#pragma once
// What the reliability tests share: programs started in the background (standard input from a
// file or a pipe, output into pipes or onto a terminal of their own) so that a test can stop,
// kill or feed them while they run; polling with a deadline; sample databases; and the records
// that a data file holds, read from its bytes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/program_run.h"

namespace reliability {

namespace fs = std::filesystem;
using e2e::run_program;

constexpr int RECORD_SIZE = 246;  // the record length of ASSETS
constexpr int DATA_HEADER = 10;

// Polls the condition until it holds or the deadline passes.
inline bool wait_until(const std::function<bool()>& condition, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

inline int64_t bytes_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A program of the suite running in the background.
struct background {
    pid_t pid = -1;
    int input = -1;    // its standard input, when it reads from a pipe of ours
    int output = -1;   // its standard output and error together, or its terminal
    std::string seen;  // what it has written so far (collect() adds to it)
    fs::path dir;      // where it runs

    // Reads what has come without waiting.
    void collect() {
        char buffer[65536];
        for (;;) {
            pollfd p{output, POLLIN, 0};
            if (output < 0 || ::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return;
            const ssize_t got = ::read(output, buffer, sizeof buffer);
            if (got <= 0) return;
            seen.append(buffer, static_cast<size_t>(got));
        }
    }
    // Whether it has ended (it is left to finish() to collect).
    bool ended() const {
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        return info.si_pid != 0;
    }
    void send(const std::string& bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t put = ::write(input, bytes.data() + done, bytes.size() - done);
            if (put <= 0) return;
            done += static_cast<size_t>(put);
        }
    }
    void close_input() {
        if (input >= 0) ::close(input);
        input = -1;
    }
    // Waits for the end (reading its output meanwhile): the exit status, 128 + a signal, or -1
    // when it had not ended by the deadline (it is then killed).
    int finish(double seconds = 60) {
        int status = 0;
        const bool ended = wait_until(
            [&] {
                collect();
                return ::waitpid(pid, &status, WNOHANG) == pid;
            },
            seconds);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        collect();
        close_input();
        if (output >= 0) ::close(output);
        output = -1;
        pid = -1;
        if (!ended) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void kill_now() {
        ::kill(pid, SIGKILL);
        finish();
    }
    background() = default;
    // One owner: the one that ends it.
    background(background&& other) noexcept
        : pid(std::exchange(other.pid, -1)), input(std::exchange(other.input, -1)),
          output(std::exchange(other.output, -1)), seen(std::move(other.seen)), dir(std::move(other.dir)) {}
    background& operator=(background&& other) noexcept {
        if (this != &other) {
            if (pid > 0) kill_now();
            pid = std::exchange(other.pid, -1);
            input = std::exchange(other.input, -1);
            output = std::exchange(other.output, -1);
            seen = std::move(other.seen);
            dir = std::move(other.dir);
        }
        return *this;
    }
    background(const background&) = delete;
    background& operator=(const background&) = delete;
    ~background() {
        if (pid > 0) kill_now();
    }
};

struct start_options {
    std::string stdin_file;  // standard input from this file; empty: from a pipe of ours
    bool terminal = false;   // a pseudo-terminal of its own as its controlling terminal and
                             // standard streams (stdin_file is then not used)
    std::vector<std::string> env;
};

inline background start(const fs::path& dir, const std::vector<std::string>& args, const start_options& options = {}) {
    // The options' entries first: of two equal names a program sees the first.
    std::vector<std::string> environment = options.env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PC_", 3) != 0) environment.emplace_back(*e);
    // A program of the suite by its name; another one (a tracer in front of it) by its path.
    const std::string program = args[0].find('/') == std::string::npos ? e2e::program_path(args[0]) : args[0];
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    background b;
    b.dir = dir;
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    if (!options.terminal && options.stdin_file.empty() && ::pipe2(in_pipe, O_CLOEXEC) != 0) return b;
    if (options.terminal) {
        winsize ws{25, 80, 0, 0};
        b.pid = ::forkpty(&b.output, nullptr, nullptr, &ws);
    } else {
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) return b;
        b.pid = ::fork();
    }
    if (b.pid == 0) {
        if (!options.terminal) ::setsid();  // no terminal: the screen lives in memory only
        if (::chdir(dir.c_str()) != 0) _exit(127);
        if (!options.terminal) {
            const int in = options.stdin_file.empty() ? in_pipe[0] : ::open(options.stdin_file.c_str(), O_RDONLY);
            ::dup2(in, 0);
            ::dup2(out_pipe[1], 1);
            ::dup2(out_pipe[1], 2);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (options.terminal) {
        b.input = ::dup(b.output);  // keys are typed on the terminal
        return b;
    }
    if (in_pipe[0] >= 0) ::close(in_pipe[0]);
    b.input = in_pipe[1];
    ::close(out_pipe[1]);
    b.output = out_pipe[0];
    return b;
}

// The live records of a data file by their ASSET_KEY, read from its bytes: records 1 to
// next_address - 1, as the header counts them (bytes behind them are no records).
inline std::vector<std::string> stored_keys(const fs::path& data_file) {
    const std::string bytes = e2e::read_file(data_file);
    std::vector<std::string> keys;
    if (bytes.size() < DATA_HEADER) return keys;
    const uint32_t next = e2e::file_get32(bytes, 4);
    for (uint32_t address = 1; address < next; ++address) {
        const size_t at = DATA_HEADER + size_t{address - 1} * RECORD_SIZE;
        if (at + RECORD_SIZE > bytes.size()) break;
        if (!(bytes[at] == '\xFF' && bytes[at + 1] == '\xFF')) keys.push_back(bytes.substr(at, 5));
    }
    return keys;
}

// Keys that no sample record has: assetgen's are digits and capitals.
inline std::string test_key(char prefix, int n) {
    std::string key(1, prefix);
    for (int i = 3; i >= 0; --i) {
        int digit = n;
        for (int j = 0; j < i; ++j) digit /= 36;
        key += "0123456789abcdefghijklmnopqrstuvwxyz"[digit % 36];
    }
    return key;
}

// The thirteen values of a test record, in element order.
inline std::vector<std::string> test_values(const std::string& key, int n) {
    return {key,
            "Test asset " + std::to_string(n),
            "TESTTYPE",
            "ROOM" + std::to_string(n % 30),
            "U" + std::to_string(n % 7),
            "010190",
            "1000",
            "A supplier",
            "900",
            "M" + std::to_string(n),
            "S" + std::to_string(n),
            "",
            ""};
}

// A dbbatch command with a record's values.
inline std::string batch_line(const std::string& word, const std::vector<std::string>& values) {
    std::string line = word;
    char separator = ' ';
    for (const std::string& v : values) {
        line += separator + v;
        separator = '\t';
    }
    return line + "\n";
}

inline std::string batch_add(const std::string& key, int n) { return batch_line("add", test_values(key, n)); }

inline std::string csv_header() {
    return "ASSET_KEY,DESC,TYPE,LOCATION_STORED,USER_DEFINED,DATE_PURCHASED,PURCHASE_COST,PURCHASED_FROM,"
           "APPRAISAL,MODEL_NUMBER,SERIAL_NUMBER,COMMENT1,COMMENT2\n";
}

inline std::string csv_line(const std::vector<std::string>& values) {
    std::string line;
    for (const std::string& v : values) line += (line.empty() ? "" : ",") + v;
    return line + "\n";
}

inline std::string csv_row(const std::string& key, int n) { return csv_line(test_values(key, n)); }

// A sample database made once per test program and copied into each test's directory.
inline void copy_database(const fs::path& from, const fs::path& to) {
    for (const char* name : {"ASSETS.dat", "ASSETS.x01", "ASSETS.x02", "ASSETS.x03", "ASSETS.x04"})
        fs::copy_file(from / name, to / name, fs::copy_options::overwrite_existing);
}

inline void make_database(const fs::path& dir, int records, const std::string& freed = "0") {
    ASSERT_EQ(run_program(dir, {"assetgen", "-n", std::to_string(records), "-f", freed}).status, 0);
    ASSERT_EQ(run_program(dir, {"dbindex", "ASSETS"}).status, 0);
}

// dbindex repairs the database and dbcheck then finds it clean.
inline void expect_repaired(const fs::path& dir, const std::string& what) {
    const auto repair = run_program(dir, {"dbindex", "ASSETS"});
    EXPECT_EQ(repair.status, 0) << what << ": " << repair.out << repair.err;
    const auto check = run_program(dir, {"dbcheck"});
    EXPECT_EQ(check.status, 0) << what << ": " << check.out << check.err;
}

// Whether the process holds a lock on the file (as /proc/locks lists them, by device and inode).
inline bool holds_lock(pid_t pid, const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    char inode[64];
    std::snprintf(inode, sizeof inode, ":%lu ", static_cast<unsigned long>(st.st_ino));
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, owner, where;
        fields >> number >> kind >> mode >> access >> owner >> where;
        if (kind == "->") continue;  // a waiter
        if (owner == std::to_string(pid) && (where + " ").find(inode) != std::string::npos) return true;
    }
    return false;
}

}  // namespace reliability
