#pragma once
// The output of dbfind and dbreport on standard output: gathered and written in large pieces
// through the streams' guarded write (the engine's own messages kept on standard error), as a
// table, CSV or JSON lines. A table on a terminal comes in pages, each under its header, with a
// prompt that waits for Enter between them.

#include <string>
#include <string_view>
#include <vector>

enum output_format : int { FORMAT_TABLE, FORMAT_CSV, FORMAT_JSON };

// "table", "csv" or "json"; false for anything else.
bool parse_output_format(std::string_view text, output_format& format);

// Standard output kept apart from the engine's messages; whether it is a terminal.
void output_begin(const char* program);
bool output_to_terminal();

// What is to be written; written once it is large.
std::string& output_buffer();
void output_written();

// The record lines of a table on a terminal: 20 to a page; a table elsewhere is one page.
inline constexpr int TABLE_PAGE_LINES = 20;

// A table: its header lines come first and again on every page.
void table_begin(std::string header);
void table_line(std::string_view line);

// The columns of a table of the elements, as a listing lays them out: while the running total of
// (column width + 1) stays below the line width. Their header (names and dashes) and a record's
// line: each value through its mask, the stored code page shown as the screens show it; no
// trailing blanks.
std::vector<int> table_columns(const std::vector<int>& elements);
std::string table_header(const std::vector<int>& columns);
void table_append_value(std::string& line, int element, const char* slot, int width);
std::string table_record_line(const std::vector<int>& columns, const int16_t* record_list, const char* record);
void trim_trailing_blanks(std::string& line);

// Writes what is left and ends the program: the status given, or 1 after a message when standard
// output could not take it all (none for a reader that went away).
[[noreturn]] void output_end(int status);
