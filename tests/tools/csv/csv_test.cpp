// The CSV reader against the common form, its dialects and its faults; the writer against the
// reader; values stored from and written in each dialect.
#include "tools/csv/csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "tools/csv/csv_values.h"

namespace {

// Deleter for a FILE held in a unique_ptr, which skips the deleter on a null pointer, so fclose
// never gets a null here.
struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// One answer of csv_read_row as read_all keeps it. The meaning of fields follows result, so look
// at result before taking fields[0] as data.
struct csv_row {
    csv_result result;
    long line;
    std::vector<std::string> fields;  // or the error for CSV_BAD_ROW
};

// The rows of the text, read in the dialect's separator and encoding (a byte order mark deciding).
std::vector<csv_row> read_all(const std::string& text, const csv_dialect& dialect = {}) {
    // Declared before the reader, so it is destroyed after it: the reader holds just the raw
    // pointer. Closing the stream also deletes the temporary file.
    std::unique_ptr<std::FILE, file_closer> f(std::tmpfile());
    std::fwrite(text.data(), 1, text.size(), f.get());
    // Besides going back to the start, this is the repositioning that C requires between writing
    // to a stream and reading from it.
    std::rewind(f.get());
    auto reader = std::make_unique<csv_reader>();
    reader->file = f.get();
    reader->separator = dialect.separator;
    // A copy, since the dialect is const and the byte order mark may name another encoding than
    // the one asked for.
    csv_encoding encoding = dialect.encoding;
    std::string begin_error;
    // ADD_FAILURE rather than an ASSERT macro, which returns without a value and so would not
    // compile in a function that returns rows.
    if (!csv_begin_input(*reader, encoding, begin_error)) ADD_FAILURE() << begin_error;
    std::vector<csv_row> rows;
    std::vector<std::string> fields;
    long line = 0;
    std::string error;
    // CSV_END is the one way out. A bad row is kept like a good one and reading goes on, so a test
    // sees what follows a fault.
    for (;;) {
        csv_result r = csv_read_row(*reader, fields, line, error);
        if (r == CSV_END) return rows;
        rows.push_back({r, line, r == CSV_ROW ? fields : std::vector<std::string>{error}});
    }
}

TEST(csv_reader, reads_the_common_form) {
    auto rows = read_all("a,B c,\r\n\"x,y\",\"say \"\"hi\"\"\",\"two\r\nlines\"\n\n,\nlast");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].fields, (std::vector<std::string>{"a", "B c", ""}));
    EXPECT_EQ(rows[1].fields, (std::vector<std::string>{"x,y", "say \"hi\"", "two\r\nlines"}));
    EXPECT_EQ(rows[1].line, 2);
    EXPECT_EQ(rows[2].fields, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(rows[2].line, 5);  // the empty line 4 is passed over
    EXPECT_EQ(rows[3].fields, (std::vector<std::string>{"last"}));
    EXPECT_EQ(rows[3].line, 6);
}

TEST(csv_reader, fields_are_separated_by_the_dialects_separator) {
    // Both texts are already in the form the writer gives, so one string serves as input and as
    // expected output. The comma in "d,e" is plain data here and stays unquoted, while the field
    // that holds the separator needs its quotes.
    const std::pair<char, std::string> cases[] = {
        {';', "a;\"b;c\";d,e;\"q\"\"\"\n"},
        {'\t', "a\t\"b\tc\"\td,e\t\"q\"\"\"\n"},
    };
    for (const auto& [separator, text] : cases) {
        csv_dialect dialect;
        dialect.separator = separator;
        auto rows = read_all(text, dialect);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].fields, (std::vector<std::string>{"a", std::string("b") + separator + "c", "d,e", "q\""}));
        std::string line;
        for (const auto& field : rows[0].fields) {
            // An empty line stands for "no field yet", which holds because the first field is "a".
            // An empty first field would lose the separator after it.
            if (!line.empty()) line.push_back(separator);
            csv_append_field(line, field, separator);
        }
        EXPECT_EQ(line + "\n", text);
    }
}

// Long enough that sequences of every length fall across the decoder's buffers, with a sequence
// the encoding does not have near the end, read as the byte that no UTF-8 text holds.
TEST(csv_reader, other_encodings_are_read_as_utf8_across_buffer_ends) {
    // The same text built twice in step. One round of the five parts is 6 UTF-16 units, the emoji
    // being a surrogate pair, and 11 UTF-8 bytes. The loop stops in the middle of a round, after
    // an emoji, so the last row carries the lone surrogate and ends without a line break.
    std::u16string units;
    std::string utf8;
    const char16_t* const parts[] = {u"a", u"\u00E9", u"\u20AC", u"\xD83D\xDE00", u"\n"};
    const char* const texts[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\n"};
    for (int i = 0; units.size() < 100000; ++i) {
        units += parts[i % 5];
        utf8 += texts[i % 5];
    }
    units += u"\xDC00z";  // a lone low surrogate
    utf8 += "\xFFz";
    for (const bool big_endian : {false, true}) {
        // The mark alone tells the reader the encoding, as read_all gets the default dialect
        // below.
        std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t u : units) {
            const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
            // U+20AC becomes 20 AC in big endian and AC 20 in little endian. The braces build the
            // string from two characters, so the zero high byte of "a" is kept.
            bytes += big_endian ? std::string{high, low} : std::string{low, high};
        }
        std::string read;
        // The text has no commas, so a row is a single field. A bad row would add its error text
        // here and fail the comparison.
        for (const auto& row : read_all(bytes)) read += row.fields[0] + "\n";
        std::string expected;
        for (size_t at = 0; at < utf8.size();) {  // empty lines are passed over
            const size_t end = utf8.find('\n', at);
            if (end == std::string::npos) {
                expected += utf8.substr(at) + "\n";
                break;
            }
            if (end > at) expected += utf8.substr(at, end - at + 1);
            at = end + 1;
        }
        // A plain comparison, so that a failure names the byte order instead of printing two
        // strings of well over 100,000 bytes.
        EXPECT_TRUE(read == expected) << (big_endian ? "UTF-16BE" : "UTF-16LE");
    }
    csv_dialect windows;
    windows.encoding = CSV_WINDOWS_1252;
    // The literal is split because c, a and f are hex digits and would be taken into the \x93
    // escape. The curly quotes 93 and 94 are ordinary text and open no quoted field; 81 has no
    // character in this code page and is read as the byte FF.
    auto rows = read_all("\x93"
                         "caf\xE9\x94,\x80,\x81\n",
                         windows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fields, (std::vector<std::string>{"\xE2\x80\x9C"
                                                        "caf\xC3\xA9\xE2\x80\x9D",
                                                        "\xE2\x82\xAC", "\xFF"}));
}

TEST(csv_reader, reports_bad_quoting_and_goes_on_at_the_next_line) {
    auto rows = read_all("ab\"c,d\n\"x\"y,z\nok,1\n\"never closed\nmore");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].result, CSV_BAD_ROW);
    EXPECT_EQ(rows[0].fields[0], "quote inside the unquoted field 1");
    EXPECT_EQ(rows[1].result, CSV_BAD_ROW);
    EXPECT_EQ(rows[1].fields[0], "text after the closing quote of field 1");
    EXPECT_EQ(rows[2].result, CSV_ROW);
    EXPECT_EQ(rows[2].line, 3);
    EXPECT_EQ(rows[3].result, CSV_BAD_ROW);
    EXPECT_EQ(rows[3].line, 4);
    EXPECT_EQ(rows[3].fields[0], "quoted field not closed");
}

TEST(csv_writer, writes_what_the_reader_reads_back) {
    // A separator, a quote, a line break and a leading blank each call for quotes; an empty value
    // does not. The last value is not valid UTF-8 and must still come back byte for byte.
    const std::vector<std::string> values = {"plain", "", "a,b", "q\"q", "l\nf", " lead", "\xE9t\xE9"};
    std::string line;
    for (const auto& v : values) {
        // As above, this relies on the first value not being empty.
        if (!line.empty()) line.push_back(',');
        csv_append_field(line, v);
    }
    EXPECT_EQ(line, "plain,,\"a,b\",\"q\"\"q\",\"l\nf\",\" lead\",\xE9t\xE9");
    auto rows = read_all(line + "\r\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fields, values);
}

TEST(csv_reader, a_byte_order_mark_is_passed_over_without_rewinding) {
    // Through a pipe, which cannot be rewound.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The quote straight after the mark matters: were the mark left in the first field, the quote
    // would stand inside an unquoted field and the row would be bad.
    const std::string text = "\xEF\xBB\xBF\"A\",b\n1,2\n";
    // Everything is written before anything is read, so the text must fit in the pipe's buffer or
    // the write would block for good.
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Without this the read end would never come to an end of file, and a reader filling its
    // buffer could wait forever.
    close(fds[1]);
    // The stream takes over the descriptor, so fds[0] must not be closed separately.
    std::unique_ptr<std::FILE, file_closer> f(fdopen(fds[0], "rb"));
    auto reader = std::make_unique<csv_reader>();
    reader->file = f.get();
    csv_encoding encoding = CSV_UTF8;
    std::string error;
    ASSERT_TRUE(csv_begin_input(*reader, encoding, error));
    std::vector<std::string> fields;
    long line = 0;
    ASSERT_EQ(csv_read_row(*reader, fields, line, error), CSV_ROW);
    EXPECT_EQ(fields, (std::vector<std::string>{"A", "b"}));
    ASSERT_EQ(csv_read_row(*reader, fields, line, error), CSV_ROW);
    EXPECT_EQ(fields, (std::vector<std::string>{"1", "2"}));
}

// Elements of ASSETS by number: DESC, DATE_PURCHASED, PURCHASE_COST.
constexpr int DESC = 2, date_purchased = 6, purchase_cost = 7;

csv_dialect decimal_comma(char separator = ',') {
    csv_dialect dialect;
    dialect.decimal_comma = true;
    dialect.separator = separator;
    return dialect;
}

TEST(csv_values, are_stored_from_each_dialects_forms) {
    struct store_case {
        int element;
        std::string text;
        csv_dialect dialect;
        csv_value_rules rules;
        std::string stored;  // or the end of the reason
    };
    // Amounts are kept in hundredths, right-aligned in nine characters: "12.5" becomes 1250 after
    // five blanks. Dates are kept as day, month and two-digit year. CSV_AS_STORED skips the
    // calendar check, so February 30 passes, but 1920 lies outside the two-digit range, and the
    // text then stays as it is and is too long for six characters. In the text cases e and U+0301
    // combine into one character of the set, while q and U+0301 have no such character and are
    // refused.
    const store_case cases[] = {
        {purchase_cost, "1,234.56", {}, CSV_CHECKED, "   123456"},
        {purchase_cost, "12.5", {}, CSV_CHECKED, "     1250"},
        {purchase_cost, "1,234,567", {}, CSV_CHECKED, "123456700"},
        {purchase_cost, "1,23", {}, CSV_CHECKED, "not an amount (as 1234.56 or 1,234.56)"},
        {purchase_cost, ",123.00", {}, CSV_CHECKED, "not an amount (as 1234.56 or 1,234.56)"},
        {purchase_cost, "12.", {}, CSV_CHECKED, "not an amount (as 1234.56 or 1,234.56)"},
        {purchase_cost, "1.234,56", decimal_comma(), CSV_CHECKED, "   123456"},
        {purchase_cost, "12,5", decimal_comma(), CSV_CHECKED, "     1250"},
        {purchase_cost, "1,234.56", decimal_comma(), CSV_CHECKED, "not an amount (as 1234,56 or 1.234,56)"},
        // As stored, only what the writer writes is taken back from its form.
        {purchase_cost, "1.234,56", decimal_comma(), CSV_AS_STORED, "   123456"},
        {purchase_cost, "1234,56", decimal_comma(), CSV_AS_STORED, "  1234,56"},
        {purchase_cost, "12,5", decimal_comma(), CSV_AS_STORED, "     12,5"},
        {purchase_cost, "1.234,56", {}, CSV_AS_STORED, " 1.234,56"},
        {date_purchased, "2024-01-31", {}, CSV_CHECKED, "310124"},
        {date_purchased, "31/01/1999", {}, CSV_CHECKED, "310199"},
        {date_purchased, "31/01/99", {}, CSV_CHECKED, "310199"},
        {date_purchased, "2050-01-01", {}, CSV_CHECKED, "has a year that two digits do not keep (1950 to 2049)"},
        {date_purchased, "2024-02-30", {}, CSV_AS_STORED, "300224"},
        {date_purchased, "1920-01-01", {}, CSV_AS_STORED, "too long (10 characters, at most 6)"},
        {DESC, "Cafe\xCC\x81", {}, CSV_CHECKED, "Caf\x82                     "},
        {DESC, "\xE2\x80\x9Cx\xE2\x80\x9D \xE2\x80\xA6", {}, CSV_CHECKED, "\"x\" ...                  "},
        {DESC, "q\xCC\x81", {}, CSV_CHECKED, "the character U+0301 is not in the PC character set"},
    };
    for (const store_case& c : cases) {
        SCOPED_TRACE(c.text);
        // One byte more than the element for the closing zero. The filler is neither a blank nor
        // zero, so padding or a terminator that was not written shows up in the comparison.
        std::string slot(static_cast<size_t>(element_width(c.element)) + 1, '\x55'), reason;
        // The result picks the check, and a wrong result fails either way: a slot does not equal a
        // reason, nor does a reason end with slot contents.
        if (csv_store_value(c.element, c.text, slot.data(), reason, c.rules, c.dialect))
            EXPECT_EQ(slot, c.stored + '\0');
        else
            EXPECT_TRUE(reason.ends_with(c.stored)) << reason;
    }
}

TEST(csv_values, are_written_in_each_dialects_forms) {
    struct write_case {
        int element;
        const char* slot;
        csv_dialect dialect;
        const char* written;
    };
    csv_dialect iso, day_first;
    iso.dates = CSV_DATES_ISO;
    day_first.dates = CSV_DATES_DAY_FIRST;
    // Years 50 to 99 belong to the 1900s and 00 to 49 to the 2000s, so 010150 is 1950 and 311249
    // is 2049. In 001402 the day is 00 and the month 14. With a decimal comma, thousands are
    // grouped, and the amount is quoted just when the separator is a comma too; the default form
    // has no grouping.
    const write_case cases[] = {
        {date_purchased, "310124", iso, "2024-01-31"},
        {date_purchased, "010150", iso, "1950-01-01"},
        {date_purchased, "311249", day_first, "31/12/2049"},
        {date_purchased, "001402", iso, "001402"},  // no date: as it stands
        {date_purchased, "      ", day_first, ""},
        {purchase_cost, "   123456", decimal_comma(), "\"1.234,56\""},
        {purchase_cost, "   123456", decimal_comma(';'), "1.234,56"},
        {purchase_cost, "123456789", decimal_comma(';'), "1.234.567,89"},
        {purchase_cost, "       50", decimal_comma(';'), ",50"},
        {purchase_cost, "   123456", {}, "1234.56"},
    };
    for (const write_case& c : cases) {
        // A new string for each case, since csv_append_value adds to what is there.
        std::string out;
        csv_append_value(out, c.element, c.slot, c.dialect);
        EXPECT_EQ(out, c.written) << c.slot;
    }
}

TEST(csv_shown, escapes_every_byte_a_terminal_would_take_as_a_control) {
    // Escapes go byte by byte: U+009B is valid UTF-8 but a control, so both of its bytes are
    // written out. Doubling the backslash keeps a text that really holds \x1B apart from an
    // escaped byte. The zero byte is added as a string of its own because a literal would end at
    // it.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, 12.50", "plain text, 12.50"},
        {"a\x1b[2Jb", "a\\x1B[2Jb"},
        {"bell\a tab\t cr\r lf\n del\x7f nul" + std::string(1, '\0'),
         "bell\\x07 tab\\x09 cr\\x0D lf\\x0A del\\x7F nul\\x00"},
        {"csi \xC2\x9B"
         "2J",
         "csi \\xC2\\x9B2J"},                                      // U+009B, a C1 control
        {"caf\xC3\xA9 \xE2\x94\x80", "caf\xC3\xA9 \xE2\x94\x80"},  // printable UTF-8 kept
        {"bad \xFF\xC3", "bad \\xFF\\xC3"},                        // not UTF-8, and cut short
        {"C:\\DOS", "C:\\\\DOS"},                                  // a backslash is doubled
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(csv_shown(text), shown) << text;
}

}  // namespace
