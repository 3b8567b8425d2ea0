// The demo as a new user meets it, in a real terminal (tmux, 80 x 25): started by the README's run
// command, an entry that lists the sample database, back to the menu, an entry edited with F9 and
// F2, and out with Esc and Y, the terminal in its normal mode afterwards.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/tmux_terminal.h"

namespace {

namespace fs = std::filesystem;

using e2e::shell_quoted;
using e2e::tmux;

// Paging through the whole listing is one wait.
constexpr int DEADLINE = 30;

// The README's run command: the line under "start the menu on a demo directory".
std::string readme_run_command() {
    const std::string readme = e2e::read_file(SUITE_README);
    size_t at = readme.find("start the menu on a demo directory");
    at = readme.find("\n    ", at);
    if (at == std::string::npos) return "";
    at += 5;
    return readme.substr(at, readme.find('\n', at) - at);
}

TEST(hobravin_demo, a_new_user_lists_the_assets_edits_an_entry_and_leaves) {
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    // The build part of the command has run (this test is part of the build); its last step starts
    // the demo, here on a copy so that the edit leaves the build's demo as it was.
    const std::string command = readme_run_command();
    const std::string start = "build/demo/run-demo";
    ASSERT_TRUE(command.starts_with("cmake ") && command.ends_with(" && " + start)) << command;
    e2e::temp_dir dir;
    const fs::path built_demo = fs::path(std::getenv("SUITE_BIN_DIR")).parent_path() / "demo";
    fs::create_directories(dir.path / "build/demo");
    for (const char* part : {"run-demo", "pause", "inventory"})
        fs::copy(built_demo / part, dir.path / "build/demo" / part, fs::copy_options::recursive);

    const std::string socket = "hobravin_" + std::to_string(getpid());
    const std::string shell = "cd " + shell_quoted(dir.path.string()) + " && " + start +
                              "; echo rc=$? > rc.tmp; stty -a > stty.txt; mv rc.tmp rc; sleep 60";
    tmux(socket,
         "new-session -d -s demo -x 80 -y 25 " + shell_quoted("env -i PATH=/usr/bin:/bin HOME=" + dir.path.string() +
                                                              " TERM=screen sh -c " + shell_quoted(shell)));
    auto pane = [&] { return tmux(socket, "capture-pane -p -t demo"); };
    auto shows = [&](const std::string& text) {
        return e2e::wait_for([&] { return pane().find(text) != std::string::npos; }, DEADLINE);
    };
    auto keys = [&](const std::string& k) { tmux(socket, "send-keys -t demo " + k); };

    ASSERT_TRUE(shows("Press the letter for the selection.")) << pane();
    const std::string menu = pane();
    EXPECT_NE(menu.find("Asset Inventory Demo"), std::string::npos) << menu;
    EXPECT_NE(menu.find(" A - List all assets"), std::string::npos) << menu;
    EXPECT_NE(menu.find("DURVEX Custom Reporting System"), std::string::npos) << menu;

    keys("a");
    ASSERT_TRUE(shows("<cr> to continue...")) << pane();
    const std::string listing = pane();
    EXPECT_NE(listing.find("Filename: ASSETS"), std::string::npos) << listing;
    EXPECT_NE(listing.find("ASSET_KEY DESC"), std::string::npos) << listing;
    // A full first page: twenty records between the column rule and the prompt.
    const size_t rule = listing.find("\n--------- ");
    const size_t prompt = listing.find("<cr> to continue...");
    ASSERT_TRUE(rule != std::string::npos && rule < prompt) << listing;
    const std::string records =
        listing.substr(listing.find('\n', rule + 1) + 1, prompt - listing.find('\n', rule + 1) - 1);
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 20) << listing;
    EXPECT_EQ(records.find("\n\n"), std::string::npos) << listing;
    // Page by page to the end of the listing and its pause, then back to the menu.
    std::string answered;  // the page last answered: one Enter per page
    EXPECT_TRUE(e2e::wait_for(
        [&] {
            const std::string now = pane();
            if (now.find("Press Enter to return to the menu") != std::string::npos) return true;
            if (now.find("<cr> to continue...") != std::string::npos && now != answered) {
                answered = now;
                keys("Enter");
            }
            return false;
        },
        DEADLINE))
        << pane();
    EXPECT_NE(pane().find("Records: 100"), std::string::npos) << pane();
    keys("Enter");
    ASSERT_TRUE(shows("Press the letter for the selection.")) << pane();

    keys("F9");
    ASSERT_TRUE(shows("Menu Maintenance Screen")) << pane();
    keys("g");
    keys("-l 'Who is here'");
    keys("Tab");
    keys("-l 'who; pause'");
    keys("F2");
    ASSERT_TRUE(shows("G - Who is here")) << pane();
    const std::string edited = pane();
    EXPECT_NE(edited.find("Press F2 to Update"), std::string::npos) << edited;
    keys("Escape");
    ASSERT_TRUE(shows("Press the letter for the selection.")) << pane();
    EXPECT_NE(pane().find("\n G - Who is here"), std::string::npos) << pane();
    keys("Escape");
    ASSERT_TRUE(shows("Exit from this menu (Y/N)?")) << pane();
    keys("Y");
    EXPECT_TRUE(e2e::wait_for([&] { return fs::exists(dir.path / "rc"); }, DEADLINE)) << pane();
    tmux(socket, "kill-server");

    EXPECT_EQ(e2e::read_file(dir.path / "rc"), "rc=0\n");
    const std::string modes = e2e::read_file(dir.path / "stty.txt");
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-icanon"), std::string::npos) << modes;
    // The edit is in the file, as the text form shows it.
    auto dump = e2e::run_program(dir.path, {"menucfg", "dump", "build/demo/inventory/HOBRAVIN.CFG", "menu.txt"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(e2e::read_file(dir.path / "menu.txt").find("G.command       \"who; pause"), std::string::npos);
}

}  // namespace
