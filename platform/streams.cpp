#include "platform/streams.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <csignal>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host.h"

namespace {

// Standard output's buffer; fixed storage, so that it outlives every static destructor and the
// exit hook can still flush it. A listing fills it many times: each write to the host costs.
std::array<char, 64 * 1024> out_buffer;
size_t out_length = 0;
std::array<bool, 3> failed = {false, false, false};
bool exit_hook_set = false;
pc_line_end line_end = pc_line_end::crlf;
bool finishing = false;

// Stops: the hook and whether stops wait for it are set by the main thread; the signal is noted by
// the handler, on whichever thread takes it.
void (*stop_hook)() = nullptr;
volatile sig_atomic_t stops_held = 0;
volatile sig_atomic_t stop_signal = 0;
bool stopping = false;  // the hook runs: the end it leads to is under way
// The stream whose write is under way, or -1, and /dev/null, opened when stops are first held: a
// stop that comes between the check for one and the write itself would leave that write waiting
// on a pipe that nobody reads, so the handler puts /dev/null in the stream's place.
volatile sig_atomic_t writing_stream = -1;
int null_output = -1;
pthread_t main_thread{};  // noted at the start, which the main thread makes

bool on_main_thread() { return pthread_equal(pthread_self(), main_thread) != 0; }

// The hook runs once: a stop inside it must not come back to it.
void run_stop_hook() {
    if (auto hook = stop_hook) {
        stop_hook = nullptr;
        stopping = true;
        hook();
    }
}

bool console_forced() {
    static const bool forced = [] {
        const char* v = std::getenv("PC_CONSOLE");
        return v && std::strcmp(v, "1") == 0;
    }();
    return forced;
}

// Console output goes through the teletype once the layer shows the screen (or PC_CONSOLE=1 says
// there is only the emulated one); before that a terminal gets it as any program's output.
bool through_teletype(int stream) {
    if (console_forced()) return true;
    return pc_terminal_active() && ::isatty(stream);
}

// Once a stop is due, a stream takes what it can without waiting: a pipe that nobody reads must
// not hold up the end. A pipe takes up to PIPE_BUF bytes at once when poll says it is writable.
bool writable_now(int stream) {
    pollfd p{stream, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

void write_all(int stream, const char* data, size_t count) {
    if (!pc_write_fd(stream, data, count)) failed[static_cast<size_t>(stream)] = true;
}

// Each LF after a CR, as the DOS form has it.
std::string with_carriage_returns(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() + 16);
    for (char c : bytes) {
        if (c == '\n') text += '\r';
        text += c;
    }
    return text;
}

void deliver(int stream, const char* data, size_t count) {
    if (count == 0) return;
    if (through_teletype(stream)) {
        pc_screen_use();
        const std::string_view bytes(data, count);
        pc_teletype(line_end == pc_line_end::lf ? with_carriage_returns(bytes) : bytes);
        if (pc_terminal_active()) pc_terminal_paint();
    } else {
        write_all(stream, data, count);
    }
}

void finish() {
    if (finishing) return;
    finishing = true;
    pc_flush(PC_STDOUT);
    pc_screen_dump();
    pc_terminal_end();
}

}  // namespace

void pc_streams_start() {
    // A reader that stops early (dblist | head) makes the write fail, as a full disk does, instead
    // of killing the program with its index files still marked open. Children get the default back.
    std::signal(SIGPIPE, SIG_IGN);
    main_thread = pthread_self();
}

void pc_ensure_exit_hook() {
    assert(pc_started() && "pc_start comes first in main");
    if (!exit_hook_set) {
        exit_hook_set = true;
        std::atexit(finish);
    }
}

namespace {

// Bytes that need no more translation, into standard output's buffer.
void buffer_out(std::string_view bytes) {
    while (!bytes.empty()) {
        if (out_length == out_buffer.size()) pc_flush(PC_STDOUT);
        const size_t run = std::min(bytes.size(), out_buffer.size() - out_length);
        std::memcpy(out_buffer.data() + out_length, bytes.data(), run);
        out_length += run;
        bytes.remove_prefix(run);
    }
}

}  // namespace

void pc_put(int stream, std::string_view bytes) {
    pc_ensure_exit_hook();
    if (stream == PC_STDERR) {
        // Standard error is written at once; what standard output holds goes first, so both keep
        // their order on a shared console or file.
        pc_flush(PC_STDOUT);
        if (line_end == pc_line_end::lf) {
            deliver(PC_STDERR, bytes.data(), bytes.size());
        } else {
            const std::string text = with_carriage_returns(bytes);
            deliver(PC_STDERR, text.data(), text.size());
        }
        return;
    }
    if (line_end == pc_line_end::lf) {
        buffer_out(bytes);
        return;
    }
    // The text between line feeds moves in whole runs: a listing is mostly such runs.
    while (!bytes.empty()) {
        const size_t run = std::min(bytes.find('\n'), bytes.size());
        buffer_out(bytes.substr(0, run));
        bytes.remove_prefix(run);
        if (!bytes.empty()) {
            buffer_out("\r\n");
            bytes.remove_prefix(1);
        }
    }
}

void pc_put_formed(int stream, std::string_view bytes) {
    pc_ensure_exit_hook();
    if (stream == PC_STDERR) {
        pc_flush(PC_STDOUT);
        deliver(PC_STDERR, bytes.data(), bytes.size());
        return;
    }
    buffer_out(bytes);
}

void pc_set_line_end(pc_line_end mode) { line_end = mode; }

void pc_put_char(int stream, char ch) { pc_put(stream, std::string_view(&ch, 1)); }

void pc_printf(int stream, const char* format, ...) {
    std::array<char, 512> small;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small.data(), small.size(), format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < small.size()) {
        pc_put(stream, std::string_view(small.data(), static_cast<size_t>(n)));
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        pc_put(stream, std::string_view(big.data(), static_cast<size_t>(n)));
    }
    va_end(again);
}

void pc_flush(int stream) {
    if (stream != PC_STDOUT || out_length == 0) return;
    size_t count = out_length;
    out_length = 0;
    deliver(PC_STDOUT, out_buffer.data(), count);
}

bool pc_write_fd(int fd, const char* data, size_t count) {
    while (count > 0) {
        const bool stop_due = stop_signal != 0;
        if (stop_due && !writable_now(fd)) {
            errno = EINTR;
            return false;
        }
        writing_stream = fd;
        ssize_t n = ::write(fd, data, stop_due ? std::min<size_t>(count, PIPE_BUF) : count);
        writing_stream = -1;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool pc_stream_failed(int stream) { return stream >= 1 && stream <= 2 && failed[static_cast<size_t>(stream)]; }

bool pc_stream_is_console(int stream) { return console_forced() || ::isatty(stream); }

bool pc_stop_note(int sig) {
    if (!stops_held || (sig != SIGINT && sig != SIGTERM && sig != SIGHUP)) return false;
    if (stop_signal == 0) stop_signal = sig;
    if (const int stream = writing_stream; stream >= 0 && null_output >= 0) ::dup2(null_output, stream);
    if (!on_main_thread()) pthread_kill(main_thread, sig);
    return true;
}

void pc_set_stop_hook(void (*hook)()) {
    assert(pc_started() && "pc_start comes first in main");
    stop_hook = hook;
    stops_held = hook != nullptr;
    if (null_output < 0 && hook) null_output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (hook) pc_stop_signals_install();
}

void (*pc_stop_hook())() { return stop_hook; }

void pc_stop_point() {
    if (stop_signal == 0 || !stops_held || stopping || !on_main_thread()) return;
    const int status = 128 + stop_signal;
    run_stop_hook();
    std::exit(status);
}

void pc_exit(int status) {
    pc_stop_point();
    std::exit(status);
}

void pc_fail(std::string_view message, int status) {
    // A bad setup ends before anything is written; any other end (a lost keyboard) closes what the
    // stop hook closes and shows what the program wrote first, then puts the terminal back so that
    // the message is seen in its normal mode.
    if (status != 2) {
        run_stop_hook();
        finish();
    } else if (pc_terminal_active()) {
        pc_terminal_release();
    }
    std::string line(message);
    line += '\n';
    write_all(2, line.data(), line.size());
    if (status == 2) _exit(2);
    std::exit(status);
}

void pc_setup_error(std::string_view message) { pc_fail(message, 2); }
