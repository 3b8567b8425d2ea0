// The CSV reader against the common form and its faults, and the writer against the reader.
#include "tools/csv/csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// A unique_ptr calls its deleter only for a non-null pointer, so fclose is not reached when
// tmpfile fails.
struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct csv_row {
    csv_result result;
    // Where the row starts, counted from 1, even if a quoted field carries it over further lines.
    long line;
    std::vector<std::string> fields;  // or the error for CSV_BAD_ROW
};

// Bad rows are collected like good ones and reading goes on until CSV_END, so a test can check
// what follows a fault.
std::vector<csv_row> read_all(const std::string& text)
{
    std::unique_ptr<std::FILE, file_closer> f(std::tmpfile());
    std::fwrite(text.data(), 1, text.size(), f.get());
    // Writing left the position at the end; C also requires repositioning before a stream just
    // written is read.
    std::rewind(f.get());
    auto reader = std::make_unique<csv_reader>();
    reader->file = f.get();
    std::vector<csv_row> rows;
    std::vector<std::string> fields;
    long line = 0;
    std::string error;
    for (;;) {
        csv_result r = csv_read_row(*reader, fields, line, error);
        if (r == CSV_END)
            return rows;
        rows.push_back({r, line, r == CSV_ROW ? fields : std::vector<std::string>{error}});
    }
}

TEST(csv_reader, reads_the_common_form)
{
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

TEST(csv_reader, reports_bad_quoting_and_goes_on_at_the_next_line)
{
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

TEST(csv_writer, writes_what_the_reader_reads_back)
{
    const std::vector<std::string> values = {"plain", "", "a,b", "q\"q", "l\nf", " lead", "\xE9t\xE9"};
    std::string line;
    for (const auto& v : values) {
        // An empty line stands for "no field yet", which holds only because the first value is not
        // empty; a leading "" would lose its comma.
        if (!line.empty())
            line.push_back(',');
        csv_append_field(line, v);
    }
    EXPECT_EQ(line, "plain,,\"a,b\",\"q\"\"q\",\"l\nf\",\" lead\",\xE9t\xE9");
    auto rows = read_all(line + "\r\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fields, values);
}

}  // namespace
