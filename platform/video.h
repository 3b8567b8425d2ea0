#pragma once
// The emulated PC text screen: 80 x 25 cells of video memory (segment B800h, or B000h in mode 7
// with PC_VIDEO_MODE=7), the cursor position and shape, and the BIOS video services (INT 10h) the
// programs use. The host terminal shows it; the first call of any of these takes the terminal.

#include <cstdint>
#include <string>
#include <string_view>

constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr uint16_t COLOR_VIDEO_SEGMENT = 0xB800;
constexpr uint16_t MONO_VIDEO_SEGMENT = 0xB000;
constexpr uint16_t CURSOR_HIDDEN = 0x2000;

// INT 10h, page 0.
void bios_set_cursor_shape(uint16_t shape);                 // AH=01h, CX
void bios_set_cursor(int col, int row);                     // AH=02h, DL, DH
void bios_get_cursor(int& col, int& row, uint16_t& shape);  // AH=03h
// AH=06h / 07h: scroll the rectangle up or down by lines (0 blanks it), filling with attribute.
void bios_scroll_up(int lines, uint8_t attribute, int left, int top, int right, int bottom);
void bios_scroll_down(int lines, uint8_t attribute, int left, int top, int right, int bottom);
void bios_write_char_attr(uint8_t ch, uint8_t attribute, int count);  // AH=09h at the cursor
int bios_get_video_mode();                                            // AH=0Fh: 3, or 7

// Video memory, by segment and offset as the programs address it; an offset outside the 4000
// bytes of the screen is ignored on writing and reads as 0.
uint8_t pc_video_read_byte(uint16_t segment, uint16_t offset);
void pc_video_write_byte(uint16_t segment, uint16_t offset, uint8_t value);
uint16_t pc_video_read_word(uint16_t segment, uint16_t offset);
void pc_video_write_word(uint16_t segment, uint16_t offset, uint16_t value);

// I/O port input; the colour status port 3DAh reads so that a retrace wait ends at once.
uint8_t pc_port_in(uint16_t port);

// Called by a full-screen program before its first screen call: the terminal shows the screen on
// its alternate screen where it has one, so that the shell's lines are back when the program ends.
// Commands run in between show there too, as they did over the program's screen.
void pc_use_alternate_screen();

// Writes the changed cells to the host terminal (the layer also does so before every key wait,
// on every flush of console output and at the end).
void pc_screen_refresh();

// The whole screen and cursor, for snapshots and tests.
uint16_t pc_screen_cell(int col, int row);  // character low byte, attribute high byte

// Console output: bytes through the teletype into the screen at the cursor, as on DOS with an ANSI
// driver (CR, LF scrolling at the bottom, BS, BEL, TAB, ESC [ cursor, erase and colour sequences).
// Characters keep the attribute of their cell until a colour sequence sets one.
void pc_teletype(std::string_view bytes);

// The snapshot of the screen in the PC_SCREEN format: "screen", 25 lines of 80 glyphs (UTF-8),
// "attributes", 25 lines of 160 hex digits, "cursor COL ROW SHAPE", an empty line.
std::string pc_screen_snapshot();

// Back to the state at program start (blank cells in attribute 7, cursor 0,0, shape 0607h).
void pc_screen_reset();
