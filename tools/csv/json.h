#pragma once
// JSON lines (RFC 8259 text, one value a line): records as objects of their elements' names and
// values, in UTF-8 with trailing blanks trimmed, as the CSV shows them; and the strings and
// numbers of other objects built the same way.

#include <cstdint>
#include <string>
#include <string_view>

// A JSON string of the UTF-8 text: the quote, the backslash and every control (DEL too, so that
// no byte of a value reaches a terminal as one) escaped.
void json_append_string(std::string& out, std::string_view text);

// An amount in cents (not below 0) as a JSON number with two decimals (12.05, 1250.00).
void json_append_cents(std::string& out, long long cents);

// {"NAME":"value",...} of the columns' values in the record, then a line feed.
void json_append_record(std::string& out, const int16_t* columns, const int16_t* record_list, const char* record);
