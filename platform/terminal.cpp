// The host terminal shows the emulated screen: raw mode, each cell as the glyph of its code page
// 437 byte in the locale's character set and its attribute as the terminal's entry in terminfo
// can show it, only what changed written, and the terminal put back on every way out.

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/streams.h"
#include "platform/terminfo.h"

namespace {

struct terminal_state {
    bool tried;
    bool active;
    int fd;
    termios normal;
    termios raw;
    int cols, rows;
    int top;  // the terminal row of screen row 0: a taller terminal shows the screen where it was
    std::array<uint16_t, SCREEN_CELLS> shown;  // what the terminal shows of each cell
    std::array<bool, SCREEN_CELLS> shown_valid;
    int attribute;     // the terminal's current SGR, -1 unknown
    int at;            // the terminal's cursor as a cell index, -1 unknown
    int cursor_at;     // where the cursor was last placed, -1 none
    int cursor_shown;  // -1 unknown, 0 hidden, 1 visible
    bool too_small_noted;
    bool child_picture;  // the terminal shows what a child left there
    // The terminal's own cursor style is left alone until a program asks for a block cursor
    // (the insert mode of the field editors); from then on the shape follows the PC's.
    bool cursor_styled;
    int cursor_block;       // -1 unknown, 0 underline, 1 block
    bool alternate_wanted;  // a full-screen program: the alternate screen where the terminal has one
    bool alternate;         // the terminal shows its alternate screen
    terminal_entry entry;
    std::array<std::string, 256> glyphs;  // each code page 437 byte in the locale's character set
};
terminal_state term{false, false, -1, {},    {},    80,    25, 0,     {},    {}, -1,
                    -1,    -1,    -1, false, false, false, -1, false, false, {}, {}};

// What a fatal signal writes to put the terminal back, made ready in advance: the handler may
// only copy bytes.
std::array<char, 512> signal_restore;
volatile size_t signal_restore_length = 0;

volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;
std::string early_input;  // keys typed before the answer to the cursor position query

// The stops first: while a stop hook is set, the program takes them at its next safe point.
constexpr size_t STOP_SIGNAL_COUNT = 3;
constexpr std::array<int, 9> FATAL_SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                              SIGBUS, SIGFPE,  SIGILL, SIGABRT};
std::array<struct sigaction, 9> previous_actions;

void write_terminal(const char* data, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(term.fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        count -= static_cast<size_t>(n);
    }
}

// Colours off, the cursor visible at the emulated cursor (or where it stands) in the terminal's
// own style, and at the end the normal screen back.
std::string restore_sequence(bool place_cursor, bool leave_alternate) {
    std::string out = term.entry.sgr0;
    if (place_cursor) {
        int row = pc_screen.row < SCREEN_ROWS ? pc_screen.row : SCREEN_ROWS - 1;
        int col = pc_screen.col < SCREEN_COLS ? pc_screen.col : 0;
        out += terminal_entry_goto(term.entry, std::min(term.top + row, term.rows - 1), std::min(col, term.cols - 1));
    }
    out += term.entry.cnorm;
    if (term.cursor_styled) out += term.entry.own_cursor;
    if (leave_alternate && term.alternate) out += term.entry.rmcup;
    return out;
}

void prepare_signal_restore() {
    std::string out = restore_sequence(true, true);
    signal_restore_length = 0;
    size_t n = std::min(out.size(), signal_restore.size());
    std::copy(out.begin(), out.begin() + static_cast<long>(n), signal_restore.begin());
    signal_restore_length = n;
}

void restore_now(bool place_cursor, bool leave_alternate) {
    std::string out = restore_sequence(place_cursor, leave_alternate);
    write_terminal(out.data(), out.size());
    if (leave_alternate) term.alternate = false;
    ::tcsetattr(term.fd, TCSANOW, &term.normal);
}

void on_fatal_signal(int sig) {
    if (pc_stop_note(sig)) return;
    if (term.active) {
        write_terminal(signal_restore.data(), signal_restore_length);
        ::tcsetattr(term.fd, TCSANOW, &term.normal);
        term.active = false;
    }
    for (size_t i = 0; i < FATAL_SIGNALS.size(); ++i)
        if (FATAL_SIGNALS[i] == sig) ::sigaction(sig, &previous_actions[i], nullptr);
    ::raise(sig);
}

void on_resize(int) { resized = 1; }
void on_continue(int) { continued = 1; }

std::array<bool, 9> installed_actions{};

void install_signal(size_t i) {
    if (installed_actions[i]) return;
    installed_actions[i] = true;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_fatal_signal;
    // Without SA_RESTART: a key wait or a write blocked on a full pipe comes back, so that a stop
    // is not held up by it.
    action.sa_flags = SA_NODEFER;
    ::sigaction(FATAL_SIGNALS[i], nullptr, &previous_actions[i]);
    if (previous_actions[i].sa_handler != SIG_IGN)  // a shell's ignored SIGINT stays ignored
        ::sigaction(FATAL_SIGNALS[i], &action, nullptr);
}

void install_signals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (size_t i = 0; i < FATAL_SIGNALS.size(); ++i) install_signal(i);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // a resize wakes the key wait
    action.sa_handler = on_resize;
    ::sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = on_continue;
    ::sigaction(SIGCONT, &action, nullptr);
}

void read_size() {
    winsize ws{};
    if (::ioctl(term.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        term.cols = ws.ws_col;
        term.rows = ws.ws_row;
    }
    term.top = std::max(0, std::min(term.top, term.rows - SCREEN_ROWS));
}

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), without making that locale the
// program's own: the programs format and compare in the C locale.
std::string locale_codeset() {
    locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";
    std::string codeset = ::nl_langinfo_l(CODESET, user);
    ::freelocale(user);
    return codeset;
}

bool too_small() { return term.cols < SCREEN_COLS || term.rows < SCREEN_ROWS; }

void forget_shown() {
    term.shown_valid.fill(false);
    term.attribute = term.at = term.cursor_at = term.cursor_shown = term.cursor_block = -1;
}

// A PC cursor of more than two scan lines (0106h, where the underline is 0607h) is a block.
bool is_block_shape(uint16_t shape) { return (shape & 0xFF) - (shape >> 8 & 0x1F) >= 2; }

// Reads until the byte stop or the deadline; what the terminal sent is appended to bytes.
bool read_until(std::string& bytes, char stop, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{term.fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char chunk[64];
        ssize_t n = ::read(term.fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        bytes.append(chunk, static_cast<size_t>(n));
        if (std::memchr(chunk, stop, static_cast<size_t>(n))) return true;
    }
}

// The emulated cursor starts where the terminal's is, so output after the take continues where the
// program's earlier output ended; in a taller terminal whose cursor is below row 25 the screen is
// the 25 rows that end at it. A terminal that does not answer leaves it at 0,0.
void query_cursor() {
    if (term.entry.u7.empty()) return;
    write_terminal(term.entry.u7.data(), term.entry.u7.size());
    std::string answer;
    if (!read_until(answer, 'R', 300)) return early_input += answer, void();
    size_t at = answer.rfind("\x1b[");
    int row = 0, col = 0;
    if (at != std::string::npos && std::sscanf(answer.c_str() + at, "\x1b[%d;%dR", &row, &col) == 2) {
        row = std::min(std::max(row, 1), term.rows);
        term.top = std::max(0, row - SCREEN_ROWS);
        pc_screen.row = row - term.top - 1;
        pc_screen.col = std::min(std::max(col, 1), SCREEN_COLS) - 1;
        answer.erase(at, answer.find('R', at) - at + 1);
    }
    early_input += answer;
}

// Positions are screen rows; the terminal row is below term.top.
void append_position(std::string& out, int row, int col) {
    out += terminal_entry_goto(term.entry, term.top + row, col);
}

void enter_raw() { ::tcsetattr(term.fd, TCSANOW, &term.raw); }

// The teletype's scrolls as real scrolls of the screen's 25 rows, so that what the terminal showed
// before moves up with the cells; the terminal's picture is shifted to match.
void scroll_terminal(std::string& out) {
    int lines = pc_screen.scrolled;
    pc_screen.scrolled = 0;
    if (too_small() || term.entry.csr.empty()) {
        forget_shown();
        return;
    }
    const int last = term.top + SCREEN_ROWS - 1;
    out += terminal_entry_scroll_region(term.entry, term.top, last) + terminal_entry_goto(term.entry, last, 0);
    for (int i = 0; i < std::min(lines, SCREEN_ROWS); ++i) out += term.entry.ind;
    out += terminal_entry_scroll_region(term.entry, 0, term.rows - 1);
    size_t moved = static_cast<size_t>(std::min(lines, SCREEN_ROWS) * SCREEN_COLS);
    std::copy(term.shown.begin() + static_cast<long>(moved), term.shown.end(), term.shown.begin());
    std::copy(term.shown_valid.begin() + static_cast<long>(moved), term.shown_valid.end(), term.shown_valid.begin());
    std::fill(term.shown_valid.end() - static_cast<long>(moved), term.shown_valid.end(), false);
    term.at = term.cursor_at = -1;
}

// A stop and continue or a resize since the last paint: raw mode again, and after a resize the
// terminal's picture is not to be trusted, so all is drawn anew.
void catch_up_with_the_terminal(std::string& out) {
    if (continued) {
        continued = 0;
        enter_raw();
        resized = 1;
    }
    if (resized) {
        resized = 0;
        read_size();
        forget_shown();
        out += term.entry.sgr0 + term.entry.clear;
        term.too_small_noted = false;
        pc_screen.scrolled = 0;
    }
}

// The touched cells of the rows and columns shown that the terminal does not show as they are.
void paint_cells(std::string& out, int rows, int cols) {
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            int i = row * SCREEN_COLS + col;
            uint16_t cell = pc_screen_cell(col, row);
            if (!pc_screen.touched[static_cast<size_t>(i)] ||
                (term.shown_valid[static_cast<size_t>(i)] && term.shown[static_cast<size_t>(i)] == cell))
                continue;
            if (term.at != i) append_position(out, row, col);
            uint8_t attribute = static_cast<uint8_t>(cell >> 8);
            if (term.attribute != attribute) {
                out += term.entry.attributes[attribute];
                term.attribute = attribute;
            }
            out += term.glyphs[cell & 0xFF];
            term.shown[static_cast<size_t>(i)] = cell;
            term.shown_valid[static_cast<size_t>(i)] = true;
            // At the last column the terminal's cursor waits to wrap: its place is not known.
            term.at = col + 1 < term.cols && col + 1 < SCREEN_COLS ? i + 1 : -1;
        }
    }
}

// Once per size: the terminal's last row says what size is needed.
void note_too_small(std::string& out) {
    if (!too_small() || term.too_small_noted) return;
    std::string note = "Needs 80 x 25; this terminal is " + std::to_string(term.cols) + " x " +
                       std::to_string(term.rows) + ". Please resize it.";
    note.resize(static_cast<size_t>(term.cols), ' ');
    append_position(out, term.rows - 1, 0);
    out += term.entry.attributes[0x70] + note;
    term.attribute = term.at = -1;
    term.too_small_noted = true;
}

// The cursor where the emulated one is, hidden when that is off the screen shown; its shape only
// once a program has asked for a block.
void place_cursor(std::string& out, int rows, int cols) {
    bool visible = !(pc_screen.shape & CURSOR_HIDDEN) && pc_screen.row < rows && pc_screen.col < cols;
    int cursor_at = visible ? pc_screen.row * SCREEN_COLS + pc_screen.col : -1;
    if (visible && (term.at != cursor_at || term.cursor_at != cursor_at)) {
        append_position(out, pc_screen.row, pc_screen.col);
        term.at = cursor_at;
    }
    term.cursor_at = cursor_at;
    if (term.cursor_shown != static_cast<int>(visible)) {
        out += visible ? term.entry.cnorm : term.entry.civis;
        term.cursor_shown = visible;
        if (visible) term.cursor_block = -1;  // some terminals' cnorm sets the shape as well (linux)
    }
    bool block = is_block_shape(pc_screen.shape);
    if (visible && (block || term.cursor_styled) && term.cursor_block != static_cast<int>(block) &&
        !term.entry.block_cursor.empty()) {
        out += block ? term.entry.block_cursor : term.entry.underline_cursor;
        term.cursor_styled = true;
        term.cursor_block = block;
    }
}

}  // namespace

void pc_screen_use() {
    assert(pc_started() && "pc_start comes first in main");
    if (!term.tried) pc_terminal_take();
}

void pc_stop_signals_install() {
    for (size_t i = 0; i < STOP_SIGNAL_COUNT; ++i) install_signal(i);
}

bool pc_terminal_tried() { return term.tried; }
bool pc_terminal_active() { return term.active; }
int pc_terminal_fd() { return term.active ? term.fd : -1; }

int pc_terminal_attach(int fd) {
    term.tried = true;
    pc_ensure_exit_hook();
    if (::tcgetattr(fd, &term.normal) != 0) return -1;
    // What the program printed before is the terminal's own: it goes out before the screen is.
    pc_flush(PC_STDOUT);
    // A terminal whose type is not known cannot be drawn on: said before anything is sent to it.
    std::string error;
    if (terminal_entry_load(std::getenv("TERM"), term.entry, error) != 0) pc_fail(error, 2);
    const std::string codeset = locale_codeset();
    term.glyphs = cp437_glyph_bytes(codeset.c_str());
    pc_set_terminal_keys(term.entry.keys);
    if (!is_utf8_codeset(codeset.c_str())) pc_set_terminal_characters(cp437_codes_of_host_bytes(term.glyphs));
    term.fd = fd;
    term.raw = term.normal;
    term.raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON | PARMRK);
    term.raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    term.raw.c_cflag |= CS8;
    // Ctrl-C still interrupts (a program with a stop hook at its next safe point, any other at
    // once) and the layer puts the terminal back; Ctrl-Z is a key, since a stopped program would
    // leave the terminal raw under the shell.
    term.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    term.raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    term.raw.c_cc[VMIN] = 1;
    term.raw.c_cc[VTIME] = 0;
    install_signals();
    enter_raw();
    read_size();
    forget_shown();
    pc_screen.touched.fill(false);
    term.active = true;
    query_cursor();
    if (term.alternate_wanted && !term.entry.smcup.empty()) {
        write_terminal(term.entry.smcup.data(), term.entry.smcup.size());
        term.alternate = true;
    }
    prepare_signal_restore();
    return 0;
}

void pc_terminal_take() {
    term.tried = true;
    pc_ensure_exit_hook();
    // The screen and keyboard are the controlling terminal, whatever the standard streams are.
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    if (pc_terminal_attach(fd) != 0) ::close(fd);
}

void pc_terminal_paint() {
    // What a child wrote stays in view until the program changes the screen or the cursor, as a
    // DOS program's output stayed in video memory: a second command of one pass (a pause) still
    // shows the first one's output.
    if (term.active && term.child_picture && !pc_screen.dirty) return;
    term.child_picture = false;
    pc_screen.dirty = false;
    if (!term.active) {
        pc_screen.scrolled = 0;
        return;
    }
    std::string out;
    catch_up_with_the_terminal(out);
    if (pc_screen.scrolled > 0) scroll_terminal(out);
    int rows = std::min(SCREEN_ROWS, too_small() ? term.rows - 1 : term.rows);
    int cols = std::min(SCREEN_COLS, term.cols);
    paint_cells(out, rows, cols);
    note_too_small(out);
    if (pc_screen.bells > 0) {
        out += '\a';
        pc_screen.bells = 0;
    }
    place_cursor(out, rows, cols);
    write_terminal(out.data(), out.size());
    prepare_signal_restore();
}

void pc_terminal_release() {
    if (!term.active) return;
    // Output of a child that the program has not changed since stays, cursor and all: the next
    // child's output follows it, as one program's output followed another's on the PC.
    restore_now(!(term.child_picture && !pc_screen.dirty), false);
    term.active = false;
}

void pc_terminal_end() {
    if (!term.active) return;
    pc_terminal_paint();
    // Words the program wrote to the console since its last key wait (a fatal end's message) stay
    // in view with the screen they are on.
    restore_now(!(term.child_picture && !pc_screen.dirty), !pc_screen.spoken);
    term.active = false;
}

void pc_use_alternate_screen() { term.alternate_wanted = true; }

void pc_terminal_resume() {
    if (term.active || term.fd < 0) return;
    enter_raw();
    read_size();
    forget_shown();
    // The child may have written anywhere: the whole screen is painted again, at the next change.
    pc_screen.touched.fill(true);
    pc_screen.scrolled = 0;
    pc_screen.dirty = false;
    term.active = true;
    term.too_small_noted = false;
    term.child_picture = true;
}

bool pc_terminal_wait(int timeout_ms) {
    if (!term.active) return false;
    if (!early_input.empty()) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        pollfd p{term.fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // let the read find out what is wrong
        pc_stop_point();
        if (resized || continued) pc_terminal_paint();
    }
}

bool pc_terminal_read(std::string& bytes) {
    if (!term.active) return false;
    bytes += early_input;
    early_input.clear();
    for (;;) {
        pollfd p{term.fd, POLLIN, 0};
        int r = ::poll(&p, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return true;
        if (!(p.revents & POLLIN)) return false;  // hung up
        char chunk[256];
        ssize_t n = ::read(term.fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        bytes.append(chunk, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof chunk) return true;
    }
}
