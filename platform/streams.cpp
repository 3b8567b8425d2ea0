#include "platform/streams.h"

#include <unistd.h>

#include <algorithm>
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
bool finishing = false;

// Every program links this file: the set-up in the environment is checked here, at the start.
[[maybe_unused]] const bool setup_checked = (pc_check_setup(), true);

bool console_forced()
{
    static const bool forced = [] {
        const char* v = std::getenv("PC_CONSOLE");
        return v && std::strcmp(v, "1") == 0;
    }();
    return forced;
}

// Console output goes through the teletype once the layer shows the screen (or PC_CONSOLE=1 says
// there is only the emulated one); before that a terminal gets it as any program's output.
bool through_teletype(int stream)
{
    if (console_forced())
        return true;
    return pc_terminal_active() && ::isatty(stream);
}

void write_all(int stream, const char* data, size_t count)
{
    while (count > 0) {
        ssize_t n = ::write(stream, data, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed[static_cast<size_t>(stream)] = true;
            return;
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
}

void deliver(int stream, const char* data, size_t count)
{
    if (count == 0)
        return;
    if (through_teletype(stream)) {
        pc_screen_use();
        pc_teletype(std::string_view(data, count));
        if (pc_terminal_active())
            pc_terminal_paint();
    } else {
        write_all(stream, data, count);
    }
}

void finish()
{
    if (finishing)
        return;
    finishing = true;
    pc_flush(PC_STDOUT);
    pc_screen_dump();
    if (pc_terminal_active()) {
        pc_terminal_paint();
        pc_terminal_release();
    }
}

// A reader that stops early (dblist | head) makes the write fail, as a full disk does, instead of
// killing the program with its index files still marked open. Children get the default back.
[[maybe_unused]] const bool broken_pipe_fails_the_write = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

}  // namespace

void pc_ensure_exit_hook()
{
    if (!exit_hook_set) {
        exit_hook_set = true;
        std::atexit(finish);
    }
}

namespace {

// Bytes that need no more translation, into standard output's buffer.
void buffer_out(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (out_length == out_buffer.size())
            pc_flush(PC_STDOUT);
        const size_t run = std::min(bytes.size(), out_buffer.size() - out_length);
        std::memcpy(out_buffer.data() + out_length, bytes.data(), run);
        out_length += run;
        bytes.remove_prefix(run);
    }
}

}  // namespace

void pc_put(int stream, std::string_view bytes)
{
    pc_ensure_exit_hook();
    if (stream == PC_STDERR) {
        // Standard error is written at once; what standard output holds goes first, so both keep
        // their order on a shared console or file.
        pc_flush(PC_STDOUT);
        std::string text;
        text.reserve(bytes.size() + 16);
        for (char c : bytes) {
            if (c == '\n')
                text += '\r';
            text += c;
        }
        deliver(PC_STDERR, text.data(), text.size());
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

void pc_put_formed(int stream, std::string_view bytes)
{
    pc_ensure_exit_hook();
    if (stream == PC_STDERR) {
        pc_flush(PC_STDOUT);
        deliver(PC_STDERR, bytes.data(), bytes.size());
        return;
    }
    buffer_out(bytes);
}

void pc_put_char(int stream, char ch) { pc_put(stream, std::string_view(&ch, 1)); }

void pc_printf(int stream, const char* format, ...)
{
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

void pc_flush(int stream)
{
    if (stream != PC_STDOUT || out_length == 0)
        return;
    size_t count = out_length;
    out_length = 0;
    deliver(PC_STDOUT, out_buffer.data(), count);
}

bool pc_stream_failed(int stream) { return stream >= 1 && stream <= 2 && failed[static_cast<size_t>(stream)]; }

bool pc_stream_is_console(int stream) { return console_forced() || ::isatty(stream); }

void pc_exit(int status)
{
    std::exit(status);
}

void pc_fail(std::string_view message, int status)
{
    // A bad setup ends before anything is written; any other end shows what the program wrote
    // first, then puts the terminal back so that the message is seen in its normal mode.
    if (status != 2)
        finish();
    else if (pc_terminal_active())
        pc_terminal_release();
    std::string line(message);
    line += '\n';
    write_all(2, line.data(), line.size());
    if (status == 2)
        _exit(2);
    std::exit(status);
}

void pc_setup_error(std::string_view message) { pc_fail(message, 2); }
