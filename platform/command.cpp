#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/streams.h"

extern char** environ;

namespace {

// Shells that take "-c" where the DOS command processor takes "/c".
bool is_posix_shell(std::string_view program) {
    size_t slash = program.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? program : program.substr(slash + 1);
    for (std::string_view shell : {"sh", "bash", "dash", "ksh", "zsh"})
        if (base == shell) return true;
    return false;
}

}  // namespace

std::string pc_command_processor() {
    const char* comspec = std::getenv("COMSPEC");
    if (!comspec) return "/bin/sh";  // DOS sets COMSPEC at boot
    std::string program = comspec;
    // A DOS-style name ("C:\BIN\SH") is found through the drives.
    if (program.find('\\') != std::string::npos || (program.size() >= 2 && program[1] == ':'))
        program = pc_host_path(program);
    return program;
}

int pc_run_command(const char* command) {
    std::string program = pc_command_processor();
    if (program.empty()) return -1;
    std::string text = command ? command : "";
    std::string flag = is_posix_shell(program) ? "-c" : "/c";
    std::array<char*, 4> argv = {program.data(), flag.data(), text.data(), nullptr};

    // The child gets the terminal in its normal mode, with the cursor where the screen has it.
    pc_flush(PC_STDOUT);
    bool shown = pc_terminal_active();
    if (shown) {
        pc_terminal_paint();
        pc_terminal_release();
    }
    // As the C library's system(): the child, not the waiting parent, answers Ctrl-C.
    struct sigaction ignore {
    }, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child;
    int status = -1;
    if (posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environ) == 0) {
        int wstatus = 0;
        while (::waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {}
        status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    posix_spawnattr_destroy(&attributes);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    if (shown) pc_terminal_resume();
    return status;
}
