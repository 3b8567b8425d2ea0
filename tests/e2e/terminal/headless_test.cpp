// The probe without a terminal, as CI and the other programs' tests run it: scripted keys,
// snapshots, the console teletype, and the set-up errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

// Runs the console probe with no terminal: each test hands it keys and settings as PC_ environment
// variables, then checks its exit status, its output and the screen snapshots it writes. probe()
// names the snapshot file through PC_SCREEN and snapshots() splits that file up, so it is called
// after a run. Both work in a scratch directory that belongs to one test.
class headless : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        screens = dir / "screens.txt";
    }

    e2e::run_result probe(std::vector<std::string> env) {
        env.push_back("PC_SCREEN=" + screens.string());
        return e2e::run_program(dir, {"console_probe"}, env);
    }
    // The snapshots written, each as its lines.
    std::vector<std::vector<std::string>> snapshots() {
        std::vector<std::vector<std::string>> all;
        std::istringstream in(e2e::read_file(screens));
        for (std::string line; std::getline(in, line);) {
            // A line reading exactly "screen" opens a new snapshot and is kept as its element 0,
            // so screen row r is at index 1 + r and its attributes at 27 + r: the box top on row 1
            // is at 2 and 28. Lines before the first "screen" are dropped.
            if (line == "screen") all.emplace_back();
            if (!all.empty()) all.back().push_back(line);
        }
        return all;
    }
    e2e::temp_dir scratch;
    // Initialised from scratch, so it must stay declared after it.
    fs::path dir = scratch.path, screens;
};

TEST_F(headless, scripted_keys_and_snapshots) {
    auto r = probe({"PC_KEYS=<F1><dump><Up><Del><Esc><Enter>\xc3\xa9<dump>q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "probe done\r\n");  // standard output is not the console here
    auto shots = snapshots();
    ASSERT_EQ(shots.size(), 3u);  // two asked for, one at the end
    for (const auto& shot : shots) {
        ASSERT_EQ(shot.size(), 54u);
        EXPECT_EQ(shot[53], "");
        EXPECT_EQ(shot[26], "attributes");
    }
    EXPECT_EQ(shots[0][2], "  \u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557" + std::string(68, ' '));
    EXPECT_EQ(shots[0][6].substr(0, 8), "key 187 ");
    // Only one key had been read at the first dump, so the row for the second is still blank.
    EXPECT_EQ(shots[0][7].substr(0, 8), "        ");
    const char* codes[] = {"key 187", "key 200", "key 211", "key 27", "key 13", "key 130"};
    // Padding to 8 characters makes the check cover the cell after the code: "key 27" must be
    // followed by two blanks.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(shots[1][static_cast<size_t>(6 + i)].substr(0, 8), (codes[i] + std::string(8, ' ')).substr(0, 8));
    // Two hex digits a cell: columns 0 and 1 keep 07, then ten box cells have 1F, white 15 on blue
    // 1.
    EXPECT_EQ(shots[1][28].substr(0, 24), "07071F1F1F1F1F1F1F1F1F1F");
    EXPECT_EQ(shots[1][32].substr(0, 24), "0A0A0A0A0A0A0A0A0A0A0A07");  // the 11 cells the probe clears
    EXPECT_EQ(shots[1][52], "cursor 0 5 0607");
    EXPECT_EQ(shots[2][52], "cursor 0 22 0607");
}

TEST_F(headless, console_output_goes_through_the_teletype) {
    e2e::write_file(dir / "keys.txt", "<F10>\nq\n");
    auto r = probe({"PC_KEYS=@" + (dir / "keys.txt").string(), "PC_CONSOLE=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    auto shots = snapshots();
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0][6].substr(0, 8), "key 196 ");
    // The probe leaves the cursor on row 22 before it prints, and row 22 is index 23.
    EXPECT_EQ(shots[0][23], "probe done" + std::string(70, ' '));
    EXPECT_EQ(shots[0][52], "cursor 0 23 0607");  // CR LF moved it down and back
}

TEST_F(headless, monochrome_mode) {
    auto r = probe({"PC_KEYS=q", "PC_VIDEO_MODE=7"});
    EXPECT_EQ(r.status, 0);
    auto shots = snapshots();
    ASSERT_EQ(shots.size(), 1u);
    // Four cells: two left of the box and its first two, which are 1F in the colour mode.
    EXPECT_EQ(shots[0][28].substr(0, 8), "07070707");  // bright white on blue is plain on mono
}

TEST_F(headless, no_keys_left_ends_the_program) {
    const std::pair<const char*, const char*> cases[] = {
        {"PC_KEYS=<F1>", "keyboard script exhausted\n"},
        {"PC_KEYS=", "keyboard script exhausted\n"},
        {"PC_DATE=2024-01-31", "no keyboard\n"},
    };
    for (const auto& [env, message] : cases) {
        // Without this, a run that wrote no snapshot could pass on the file of the case before.
        fs::remove(screens);
        auto r = probe({env});
        EXPECT_EQ(r.status, 3) << env;
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(snapshots().size(), 1u);  // the screen as it stood at the end
    }
}

TEST_F(headless, bad_set_up_is_named_and_nothing_is_written) {
    e2e::write_file(dir / "plain", "");
    const std::pair<std::string, std::string> cases[] = {
        {"PC_KEYS=ab<Foo>", "PC_KEYS: unknown key name <Foo> at character 3\n"},
        {"PC_KEYS=@" + (dir / "none").string(),
         "PC_KEYS: cannot read the script file " + (dir / "none").string() + ": No such file or directory\n"},
        {"PC_DRIVES=C=/;D=" + (dir / "nowhere").string(),
         "PC_DRIVES: entry \"D=" + (dir / "nowhere").string() + "\" names no directory\n"},
        {"PC_DRIVES=E=" + (dir / "plain").string(),
         "PC_DRIVES: entry \"E=" + (dir / "plain").string() + "\" names no directory\n"},
        {"PC_DATE=2023-02-29", "PC_DATE: \"2023-02-29\" is not a date YYYY-MM-DD (1980 to 2099)\n"},
        {"PC_VIDEO_MODE=2", "PC_VIDEO_MODE: \"2\" is not a video mode (3 or 7)\n"},
    };
    // PC_CONSOLE=1 is set in each case, yet the message must still come on standard error, with
    // status 2 rather than the 3 of a missing key.
    for (const auto& [env, message] : cases) {
        auto r = probe({env, "PC_CONSOLE=1"});
        EXPECT_EQ(r.status, 2) << env;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, message);
        EXPECT_FALSE(fs::exists(screens)) << env;
    }
}

}  // namespace
