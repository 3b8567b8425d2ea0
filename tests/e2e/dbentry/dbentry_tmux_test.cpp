// dbentry in a real terminal (tmux, 80 x 25): the keys it lives on decoded from what the terminal
// sends, the form drawn where it belongs, and the terminal handed back at the end.

#include <gtest/gtest.h>

#include "tests/e2e/conventions/tmux_session.h"

namespace {

using e2e::shell_quoted;
using e2e::tmux;
using e2e::wait_for;

TEST(dbentry_terminal, keys_from_a_real_terminal_store_and_leave)
{
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    const std::string socket = "dbentry_" + std::to_string(getpid());
    const std::string command = "cd " + shell_quoted(dir.path.string()) + " && " +
                                shell_quoted(e2e::program_path("dbentry")) + "; echo rc=$? > rc; sleep 60";
    tmux(socket, "new-session -d -s entry -x 80 -y 25 " +
                     shell_quoted("env -i PATH=/usr/bin:/bin TERM=screen sh -c " + shell_quoted(command)));
    auto pane = [&] { return tmux(socket, "capture-pane -p -t entry"); };
    auto shows = [&](const std::string& text) { return wait_for([&] { return pane().find(text) != std::string::npos; }); };

    EXPECT_TRUE(shows("No ASSETS.dat here: create it? (Y/N)")) << pane();
    tmux(socket, "send-keys -t entry y");
    EXPECT_TRUE(shows("--- ASSETS ---")) << pane();
    tmux(socket, "send-keys -t entry -l 00001Lamp");
    tmux(socket, "send-keys -t entry F2");
    EXPECT_TRUE(shows("Record added")) << pane();
    tmux(socket, "send-keys -t entry F3");
    EXPECT_TRUE(shows("New record")) << pane();
    tmux(socket, "send-keys -t entry Home");
    EXPECT_TRUE(shows("ASSET KEY        00001")) << pane();
    EXPECT_TRUE(shows("DESC             Lamp_____________________")) << pane();
    tmux(socket, "send-keys -t entry F1");
    EXPECT_TRUE(shows("F2 store  F3 new  F4 find  F5 delete  Esc leave")) << pane();
    tmux(socket, "send-keys -t entry Escape");
    EXPECT_TRUE(wait_for([&] { return e2e::read_file(dir.path / "rc") == "rc=0\n"; })) << pane();
    tmux(socket, "kill-server");

    auto out = e2e::run_program(dir.path, {"dbexport"});
    EXPECT_NE(out.out.find("\r\n00001,Lamp,"), std::string::npos) << out.out;
}

// tmux sends Alt+Q as Esc and q, as terminals do: dbentry takes it as a key typed into the field
// (a change, so leaving asks), never as Esc, which would end it.
TEST(dbentry_terminal, alt_with_a_letter_does_not_leave)
{
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    ASSERT_EQ(e2e::run_program(dir.path, {"dbentry"}, {"PC_KEYS=y00001Lamp<F2><Esc>"}).status, 0);
    const std::string socket = "dbentry_alt_" + std::to_string(getpid());
    const std::string command = "cd " + shell_quoted(dir.path.string()) + " && " +
                                shell_quoted(e2e::program_path("dbentry")) + "; echo rc=$? > rc; sleep 60";
    tmux(socket, "new-session -d -s entry -x 80 -y 25 " +
                     shell_quoted("env -i PATH=/usr/bin:/bin TERM=screen sh -c " + shell_quoted(command)));
    auto pane = [&] { return tmux(socket, "capture-pane -p -t entry"); };
    auto shows = [&](const std::string& text) { return wait_for([&] { return pane().find(text) != std::string::npos; }); };

    EXPECT_TRUE(shows("ASSET KEY        00001")) << pane();
    tmux(socket, "send-keys -t entry M-q");
    tmux(socket, "send-keys -t entry F1");
    EXPECT_TRUE(shows("F2 store  F3 new  F4 find  F5 delete  Esc leave")) << pane();
    tmux(socket, "send-keys -t entry Escape");
    EXPECT_TRUE(shows("Changes not stored: leave anyway? (Y/N)")) << pane();
    tmux(socket, "send-keys -t entry y");
    EXPECT_TRUE(wait_for([&] { return e2e::read_file(dir.path / "rc") == "rc=0\n"; })) << pane();
    tmux(socket, "kill-server");

    auto out = e2e::run_program(dir.path, {"dbexport"});
    EXPECT_NE(out.out.find("\r\n00001,Lamp,"), std::string::npos) << out.out;
}

}  // namespace
