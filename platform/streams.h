#pragma once
// Standard output and standard error as DOS text streams: every LF leaves as CR LF, wherever the
// stream goes, unless the program has chosen plain LF line ends (the Linux tools do). When a
// stream is the console and the layer has taken the terminal (or PC_CONSOLE=1), its bytes go
// through the console teletype into the emulated screen instead.
// Standard output is buffered and flushed at pc_flush, at exit and before any key wait; standard
// error is written at once.

#include <cstddef>
#include <string_view>

enum pc_stream : int { PC_STDOUT = 1, PC_STDERR = 2 };

// How the streams end a line. CR LF is the DOS programs' form; a Linux tool chooses LF at its start,
// before it writes anything, and every line it writes, the engine's messages among them, ends so.
// The emulated screen is given CR LF either way: its teletype returns the cursor on CR alone.
enum class pc_line_end { crlf, lf };
void pc_set_line_end(pc_line_end mode);

void pc_put(int stream, std::string_view bytes);
// Bytes already as the stream writes them, each line ended as the line end chosen says: a caller
// that forms many lines spares the stream the search for line feeds.
void pc_put_formed(int stream, std::string_view bytes);
void pc_put_char(int stream, char ch);
void pc_printf(int stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void pc_flush(int stream);

// True once a write to the stream has failed (a full disk behind a redirection, a closed pipe).
bool pc_stream_failed(int stream);

// Every byte to the descriptor, as the streams write theirs: a write cut short by a signal goes on,
// and once a stop is due none waits on a pipe that nobody reads. False when a write failed, with
// errno saying why (EINTR for one given up for a stop).
bool pc_write_fd(int fd, const char* data, size_t count);

// The character-device test for a standard stream (isatty, or PC_CONSOLE=1).
bool pc_stream_is_console(int stream);

// Flushes the streams, puts the terminal back and ends the process with the status, as DOS's
// exit does. Every program ends through here (or returns from main, which does the same). A stop
// that is due ends it as pc_stop_point does: a program that a signal made end early (its input cut
// short) does not report success.
[[noreturn]] void pc_exit(int status);

// Stopping cleanly. While a stop hook is set, SIGINT, SIGTERM and SIGHUP only note that the program
// is to stop (a blocked call that the signal interrupts fails with EINTR); the main thread stops at
// its next pc_stop_point, where nothing is half-made: the hook runs once, then the program ends as
// pc_exit does with status 128 + the signal's number. Standard output then takes only what it can
// without waiting, so that a full pipe nobody reads cannot hold the end. Without a hook the three
// end the program at once, as they always did (the terminal put back first).
// The ends for a lost keyboard (status 3) run the hook too, before their message.
void pc_set_stop_hook(void (*hook)());
void (*pc_stop_hook())();
// A safe point: a key wait, the end of a database operation, a record of a long walk. Ends the
// program when a stop is due; does nothing on other threads.
void pc_stop_point();

// A bad set-up (PC_DRIVES, PC_KEYS, PC_BIOS_DATA, ...): the one-line message on standard error,
// never through the console, and exit status 2 at once, with nothing else written.
[[noreturn]] void pc_setup_error(std::string_view message);
