// The CSV reader against the common form and its faults, and the writer against the reader.
#include "tools/csv/csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct csv_row {
    csv_result result;
    long line;
    std::vector<std::string> fields;  // or the error for CSV_BAD_ROW
};

std::vector<csv_row> read_all(const std::string& text) {
    std::unique_ptr<std::FILE, file_closer> f(std::tmpfile());
    std::fwrite(text.data(), 1, text.size(), f.get());
    std::rewind(f.get());
    auto reader = std::make_unique<csv_reader>();
    reader->file = f.get();
    std::vector<csv_row> rows;
    std::vector<std::string> fields;
    long line = 0;
    std::string error;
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
    const std::vector<std::string> values = {"plain", "", "a,b", "q\"q", "l\nf", " lead", "\xE9t\xE9"};
    std::string line;
    for (const auto& v : values) {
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
    const std::string text = "\xEF\xBB\xBF\"A\",b\n1,2\n";
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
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

TEST(csv_shown, escapes_every_byte_a_terminal_would_take_as_a_control) {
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
