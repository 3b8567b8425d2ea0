// The rules of stored values that the form, the menu's fields, CSV and the generator share.

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "dict/values.h"

namespace {

// Leading blanks are skipped, one sign is accepted, and reading stops at the first character that
// is no digit, so "4x" gives 4. Text with no number at its start gives 0 and not an error, which
// makes "x9" and "  " look the same as a true zero.
TEST(values, two_digit_numbers_read_as_the_text_to_integer_conversion_reads_them) {
    struct {
        const char* text;
        int number;
    } cases[] = {
        {"07", 7}, {"31", 31}, {" 5", 5}, {"  ", 0}, {"5 ", 5}, {"-1", -1}, {"+4", 4}, {"x9", 0}, {"4x", 4}, {"--", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(two_digit_number(c.text, 0), c.number) << '"' << c.text << '"';
    EXPECT_EQ(two_digit_number("311290", 2), 12);  // only the two characters at the place count
}

TEST(values, months_are_those_of_a_common_year) {
    EXPECT_EQ(std::accumulate(std::begin(days_in_month), std::end(days_in_month), 0), 365);
    EXPECT_EQ(days_in_month[1], 28);
    // date_passes lengthens February itself, in every fourth year only.
    EXPECT_TRUE(date_passes("290296", 0, 2));
    // 97 is not divisible by 4, so February keeps its 28 days; the last case fails because April
    // has 30.
    EXPECT_FALSE(date_passes("290297", 0, 2));
    EXPECT_TRUE(date_passes("311297", 0, 2));
    EXPECT_FALSE(date_passes("310497", 0, 2));
}

// The result is the century to add to the two digits, with the change between 49 and 50: 49 gives
// 2000 and 50 gives 1900.
TEST(values, two_digit_years_stand_for_1950_to_2049) {
    const std::pair<int, int> cases[] = {{0, 2000}, {24, 2000}, {49, 2000}, {50, 1900}, {99, 1900}};
    for (const auto& [year, century] : cases) EXPECT_EQ(date_century(year), century) << year;
}

TEST(values, amounts_are_written_with_a_point_and_two_decimals) {
    struct {
        const char* text;
        bool written;
    } cases[] = {
        {"12.50", true},   {"0.00", true},   {".05", true},    {"1250", false},  {"12.5", false}, {"12.500", false},
        {"1.2.50", false}, {"-1.00", false}, {" 1.00", false}, {"12.5x", false}, {"", false},
    };
    // Exactly one point with exactly two digits after it is required. Digits before it may be
    // missing, as in ".05", but signs and blanks are refused.
    for (const auto& c : cases) EXPECT_EQ(is_written_amount(c.text), c.written) << '"' << c.text << '"';
    EXPECT_TRUE(all_digits("0123456789"));
    // Empty text passes, having no character that is not a digit, so a caller that needs a digit
    // must check the length too.
    EXPECT_TRUE(all_digits(""));
    EXPECT_FALSE(all_digits("12 3"));
}

TEST(values, stored_amounts_are_digits_with_their_two_decimals) {
    struct {
        const char* digits;
        bool amount;
    } cases[] = {{"1250", true}, {"05", true}, {"5", false}, {"", false}, {"12x", false}, {"12.50", false}};
    // The point is implied before the last two digits, so at least two are needed: "05" is five
    // cents, while "5" is refused.
    for (const auto& c : cases) EXPECT_EQ(is_stored_amount(c.digits), c.amount) << '"' << c.digits << '"';
}

TEST(values, two_digit_years_fall_in_the_window_1950_to_2049) {
    struct {
        int stored, year;
    } cases[] = {{0, 2000}, {26, 2026}, {49, 2049}, {50, 1950}, {90, 1990}, {99, 1999}};
    for (const auto& c : cases) EXPECT_EQ(full_year(c.stored), c.year) << c.stored;
}

// The cases sit on the edges of the two control ranges, 0x00 to 0x1F and 0x7F to 0x9F: blank and
// U+00A0 are the first printable characters after them.
TEST(values, printable_characters_are_those_that_are_no_control) {
    struct {
        char32_t code_point;
        bool printable;
    } cases[] = {
        {U' ', true},  {U'~', true},  {U'\u00A0', true}, {U'\u00E9', true}, {U'\u2500', true},
        {0x00, false}, {0x1F, false}, {0x7F, false},     {0x80, false},     {0x9F, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_printable_code_point(c.code_point), c.printable) << static_cast<unsigned>(c.code_point);
}

// Stored day, month, year becomes a number written year, month, day: "010290" gives 19900201.
// Blank, impossible or short dates give -1, which is below the number of any real date.
TEST(values, dates_order_by_year_month_and_day_under_the_century_window) {
    struct {
        const char* stored;
        int number;
    } cases[] = {
        {"010290", 19900201}, {"311249", 20491231}, {"010150", 19500101}, {"290200", 20000229},
        {"      ", -1},       {"320190", -1},       {"01 290", -1},       {"0102", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(date_order_number(c.stored), c.number) << '"' << c.stored << '"';
    // Day first as stored, yet ordered by year: 1 January 2001 comes after 31 December 1999.
    EXPECT_GT(date_order_number("010101"), date_order_number("311299"));
}

TEST(values, stored_amounts_read_as_cents) {
    struct {
        const char* stored;
        bool amount;
        long long cents;
    } cases[] = {
        {"     1250", true, 1250}, {"000001250", true, 1250}, {"999999999", true, 999999999}, {"1250     ", true, 1250},
        {"         ", false, 0},   {"   12x50", false, 0},    {"  -12.50", false, 0},
    };
    for (const auto& c : cases) {
        // Starting from 0 in each round keeps an amount read in an earlier case from reaching this
        // comparison.
        long long cents = 0;
        EXPECT_EQ(amount_cents(c.stored, cents), c.amount) << '"' << c.stored << '"';
        EXPECT_EQ(cents, c.cents) << '"' << c.stored << '"';
    }
}

}  // namespace
