#pragma once
// Runs a test program as a user would with a scripted keyboard (PC_KEYS) and reads back the
// screen snapshots it leaves in PC_SCREEN, cell by cell, as code page 437 bytes and attributes.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/cp437.h"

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

inline std::string pc_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<pc_snapshot> pc_parse_snapshots(const std::string& text) {
    std::map<char32_t, uint8_t> byte_of;
    for (int b = 255; b >= 0; --b) byte_of[CP437_GLYPHS[static_cast<size_t>(b)]] = static_cast<uint8_t>(b);
    byte_of[U' '] = ' ';
    std::vector<pc_snapshot> shots;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line != "screen") continue;
        pc_snapshot s;
        for (int r = 0; r < 25 && std::getline(in, line); ++r) {
            std::string_view rest = line;
            for (int c = 0; c < 80 && !rest.empty(); ++c) {
                char32_t cp = 0;
                int used = utf8_decode(rest, cp);
                if (used <= 0) break;
                s.chars[r * 80 + c] = byte_of[cp];
                rest.remove_prefix(static_cast<size_t>(used));
            }
        }
        std::getline(in, line);  // attributes
        for (int r = 0; r < 25 && std::getline(in, line); ++r)
            for (int c = 0; c < 80 && static_cast<size_t>(c * 2 + 1) < line.size(); ++c)
                s.attrs[r * 80 + c] = static_cast<uint8_t>(std::stoi(line.substr(c * 2, 2), nullptr, 16));
        std::getline(in, line);
        std::istringstream cursor(line);
        std::string word, shape;
        cursor >> word >> s.col >> s.row >> shape;
        s.shape = static_cast<unsigned>(std::stoul(shape, nullptr, 16));
        shots.push_back(s);
    }
    return shots;
}

// The program with its arguments, in its own session so that it never finds a terminal, in dir
// (the test's temporary directory when empty), keys as PC_KEYS and more environment as given.
inline pc_run_result pc_run(const std::string& program, const std::vector<std::string>& args,
                            const std::string& keys,
                            const std::vector<std::pair<std::string, std::string>>& env = {},
                            std::string dir = "") {
    static int serial = 0;
    std::string base = ::testing::TempDir() + "pc_run_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    if (dir.empty()) dir = ::testing::TempDir();
    std::string screen = base + ".screen", out = base + ".out", err = base + ".err";
    ::unlink(screen.c_str());
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::setenv("PC_KEYS", keys.c_str(), 1);
        ::setenv("PC_SCREEN", screen.c_str(), 1);
        ::unsetenv("PC_CONSOLE");
        ::unsetenv("PC_VIDEO_MODE");
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    pc_run_result result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = pc_read_file(out);
    result.err = pc_read_file(err);
    result.snapshots = pc_parse_snapshots(pc_read_file(screen));
    for (const std::string& file : {screen, out, err}) ::unlink(file.c_str());
    return result;
}
