// dbentry in a real terminal (tmux, 80 x 25): the keys it lives on decoded from what the terminal
// sends, the form drawn where it belongs, and the terminal handed back at the end.

#include <gtest/gtest.h>

#include "tests/support/tmux_terminal.h"

namespace {

using e2e::shell_quoted;
using e2e::wait_for;

// dbentry in a terminal of its own, in the directory; the shell notes its status in the file rc.
std::string dbentry_in(const e2e::temp_dir& dir) {
    return "cd " + shell_quoted(dir.path.string()) + " && " + shell_quoted(e2e::program_path("dbentry")) +
           "; echo rc=$? > rc; sleep 60";
}

TEST(dbentry_terminal, keys_from_a_real_terminal_store_and_leave) {
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    const e2e::tmux_terminal term("dbentry", dbentry_in(dir));

    EXPECT_TRUE(term.shows("No ASSETS.dat here: create it? (Y/N)")) << term.pane();
    term.keys("y");
    EXPECT_TRUE(term.shows("--- ASSETS ---")) << term.pane();
    term.keys("-l 00001Lamp");
    term.keys("F2");
    EXPECT_TRUE(term.shows("Record added")) << term.pane();
    term.keys("F3");
    EXPECT_TRUE(term.shows("New record")) << term.pane();
    term.keys("Home");
    EXPECT_TRUE(term.shows("ASSET KEY        00001")) << term.pane();
    EXPECT_TRUE(term.shows("DESC             Lamp_____________________")) << term.pane();
    term.keys("F1");
    EXPECT_TRUE(term.shows("F2 store  F3 new  F4 find  F5 delete  Esc leave")) << term.pane();
    term.keys("Escape");
    EXPECT_TRUE(wait_for([&] { return e2e::read_file(dir.path / "rc") == "rc=0\n"; })) << term.pane();

    auto out = e2e::run_program(dir.path, {"dbexport"});
    EXPECT_NE(out.out.find("\r\n00001,Lamp,"), std::string::npos) << out.out;
}

// tmux sends Alt+Q as Esc and q, as terminals do: dbentry takes it as a key typed into the field
// (a change, so leaving asks), never as Esc, which would end it.
TEST(dbentry_terminal, alt_with_a_letter_does_not_leave) {
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    ASSERT_EQ(e2e::run_program(dir.path, {"dbentry"}, {"PC_KEYS=y00001Lamp<F2><Esc>"}).status, 0);
    const e2e::tmux_terminal term("dbentry_alt", dbentry_in(dir));

    EXPECT_TRUE(term.shows("ASSET KEY        00001")) << term.pane();
    term.keys("M-q");
    term.keys("F1");
    EXPECT_TRUE(term.shows("F2 store  F3 new  F4 find  F5 delete  Esc leave")) << term.pane();
    term.keys("Escape");
    EXPECT_TRUE(term.shows("Changes not stored: leave anyway? (Y/N)")) << term.pane();
    term.keys("y");
    EXPECT_TRUE(wait_for([&] { return e2e::read_file(dir.path / "rc") == "rc=0\n"; })) << term.pane();

    auto out = e2e::run_program(dir.path, {"dbexport"});
    EXPECT_NE(out.out.find("\r\n00001,Lamp,"), std::string::npos) << out.out;
}

}  // namespace
