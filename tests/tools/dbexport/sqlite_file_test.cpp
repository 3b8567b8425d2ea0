// The SQLite file writer against the SQLite library: files of every row count up to a few pages
// of pages, and a few much larger, pass the library's integrity check and read back as written,
// every index in the library's own order; a second entry of a UNIQUE key fails in the library's
// words; a text goes into a REAL column as the library takes it.

#include "tools/dbexport/sqlite_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

// A row of the test table t (a TEXT, b REAL, c TEXT), kept as the test wrote it.
struct test_row {
    std::string a;
    std::optional<double> b;
    std::string c;
};

sqlite_table_layout test_layout() {
    sqlite_table_layout layout;
    layout.name = "t";
    layout.sql = "CREATE TABLE t (a TEXT, b REAL, c TEXT)";
    layout.longest_text = {240, 30, 30};
    layout.indexes = {{"t_a", "CREATE UNIQUE INDEX t_a ON t (a)", {0}, true, "t.a"},
                      {"t_cb", "CREATE INDEX t_cb ON t (c, b)", {2, 1}, false, "t.c, t.b"}};
    return layout;
}

void do_nothing() {}

// Writes the rows through the writer; its error, empty when it succeeded.
std::string write_file(const std::string& name, const std::vector<test_row>& rows) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    std::string error;
    {
        sqlite_file_writer writer(fd, std::filesystem::path(name).parent_path().string(), test_layout());
        bool written = true;
        for (const test_row& r : rows) {
            std::vector<sql_value> values(3);
            values[0] = {sql_value::type::text, 0, r.a};
            if (r.b) values[1] = {sql_value::type::number, *r.b, {}};
            values[2] = {sql_value::type::text, 0, r.c};
            if (!(written = writer.add_row(values))) break;
        }
        if (!written || !writer.finish(do_nothing)) error = writer.error();
    }
    ::close(fd);
    return error;
}

struct database {
    sqlite3* db = nullptr;
    explicit database(const std::string& name) {
        EXPECT_EQ(sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    }
    ~database() { sqlite3_close(db); }
    // The library's quote() of the number as a REAL.
    std::string quoted_real(double number) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT quote(?)", -1, &statement, nullptr), SQLITE_OK);
        sqlite3_bind_double(statement, 1, number);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
        std::string text(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return text;
    }
    // Each row of the query, its columns' texts between "|".
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string line;
            for (int c = 0; c < sqlite3_column_count(statement); ++c)
                line += (c ? "|" : "") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)));
            out.push_back(line);
        }
        sqlite3_finalize(statement);
        return out;
    }
};

// Numbers across the serial types' bounds, whole and not, and no number at all.
const std::optional<double> NUMBERS[] = {0.0,
                                         1.0,
                                         -1.0,
                                         127.0,
                                         128.0,
                                         -129.0,
                                         32767.0,
                                         32768.0,
                                         8388608.0,
                                         -2147483649.0,
                                         140737488355328.0,
                                         9007199254740993.0,
                                         1e300,
                                         0.5,
                                         -12.25,
                                         std::nullopt,
                                         -0.0,
                                         1250.0};
// Texts of a few values, some sharing a prefix, some beyond ASCII.
const char* const GROUPS[] = {"", "box", "boxes", "caf\xC3\xA9", "\xE2\x95\x94\xE2\x95\x90", "Box", "b"};

// Row i: a long unique a (so that a page holds few entries and trees grow tall), in no order.
test_row row_number(size_t i) {
    char key[16];
    std::snprintf(key, sizeof key, "%08zu", (i * 7919) % 1000003);
    return {std::string(key) + std::string(150 + i % 80, 'x'), NUMBERS[i % std::size(NUMBERS)],
            GROUPS[i % std::size(GROUPS)]};
}

void expect_file_holds(const std::string& name, const std::vector<test_row>& rows) {
    database db(name);
    EXPECT_EQ(db.rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(db.rows("PRAGMA freelist_count"), std::vector<std::string>{"0"});
    // The rows by rowid, as written; each index gives them in SQLite's order of its columns.
    std::vector<std::string> expected;
    for (const test_row& r : rows)
        expected.push_back("'" + r.a + "'|" + (r.b ? db.quoted_real(*r.b) : "NULL") + "|'" + r.c + "'");
    EXPECT_EQ(db.rows("SELECT quote(a), quote(b), quote(c) FROM t ORDER BY rowid"), expected);

    std::vector<size_t> by_a(rows.size()), by_cb(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) by_a[i] = by_cb[i] = i;
    std::sort(by_a.begin(), by_a.end(), [&](size_t x, size_t y) { return rows[x].a < rows[y].a; });
    std::stable_sort(by_cb.begin(), by_cb.end(), [&](size_t x, size_t y) {
        if (int c = std::strcmp(rows[x].c.c_str(), rows[y].c.c_str())) return c < 0;
        return rows[x].b.has_value() != rows[y].b.has_value() ? !rows[x].b.has_value()
                                                              : rows[x].b.value_or(0) < rows[y].b.value_or(0);
    });
    std::vector<std::string> rowids_by_a, rowids_by_cb;
    for (size_t i : by_a) rowids_by_a.push_back(std::to_string(i + 1));
    for (size_t i : by_cb) rowids_by_cb.push_back(std::to_string(i + 1));
    EXPECT_EQ(db.rows("SELECT rowid FROM t INDEXED BY t_a WHERE a >= '' ORDER BY a"), rowids_by_a);
    EXPECT_EQ(db.rows("SELECT rowid FROM t INDEXED BY t_cb WHERE c >= '' ORDER BY c, b, rowid"), rowids_by_cb);
}

TEST(sqlite_file, trees_of_every_shape_pass_the_integrity_check_and_read_back_in_order) {
    e2e::temp_dir dir;
    const std::string name = (dir.path / "t.db").string();
    std::vector<test_row> rows;
    // Every row count up to a few levels of pages (about 20 entries a page), then larger ones.
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 450; ++n) counts.push_back(n);
    counts.insert(counts.end(), {7000, 9000, 40000});
    for (size_t n : counts) {
        SCOPED_TRACE(n);
        while (rows.size() < n) rows.push_back(row_number(rows.size()));
        ASSERT_EQ(write_file(name, rows), "");
        expect_file_holds(name, rows);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "a scratch file was left";
}

TEST(sqlite_file, a_second_entry_of_a_unique_key_fails_in_sqlite_words_unless_it_is_null_free) {
    e2e::temp_dir dir;
    const std::string name = (dir.path / "t.db").string();
    std::vector<test_row> rows;
    for (size_t i = 0; i < 3000; ++i) rows.push_back(row_number(i));
    rows.push_back(rows[1234]);
    EXPECT_EQ(write_file(name, rows), "UNIQUE constraint failed: t.a");
    // The other index takes one key many times.
    rows.pop_back();
    for (test_row& r : rows) r.c = "same";
    EXPECT_EQ(write_file(name, rows), "");
    expect_file_holds(name, rows);
}

// Rows of a page each, so that the file passes 1 GiB, where SQLite keeps the page that holds its
// lock byte out of every tree: once with the table's pages across it, once with an index's.
TEST(sqlite_file, a_file_past_a_gibibyte_leaves_the_lock_page_to_the_library) {
    e2e::temp_dir dir;
    const std::string name = (dir.path / "big.db").string();
    sqlite_table_layout layout;
    layout.name = "big";
    layout.sql = "CREATE TABLE big (a TEXT, b TEXT)";
    layout.longest_text = {4000, 20};
    layout.indexes = {{"big_b", "CREATE INDEX big_b ON big (b)", {1}, false, "big.b"}};
    const std::string filler(3900, 'x');
    for (const size_t count : {size_t{261000}, size_t{262300}}) {
        SCOPED_TRACE(count);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        {
            sqlite_file_writer writer(fd, dir.path.string(), layout);
            std::vector<sql_value> row(2);
            char key[21];
            for (size_t i = 0; i < count; ++i) {
                std::snprintf(key, sizeof key, "%020zu", (i * 7919) % 1000003);
                row[0] = {sql_value::type::text, 0, filler};
                row[1] = {sql_value::type::text, 0, key};
                ASSERT_TRUE(writer.add_row(row)) << writer.error();
            }
            ASSERT_TRUE(writer.finish(do_nothing)) << writer.error();
        }
        ::close(fd);
        ASSERT_GT(std::filesystem::file_size(name), uint64_t{1} << 30);
        database db(name);
        EXPECT_EQ(db.rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_EQ(db.rows("SELECT count(*), count(DISTINCT b) FROM big INDEXED BY big_b WHERE b >= ''"),
                  std::vector<std::string>{std::to_string(count) + "|" + std::to_string(count)});
    }
}

// What the library makes of each text in a REAL column: its quote(), a number or the text.
TEST(sqlite_file, a_text_goes_into_a_real_column_as_sqlite_takes_it) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    const char* const texts[] = {"5",     "12x", "1.5", "-3",         "+7",    " 4 ",    "1e3",    "1E-2",
                                 "1e",    "1e+", ".",   ".5",         "5.",    "-",      "+",      "",
                                 "0x10",  "inf", "nan", "1,5",        "1e999", "-1e999", "1e-999", "00012",
                                 "\t8\n", "1 2", "- 5", "9.99999999", "1.e5",  "e5"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_exec(db, "DROP TABLE IF EXISTS r; CREATE TABLE r (x REAL)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO r VALUES (?)", -1, &statement, nullptr), SQLITE_OK);
        sqlite3_bind_text(statement, 1, text, -1, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT typeof(x), x FROM r", -1, &statement, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        const bool library_number =
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) == "real";
        const double library_value = sqlite3_column_double(statement, 1);
        sqlite3_finalize(statement);

        double ours = 0;
        EXPECT_EQ(sql_number_text(text, ours), library_number);
        if (library_number) {
            EXPECT_EQ(ours, library_value);
        }
    }
    sqlite3_close(db);
}

}  // namespace
