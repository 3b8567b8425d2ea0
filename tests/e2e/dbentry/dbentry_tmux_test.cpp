// dbentry in a real terminal (tmux, 80 x 25): the keys it lives on decoded from what the terminal
// sends, the form drawn where it belongs, and the terminal handed back at the end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "tests/e2e/conventions/program_run.h"

namespace {

std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string tmux(const std::string& socket, const std::string& arguments)
{
    std::string out;
    if (FILE* p = popen(("tmux -L " + socket + " -f /dev/null " + arguments + " 2>&1").c_str(), "r")) {
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;)
            out.append(chunk, n);
        pclose(p);
    }
    return out;
}

bool wait_for(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(dbentry_terminal, keys_from_a_real_terminal_store_and_leave)
{
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    const std::string socket = "dbentry_" + std::to_string(getpid());
    const std::string command = "cd " + quoted(dir.path.string()) + " && " + quoted(e2e::program_path("dbentry")) +
                                "; echo rc=$? > rc; sleep 60";
    tmux(socket, "new-session -d -s entry -x 80 -y 25 " +
                     quoted("env -i PATH=/usr/bin:/bin TERM=screen sh -c " + quoted(command)));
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

}  // namespace
