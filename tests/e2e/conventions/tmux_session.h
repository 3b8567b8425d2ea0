#pragma once
// Driving the programs in a real terminal emulator, for the end-to-end tests that need one: a tmux
// server on a socket of the test's own, its commands run through the shell, and waits that poll
// the pane up to a deadline, since the program answers in its own time.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "tests/e2e/conventions/program_run.h"

namespace e2e {

// The string as one word for sh, whatever it holds.
inline std::string shell_quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What the shell command writes to its standard output.
inline std::string command_output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;)
            out.append(chunk, n);
        pclose(p);
    }
    return out;
}

// A tmux command on the server at the socket, without the user's configuration; its errors come
// back in the output, so that a failed step shows why.
inline std::string tmux(const std::string& socket, const std::string& arguments)
{
    return command_output("tmux -L " + socket + " -f /dev/null " + arguments + " 2>&1");
}

// Polls until the condition holds or the deadline passes.
inline bool wait_for(const std::function<bool()>& condition, int seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace e2e
