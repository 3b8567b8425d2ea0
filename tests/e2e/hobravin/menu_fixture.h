#pragma once
// What the hobravin tests share: configuration blocks built byte by byte, whole snapshots with
// their attributes, and runs of the menu in a directory that is its own drive C.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/conventions/program_run.h"
#include "tests/e2e/conventions/tmux_session.h"

namespace menu_test {

constexpr size_t BLOCK_SIZE = 1505;
constexpr size_t TITLE_AT = 1472;
inline size_t description_at(int entry) { return 92 * static_cast<size_t>(entry); }
inline size_t command_at(int entry) { return 92 * static_cast<size_t>(entry) + 31; }

// A valid block: all zero but the marker.
inline std::string menu_block()
{
    std::string block(BLOCK_SIZE, '\0');
    block[1503] = '@';
    return block;
}

// A text and its NUL at an offset, as the menu stores a field.
// The shell command that starts hobravin in the directory, as drive C, for a terminal of its own;
// the shell then writes the status to the file rc in one step.
inline std::string hobravin_in(const e2e::temp_dir& dir)
{
    const std::string quoted = e2e::shell_quoted(dir.path.string());
    return "cd " + quoted + " && PC_DRIVES=C=" + quoted + " " + e2e::shell_quoted(e2e::program_path("hobravin")) +
           "; echo rc=$? > rc.tmp; mv rc.tmp rc; sleep 60";
}

inline void put_text(std::string& block, size_t offset, const std::string& text)
{
    block.replace(offset, text.size() + 1, text + '\0');
}

struct full_snapshot {
    std::vector<std::string> rows;        // 25 rows of glyphs, trailing blanks kept
    std::vector<std::string> attributes;  // 25 rows of 160 hex digits
    std::string cursor;                   // "cursor COL ROW SHAPE"
};

inline std::vector<full_snapshot> read_full_snapshots(const std::filesystem::path& file)
{
    std::vector<full_snapshot> shots;
    std::istringstream in(e2e::read_file(file));
    std::string line;
    while (std::getline(in, line)) {
        if (line != "screen")
            continue;
        full_snapshot s;
        for (int row = 0; row < 25 && std::getline(in, line); ++row)
            s.rows.push_back(line);
        std::getline(in, line);  // "attributes"
        for (int row = 0; row < 25 && std::getline(in, line); ++row)
            s.attributes.push_back(line);
        std::getline(in, s.cursor);
        shots.push_back(std::move(s));
    }
    return shots;
}

// The glyphs of n cells of a snapshot row from a column (rows are UTF-8).
inline std::string text_at(const std::string& row, size_t col, size_t n)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < row.size(); ++i)
        if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    starts.push_back(row.size());
    if (col >= starts.size() - 1)
        return "";
    const size_t end = std::min(col + n, starts.size() - 1);
    return row.substr(starts[col], starts[end] - starts[col]);
}

inline std::string trimmed(const std::string& row) { return row.substr(0, row.find_last_not_of(' ') + 1); }

// The menu run in a directory of its own that is drive C, on a fixed date, its screen going to
// snapshots (PC_CONSOLE puts standard output on the screen too, as on the PC).
struct menu_run {
    e2e::run_result result;
    std::vector<full_snapshot> shots;
};

inline menu_run run_menu(const std::filesystem::path& root, const std::filesystem::path& start,
                         const std::vector<std::string>& args, const std::string& keys,
                         std::vector<std::string> env = {})
{
    const auto screens = root / ".screens";
    std::filesystem::remove(screens);
    env.insert(env.end(), {"PC_CONSOLE=1", "PC_DATE=2024-03-05", "PC_KEYS=" + keys, "PC_SCREEN=" + screens.string()});
    bool drives = false;
    for (const std::string& e : env)
        drives = drives || e.starts_with("PC_DRIVES=");
    if (!drives)
        env.push_back("PC_DRIVES=C=" + root.string());
    std::vector<std::string> argv = {"hobravin"};
    argv.insert(argv.end(), args.begin(), args.end());
    menu_run run;
    run.result = e2e::run_program(start, argv, env);
    run.shots = read_full_snapshots(screens);
    return run;
}

}  // namespace menu_test
