// The help viewer in a real terminal (tmux): F1 as the terminal sends it reaches the viewer, the
// window's frame and text are drawn as the terminal shows them, Esc closes it and the screen
// under it comes back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/tmux_terminal.h"

namespace {

class help_in_tmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (e2e::command_output("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        std::ofstream(dir + "/terminal.HLP") << "<select  \nChoose an entry\nA to P, or *\n<end>\n";
    }
    void TearDown() override {
        tmux("kill-server");
        ::unlink((dir + "/terminal.HLP").c_str());
    }

    std::string tmux(const std::string& args) const { return e2e::tmux(socket, args); }
    std::string screen() const { return tmux("capture-pane -p -t help"); }

    // Polls the pane until it shows the text (or stops showing it), for at most ten seconds.
    bool wait_for(const std::string& text, bool shown = true) const {
        return e2e::wait_for([&] { return (screen().find(text) != std::string::npos) == shown; }, 10);
    }

    std::string socket = "help_test_" + std::to_string(::getpid());
    std::string dir = ::testing::TempDir();
};

TEST_F(help_in_tmux, f1_shows_the_topic_and_esc_gives_the_screen_back) {
    tmux("new-session -d -s help -x 80 -y 25 \"cd '" + dir +
         "' && TERM=xterm exec '" HELP_DRIVER "' terminal.HLP 'select  ' 25 7\"");
    tmux("set-option -g escape-time 0");
    tmux("set-option -g remain-on-exit on");
    ASSERT_TRUE(wait_for("abcdefghijklmnop")) << screen();  // the driver's patterned screen
    std::string before = screen();
    tmux("send-keys -t help F1");
    ASSERT_TRUE(wait_for("Choose an entry")) << screen();
    std::string shown = screen();
    EXPECT_NE(shown.find("┌────────────────┐"), std::string::npos) << shown;
    EXPECT_NE(shown.find("A to P, or *"), std::string::npos);
    EXPECT_NE(shown.find(" F1 or ESC to re"), std::string::npos);
    EXPECT_EQ(shown.find(" F1 or ESC to ret"), std::string::npos);  // cut to the window
    tmux("send-keys -t help Escape");
    ASSERT_TRUE(wait_for("Choose an entry", false)) << screen();
    EXPECT_EQ(screen(), before);
    tmux("send-keys -t help q");
    ASSERT_TRUE(wait_for("key=113 cursor=7,9")) << screen();
}

}  // namespace
