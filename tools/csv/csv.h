#pragma once
// CSV in the common form: one record per line, fields separated by commas (or the separator of
// the dialect), a field in double quotes may hold separators, line breaks and quotes (written
// twice). Lines end with CR LF or LF. The reader gives UTF-8, whatever the input's encoding.

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/csv/csv_encoding.h"

struct csv_reader {
    std::FILE* file = nullptr;
    char separator = ',';
    csv_decoder_ptr decoder;  // set by csv_begin_input when the input is not UTF-8
    std::array<char, 1 << 16> buffer{};
    size_t pos = 0;
    size_t len = 0;
    long line = 1;  // the line of the next character, counted from 1
};

enum csv_result : int { CSV_ROW, CSV_END, CSV_BAD_ROW };

// Settles the input's encoding from its start: a byte order mark names it, and is passed over
// (UTF-8's, which some programs put in front of UTF-8 text, also in front of a quoted first name;
// UTF-16's of either byte order); without one it is the given encoding. Looks only into the
// reader's buffer, so that input that cannot be rewound (a pipe) loses nothing. Gives the encoding
// in the same variable, or false with the reason when iconv cannot convert from it.
bool csv_begin_input(csv_reader& reader, csv_encoding& encoding, std::string& error);

// Reads the next record into fields; row_line is the line it starts on. Empty lines are passed
// over. CSV_BAD_ROW: the record breaks the quoting rules, error says how, and the reader has gone
// on to the next line (or to the end, for a quote that is never closed).
csv_result csv_read_row(csv_reader& reader, std::vector<std::string>& fields, long& row_line, std::string& error);

// Appends one field, quoted when it holds the separator, a quote or a line break or begins with a
// blank (which many readers would drop otherwise).
void csv_append_field(std::string& out, std::string_view value, char separator = ',');

// Text from a file as a terminal may be given it: every byte that is not part of a printable UTF-8
// character (control bytes, DEL, the C1 controls, malformed UTF-8) as \xHH, and a backslash as \\,
// so that no byte of a file reaches the terminal as a control sequence and none is hidden.
std::string csv_shown(std::string_view text);
