// dbfind in a real terminal (tmux, 80 x 25): a table by default, in pages of 20 records under
// their header, the next page after Enter at the prompt.

#include <gtest/gtest.h>

#include "tests/support/tmux_terminal.h"

namespace {

using e2e::shell_quoted;
using e2e::wait_for;

TEST(dbfind_terminal, a_table_comes_in_pages_of_twenty_under_their_header) {
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    ASSERT_EQ(e2e::run_program(dir.path, {"dbentry"}, {"PC_KEYS=y<Esc>"}).status, 0);
    std::string csv = "ASSET_KEY,TYPE\n";
    // Keys K1001 to K1023 share one type, so the 23 matches fill a page of 20 (K1023 down to
    // K1004) and leave three for the second.
    for (int i = 1; i <= 23; ++i) csv += "K" + std::to_string(1000 + i) + ",PAGED\n";
    csv += "OTHER,ELSE\n";
    e2e::write_file(dir.path / "in.csv", csv);
    ASSERT_EQ(e2e::run_program(dir.path, {"dbimport", "in.csv"}).status, 0);
    // The shell writes rc only once dbfind has ended, so the file tells waiting from finished; the
    // sleep keeps the terminal open so that its pane can still be read afterwards.
    const e2e::tmux_terminal term("dbfind", "cd " + shell_quoted(dir.path.string()) + " && " +
                                                shell_quoted(e2e::program_path("dbfind")) +
                                                " type=PAGED asset_key type; echo rc=$? > rc; sleep 60");

    // The prompt comes after the page's last record, so once it shows, the pane holds the whole
    // page.
    ASSERT_TRUE(term.shows("<cr> to continue...")) << term.pane();
    std::string pane = term.pane();
    EXPECT_TRUE(pane.starts_with("ASSET_KEY TYPE\n--------- --------\n")) << pane;
    // Equal keys of the TYPE index: the latest first.
    EXPECT_NE(pane.find("K1023     PAGED\n"), std::string::npos) << pane;
    EXPECT_NE(pane.find("K1004     PAGED\n<cr> to continue..."), std::string::npos) << pane;
    EXPECT_EQ(pane.find("K1003"), std::string::npos) << "the page ran on past 20 records";
    EXPECT_FALSE(std::filesystem::exists(dir.path / "rc")) << "it did not wait";

    term.keys("Enter");
    // The shell creates rc empty before echo fills it, so the wait compares the content, not mere
    // existence.
    EXPECT_TRUE(wait_for([&] { return e2e::read_file(dir.path / "rc") == "rc=0\n"; })) << term.pane();
    pane = term.pane();
    // Starting the match at the prompt ties it to the second header, not the first page's.
    EXPECT_NE(pane.find("continue...\nASSET_KEY TYPE\n--------- --------\nK1003     PAGED\nK1002     PAGED\n"
                        "K1001     PAGED\n"),
              std::string::npos)
        << pane;
    EXPECT_EQ(pane.find("OTHER"), std::string::npos);
}

}  // namespace
