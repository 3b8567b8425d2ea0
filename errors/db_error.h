#pragma once
// The database error code and its eight messages. Every layer of the engine and the index manager
// leaves its code here and returns -1 (or record address 0); the fatal codes end the program
// through report_db_error. It is a variable of its own, not errno: host calls leave numbers in
// errno that collide with these codes.

enum db_error_code : int {
    DB_OK = 0,
    DB_RECORD_NOT_FOUND = 1,
    DB_NO_PRIOR_RECORD = 2,
    DB_END_OF_FILE = 3,
    DB_BEGINNING_OF_FILE = 4,
    DB_RECORD_EXISTS = 5,
    DB_NO_MEMORY = 6,
    DB_INDEX_CORRUPTED = 7,
    DB_DISK_IO_ERROR = 8,
};

extern int db_error;

// Shows the message of db_error through db_message_hook; ends the program with status 1 when the
// code is fatal (2, 6, 7, 8), after the fatal-end hook has run.
void report_db_error();

// Sets db_error and reports it: the one-line form of the engine's fatal ends.
[[noreturn]] void db_fatal_error(int code);

// Runs the fatal-end hook (once) and ends the program with status 1: the end of the fatal
// conditions that have a message of their own (a damaged or missing data file).
[[noreturn]] void db_fatal_end();

// The message of a code 1..8 ("Record not found", ...), or nullptr.
const char* db_error_message(int code);

// Shows a message of report_db_error. A program with a console points it at the message line
// (show_db_messages_on_message_line, first thing in its main); without one, the message is a line
// on standard error.
extern void (*db_message_hook)(const char* text);

// Run once on a fatal end before the exit: the database layer writes its data file headers back
// there, so that no appended record is lost.
extern void (*db_fatal_end_hook)();

// Run on a fatal end after the message, last before the exit: the messages end without a line
// feed, as they always have on DOS, and the tools end the line there.
extern void (*db_fatal_message_end_hook)();
