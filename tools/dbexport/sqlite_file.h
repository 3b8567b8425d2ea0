#pragma once
// An SQLite database file made without the SQLite library: one table and its indexes, as CREATE
// TABLE, an INSERT of each row and CREATE INDEX leave them in the file format of schema format 4
// (pages of 4096 bytes, UTF-8, no journal, no free page). The rows come in the order of their
// rowids (1, 2, ...) and the table's pages are written as they fill. Each index's entries are
// sorted on a thread of the index's own, in runs of bounded size kept in a scratch file beside
// the output, then merged into the index's tree on the same thread. Every tree is built from its
// leaves up, each page as full as its cells let it be; the schema table on page 1 comes last.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A value as a row holds it once its column's affinity has been applied. A number is stored as
// an integer when it is a whole one, as SQLite stores the whole numbers of a REAL column (they
// read back as REAL).
struct sql_value {
    enum class type : uint8_t { null, number, text };
    type kind = type::null;
    double number = 0;
    std::string_view text;  // UTF-8, with no NUL
};

struct sqlite_index_layout {
    std::string name;             // as the schema table holds it: unquoted
    std::string sql;              // its CREATE INDEX statement
    std::vector<size_t> columns;  // the table's columns it holds, in order, from 0
    bool unique = false;
    std::string columns_named;  // "assets.asset_key": what a second entry of one key names
};

struct sqlite_table_layout {
    std::string name;                  // unquoted
    std::string sql;                   // its CREATE TABLE statement
    std::vector<size_t> longest_text;  // per column, the most bytes of UTF-8 its text can take
    std::vector<sqlite_index_layout> indexes;
};

class sqlite_file_writer {
public:
    // Writes the file through the descriptor (an empty file); the scratch files, one an index,
    // are made in the directory and gone when the writer or the process ends.
    sqlite_file_writer(int fd, const std::string& scratch_directory, sqlite_table_layout layout);
    ~sqlite_file_writer();
    sqlite_file_writer(const sqlite_file_writer&) = delete;
    sqlite_file_writer& operator=(const sqlite_file_writer&) = delete;

    // The next row, a value per column; its rowid is one more than the last one's. False once
    // anything failed: error() says what.
    bool add_row(std::span<const sql_value> row);
    // The indexes, then page 1. While the threads finish the indexes, waiting() is called every
    // few milliseconds on this thread (where a stop may end the program).
    bool finish(void (*waiting)());
    // A host error's text, or SQLite's own words for a second entry of a UNIQUE index's key.
    const std::string& error() const;

    struct state;

private:
    std::unique_ptr<state> s_;
};

// Whether SQLite takes the text into a REAL column as a number (spaces around it, a sign,
// digits with or without a point, an exponent), and the number if so.
bool sql_number_text(std::string_view text, double& number);
