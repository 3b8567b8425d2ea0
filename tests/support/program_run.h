#pragma once
// Running the suite's programs as a user starts them, for the end-to-end tests of the tools: in a
// directory of their own, with their environment, without a controlling terminal (so the screen
// lives in memory only), standard output and error caught.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/snapshots.h"

extern char** environ;

namespace e2e {

struct run_result {
    int status = -1;  // the exit status, or 128 + the signal
    std::string out;
    std::string err;
};

inline std::string program_path(const std::string& name) {
    return std::string(std::getenv("SUITE_BIN_DIR")) + "/" + name;
}

// The environment of the test process, entry by entry.
inline std::vector<std::string> caller_environment() {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    return environment;
}

// The caller's environment less every PC_ variable and every variable that an entry of env sets,
// with the entries ("NAME=value") added: a run sees only the settings its test gives.
inline std::vector<std::string> test_environment(const std::vector<std::string>& env) {
    const auto set_by_entry = [&env](std::string_view variable) {
        const std::string_view name = variable.substr(0, variable.find('=') + 1);
        return std::any_of(env.begin(), env.end(), [name](const std::string& e) { return e.starts_with(name); });
    };
    std::vector<std::string> environment;
    for (const std::string& e : caller_environment())
        if (!e.starts_with("PC_") && !set_by_entry(e)) environment.push_back(e);
    environment.insert(environment.end(), env.begin(), env.end());
    return environment;
}

// The strings as the null-ended array that execve takes; the strings must outlive it.
inline std::vector<char*> exec_array(const std::vector<std::string>& strings) {
    std::vector<char*> array;
    for (const std::string& s : strings) array.push_back(const_cast<char*>(s.c_str()));
    array.push_back(nullptr);
    return array;
}

// The program at the path started in dir with the arguments (args[0] its name) and the
// environment, in a session of its own, so without a controlling terminal (the emulated screen
// stays in memory), on the descriptors given as its standard input, output and error; the caller
// closes its own descriptors and waits for the child.
inline pid_t start_program(const std::filesystem::path& dir, const std::string& program,
                           const std::vector<std::string>& args, const std::vector<std::string>& environment, int in,
                           int out, int err) {
    std::vector<char*> argv = exec_array(args), envp = exec_array(environment);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (chdir(dir.c_str()) != 0 || in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// The exit status of the child, or 128 + the signal that ended it.
inline int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The program at the path run to its end in dir as start_program starts it, the input on its
// standard input, its output and error caught through the files capture + ".in", ".out" and
// ".err", removed after.
inline run_result run_captured(const std::filesystem::path& dir, const std::string& program,
                               const std::vector<std::string>& args, const std::vector<std::string>& environment,
                               const std::string& input, const std::string& capture) {
    const std::string in_file = capture + ".in", out_file = capture + ".out", err_file = capture + ".err";
    write_file(in_file, input);
    const int in = open(in_file.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = start_program(dir, program, args, environment, in, out, err);
    for (int fd : {in, out, err})
        if (fd >= 0) close(fd);
    run_result r;
    r.status = wait_status(pid);
    r.out = read_file(out_file);
    r.err = read_file(err_file);
    for (const std::string& file : {in_file, out_file, err_file}) std::filesystem::remove(file);
    return r;
}

// args[0] is the program's name in the build's bin/; env entries ("NAME=value") are added to the
// environment as test_environment adds them (the first of two equal names is the one a program
// sees).
inline run_result run_program(const std::filesystem::path& dir, const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {}, const std::string& input = "") {
    return run_captured(dir, program_path(args[0]), args, test_environment(env), input, (dir / ".run").string());
}

// The peak resident set (VmHWM) in KB of the program run to its end in dir as run_program runs
// it, on no input and with its output dropped; -1 when it could not be watched. The child is
// traced only to stop it on its way out, while /proc still shows its memory: the peak that wait4
// reports would count this process too, which the child began as a copy of. A program that maps
// none of its data files holds no more anonymous memory (heap, stacks, buffers) than this.
inline long peak_resident_kb(const std::filesystem::path& dir, const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {}) {
    const std::string program = program_path(args[0]);
    const std::vector<std::string> environment = test_environment(env);
    std::vector<char*> argv = exec_array(args), envp = exec_array(environment);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        if (chdir(dir.c_str()) != 0 || null < 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(127);
        for (int fd : {0, 1, 2}) dup2(null, fd);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    long peak = -1;
    bool execed = false;
    for (int status = 0; waitpid(pid, &status, 0) == pid && WIFSTOPPED(status);) {
        int signal = WSTOPSIG(status);
        if (signal == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(in, line);)
                if (line.starts_with("VmHWM:")) peak = std::atol(line.c_str() + 6);
            signal = 0;
        } else if (signal == SIGTRAP && !execed) {
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
            execed = true;
            signal = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, signal);
    }
    return peak;
}

// A program left running in the directory, its standard input and output pipes of the test's (a
// dbbatch holding a database open, say); standard error is dropped. Asked a line, it answers one;
// ended, or killed when the test leaves it running.
class live_program {
public:
    live_program(const std::filesystem::path& dir, const std::vector<std::string>& args) {
        int to_child[2], from_child[2];
        // Close-on-exec: the child keeps only its own ends, so that it sees the end of its input.
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = start_program(dir, program_path(args[0]), args, caller_environment(), to_child[0], from_child[1], null);
        if (null >= 0) close(null);
        close(to_child[0]);
        close(from_child[1]);
        input_ = to_child[1];
        output_ = from_child[0];
    }
    ~live_program() {
        if (pid_ > 0 && input_ >= 0) kill(pid_, SIGKILL);
        end();
    }
    live_program(const live_program&) = delete;
    live_program& operator=(const live_program&) = delete;

    // Writes the line and gives the line written back, without its line end; "" when none came
    // within the deadline that keeps a hang from stopping the test.
    std::string ask(const std::string& line) {
        if (write(input_, (line + "\n").data(), line.size() + 1) != static_cast<ssize_t>(line.size() + 1)) return "";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pending_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{output_, POLLIN, 0};
            char buffer[256];
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(output_, buffer, sizeof buffer);
            if (n <= 0) break;
            pending_.append(buffer, static_cast<size_t>(n));
        }
        const size_t end = pending_.find('\n');
        if (end == std::string::npos) return "";
        std::string answer = pending_.substr(0, end > 0 && pending_[end - 1] == '\r' ? end - 1 : end);
        pending_.erase(0, end + 1);
        return answer;
    }

    // Ends its input and waits: the exit status, or 128 + the signal.
    int end() {
        if (input_ >= 0) close(input_);
        input_ = -1;
        const int status = pid_ > 0 ? wait_status(pid_) : 0;
        pid_ = -1;
        if (output_ >= 0) close(output_);
        output_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string pending_;
};

}  // namespace e2e
