#pragma once
// DOS drive, directory, date and command processor services.
// Drives: PC_DRIVES="C=/;D=/srv/data" maps letters to host directories (default only C: = /).
// Each drive keeps its own current directory; the current drive's is the process's working
// directory. Drive numbers: 0 = A, 1 = B, 2 = C, ...

#include <string>

int pc_get_drive();           // the current drive's number
int pc_set_drive(int drive);  // 0, or -1 for a drive that is not mapped
int pc_drive_count();         // one past the highest mapped drive number, as DOS's LASTDRIVE
bool pc_drive_exists(int drive);

// The current directory of a drive, DOS-style, without drive and leading "\": "" for the root,
// "WORK\DEMO" below it. -1 for a drive that is not mapped.
int pc_get_directory(int drive, std::string& directory);

// DOS chdir: a path with an optional drive ("D:\DATA", "..\X", "SUB"); changes the current
// directory of that drive (not the current drive). 0, or -1 when the directory does not exist.
int pc_change_directory(const char* dos_path);

struct pc_date {
    int year;     // 1980..2099
    int month;    // 1..12
    int day;      // 1..31
    int weekday;  // 0 = Sunday
};
pc_date pc_get_date();  // the host's local date, or PC_DATE=YYYY-MM-DD

// Starts the command processor named by COMSPEC with the arguments "/c" and the command and waits
// for it: a POSIX shell gets "-c" and the command. The terminal is handed to the child in its
// normal mode and taken back afterwards, with the screen repainted. COMSPEC unset means /bin/sh;
// set but empty means there is none. Returns the child's exit status, or -1 when nothing could be
// started (no command processor).
int pc_run_command(const char* command);
