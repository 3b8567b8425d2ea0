#pragma once
// Running the suite's programs as a user starts them, for the end-to-end tests of the tools: in a
// directory of their own, with their environment, without a controlling terminal (so the screen
// lives in memory only), standard output and error caught.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace e2e {

struct run_result {
    int status = -1;  // the exit status, or 128 + the signal
    std::string out;
    std::string err;
};

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string program_path(const std::string& name)
{
    return std::string(std::getenv("SUITE_BIN_DIR")) + "/" + name;
}

// args[0] is the program's name in the build's bin/; env entries ("NAME=value") are added to the
// environment, less every PC_ variable of the caller's and every variable that an entry sets (the
// first of two equal names is the one a program sees).
inline run_result run_program(const std::filesystem::path& dir, const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {}, const std::string& input = "")
{
    const std::filesystem::path out_file = dir / ".run.out", err_file = dir / ".run.err", in_file = dir / ".run.in";
    write_file(in_file, input);
    const auto set_by_entry = [&env](std::string_view variable) {
        const std::string_view name = variable.substr(0, variable.find('=') + 1);
        return std::any_of(env.begin(), env.end(), [name](const std::string& e) { return e.starts_with(name); });
    };
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PC_", 3) != 0 && !set_by_entry(*e))
            environment.emplace_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    const std::string program = program_path(args[0]);

    pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal: the emulated screen stays in memory
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        int in = open(in_file.c_str(), O_RDONLY);
        int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv, envp;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    run_result r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_file);
    r.err = read_file(err_file);
    std::filesystem::remove(out_file);
    std::filesystem::remove(err_file);
    std::filesystem::remove(in_file);
    return r;
}

// A fresh empty directory under the system's temporary directory, removed at the end.
struct temp_dir {
    std::filesystem::path path;
    temp_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "suite-e2e-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~temp_dir() { std::filesystem::remove_all(path); }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
};

// The snapshots a run appended to its PC_SCREEN file: per snapshot the 25 screen rows (UTF-8,
// trailing blanks dropped) and the cursor line.
struct snapshot {
    std::vector<std::string> rows;
    std::string cursor;
};

inline std::vector<snapshot> read_snapshots(const std::filesystem::path& file)
{
    std::vector<snapshot> shots;
    std::istringstream in(read_file(file));
    std::string line;
    while (std::getline(in, line)) {
        if (line != "screen")
            continue;
        snapshot s;
        for (int row = 0; row < 25 && std::getline(in, line); ++row)
            s.rows.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        while (std::getline(in, line) && !line.starts_with("cursor "))
            ;
        s.cursor = line;
        shots.push_back(std::move(s));
    }
    return shots;
}

// A program left running in the directory, its standard input and output pipes of the test's (a
// dbbatch holding a database open, say); standard error is dropped. Asked a line, it answers one;
// ended, or killed when the test leaves it running.
class live_program {
public:
    live_program(const std::filesystem::path& dir, const std::vector<std::string>& args)
    {
        int to_child[2], from_child[2];
        // Close-on-exec: the child keeps only its own ends, so that it sees the end of its input.
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)
            return;
        const std::string program = program_path(args[0]);
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            int null = open("/dev/null", O_WRONLY);
            if (chdir(dir.c_str()) != 0 || null < 0)
                _exit(127);
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            dup2(null, 2);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        input_ = to_child[1];
        output_ = from_child[0];
    }
    ~live_program()
    {
        if (pid_ > 0 && input_ >= 0)
            kill(pid_, SIGKILL);
        end();
    }
    live_program(const live_program&) = delete;
    live_program& operator=(const live_program&) = delete;

    // Writes the line and gives the line written back, without its line end; "" when none came
    // within the deadline that keeps a hang from stopping the test.
    std::string ask(const std::string& line)
    {
        if (write(input_, (line + "\n").data(), line.size() + 1) != static_cast<ssize_t>(line.size() + 1))
            return "";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pending_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{output_, POLLIN, 0};
            char buffer[256];
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = read(output_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending_.append(buffer, static_cast<size_t>(n));
        }
        const size_t end = pending_.find('\n');
        if (end == std::string::npos)
            return "";
        std::string answer = pending_.substr(0, end > 0 && pending_[end - 1] == '\r' ? end - 1 : end);
        pending_.erase(0, end + 1);
        return answer;
    }

    // Ends its input and waits: the exit status, or 128 + the signal.
    int end()
    {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
        int status = 0;
        if (pid_ > 0)
            waitpid(pid_, &status, 0);
        pid_ = -1;
        if (output_ >= 0)
            close(output_);
        output_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string pending_;
};

}  // namespace e2e
