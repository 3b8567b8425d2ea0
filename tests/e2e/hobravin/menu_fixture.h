#pragma once
// What the hobravin tests share: configuration blocks built byte by byte and runs of the menu in a
// directory that is its own drive C.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/tmux_terminal.h"

namespace menu_test {

constexpr size_t BLOCK_SIZE = 1505;
constexpr size_t TITLE_AT = 1472;
inline size_t description_at(int entry) { return 92 * static_cast<size_t>(entry); }
inline size_t command_at(int entry) { return 92 * static_cast<size_t>(entry) + 31; }

// A valid block: all zero but the marker.
inline std::string menu_block() {
    std::string block(BLOCK_SIZE, '\0');
    block[1503] = '@';
    return block;
}

// The shell command that starts hobravin in the directory, as drive C, for a terminal of its own;
// the shell then writes the status to the file rc in one step.
inline std::string hobravin_in(const e2e::temp_dir& dir) {
    const std::string quoted = e2e::shell_quoted(dir.path.string());
    return "cd " + quoted + " && PC_DRIVES=C=" + quoted + " " + e2e::shell_quoted(e2e::program_path("hobravin")) +
           "; echo rc=$? > rc.tmp; mv rc.tmp rc; sleep 60";
}

// A text and its NUL at an offset, as the menu stores a field.
inline void put_text(std::string& block, size_t offset, const std::string& text) {
    block.replace(offset, text.size() + 1, text + '\0');
}

using e2e::full_snapshot;
using e2e::read_full_snapshots;
using e2e::text_at;
using e2e::trimmed;

// The menu run in a directory of its own that is drive C, on a fixed date, its screen going to
// snapshots (PC_CONSOLE puts standard output on the screen too, as on the PC).
struct menu_run {
    e2e::run_result result;
    std::vector<full_snapshot> shots;
};

inline menu_run run_menu(const std::filesystem::path& root, const std::filesystem::path& start,
                         const std::vector<std::string>& args, const std::string& keys,
                         std::vector<std::string> env = {}) {
    const auto screens = root / ".screens";
    std::filesystem::remove(screens);
    env.insert(env.end(), {"PC_CONSOLE=1", "PC_DATE=2024-03-05", "PC_KEYS=" + keys, "PC_SCREEN=" + screens.string()});
    bool drives = false;
    for (const std::string& e : env) drives = drives || e.starts_with("PC_DRIVES=");
    if (!drives) env.push_back("PC_DRIVES=C=" + root.string());
    std::vector<std::string> argv = {"hobravin"};
    argv.insert(argv.end(), args.begin(), args.end());
    menu_run run;
    run.result = e2e::run_program(start, argv, env);
    run.shots = read_full_snapshots(screens);
    return run;
}

}  // namespace menu_test
