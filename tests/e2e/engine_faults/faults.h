#pragma once
// Faults injected at a program's writes: strace runs it with SIGSTOP, SIGKILL or an error
// injected at its pwrite64 number `when`, and keeps its account in a log.

#include <fstream>

#include "tests/e2e/reliability/reliability.h"

namespace faults {

namespace fs = std::filesystem;

// strace running the program (args[0] a program of the suite) in the directory with standard
// input from the file; the injection is what strace's inject= takes after the call, such as
// "signal=KILL" or "error=EIO". With every_thread, each thread of the program is traced and counted
// on its own (its own call number `when` is injected), and each line of the log begins with the
// thread's id and names the file written.
inline pid_t start_injected(const fs::path& dir, const std::vector<std::string>& args, const std::string& injection,
                            int when, const fs::path& input, const fs::path& log, bool every_thread = false) {
    fs::remove(log);  // so that no account of a run before is taken for this one's
    const std::string inject = "inject=pwrite64:" + injection + ":when=" + std::to_string(when);
    std::vector<std::string> command = {"strace", "-qq", "-o", log.string(), "-e", "trace=pwrite64", "-e", inject};
    if (every_thread) command.insert(command.end(), {"-f", "-y"});
    command.push_back(e2e::program_path(args[0]));
    command.insert(command.end(), args.begin() + 1, args.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // LeakSanitizer cannot work under a tracer: a sanitized program would end with status 1.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
        const int in = ::open(input.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        if (::chdir(dir.c_str()) != 0 || in < 0 || null < 0) _exit(127);
        ::dup2(in, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp("strace", argv.data());
        _exit(127);
    }
    return pid;
}

// The child of the tracer that runs the program.
inline pid_t traced_program(pid_t tracer, const std::string& program) {
    std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
    for (pid_t child; children >> child;)
        if (e2e::read_file("/proc/" + std::to_string(child) + "/comm") == program + "\n") return child;
    return 0;
}

// Waits for the tracer's end: its wait status, or -1 when it had not ended by the deadline (it is
// then killed).
inline int finish_injected(pid_t tracer, const std::string& program) {
    int status = 0;
    if (reliability::wait_until([&] { return ::waitpid(tracer, &status, WNOHANG) == tracer; }, 60)) return status;
    if (const pid_t traced = traced_program(tracer, program); traced > 0) ::kill(traced, SIGKILL);
    ::kill(tracer, SIGKILL);
    ::waitpid(tracer, nullptr, 0);
    return -1;
}

inline bool ended_well(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace faults
