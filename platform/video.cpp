/*
 * Keeps the emulated text screen in memory and carries out what programs do to it: BIOS-style
 * calls, reads and writes at video addresses, and a teletype that understands ANSI sequences.
 * Changes land in pc_screen, where touched marks the cells written and dirty tells the terminal
 * painter that there is something to show; the scroll and bell counts wait there for the painter
 * too. The BIOS and video memory calls go through pc_screen_use first, which takes the terminal if
 * that has not been tried, while the teletype works on pc_screen alone. The screen can also be
 * written out as text for a file.
 */
#include "platform/video.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/host.h"

// Cell i has its character at memory[2 * i] and its attribute at memory[2 * i + 1], but a single
// mark at touched[i].
pc_screen_state pc_screen;

namespace {

constexpr uint16_t NORMAL_CURSOR = 0x0607;
// Both address ranges lead to the same cells, whichever video mode is set.
constexpr uint32_t COLOR_BASE = 0xB8000;
constexpr uint32_t MONO_BASE = 0xB0000;

// The teletype's ANSI state: an escape sequence being read, and the colour set by the last SGR
// (-1: none yet, characters keep their cell's attribute as the BIOS teletype does).
struct teletype_state {
    int escape;  // 0 none, 1 after ESC, 2 inside ESC [
    // Cleared at each ESC [, so a parameter left out reads as 0.
    std::array<int, 8> params;
    int param_count;
    int attribute;
    // Both 0 until a sequence saves a position, so restoring without saving goes to the top left.
    int saved_col, saved_row;
} tty;

int video_mode_from_environment() {
    const char* mode = std::getenv("PC_VIDEO_MODE");
    if (!mode || !*mode || std::strcmp(mode, "3") == 0) return 3;
    if (std::strcmp(mode, "7") == 0) return 7;
    // No return follows, so pc_fail must not come back.
    pc_fail(std::string("PC_VIDEO_MODE: \"") + mode + "\" is not a video mode (3 or 7)", 2);
}

// The index is not checked: callers keep it within 0..SCREEN_CELLS - 1. The cell is marked even
// when its value stays the same, because the mark says that the program wrote there; the painter
// does its own comparison with what the terminal shows.
void put_cell(int index, uint8_t ch, uint8_t attribute) {
    pc_screen.memory[static_cast<size_t>(index) * 2] = ch;
    pc_screen.memory[static_cast<size_t>(index) * 2 + 1] = attribute;
    pc_screen.touched[static_cast<size_t>(index)] = true;
    pc_screen.dirty = true;
}

uint8_t cell_attribute(int index) { return pc_screen.memory[static_cast<size_t>(index) * 2 + 1]; }

// Moves rows [top, bottom] of the columns [left, right] by lines (up when positive), blanking what
// is left open; lines 0 or at least the height blanks the whole rectangle.
void scroll_rect(int lines, bool up, uint8_t attribute, int left, int top, int right, int bottom) {
    // Clipping comes before the height is worked out, so a rectangle reaching past the screen
    // scrolls as the part that lies on it, and one wholly outside does nothing.
    right = std::min(right, SCREEN_COLS - 1);
    bottom = std::min(bottom, SCREEN_ROWS - 1);
    left = std::max(left, 0);
    top = std::max(top, 0);
    if (left > right || top > bottom) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines > height) lines = height;
    // Rows are filled starting from the edge the text moves towards, so each source row is read
    // before it is overwritten. Rows 0..4 moved up by 2: row 0 takes row 2, row 1 row 3, row 2 row
    // 4, and rows 3 and 4 are blanked.
    for (int i = 0; i < height; ++i) {
        int row = up ? top + i : bottom - i;
        int from = up ? row + lines : row - lines;
        bool from_inside = up ? from <= bottom : from >= top;
        for (int col = left; col <= right; ++col) {
            int index = row * SCREEN_COLS + col;
            if (from_inside) {
                int source = from * SCREEN_COLS + col;
                put_cell(index, pc_screen.memory[static_cast<size_t>(source) * 2], cell_attribute(source));
            } else {
                put_cell(index, ' ', attribute);
            }
        }
    }
}

// The cell index of a linear address in either adapter's memory, or -1.
int cell_byte(uint16_t segment, uint16_t offset) {
    // The result counts bytes, not cells: B800:0003 gives 3, the attribute byte of cell 1. Working
    // on the linear address makes B801:0000 and B800:0010 the same place, byte 16.
    uint32_t linear = static_cast<uint32_t>(segment) * 16 + offset;
    for (uint32_t base : {COLOR_BASE, MONO_BASE})
        if (linear >= base && linear < base + SCREEN_CELLS * 2) return static_cast<int>(linear - base);
    return -1;
}

// The whole screen one row up, cells and their touched marks alike, the new bottom row blank.
void scroll_screen(uint8_t fill) {
    // The marks have to move with the cells, or the painter would take untouched cells for written
    // ones and the reverse. Copying forwards is right for the overlap, since the destination lies
    // before the source.
    constexpr size_t ROW = SCREEN_COLS;
    std::copy(pc_screen.memory.begin() + ROW * 2, pc_screen.memory.end(), pc_screen.memory.begin());
    std::copy(pc_screen.touched.begin() + ROW, pc_screen.touched.end(), pc_screen.touched.begin());
    for (int col = 0; col < SCREEN_COLS; ++col) put_cell((SCREEN_ROWS - 1) * SCREEN_COLS + col, ' ', fill);
    // Lets the painter scroll the real terminal by as many lines before it compares cells.
    ++pc_screen.scrolled;
}

// Moves down without changing the column. On the last row, or below it, the screen scrolls
// instead, and the new row takes the teletype's colour or, before any SGR, that of the cell at the
// cursor's column in the old last row.
void teletype_line_feed() {
    if (pc_screen.row >= SCREEN_ROWS - 1) {
        int at = (SCREEN_ROWS - 1) * SCREEN_COLS + std::min(pc_screen.col, SCREEN_COLS - 1);
        scroll_screen(tty.attribute >= 0 ? static_cast<uint8_t>(tty.attribute) : cell_attribute(at));
        pc_screen.row = SCREEN_ROWS - 1;
    } else {
        ++pc_screen.row;
    }
    pc_screen.dirty = true;
}

// Needs the cursor on the screen, which pc_teletype sees to for each byte.
void teletype_put(uint8_t ch) {
    int index = pc_screen.row * SCREEN_COLS + pc_screen.col;
    put_cell(index, ch, tty.attribute >= 0 ? static_cast<uint8_t>(tty.attribute) : cell_attribute(index));
    // The wrap comes at once, not with the next character, so a character in the bottom right cell
    // already scrolls the screen.
    if (++pc_screen.col >= SCREEN_COLS) {
        pc_screen.col = 0;
        teletype_line_feed();
    }
}

// Both ends are included. Before any SGR the blanks get 0x07, whereas teletype_put keeps the
// colour of the cell.
void erase_cells(int from, int to) {
    uint8_t attribute = tty.attribute >= 0 ? static_cast<uint8_t>(tty.attribute) : 0x07;
    for (int i = from; i <= to; ++i) put_cell(i, ' ', attribute);
}

// ANSI colour numbers 30..37 and 40..47 name colours in ANSI order; the attribute wants PC order.
int pc_color(int ansi) { return PC_TO_ANSI_COLOR[static_cast<size_t>(ansi & 7)]; }

// Parameters apply from left to right on top of the current colour. From 0x07, ESC [1;33;44m gives
// 0x0F, then 0x0E (yellow text), then 0x1E (on blue). Reversing that with 7 gives 0x69: the two
// three-bit colours change places, while the bright and blink bits stay where they are.
void teletype_sgr() {
    int attribute = tty.attribute >= 0 ? tty.attribute : 0x07;
    // At least one pass, so that ESC [m without parameters resets as ESC [0m does.
    for (int i = 0; i < std::max(tty.param_count, 1); ++i) {
        int p = i < tty.param_count ? tty.params[static_cast<size_t>(i)] : 0;
        if (p == 0)
            attribute = 0x07;
        else if (p == 1)
            attribute |= 0x08;
        else if (p == 5)
            attribute |= 0x80;
        else if (p == 7)
            attribute = (attribute & 0x88) | ((attribute & 0x07) << 4) | ((attribute >> 4) & 0x07);
        else if (p == 22)
            attribute &= ~0x08;
        else if (p == 25)
            attribute &= ~0x80;
        else if (p >= 30 && p <= 37)
            attribute = (attribute & 0xF8) | pc_color(p - 30);
        else if (p == 39)
            attribute = (attribute & 0xF8) | 0x07;
        else if (p >= 40 && p <= 47)
            attribute = (attribute & 0x8F) | (pc_color(p - 40) << 4);
        else if (p == 49)
            attribute &= 0x8F;
    }
    // From here on the value is not negative, so characters carry this colour rather than their
    // cell's; pc_screen_reset brings back -1.
    tty.attribute = attribute;
}

void teletype_csi(char final_byte) {
    // Zero counts as left out: ESC [0A moves up one row, as ESC [A does.
    auto param = [](int i, int otherwise) {
        int p = i < tty.param_count ? tty.params[static_cast<size_t>(i)] : 0;
        return p > 0 ? p : otherwise;
    };
    int& col = pc_screen.col;
    int& row = pc_screen.row;
    int here = row * SCREEN_COLS + col;
    switch (final_byte) {
    case 'A': row = std::max(0, row - param(0, 1)); break;
    case 'B': row = std::min(SCREEN_ROWS - 1, row + param(0, 1)); break;
    case 'C': col = std::min(SCREEN_COLS - 1, col + param(0, 1)); break;
    case 'D': col = std::max(0, col - param(0, 1)); break;
    case 'H':
    case 'f':
        // Positions in the sequence count from 1: ESC [5;10H goes to row 4, column 9, and anything
        // too large stops at the last row or column.
        row = std::min(SCREEN_ROWS, param(0, 1)) - 1;
        col = std::min(SCREEN_COLS, param(1, 1)) - 1;
        break;
    case 'J': {
        // Read directly instead of through param, because here 0 is a mode of its own: from the
        // cursor to the end.
        int mode = tty.param_count ? tty.params[0] : 0;
        if (mode == 2) {
            erase_cells(0, SCREEN_CELLS - 1);
            row = col = 0;  // as the DOS console driver does
        } else if (mode == 1) {
            erase_cells(0, here);
        } else {
            erase_cells(here, SCREEN_CELLS - 1);
        }
        break;
    }
    case 'K': {
        // The same modes as for J, but within the cursor's row, and the cursor stays where it is.
        int mode = tty.param_count ? tty.params[0] : 0;
        int start = row * SCREEN_COLS;
        if (mode == 2)
            erase_cells(start, start + SCREEN_COLS - 1);
        else if (mode == 1)
            erase_cells(start, here);
        else
            erase_cells(here, start + SCREEN_COLS - 1);
        break;
    }
    case 'm': teletype_sgr(); break;
    case 's':
        tty.saved_col = col;
        tty.saved_row = row;
        break;
    case 'u':
        col = tty.saved_col;
        row = tty.saved_row;
        break;
    // A sequence with another final byte has no effect and prints nothing.
    default: break;
    }
    // Moving the cursor writes no cell, so the painter would not hear of it otherwise.
    pc_screen.dirty = true;
}

// Highest digit first, padded with zeros: 0x607 in 4 digits is "0607".
void append_hex(std::string& out, unsigned value, int digits) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

}  // namespace

// Writes the memory directly rather than with put_cell, so the blank cells are not marked as
// touched and the painter leaves alone what the terminal shows there.
void pc_screen_reset() {
    for (int i = 0; i < SCREEN_CELLS; ++i) {
        pc_screen.memory[static_cast<size_t>(i) * 2] = ' ';
        pc_screen.memory[static_cast<size_t>(i) * 2 + 1] = 0x07;
    }
    pc_screen.touched.fill(false);
    pc_screen.col = pc_screen.row = 0;
    pc_screen.shape = NORMAL_CURSOR;
    pc_screen.mode = video_mode_from_environment();
    pc_screen.dirty = false;
    pc_screen.spoken = false;
    pc_screen.bells = 0;
    pc_screen.scrolled = 0;
    tty = teletype_state{0, {}, 0, -1, 0, 0};
}

void bios_set_cursor_shape(uint16_t shape) {
    pc_screen_use();
    pc_screen.shape = shape;
    pc_screen.dirty = true;
}

void bios_set_cursor(int col, int row) {
    // Keeps the low byte of each, so positions up to 255 are possible. A row of 25 or more lies
    // below the screen, and the painter then hides the cursor.
    pc_screen_use();
    pc_screen.col = col & 0xFF;
    pc_screen.row = row & 0xFF;
    pc_screen.dirty = true;
}

void bios_get_cursor(int& col, int& row, uint16_t& shape) {
    // Has to come before the reads: taking the terminal may set the row and column from the
    // terminal's own cursor.
    pc_screen_use();
    col = pc_screen.col;
    row = pc_screen.row;
    shape = pc_screen.shape;
}

void bios_scroll_up(int lines, uint8_t attribute, int left, int top, int right, int bottom) {
    pc_screen_use();
    scroll_rect(lines, true, attribute, left, top, right, bottom);
}

void bios_scroll_down(int lines, uint8_t attribute, int left, int top, int right, int bottom) {
    pc_screen_use();
    scroll_rect(lines, false, attribute, left, top, right, bottom);
}

// Writes count copies from the cursor on without moving it. The run goes on into the next row but
// stops at the end of the screen: 4 copies from column 78 fill 78 and 79 and the first two cells
// below. A negative count writes nothing, and neither does a cursor off the screen.
void bios_write_char_attr(uint8_t ch, uint8_t attribute, int count) {
    pc_screen_use();
    if (pc_screen.row >= SCREEN_ROWS || pc_screen.col >= SCREEN_COLS) return;
    int start = pc_screen.row * SCREEN_COLS + pc_screen.col;
    for (int i = start; i < std::min(start + std::max(count, 0), SCREEN_CELLS); ++i) put_cell(i, ch, attribute);
}

int bios_get_video_mode() {
    pc_screen_use();
    return pc_screen.mode;
}

uint8_t pc_video_read_byte(uint16_t segment, uint16_t offset) {
    pc_screen_use();
    int at = cell_byte(segment, offset);
    // Addresses outside both ranges read as 0, and writes to them are dropped.
    return at < 0 ? 0 : pc_screen.memory[static_cast<size_t>(at)];
}

void pc_video_write_byte(uint16_t segment, uint16_t offset, uint8_t value) {
    pc_screen_use();
    int at = cell_byte(segment, offset);
    if (at < 0) return;
    pc_screen.memory[static_cast<size_t>(at)] = value;
    // Two bytes share one mark, so a change of either character or attribute gets the cell looked
    // at again.
    pc_screen.touched[static_cast<size_t>(at / 2)] = true;
    pc_screen.dirty = true;
}

// Low byte first, so a word at an even offset is the character with its attribute above it. The
// offset wraps within the segment: after FFFF comes 0000.
uint16_t pc_video_read_word(uint16_t segment, uint16_t offset) {
    return static_cast<uint16_t>(pc_video_read_byte(segment, offset) |
                                 pc_video_read_byte(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

void pc_video_write_word(uint16_t segment, uint16_t offset, uint16_t value) {
    pc_video_write_byte(segment, offset, static_cast<uint8_t>(value));
    pc_video_write_byte(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

uint8_t pc_port_in(uint16_t port) {
    // The status port toggles its retrace bits on every read, so both halves of a retrace wait
    // (while set, then until set) end after one read each.
    static uint8_t status = 0x09;
    // Ports other than the two status ports read as all ones.
    if (port != 0x3DA && port != 0x3BA) return 0xFF;
    // The toggle comes before the return, so the first read gives 0x00, the second 0x09, and so on
    // in turn.
    status ^= 0x09;
    return status;
}

// The attribute is in the high byte: 'A' in 0x07 is 0x0741. Off the screen the result is 0. Does
// not take the terminal, so the painter and the snapshot can call it freely.
uint16_t pc_screen_cell(int col, int row) {
    if (col < 0 || col >= SCREEN_COLS || row < 0 || row >= SCREEN_ROWS) return 0;
    size_t at = static_cast<size_t>(row * SCREEN_COLS + col) * 2;
    return static_cast<uint16_t>(pc_screen.memory[at] | pc_screen.memory[at + 1] << 8);
}

// The escape state lives in tty between calls, so a sequence split over two writes is still
// recognised.
void pc_teletype(std::string_view bytes) {
    if (!bytes.empty()) pc_screen.spoken = true;
    for (char c : bytes) {
        auto ch = static_cast<uint8_t>(c);
        // A cursor placed below the screen comes back to its last row for output.
        pc_screen.row = std::min(pc_screen.row, SCREEN_ROWS - 1);
        pc_screen.col = std::min(pc_screen.col, SCREEN_COLS - 1);
        if (tty.escape == 1) {
            if (ch == '[') {
                tty.escape = 2;
                tty.param_count = 0;
                tty.params.fill(0);
                continue;
            }
            // The byte after the dropped ESC goes on to the switch below and is treated as
            // ordinary output.
            tty.escape = 0;  // not a sequence the console knows: the ESC is dropped
        } else if (tty.escape == 2) {
            if (ch >= '0' && ch <= '9') {
                if (tty.param_count == 0) tty.param_count = 1;
                int& p = tty.params[static_cast<size_t>(tty.param_count - 1)];
                // The cap keeps a long run of digits from overflowing the int.
                p = std::min(p * 10 + (ch - '0'), 9999);
            } else if (ch == ';') {
                // A semicolon with nothing before it still ends a first parameter: in ESC [;5H
                // that one stays 0, which teletype_csi reads as row 1, and 5 is the column.
                if (tty.param_count == 0) tty.param_count = 1;
                if (tty.param_count < static_cast<int>(tty.params.size())) ++tty.param_count;
            } else if (ch >= 0x40 && ch <= 0x7E) {
                tty.escape = 0;
                teletype_csi(static_cast<char>(ch));
            } else if (ch < 0x20 || ch > 0x3F) {
                // Control bytes and those above 0x7E end the sequence and are swallowed with it.
                // Others, such as '?', are skipped while the sequence goes on: ESC [?25h is read
                // to its 'h' and then does nothing.
                tty.escape = 0;  // broken off
            }
            continue;
        }
        switch (ch) {
        case 0x1B: tty.escape = 1; break;
        case '\r':
            pc_screen.col = 0;
            pc_screen.dirty = true;
            break;
        case '\n': teletype_line_feed(); break;
        case '\b':
            // Steps back without erasing, and stops at column 0 rather than going to the row
            // above.
            if (pc_screen.col > 0) --pc_screen.col;
            pc_screen.dirty = true;
            break;
        case '\a':
            // Counted here, but the painter sounds one bell for however many have gathered.
            ++pc_screen.bells;
            pc_screen.dirty = true;
            break;
        case '\t':
            // Writes at least one space, then on to a column divisible by 8. From column 75 it
            // fills 75..79, wraps to column 0 of the next row and stops there.
            do teletype_put(' ');
            while (pc_screen.col % 8 != 0);
            break;
        default: teletype_put(ch); break;
        }
    }
}

// Shows the emulated memory, touched or not, so the text is the same with or without a terminal:
// the characters as UTF-8, two hex digits of attribute per cell, then the cursor's column, row and
// shape.
std::string pc_screen_snapshot() {
    std::string out = "screen\n";
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int col = 0; col < SCREEN_COLS; ++col) utf8_append(out, CP437_GLYPHS[pc_screen_cell(col, row) & 0xFF]);
        out += '\n';
    }
    out += "attributes\n";
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int col = 0; col < SCREEN_COLS; ++col) append_hex(out, pc_screen_cell(col, row) >> 8, 2);
        out += '\n';
    }
    out += "cursor " + std::to_string(pc_screen.col) + ' ' + std::to_string(pc_screen.row) + ' ';
    append_hex(out, pc_screen.shape, 4);
    out += "\n\n";
    return out;
}

void pc_screen_dump() {
    const char* path = std::getenv("PC_SCREEN");
    if (!path || !*path) return;
    // Opened for appending, so successive snapshots collect in one file, each ended by a blank
    // line.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) pc_fail(std::string("PC_SCREEN: cannot write ") + path + ": " + std::strerror(errno), 2);
    std::string snapshot = pc_screen_snapshot();
    size_t done = 0;
    // write may take less than it was given or be interrupted by a signal, so the loop goes on
    // from the bytes already done.
    while (done < snapshot.size()) {
        ssize_t n = ::write(fd, snapshot.data() + done, snapshot.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}
