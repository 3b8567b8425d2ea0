#pragma once
// Driving the programs in a real terminal emulator, for the end-to-end tests that need one: a tmux
// server on a socket of the test's own, its commands run through the shell, and waits that poll
// the pane up to a deadline, since the program answers in its own time.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

#include "tests/support/program_run.h"

namespace e2e {

// The string as one word for sh, whatever it holds.
inline std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What the shell command writes to its standard output.
inline std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
        pclose(p);
    }
    return out;
}

// A tmux command on the server at the socket, without the user's configuration; its errors come
// back in the output, so that a failed step shows why.
inline std::string tmux(const std::string& socket, const std::string& arguments) {
    return command_output("tmux -L " + socket + " -f /dev/null " + arguments + " 2>&1");
}

// Polls until the condition holds or the deadline passes.
inline bool wait_for(const std::function<bool()>& condition, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A shell command in a session of 80 x 25 on a tmux server of the test's own, started with a clean
// environment (TERM=screen in a UTF-8 locale unless the test names others), as a user starts a
// program in a terminal; the server ends with the object.
class tmux_terminal {
public:
    tmux_terminal(const std::string& name, const std::string& shell_command,
                  const std::string& environment = "TERM=screen LANG=C.UTF-8")
        : socket_(name + "_" + std::to_string(getpid()) + "_" + std::to_string(++made_)) {
        tmux(socket_, "new-session -d -s t -x 80 -y 25 " + shell_quoted("env -i PATH=/usr/bin:/bin " + environment +
                                                                        " sh -c " + shell_quoted(shell_command)));
    }
    ~tmux_terminal() { tmux(socket_, "kill-server"); }
    tmux_terminal(const tmux_terminal&) = delete;
    tmux_terminal& operator=(const tmux_terminal&) = delete;

    std::string pane() const { return tmux(socket_, "capture-pane -p -t t"); }
    // With the attributes of the cells as SGR sequences.
    std::string coloured_pane() const { return tmux(socket_, "capture-pane -p -e -t t"); }
    // Keys as tmux's send-keys takes them: names ("F2", "Escape", "C-c") or "-l TEXT".
    void keys(const std::string& keys) const { tmux(socket_, "send-keys -t t " + keys); }
    bool shows(const std::string& text, int seconds = 20) const {
        return wait_for([&] { return pane().find(text) != std::string::npos; }, seconds);
    }

private:
    // Each terminal has a server of its own: one that kill-server has just been sent to may still
    // hold its socket, and a new session there would end with it.
    static inline int made_ = 0;
    std::string socket_;
};

}  // namespace e2e
