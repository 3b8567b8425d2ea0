// The probe in a real terminal emulator: an 80 x 25 tmux pane. Keys sent as tmux sends them come
// back as PC key codes; the pane shows the box glyphs in their colours; every way out leaves the
// terminal in the mode it had. Each step waits for what it expects, up to a deadline.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/support/tmux_terminal.h"

namespace {

namespace fs = std::filesystem;
using e2e::shell_quoted;
using e2e::wait_for;

class in_tmux : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
        ASSERT_FALSE(dir.empty());
        socket = "suite_" + std::to_string(getpid());
        // A plain shell in a detached 80 x 25 window, on a server of this test's own.
        ASSERT_EQ(tmux("new-session -d -s probe -x 80 -y 25 " +
                       shell_quoted("env -i PATH=/usr/bin:/bin TERM=xterm-256color LANG=C.UTF-8 "
                                    "PS1='$ ' sh")),
                  "");
        ASSERT_TRUE(wait_for([&] { return pane().find("$") != std::string::npos; })) << pane();
    }
    void TearDown() override { tmux("kill-server"); }

    std::string tmux(const std::string& arguments) { return e2e::tmux(socket, arguments); }
    std::string pane(bool colours = false) {
        return tmux(std::string("capture-pane -p -t probe") + (colours ? " -e" : ""));
    }
    std::string pane_line(int row) {
        std::istringstream in(pane());
        std::string line;
        for (int i = 0; i <= row && std::getline(in, line); ++i) {}
        return line;
    }

    // Starts the probe from the pane's shell, with the terminal's mode saved before.
    void start_probe() {
        fs::remove(dir / "after");
        pid_t before = probe_pid();
        std::string line = "cd " + shell_quoted(dir.string()) + " && stty -g > before && PROBE_COMMAND=" +
                           shell_quoted("stty -g > child; printf '\\033[H\\033[2Jin the child'") +
                           " PROBE_SECOND=" + shell_quoted("touch second; read answer") + " " +
                           shell_quoted(e2e::program_path("console_probe"));
        tmux("send-keys -t probe -l " + shell_quoted(line));
        tmux("send-keys -t probe Enter");
        ASSERT_TRUE(wait_for([&] { return pane().find("\u2551  probe \u2551") != std::string::npos; })) << pane();
        ASSERT_TRUE(wait_for([&] { return probe_pid() > 0 && probe_pid() != before && waiting_for_a_key(); }))
            << "never waited for a key";
    }
    // Once the program has ended, its exit status and the mode it left, typed at the shell.
    std::string finished() {
        EXPECT_TRUE(wait_for([&] { return probe_pid() == 0; })) << "the probe did not end";
        tmux("send-keys -t probe -l " + shell_quoted("echo \"rc=$?\" > rc; stty -g > after"));
        tmux("send-keys -t probe Enter");
        EXPECT_TRUE(wait_for([&] { return fs::exists(dir / "after") && fs::file_size(dir / "after") > 0; }));
        EXPECT_EQ(e2e::read_file(dir / "after"), e2e::read_file(dir / "before")) << "terminal left in another mode";
        return e2e::read_file(dir / "rc");
    }

    // The probe: the child of the pane's shell.
    pid_t probe_pid() {
        std::string shell = tmux("display -p -t probe '#{pane_pid}'");
        int pid = std::atoi(shell.c_str());
        std::string children =
            e2e::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        return static_cast<pid_t>(std::atoi(children.c_str()));
    }
    // Asleep in poll with no timeout: a key wait that takes no CPU.
    bool waiting_for_a_key() {
        std::string proc = "/proc/" + std::to_string(probe_pid());
        std::istringstream call(e2e::read_file(proc + "/syscall"));
        long number = -1;
        std::string fds, nfds, timeout;
        call >> number >> fds >> nfds >> timeout;
        bool infinite = (number == SYS_ppoll && timeout == "0x0") ||
#ifdef SYS_poll
                        (number == SYS_poll && (timeout == "0xffffffff" || timeout == "0xffffffffffffffff")) ||
#endif
                        false;
        std::string stat = e2e::read_file(proc + "/stat");
        size_t after_name = stat.rfind(')');
        return infinite && after_name != std::string::npos && stat.substr(after_name + 2, 1) == "S";
    }

    e2e::temp_dir scratch;
    fs::path dir = scratch.path;
    std::string socket;
};

TEST_F(in_tmux, keys_come_back_as_pc_key_codes_and_the_box_is_drawn_in_colour) {
    start_probe();
    tmux("send-keys -t probe F1 F10 Up DC Escape Enter");
    tmux("send-keys -t probe -l \u00e9");
    ASSERT_TRUE(wait_for([&] { return pane_line(11).rfind("key 130", 0) == 0; })) << pane();
    const char* codes[] = {"key 187", "key 196", "key 200", "key 211", "key 27", "key 13", "key 130"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(pane_line(5 + i), codes[i]);

    std::string screen = pane();
    EXPECT_NE(screen.find("  \u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557\n"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("  \u255a\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255d\n"), std::string::npos);
    std::string coloured = pane(true);
    EXPECT_NE(coloured.find("\x1b[97m\x1b[44m\u2554\u2550"), std::string::npos) << coloured;  // bright white on blue
    EXPECT_NE(coloured.find("\x1b[92mkey 187"), std::string::npos) << coloured;               // bright green

    // Back to its key wait after the keys: still no CPU.
    EXPECT_TRUE(wait_for([&] { return waiting_for_a_key(); }));
    tmux("send-keys -t probe q");
    EXPECT_EQ(finished(), "rc=0\n");
    // The last screen stays in view, the output at the end below the box.
    EXPECT_TRUE(wait_for([&] { return pane().find("probe done") != std::string::npos; })) << pane();
    EXPECT_NE(pane().find("\u2551  probe \u2551"), std::string::npos);
}

// The keys that came with the terminal types: as tmux sends them, to the PC's codes.
TEST_F(in_tmux, alt_function_keys_back_tab_f11_f12_and_esc_with_a_digit) {
    start_probe();
    const std::pair<const char*, const char*> cases[] = {
        {"M-F1", "key 232"}, {"M-F10", "key 241"}, {"M-F12", "key 140"}, {"BTab", "key 143"},     {"F11", "key 133"},
        {"F12", "key 134"},  {"M-1", "key 187"},   {"M-0", "key 196"},   {"Escape 2", "key 188"}, {"M-x", "key 173"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        tmux(std::string("send-keys -t probe ") + cases[i].first);
        EXPECT_TRUE(wait_for([&] { return pane_line(5 + static_cast<int>(i)) == cases[i].second; }))
            << cases[i].first << "\n"
            << pane();
    }
    tmux("send-keys -t probe q");
    EXPECT_EQ(finished(), "rc=0\n");
}

TEST_F(in_tmux, the_command_processor_gets_the_terminal_in_its_normal_mode_and_gives_it_back) {
    start_probe();
    tmux("send-keys -t probe !");
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "child") && fs::file_size(dir / "child") > 0; }));
    EXPECT_EQ(e2e::read_file(dir / "child"), e2e::read_file(dir / "before"));
    // Back from the child, which cleared the terminal: the whole screen is painted again.
    ASSERT_TRUE(wait_for([&] { return waiting_for_a_key(); }));
    EXPECT_TRUE(wait_for([&] { return pane().find("in the child") == std::string::npos; })) << pane();
    EXPECT_NE(pane().find("\u2551  probe \u2551"), std::string::npos);
    tmux("send-keys -t probe F1");  // raw again: F1 is decoded, not echoed
    EXPECT_TRUE(wait_for([&] { return pane_line(6) == "key 187"; })) << pane();
    tmux("send-keys -t probe q");
    EXPECT_EQ(finished(), "rc=0\n");
}

TEST_F(in_tmux, the_first_commands_output_stays_in_view_while_the_second_runs) {
    start_probe();
    tmux("send-keys -t probe 2");
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "second"); }));
    EXPECT_NE(pane().find("in the child"), std::string::npos) << pane();
    EXPECT_EQ(pane().find("\u2551  probe \u2551"), std::string::npos) << pane();
    tmux("send-keys -t probe Enter");
    // Once the program writes to the screen again, all of it is painted.
    EXPECT_TRUE(wait_for([&] { return pane().find("\u2551  probe \u2551") != std::string::npos; })) << pane();
    EXPECT_EQ(pane().find("in the child"), std::string::npos) << pane();
    tmux("send-keys -t probe q");
    EXPECT_EQ(finished(), "rc=0\n");
}

TEST_F(in_tmux, every_signal_puts_the_terminal_back) {
    const std::pair<int, const char*> cases[] = {
        {SIGTERM, "rc=143\n"}, {SIGHUP, "rc=129\n"}, {SIGINT, "rc=130\n"}, {SIGSEGV, nullptr}};
    for (const auto& [sig, rc] : cases) {
        start_probe();
        if (sig == SIGINT)
            tmux("send-keys -t probe C-c");  // as a user interrupts it
        else
            kill(probe_pid(), sig);
        std::string status = finished();
        if (rc)
            EXPECT_EQ(status, rc) << sig;
        else
            EXPECT_NE(status, "rc=0\n") << sig;
        tmux("send-keys -t probe clear Enter");
    }
}

TEST_F(in_tmux, a_small_terminal_says_what_it_needs_and_a_resize_repaints) {
    start_probe();
    tmux("resize-window -t probe -x 60 -y 20");
    ASSERT_TRUE(wait_for([&] { return pane_line(19).find("Needs 80 x 25; this terminal is 60 x 20.") == 0; }))
        << pane();
    EXPECT_NE(pane().find("\u2551  probe \u2551"), std::string::npos);  // what fits is still shown
    tmux("resize-window -t probe -x 80 -y 25");
    ASSERT_TRUE(wait_for([&] {
        return pane().find("Needs 80 x 25") == std::string::npos &&
               pane().find("\u2551  probe \u2551") != std::string::npos;
    })) << pane();
    tmux("send-keys -t probe F2");
    EXPECT_TRUE(wait_for([&] { return pane_line(5) == "key 188"; })) << pane();
    tmux("send-keys -t probe q");
    EXPECT_EQ(finished(), "rc=0\n");
}

}  // namespace
