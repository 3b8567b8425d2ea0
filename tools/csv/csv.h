#pragma once
// CSV in the common form: one record per line, fields separated by commas, a field in double
// quotes may hold commas, line breaks and quotes (written twice). Lines end with CR LF or LF.

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct csv_reader {
    std::FILE* file = nullptr;
    std::array<char, 1 << 16> buffer{};
    size_t pos = 0;
    size_t len = 0;
    long line = 1;  // the line of the next character, counted from 1
};

enum csv_result : int { CSV_ROW, CSV_END, CSV_BAD_ROW };

// Passes over a byte order mark at the start of the input, which some programs put in front of
// UTF-8 text (also in front of a quoted first name). Looks only into the reader's buffer, so that
// input that cannot be rewound (a pipe) loses nothing.
void csv_skip_byte_order_mark(csv_reader& reader);

// Reads the next record into fields; row_line is the line it starts on. Empty lines are passed
// over. CSV_BAD_ROW: the record breaks the quoting rules, error says how, and the reader has gone
// on to the next line (or to the end, for a quote that is never closed).
csv_result csv_read_row(csv_reader& reader, std::vector<std::string>& fields, long& row_line, std::string& error);

// Appends one field, quoted when it holds a comma, a quote or a line break or begins with a blank
// (which many readers would drop otherwise).
void csv_append_field(std::string& out, std::string_view value);

// Text from a file as a terminal may be given it: every byte that is not part of a printable UTF-8
// character (control bytes, DEL, the C1 controls, malformed UTF-8) as \xHH, and a backslash as \\,
// so that no byte of a file reaches the terminal as a control sequence and none is hidden.
std::string csv_shown(std::string_view text);
