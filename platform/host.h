#pragma once
// What the modules of the host layer share among themselves; nothing above platform/ includes it
// (tests do, to look inside).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/video.h"

// The emulated screen.
constexpr int SCREEN_CELLS = SCREEN_COLS * SCREEN_ROWS;
struct pc_screen_state {
    std::array<uint8_t, SCREEN_CELLS * 2> memory;  // character, attribute, as in video memory
    std::array<bool, SCREEN_CELLS> touched;        // written since the terminal was taken
    int col, row;
    uint16_t shape;
    int mode;
    bool dirty;    // something changed since the last paint
    int bells;     // bells rung by the teletype and not yet sounded
    int scrolled;  // whole-screen scrolls of the teletype not yet shown: the terminal scrolls too,
                   // so what it showed before the layer took it moves up with the rest
    bool spoken;   // console output since the last key wait: at the end it stays in view
};
extern pc_screen_state pc_screen;

// Called by every BIOS screen service, video memory access and key read: the first one takes the
// host terminal.
void pc_screen_use();

// The host terminal (terminal.cpp). Take is tried once; without /dev/tty the screen is in memory
// only and active() stays false.
void pc_terminal_take();
bool pc_terminal_active();
bool pc_terminal_tried();
void pc_terminal_paint();    // changed cells, cursor, bells
void pc_terminal_release();  // normal mode, for a child
// The end: the last paint, the normal mode, and the normal screen back unless the program's last
// words are on the alternate one.
void pc_terminal_end();
void pc_terminal_resume();  // raw mode again, the whole screen repainted
int pc_terminal_fd();
// Waits for input on the terminal; false on timeout. timeout_ms < 0 waits for ever (but returns
// on a resize, after repainting).
bool pc_terminal_wait(int timeout_ms);

// Life cycle (streams.cpp): the end of the program flushes the streams, writes the last snapshot,
// paints the screen and puts the terminal back, however it ends.
void pc_ensure_exit_hook();
// A one-line error on standard error (never through the console), then the end with the status.
// Status 2 (bad setup) ends at once, with nothing more written.
[[noreturn]] void pc_fail(std::string_view message, int status);

// Stops (streams.cpp, terminal.cpp). The handler of SIGINT, SIGTERM and SIGHUP asks
// pc_stop_note first: true when a stop hook is set and the signal has been noted (async-signal-safe;
// a signal taken by another thread is sent on to the main thread, to interrupt what it waits in).
bool pc_stop_note(int sig);
void pc_stop_signals_install();  // the handler of the three, once (terminal.cpp)

// Snapshots (video.cpp): appends one to the file PC_SCREEN names, if it names one.
void pc_screen_dump();

// Appends what the terminal has to read without waiting; false when it has gone (hang-up).
bool pc_terminal_read(std::string& bytes);

// Maps the drives from a PC_DRIVES text (nullptr: only C: = /) and the working directory, as at
// the start. 0, or -1 with the reason in error (the mapping is then unchanged).
int pc_drives_setup(const char* mapping, std::string& error);

// The host program COMSPEC names ("/bin/sh" when it is not set, "" when it is set empty).
std::string pc_command_processor();

// The steps of pc_start (start.h), each in its own module: the signals and the main thread
// (streams.cpp), the drives and PC_DATE (drives.cpp), the key script (keyboard.cpp).
void pc_streams_start();
void pc_drives_start();
void pc_keyboard_start();
// True once pc_start has run: the entry points of the layer assert it, so that a program that
// uses the layer before its start stops at once in a debug build.
bool pc_started();

// Takes the terminal on an open descriptor instead of /dev/tty (tests, over a pseudo-terminal).
// 0, or -1 when it is not a terminal.
int pc_terminal_attach(int fd);

// Replaces the scripted keyboard (nullptr: none, keys come from the terminal). 0, or -1 with the
// reason in error.
int pc_keyboard_script(const char* text, std::string& error);
