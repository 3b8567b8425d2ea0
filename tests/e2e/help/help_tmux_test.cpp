// The help viewer in a real terminal (tmux): F1 as the terminal sends it reaches the viewer, the
// window's frame and text are drawn as the terminal shows them, Esc closes it and the screen
// under it comes back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

class help_in_tmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        std::ofstream(dir + "/terminal.HLP") << "<select  \nChoose an entry\nA to P, or *\n<end>\n";
    }
    void TearDown() override { shell(tmux("kill-server") + " 2>/dev/null"); }

    std::string tmux(const std::string& args) const { return "tmux -L " + socket + " -f /dev/null " + args; }
    std::string screen() const { return shell(tmux("capture-pane -p -t help")); }

    // Polls the pane until it shows the text (or stops showing it), for at most ten seconds.
    bool wait_for(const std::string& text, bool shown = true) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if ((screen().find(text) != std::string::npos) == shown) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string socket = "help_test_" + std::to_string(::getpid());
    std::string dir = ::testing::TempDir();
};

TEST_F(help_in_tmux, f1_shows_the_topic_and_esc_gives_the_screen_back) {
    shell(tmux("new-session -d -s help -x 80 -y 25 \"cd '" + dir + "' && TERM=xterm exec '" HELP_DRIVER
               "' terminal.HLP 'select  ' 25 7\""));
    shell(tmux("set-option -g escape-time 0"));
    shell(tmux("set-option -g remain-on-exit on"));
    ASSERT_TRUE(wait_for("abcdefghijklmnop")) << screen();  // the driver's patterned screen
    std::string before = screen();
    shell(tmux("send-keys -t help F1"));
    ASSERT_TRUE(wait_for("Choose an entry")) << screen();
    std::string shown = screen();
    EXPECT_NE(shown.find("┌────────────────┐"), std::string::npos) << shown;
    EXPECT_NE(shown.find("A to P, or *"), std::string::npos);
    EXPECT_NE(shown.find(" F1 or ESC to re"), std::string::npos);
    EXPECT_EQ(shown.find(" F1 or ESC to ret"), std::string::npos);  // cut to the window
    shell(tmux("send-keys -t help Escape"));
    ASSERT_TRUE(wait_for("Choose an entry", false)) << screen();
    EXPECT_EQ(screen(), before);
    shell(tmux("send-keys -t help q"));
    ASSERT_TRUE(wait_for("key=113 cursor=7,9")) << screen();
}

}  // namespace
