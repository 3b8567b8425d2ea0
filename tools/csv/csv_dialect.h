#pragma once
// The dialects of CSV that dbimport reads and dbexport writes: the field separator, the encoding
// of the text, the form of dates on output and the decimal mark of amounts. The plain dialect
// (comma, UTF-8, dates as stored, a decimal point) is what both did before there were others;
// its text never goes through a converter.

#include <getopt.h>

#include <string>
#include <vector>

enum csv_encoding : int { CSV_UTF8, CSV_WINDOWS_1252, CSV_ISO_8859_1, CSV_UTF16LE, CSV_UTF16BE };

// How dbexport writes a date that the form could have left: as stored (310124), day first with
// the year in full (31/01/2024) or ISO 8601 (2024-01-31). dbimport reads all three.
enum csv_date_form : int { CSV_DATES_STORED, CSV_DATES_DAY_FIRST, CSV_DATES_ISO };

struct csv_dialect {
    char separator = ',';
    csv_encoding encoding = CSV_UTF8;
    csv_date_form dates = CSV_DATES_STORED;
    bool decimal_comma = false;  // 1.234,56 rather than 1,234.56
};

// The encoding's name on the command line and in messages ("windows-1252").
const char* csv_encoding_name(csv_encoding encoding);

// getopt_long's values for the dialect's options.
enum : int { CSV_OPTION_SEPARATOR = 0x100, CSV_OPTION_ENCODING, CSV_OPTION_DECIMAL_COMMA, CSV_OPTION_DATES };

// Appends the dialect's long options to a getopt_long table: --separator, --encoding and
// --decimal-comma, and for a writer --dates.
void csv_add_dialect_options(std::vector<option>& options, bool writer);

// Applies what getopt_long returned for a dialect option, with its value; false with a message
// that names the option when the value is not one it takes.
bool csv_dialect_option(csv_dialect& dialect, int option, const char* value, std::string& error);
