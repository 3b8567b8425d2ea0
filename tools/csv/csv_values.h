#pragma once
// Values between CSV text and a record's slots, by the rules of each element's type: "A" text of at
// most the element's width, "D" a date of day, month and year digits that must exist, "C" an
// amount of digits with an optional point and two decimals. A date or amount may also be written
// through its mask ("31/01/90", "$0001250.00").

#include <cstdint>
#include <string>
#include <string_view>

// CSV_CHECKED: the type rules above. CSV_AS_STORED: what csv_append_value wrote, taken back for
// any stored value, damaged ones included (a date 001402, an amount "12x"): only the width and
// the code page are checked, and an amount's point is taken out again.
enum csv_value_rules : int { CSV_CHECKED, CSV_AS_STORED };

// Fills the element's slot (width characters and a NUL) with the stored form of the text, or
// leaves a reason ("DESC: too long ...") and returns false.
bool csv_store_value(int element, std::string_view text, char* slot, std::string& reason,
                     csv_value_rules rules = CSV_CHECKED);

// Appends the text of the element's stored value in UTF-8: no trailing blanks, an amount with its
// point and without its leading blanks, so that csv_store_value gives the stored value back.
void csv_append_value_text(std::string& out, int element, const char* slot);

// Appends that text as one CSV field.
void csv_append_value(std::string& out, int element, const char* slot);

// The CSV that dbimport reads back: a header line of the columns' element names, and a line per
// record of the values of those columns, CR LF after each. For a terminal the line is escaped
// (csv_shown), so that no stored byte reaches it as a control.
void csv_append_header(std::string& out, const int16_t* columns);
void csv_append_row(std::string& out, const int16_t* columns, const int16_t* record_list, const char* record,
                    bool to_terminal);
