#pragma once
// The rules of stored values, by the dictionary's type letters: numbers as digits that stand at
// the right ("C" and the other digit types), dates of two digits each ("D", day first on the
// form, month first in the menu's fields), amounts with two decimals after a point that is not
// stored; and which characters of the code page a text may show as they are. The form, the menu's
// fields, CSV and the sample generator judge and shape values here, so that they all agree.
// Values are NUL-terminated texts of their full width; nothing here keeps state.

#include <string>
#include <string_view>

// January first; the form's February, which date_passes lengthens in every fourth year.
inline constexpr int days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// An amount is stored as digits, its last two the decimals; it is written with a point before them.
inline constexpr int AMOUNT_DECIMALS = 2;

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view text);

bool is_blank(const char* value);
// Leading blanks and zeros become blanks; the rest moves right until it ends at the last place.
void right_justify(char* value);
// Unless the value is all blanks, it moves right until it ends at the last place, zeros in front.
void zero_fill(char* value);

// The number in the two characters at the place, read as the usual text-to-integer conversion
// reads them: leading blanks, a sign, digits up to the first other character; nothing read is 0.
int two_digit_number(const char* value, int at);

// The date rule of both editions and of the importer, on the two-digit day and month at the
// given places of a six-character value (year last), judged as zero_fill will store it; blanks
// pass, and February has 29 days when the year's two digits divide by 4.
bool date_passes(const char* value, int day_at, int month_at);
// The rule itself, on the three numbers.
bool is_day_of_month(int day, int month, int two_digit_year);

// A stored year has two digits: 00 to 49 stand for 2000 to 2049, 50 to 99 for 1950 to 1999.
// The century they are in; a year written in full can be stored when it is its own century's.
constexpr int date_century(int two_digit_year) { return two_digit_year < 50 ? 2000 : 1900; }

// A stored day-first date (DDMMYY, zero-filled) as the number YYYYMMDD, its century by date_century,
// so that dates compare as numbers; -1 for one that is blank, damaged or not a real date. The
// value is the slot's characters, so that a damaged slot without its NUL is not read past.
int date_order_number(std::string_view value);

// A date_order_number as ISO 8601 text: 2024-01-31.
std::string iso_date(int date_order);

// A stored amount (digits, the last two the decimals, blanks around them) in cents; false for one
// that is not an amount (blank or damaged).
bool amount_cents(std::string_view value, long long& cents);

// An amount as the form leaves it, its blanks taken off: digits only, the two decimals at least.
bool is_stored_amount(std::string_view digits);

// The year of a date's two stored digits, in the century date_century gives them.
constexpr int full_year(int two_digits) { return date_century(two_digits) + two_digits; }

// Digits, a point and exactly the two decimals: an amount as it is written.
bool is_written_amount(std::string_view text);

// A character that a terminal shows as itself: neither a C0 control, DEL nor a C1 control.
constexpr bool is_printable_code_point(char32_t code_point) {
    return code_point >= 0x20 && code_point != 0x7F && !(code_point >= 0x80 && code_point < 0xA0);
}
