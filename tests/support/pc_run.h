#pragma once
// Runs a test program as a user would with a scripted keyboard (PC_KEYS) and reads back the
// screen snapshots it leaves in PC_SCREEN, cell by cell, as code page 437 bytes and attributes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/cp437.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/snapshots.h"

struct pc_snapshot {
    std::array<uint8_t, 2000> chars{};
    std::array<uint8_t, 2000> attrs{};
    int col = 0, row = 0;
    unsigned shape = 0;

    std::string text(int c, int r, int length) const {
        return std::string(reinterpret_cast<const char*>(&chars[r * 80 + c]), static_cast<size_t>(length));
    }
    uint8_t ch(int c, int r) const { return chars[r * 80 + c]; }
    uint8_t attr(int c, int r) const { return attrs[r * 80 + c]; }
};

struct pc_run_result {
    int status = -1;
    std::string out, err;
    std::vector<pc_snapshot> snapshots;
    const pc_snapshot& last() const { return snapshots.back(); }
};

// The cells of every snapshot: each glyph back to its code page byte, each attribute to its byte.
inline std::vector<pc_snapshot> pc_parse_snapshots(const std::string& text) {
    std::map<char32_t, uint8_t> byte_of;
    for (int b = 255; b >= 0; --b) byte_of[CP437_GLYPHS[static_cast<size_t>(b)]] = static_cast<uint8_t>(b);
    byte_of[U' '] = ' ';
    std::vector<pc_snapshot> shots;
    for (const e2e::full_snapshot& full : e2e::parse_full_snapshots(text)) {
        pc_snapshot s;
        for (int r = 0; r < static_cast<int>(full.rows.size()); ++r) {
            std::string_view rest = full.rows[static_cast<size_t>(r)];
            for (int c = 0; c < 80 && !rest.empty(); ++c) {
                char32_t cp = 0;
                int used = utf8_decode(rest, cp);
                if (used <= 0) break;
                s.chars[r * 80 + c] = byte_of[cp];
                rest.remove_prefix(static_cast<size_t>(used));
            }
        }
        for (int r = 0; r < static_cast<int>(full.attributes.size()); ++r) {
            const std::string& line = full.attributes[static_cast<size_t>(r)];
            for (int c = 0; c < 80 && static_cast<size_t>(c * 2 + 1) < line.size(); ++c)
                s.attrs[r * 80 + c] = static_cast<uint8_t>(std::stoi(line.substr(c * 2, 2), nullptr, 16));
        }
        std::istringstream cursor(full.cursor);
        std::string word, shape;
        cursor >> word >> s.col >> s.row >> shape;
        s.shape = static_cast<unsigned>(std::stoul(shape, nullptr, 16));
        shots.push_back(s);
    }
    return shots;
}

// The program with its arguments, in its own session so that it never finds a terminal, in dir
// (the test's temporary directory when empty), keys as PC_KEYS and more environment as given.
inline pc_run_result pc_run(const std::string& program, const std::vector<std::string>& args, const std::string& keys,
                            const std::vector<std::pair<std::string, std::string>>& env = {}, std::string dir = "") {
    static int serial = 0;
    std::string base = ::testing::TempDir() + "pc_run_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    if (dir.empty()) dir = ::testing::TempDir();
    const std::string screen = base + ".screen";
    ::unlink(screen.c_str());
    std::vector<std::string> entries{"PC_KEYS=" + keys, "PC_SCREEN=" + screen};
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    pc_run_result result;
    const e2e::run_result run = e2e::run_captured(dir, program, argv, e2e::test_environment(entries), "", base);
    result.status = run.status;
    result.out = run.out;
    result.err = run.err;
    result.snapshots = pc_parse_snapshots(e2e::read_file(screen));
    ::unlink(screen.c_str());
    return result;
}
