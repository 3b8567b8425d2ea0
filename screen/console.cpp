/*
 * Turns key presses into single codes and puts text on the screen by two routes. Characters of the
 * message line go through console output at the cursor, and afterwards the cursor returns to
 * cursor_col, cursor_row, which the caller keeps current. Coloured cells go straight to video
 * memory and leave the cursor alone. That second route depends on init_video, which picks the
 * segment and sets the mono_display flag that set_text_color consults, so it comes first.
 */
#include "screen/console.h"

#include "errors/db_error.h"

#include "platform/keyboard.h"
#include "platform/streams.h"
#include "platform/video.h"

int clear_attribute = 7;
int hot_key = 0;
void (*hot_key_handler)() = nullptr;
int hot_key_busy = 0;
int cursor_col = 0, cursor_row = 0;
int message_shown = 0;
uint16_t video_segment = COLOR_VIDEO_SEGMENT;
int mono_display = 0;
int text_attribute = 7;

namespace {

constexpr int MESSAGE_ROW = 24;
constexpr int MESSAGE_WIDTH = 50;
constexpr uint16_t STATUS_PORT = 0x3DA;

// A colour adapter shows snow when its memory is touched outside a retrace: wait for the start of
// the next horizontal retrace (bit 0 leaves 1, then comes back to 1).
void wait_retrace() {
    while (pc_port_in(STATUS_PORT) & 1) {}
    while (!(pc_port_in(STATUS_PORT) & 1)) {}
}

}  // namespace

void set_cursor(int col, int row) { bios_set_cursor(col, row); }

void get_cursor(int& col, int& row) {
    uint16_t shape;
    bios_get_cursor(col, row, shape);
}

void set_cursor_shape(uint16_t shape) { bios_set_cursor_shape(shape); }

void clear_screen() {
    set_cursor(0, 0);
    // The BIOS call leaves the cursor where it is, so one run of 80 * 25 = 2000 blanks from 0,0
    // covers the screen and the cursor stays at the top left.
    bios_write_char_attr(' ', static_cast<uint8_t>(clear_attribute), SCREEN_COLS * SCREEN_ROWS);
}

int get_video_mode() { return bios_get_video_mode(); }

int scroll_lock_on() { return (bios_shift_flags() & 0x10) ? 16 : 0; }

int read_key() {
    for (;;) {
        while (!bios_key_ready()) dos_idle();
        uint16_t key = bios_read_key();
        // Up arrives as 4800h: the low byte is 0, so the code is 48h | 80h = 200, KEY_UP.
        int code = (key & 0xFF) ? (key & 0xFF) : ((key >> 8) | 128);
        // While the handler runs, hot_key_busy keeps it from being entered again: if it calls
        // read_key itself, the hot key comes back to it as an ordinary key.
        if (code == hot_key && hot_key_handler && !hot_key_busy) {
            hot_key_busy = 1;
            hot_key_handler();
            hot_key_busy = 0;
            continue;  // the hot key is the handler's; the caller waits for the next key
        }
        return code;
    }
}

void video_write_cell(uint16_t segment, uint16_t offset, uint16_t cell) {
    if (segment == MONO_VIDEO_SEGMENT) {
        pc_video_write_word(segment, offset, cell);
        return;
    }
    wait_retrace();
    pc_video_write_byte(segment, offset, static_cast<uint8_t>(cell));
    wait_retrace();
    pc_video_write_byte(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(cell >> 8));
}

uint16_t video_read_cell(uint16_t segment, uint16_t offset) {
    if (segment == MONO_VIDEO_SEGMENT) return pc_video_read_word(segment, offset);
    wait_retrace();
    uint8_t ch = pc_video_read_byte(segment, offset);
    wait_retrace();
    uint8_t attribute = pc_video_read_byte(segment, static_cast<uint16_t>(offset + 1));
    return static_cast<uint16_t>(ch | attribute << 8);
}

void put_char(int code) {
    if (code == KEY_UP)
        pc_put(PC_STDOUT, "\x1b[A");
    else if (code == KEY_RIGHT)
        pc_put(PC_STDOUT, "\x1b[C");
    else
        pc_put_char(PC_STDOUT, static_cast<char>(code));
    pc_flush(PC_STDOUT);
}

void show_message(const char* text) {
    // Erasing first keeps the tail of a longer old message from showing after a shorter new one.
    clear_message();
    set_cursor(0, MESSAGE_ROW);
    for (const char* p = text; *p; ++p) {
        auto ch = static_cast<unsigned char>(*p);
        // Control bytes would move the cursor or scroll the screen from the bottom row, so they
        // show as points.
        put_char(ch >= 32 && ch <= 126 ? ch : '.');
    }
    set_cursor(cursor_col, cursor_row);
    message_shown = 1;
}

void clear_message() {
    if (!message_shown) return;
    set_cursor(0, MESSAGE_ROW);
    // Blanks columns 0 to 49 only, which leaves the form's insert mark at column 65 of this row.
    for (int i = 0; i < MESSAGE_WIDTH; ++i) put_char(' ');
    message_shown = 0;
    set_cursor(cursor_col, cursor_row);
}

void error_message(const char* text) {
    put_char(7);
    show_message(text);
}

void show_db_messages_on_message_line() { db_message_hook = error_message; }

void init_video() {
    mono_display = get_video_mode() == 7;
    video_segment = mono_display ? MONO_VIDEO_SEGMENT : COLOR_VIDEO_SEGMENT;
}

void set_text_color(int foreground, int background, int extra) {
    if (mono_display) {
        if (foreground != 0) foreground = 7;
        if (background != 7) background = 0;
    }
    // For 2, 1, 8 a colour screen gets 16 + 2 = 18, then 26 with the extra bit; a mono one gets 7,
    // then 15.
    text_attribute = (background * 16 + foreground) | extra;
}

void put_cell_at(int col, int row, int ch) {
    // Column 5 of row 2 is at 2 * 160 + 5 * 2 = 330.
    video_write_cell(video_segment, static_cast<uint16_t>(row * 160 + col * 2),
                     static_cast<uint16_t>(text_attribute * 256 + (ch & 0xFF)));
}

void put_text_at(const char* text, int col, int row) {
    for (const char* p = text; *p; ++p, ++col) put_cell_at(col, row, static_cast<unsigned char>(*p));
}

// The returned shape is what show_cursor needs later; a second call before that returns the hidden
// shape instead.
uint16_t hide_cursor() {
    int col, row;
    uint16_t shape;
    bios_get_cursor(col, row, shape);
    bios_set_cursor_shape(CURSOR_HIDDEN);
    return shape;
}

void show_cursor(uint16_t shape) { bios_set_cursor_shape(shape); }
