#pragma once
// Conditions on the elements of a database file's records, and the walk that gives the records
// that meet them all. A condition on an element that an index of its own keys is answered through
// that index: the walk starts at the first key that can match (find_record_at_or_after) and ends
// after the last, so that its cost grows with the records that match, not with the file; the
// other conditions are tested on the records it reads. Without one, the walk reads the data file
// in storage order. dbfind and dbreport share it.
//
// Text ("A") compares byte by byte as the indexes order keys (bytes 80h to FFh before 00h to 7Fh),
// the value blank-filled to its width; dates ("D") compare as dates, amounts ("C") as numbers.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum condition_kind : int { CONDITION_EQUAL, CONDITION_PREFIX, CONDITION_AT_LEAST, CONDITION_AT_MOST };

struct condition {
    int element = 0;
    condition_kind kind = CONDITION_EQUAL;
    std::string stored;  // the value as stored (its width), or a prefix's bytes
    bool blank = false;  // the value is blank: equal to a blank value only
    int date = -1;       // a date's date_order_number
    long long cents = 0;
};

// The element of the file named in any case; false with the reason ("no such data element as X
// in ASSETS").
bool find_query_element(int file, std::string_view name, int& element, std::string& reason);

// Whether the text is written as a condition: it holds one of = ^ < > :.
bool is_condition_text(std::string_view text);

// ELEMENT=VALUE (also ELEMENT:VALUE), ELEMENT^=PREFIX, ELEMENT>=FROM, ELEMENT<=TO; the value in
// UTF-8, as CSV takes it (a date as DDMMYY or through its mask, an amount as 12.50 or 1250). With
// a kind given, the text is ELEMENT=VALUE and the condition of that kind. False with a one-line
// reason that names what is wrong.
bool parse_condition(int file, std::string_view text, condition& parsed, std::string& reason);
bool parse_condition_of_kind(int file, std::string_view text, condition_kind kind, condition& parsed,
                             std::string& reason);

bool record_matches(int file, const std::vector<condition>& conditions, const char* record);

// The element's slot in the record: its width in characters, never more, whatever the bytes.
std::string_view stored_value(int file, int element, const char* record);

// The walk: an index number (0 for storage order) and the keys it runs between.
struct query_plan {
    int index_number = 0;
    int element = 0;                  // the element the index keys
    std::string first_key, last_key;  // empty: from the first key, to the last
};

// The walk for the conditions: through the index of an element with a condition (both bounds
// before one), else through the index of the preferred element (0: none), else storage order.
query_plan plan_query(int file, const std::vector<condition>& conditions, int preferred_element = 0);

// Each record that meets every condition, in the plan's order, where it lies.
void query_walk(int file, const std::vector<condition>& conditions, const query_plan& plan,
                const std::function<void(const char*)>& each);
