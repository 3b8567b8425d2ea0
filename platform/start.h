#pragma once
// The start of the host layer: the first call of every program's main, before anything else (its
// standard options included), so that what runs before the program runs in one visible place.
// In this order it
//   1. ignores SIGPIPE, so that a reader that stops early (dblist | head) makes a write fail as a
//      full disk does instead of killing the program (children get the default back), and notes
//      the calling thread as the main thread, the one that stops taken elsewhere are sent to;
//   2. maps the drives (PC_DRIVES, or only C: = /) and makes the drive that holds the working
//      directory current, then checks PC_DATE;
//   3. blanks the emulated screen in the video mode PC_VIDEO_MODE names;
//   4. reads the scripted keyboard (PC_KEYS, or the file that PC_KEYS=@FILE names).
// A bad setting in 2 to 4 ends the process there, as pc_setup_error does: its one-line message on
// standard error and status 2, before the program has written anything; the first bad one in this
// order is the one named. Nothing else ends it. The terminal is not taken here: that waits for the
// first screen call or key read.
// A use of the layer before this call is a fault of the program; debug builds stop on it.

void pc_start();
