/*
 * Judges and reshapes the texts of dates and amounts held in fixed-width fields. The shaping
 * functions edit a value in place and keep its length; the date check runs one of them on a copy,
 * so it judges the stored form without touching the caller's text. Both ways of reading a date end
 * in the same day-of-month test, and the sortable number made from a stored date is what the ISO
 * text is built from.
 */
#include "dict/values.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int DATE_LENGTH = 6;

int length_of(const char* text) { return static_cast<int>(std::strlen(text)); }

}  // namespace

// An empty text passes, so callers that need a digit must check the length too.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c); });
}

bool is_blank(const char* value) {
    for (; *value; ++value)
        if (*value != ' ') return false;
    return true;
}

void right_justify(char* value) {
    // "0012 " first becomes "  12 ", then "   12"; a value of zeros alone ends up blank.
    int length = length_of(value), first = 0;
    while (first < length && (value[first] == ' ' || value[first] == '0')) value[first++] = ' ';
    // The backward scan below needs a non-blank character to stop at.
    if (first == length) return;
    int trailing = 0;
    while (value[length - 1 - trailing] == ' ') ++trailing;
    std::memmove(value + trailing, value, length - trailing);
    std::memset(value, ' ', trailing);
}

void zero_fill(char* value) {
    if (is_blank(value)) return;
    int length = length_of(value), trailing = 0;
    while (value[length - 1 - trailing] == ' ') ++trailing;
    // Only trailing blanks are traded for zeros: " 12  " becomes "00 12", its inner blank kept.
    std::memmove(value + trailing, value, length - trailing);
    std::memset(value, '0', trailing);
}

int two_digit_number(const char* value, int at) {
    int i = at, number = 0, sign = 1;
    while (i < at + 2 && value[i] == ' ') ++i;
    if (i < at + 2 && (value[i] == '-' || value[i] == '+')) sign = value[i++] == '-' ? -1 : 1;
    for (; i < at + 2 && is_digit(value[i]); ++i) number = number * 10 + (value[i] - '0');
    return sign * number;
}

bool date_passes(const char* value, int day_at, int month_at) {
    // Judged as it will be stored: a date typed short gets its zeros in front on leaving the
    // field, so 1402 is kept as 001402, a day 00.
    std::string stored(value);
    zero_fill(stored.data());
    // The blanks keep all six places readable when the value is shorter; a longer one is cut to
    // six.
    char date[DATE_LENGTH + 1] = "      ";
    std::memcpy(date, stored.data(), std::min(stored.size(), static_cast<size_t>(DATE_LENGTH)));
    if (is_blank(date)) return true;
    return is_day_of_month(two_digit_number(date, day_at), two_digit_number(date, month_at), two_digit_number(date, 4));
}

bool is_day_of_month(int day, int month, int two_digit_year) {
    // Must come first, since the month is a subscript below.
    if (month < 1 || month > 12) return false;
    // Every fourth year of the two digits has a 29 February, 00 among them.
    const int length = month == 2 && two_digit_year % 4 == 0 ? 29 : days_in_month[month - 1];
    return day >= 1 && day <= length;
}

// The length test also refuses the empty text, which all_digits would pass.
bool is_stored_amount(std::string_view digits) { return digits.size() >= AMOUNT_DECIMALS && all_digits(digits); }

bool is_written_amount(std::string_view text) {
    const size_t point = text.find('.');
    // Without the npos test "12" would pass, because npos + 1 wraps to 0. A second point fails as
    // a non-digit or by the count; ".50" passes.
    return point != std::string_view::npos && text.size() - point - 1 == AMOUNT_DECIMALS &&
           all_digits(text.substr(0, point)) && all_digits(text.substr(point + 1));
}

int date_order_number(std::string_view value) {
    const std::string_view date = value.substr(0, value.find('\0'));
    if (date.size() != DATE_LENGTH || !all_digits(date)) return -1;
    // Six digits are stored as they are, so date_passes would judge these three numbers.
    const auto two_digits = [&](size_t at) { return (date[at] - '0') * 10 + (date[at + 1] - '0'); };
    const int day = two_digits(0), month = two_digits(2), year = two_digits(4);
    if (!is_day_of_month(day, month, year)) return -1;
    // 310124 gives (2024 * 100 + 1) * 100 + 31 = 20240131; with the year leading, numeric order is
    // date order.
    return (full_year(year) * 100 + month) * 100 + day;
}

std::string iso_date(int date_order) {
    // Expects a real date number, so a -1 must be filtered out before the call.
    const int year = date_order / 10000, month = date_order / 100 % 100, day = date_order % 100;
    const char text[] = {static_cast<char>('0' + year / 1000 % 10),
                         static_cast<char>('0' + year / 100 % 10),
                         static_cast<char>('0' + year / 10 % 10),
                         static_cast<char>('0' + year % 10),
                         '-',
                         static_cast<char>('0' + month / 10),
                         static_cast<char>('0' + month % 10),
                         '-',
                         static_cast<char>('0' + day / 10),
                         static_cast<char>('0' + day % 10)};
    return std::string(text, sizeof text);
}

bool amount_cents(std::string_view value, long long& cents) {
    std::string_view text = value.substr(0, value.find('\0'));
    // For an all-blank text the search gives npos, and the minimum turns that into removing
    // everything.
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    text = text.substr(0, text.find_last_not_of(' ') + 1);
    // Eighteen digits always fit a long long, nineteen may not. On false, cents keeps its old
    // value.
    if (text.empty() || !all_digits(text) || text.size() > 18) return false;
    cents = 0;
    for (char c : text) cents = cents * 10 + (c - '0');
    return true;
}
