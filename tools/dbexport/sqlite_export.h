#pragma once
// dbexport --format sqlite: the records of a database file as one table of an SQLite database
// file, with the database's four indexes. The file appears under its name only when it is whole:
// it is written under a temporary name beside it and renamed at the end, so a failed, stopped or
// killed export leaves no file of that name (nor, unless killed, the temporary one).
//
// The table is named after the database file in lower case (assets), a column per element
// (asset_key, desc, ...), rows in key order or storage order (their rowids in that order). Text
// is UTF-8 without its trailing blanks; a date DDMMYY is ISO text (1990-01-31, the years 1950 to
// 2049); an amount is a REAL in currency units (12.5 for 12.50); a blank date or amount is NULL;
// a date or amount that the form could not have left is its stored text. The indexes are those
// of the database, the primary key's UNIQUE; the rows are the records that the primary key's
// index holds, so a record that it keeps out (one that dbindex named) is left out, and named, in
// storage order too. The output is never one of the database's own files, even with --force.

#include <string>

#include "cli/cli.h"

struct sqlite_export_options {
    std::string output;  // the database file to write
    bool force = false;  // replace a file of that name
    bool storage_order = false;
};

// Writes the file and gives the exit status: 0, or 1 after a message on standard error (the file
// is there already, it cannot be written). The engine's fatal ends and stops end the program
// from inside, the temporary file removed.
int export_sqlite(const named_database& named, const sqlite_export_options& options);
