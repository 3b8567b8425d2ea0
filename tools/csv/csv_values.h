#pragma once
// Values between CSV text and a record's slots, by the rules of each element's type: "A" text of at
// most the element's width, "D" a date of day, month and year digits that must exist, "C" an
// amount of digits with an optional decimal mark and one or two decimals. A date or amount may
// also be written through its mask ("31/01/90", "$0001250.00"), a date with its year in full
// (31/01/2024, 2024-01-31: a year 1950 to 2049, which two digits keep) and an amount with its
// thousands grouped (1,234.56; with the decimal comma 1.234,56).

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/csv/csv_dialect.h"
#include "tools/csv/csv_encoding.h"

// CSV_CHECKED: the type rules above. CSV_AS_STORED: what csv_append_value wrote, taken back for
// any stored value, damaged ones included (a date 001402, an amount "12x"): only the width and
// the code page are checked, and an amount or date that the writer formed is taken back to its
// stored form.
enum csv_value_rules : int { CSV_CHECKED, CSV_AS_STORED };

// Fills the element's slot (width characters and a NUL) with the stored form of the text, or
// leaves a reason ("DESC: too long ...") and returns false.
bool csv_store_value(int element, std::string_view text, char* slot, std::string& reason,
                     csv_value_rules rules = CSV_CHECKED, const csv_dialect& dialect = {});

// Appends the text of the element's stored value in UTF-8, in the dialect's forms: no trailing
// blanks, an amount with its decimal mark (without its leading blanks), a date in the dialect's
// form where it is one the form could have left; csv_store_value gives the stored value back.
void csv_append_value_text(std::string& out, int element, const char* slot, const csv_dialect& dialect = {});

// Appends that text as one CSV field.
void csv_append_value(std::string& out, int element, const char* slot, const csv_dialect& dialect = {});

// The CSV that dbimport reads back. The header line: the columns' element names and CR LF, in the
// encoder's encoding when there is one.
void csv_append_header(std::string& out, const int16_t* columns, const csv_dialect& dialect = {},
                       csv_encoder* encoder = nullptr);

// The line of a record laid out by record_list: the columns' values and CR LF; in the encoder's
// encoding when there is one, or false with the reason ("DESC: the character U+2500 is not in
// iso-8859-1") when a value has a character the encoding lacks.
bool csv_append_record(std::string& out, const int16_t* columns, const int16_t* record_list, const char* record,
                       const csv_dialect& dialect, csv_encoder* encoder, std::string& reason);

// The same line as a terminal is shown it: in UTF-8, escaped (csv_shown) so that no stored byte
// reaches it as a control.
void csv_append_shown_record(std::string& out, const int16_t* columns, const int16_t* record_list, const char* record,
                             const csv_dialect& dialect = {});
