// dblist in a real terminal (tmux, 80 x 25), stopped by Ctrl-C at its "<cr> to continue..." prompt,
// the only way to leave a long listing: the database is closed as at the end of the listing.

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <sstream>

#include "tests/support/tmux_terminal.h"
#include "tests/e2e/dblist/assets_files.h"

namespace {

using e2e::shell_quoted;
using e2e::wait_for;

TEST(dblist_terminal, ctrl_c_at_the_prompt_ends_with_130_and_leaves_the_database_closed) {
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    ASSERT_EQ(e2e::run_program(dir.path, {"assetgen", "-n", "10000", "-f", "0"}).status, 0);
    ASSERT_EQ(e2e::run_program(dir.path, {"dbindex", "ASSETS"}).status, 0);
    // The shell lives on after Ctrl-C, as an interactive one does, to tell the status.
    const e2e::tmux_terminal term("dblist", "trap : INT; cd " + shell_quoted(dir.path.string()) + " && " +
                                                shell_quoted(e2e::program_path("dblist")) +
                                                " ASSETS; echo rc=$? > rc; stty -a > modes; sleep 60");

    EXPECT_TRUE(term.shows("<cr> to continue...")) << term.pane();
    term.keys("C-c");
    EXPECT_TRUE(wait_for([&] { return e2e::read_file(dir.path / "rc") == "rc=130\n"; })) << term.pane();
    // The terminal is given back in its normal mode.
    EXPECT_TRUE(wait_for([&] { return e2e::read_file(dir.path / "modes").find("icanon") != std::string::npos; }));
    std::istringstream modes(e2e::read_file(dir.path / "modes"));
    const std::set<std::string> flags{std::istream_iterator<std::string>(modes), std::istream_iterator<std::string>()};
    EXPECT_TRUE(flags.contains("icanon") && flags.contains("echo") && flags.contains("opost")) << modes.str();

    for (const char* name : {"ASSETS.x01", "ASSETS.x02", "ASSETS.x03", "ASSETS.x04"})
        EXPECT_EQ(e2e::open_flag(dir.path / name), 0) << name;
    const auto again = e2e::run_program(dir.path, {"dblist", "ASSETS"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(again.out.ends_with("\r\nRecords: 10000\r\n")) << again.out.substr(again.out.size() - 200);
    const auto check = e2e::run_program(dir.path, {"dbcheck"});
    EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
