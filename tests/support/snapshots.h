#pragma once
// The screen snapshots a run appends to its PC_SCREEN file, read back as the tests look at them:
// each snapshot is a "screen" line, 25 rows of glyphs (UTF-8), an "attributes" line, 25 rows of
// 80 attribute bytes in hex, and the line "cursor COL ROW SHAPE".

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace e2e {

// Every snapshot as written: rows of glyphs with their trailing blanks, rows of hex attributes.
struct full_snapshot {
    std::vector<std::string> rows;        // 25 rows of glyphs, trailing blanks kept
    std::vector<std::string> attributes;  // 25 rows of 160 hex digits
    std::string cursor;                   // "cursor COL ROW SHAPE"
};

inline std::vector<full_snapshot> parse_full_snapshots(const std::string& text) {
    std::vector<full_snapshot> shots;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line != "screen") continue;
        full_snapshot s;
        for (int row = 0; row < 25 && std::getline(in, line); ++row) s.rows.push_back(line);
        std::getline(in, line);  // "attributes"
        for (int row = 0; row < 25 && std::getline(in, line); ++row) s.attributes.push_back(line);
        std::getline(in, s.cursor);
        shots.push_back(std::move(s));
    }
    return shots;
}

inline std::vector<full_snapshot> read_full_snapshots(const std::filesystem::path& file) {
    return parse_full_snapshots(read_file(file));
}

inline std::string trimmed(const std::string& row) { return row.substr(0, row.find_last_not_of(' ') + 1); }

// The glyphs of n cells of a snapshot row from a column (rows are UTF-8).
inline std::string text_at(const std::string& row, size_t col, size_t n) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < row.size(); ++i)
        if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) starts.push_back(i);
    starts.push_back(row.size());
    if (col >= starts.size() - 1) return "";
    const size_t end = std::min(col + n, starts.size() - 1);
    return row.substr(starts[col], starts[end] - starts[col]);
}

// The text of every snapshot only: the 25 rows with trailing blanks dropped, and the cursor line.
struct snapshot {
    std::vector<std::string> rows;
    std::string cursor;
};

inline std::vector<snapshot> read_snapshots(const std::filesystem::path& file) {
    std::vector<snapshot> shots;
    for (const full_snapshot& full : read_full_snapshots(file)) {
        snapshot s;
        for (const std::string& row : full.rows) s.rows.push_back(trimmed(row));
        s.cursor = full.cursor;
        shots.push_back(std::move(s));
    }
    return shots;
}

}  // namespace e2e
