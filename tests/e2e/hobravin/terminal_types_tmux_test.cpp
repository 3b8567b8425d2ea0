// The menu in a real terminal (tmux, 80 x 25) of each type and locale: its letters in the colours
// that type can show, the exit question's box in the locale's characters, F9 through Esc and a
// digit, and the shell's lines back after the end where the type has an alternate screen. A type
// that cannot be drawn on ends the program before the terminal is touched.

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>

#include "tests/e2e/hobravin/menu_fixture.h"
#include "tests/support/tmux_terminal.h"

namespace {

namespace fs = std::filesystem;
using e2e::shell_quoted;

struct terminal_case {
    std::string environment;
    const char* letter;  // the first entry's letter as capture-pane -e shows it
    const char* box;     // the exit question's top left corner and edge
    const char* f9;      // the keys sent for F9: Alt and 9, or Esc and 9 at once
    bool shell_back;     // the type has an alternate screen (else the menu's cleared screen stays)
};

const char* const SIXTEEN_COLOURS = "\x1b[93m\x1b[44mA -";       // bright yellow on blue
const char* const EIGHT_COLOURS = "\x1b[1m\x1b[33m\x1b[44mA -";  // yellow, bold, on blue
const char* const BOX = "\u250c\u2500\u2500\u2500";

// A locale of ISO-8859-1 made for the test, or "" where this machine cannot make one.
std::string latin1_locale(const fs::path& dir) {
    const std::string made = (dir / "en_US.ISO-8859-1").string();
    if (std::system(("localedef -i en_US -f ISO-8859-1 " + shell_quoted(made) + " > /dev/null 2>&1").c_str()) != 0)
        return "";
    // The C library keeps a list made from LOCPATH that it never frees: no leak of the program's.
    return "LOCPATH=" + shell_quoted(dir.string()) + " LANG=en_US.ISO-8859-1 ASAN_OPTIONS=detect_leaks=0";
}

bool only_ascii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

TEST(hobravin_in_each_terminal, colours_box_keys_and_the_shell_back) {
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir, locales;
    std::string block = menu_test::menu_block();
    menu_test::put_text(block, menu_test::description_at(0), "First entry");
    e2e::write_file(dir.path / "HOBRAVIN.CFG", block);

    std::vector<terminal_case> cases = {
        {"TERM=xterm-256color LANG=C.UTF-8", SIXTEEN_COLOURS, BOX, "M-9", true},
        {"TERM=xterm LANG=C.UTF-8", EIGHT_COLOURS, BOX, "Escape 9", true},
        {"TERM=screen LANG=C.UTF-8", EIGHT_COLOURS, BOX, "M-9", true},
        {"TERM=linux LANG=C.UTF-8", EIGHT_COLOURS, BOX, "Escape 9", false},
        {"TERM=vt100 LANG=C.UTF-8", "\x1b[1mA -", BOX, "M-9", false},
        {"TERM=xterm-256color LANG=C", SIXTEEN_COLOURS, "+---", "M-9", true},
    };
    if (const std::string latin1 = latin1_locale(locales.path); !latin1.empty())
        cases.push_back({"TERM=xterm-256color " + latin1, SIXTEEN_COLOURS, "+---", "M-9", true});
    else
        std::cout << "localedef cannot make en_US.ISO-8859-1 here: that case is left out\n";

    for (size_t i = 0; i < cases.size(); ++i) {
        const terminal_case& c = cases[i];
        SCOPED_TRACE(c.environment);
        fs::remove(dir.path / "rc");
        const e2e::tmux_terminal term("hobravin_terminal" + std::to_string(i),
                                      "printf 'a line of the shell\\n'; " + menu_test::hobravin_in(dir), c.environment);
        ASSERT_TRUE(term.shows("First entry")) << term.pane();
        EXPECT_NE(term.coloured_pane().find(c.letter), std::string::npos) << term.coloured_pane();

        term.keys(c.f9);
        ASSERT_TRUE(term.shows("Menu Maintenance Screen")) << term.pane();
        term.keys("Escape");
        ASSERT_TRUE(term.shows("Press the letter")) << term.pane();
        term.keys("Escape");
        ASSERT_TRUE(term.shows("Exit from this menu (Y/N)?")) << term.pane();
        const std::string question = term.pane();
        EXPECT_NE(question.find(c.box), std::string::npos) << question;
        if (std::string(c.box) == "+---") {
            EXPECT_TRUE(only_ascii(question)) << question;
        }

        term.keys("y");
        ASSERT_TRUE(e2e::wait_for([&] { return fs::exists(dir.path / "rc"); })) << term.pane();
        EXPECT_EQ(e2e::read_file(dir.path / "rc"), "rc=0\n");
        const std::string after = term.pane();
        EXPECT_EQ(after.find("a line of the shell") != std::string::npos, c.shell_back) << after;
        EXPECT_EQ(after.find("Press the letter"), std::string::npos) << after;  // the menu clears its screen last
    }
}

// A fatal end's message is the program's last word: it stays in view, on the screen it was written on.
TEST(hobravin_in_each_terminal, a_message_written_last_stays_in_view) {
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    std::string block = menu_test::menu_block();
    menu_test::put_text(block, menu_test::description_at(0), "First entry");
    menu_test::put_text(block, menu_test::command_at(0), "true");
    fs::create_directories(dir.path / "d/menus");
    fs::create_directories(dir.path / "c");
    e2e::write_file(dir.path / "d/menus/HOBRAVIN.CFG", block);
    // The first pass moves drive D into menus, so the same relative change fails on the next.
    const std::string drives = "PC_DRIVES='C=" + (dir.path / "c").string() + ";D=" + (dir.path / "d").string() + "'";
    const e2e::tmux_terminal term("hobravin_last_word",
                                  "printf 'a line of the shell\\n'; cd " + shell_quoted((dir.path / "c").string()) +
                                      " && " + drives + " " + shell_quoted(e2e::program_path("hobravin")) +
                                      " 'D:menus\\HOBRAVIN.CFG'; echo rc=$? > ../rc.tmp; mv ../rc.tmp ../rc; sleep 60",
                                  "TERM=xterm-256color LANG=C.UTF-8");
    ASSERT_TRUE(term.shows("First entry")) << term.pane();
    term.keys("a");
    ASSERT_TRUE(e2e::wait_for([&] { return fs::exists(dir.path / "rc"); })) << term.pane();
    EXPECT_EQ(e2e::read_file(dir.path / "rc"), "rc=0\n");
    EXPECT_NE(term.pane().find("CHDIR error:menus*"), std::string::npos) << term.pane();
}

TEST(hobravin_in_each_terminal, a_type_that_cannot_be_drawn_on_is_refused_before_the_terminal_is_touched) {
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    e2e::write_file(dir.path / "HOBRAVIN.CFG", menu_test::menu_block());
    const std::pair<const char*, const char*> cases[] = {
        {"dumb", "TERM=dumb: this terminal cannot place the cursor; a full-screen program needs one that can\n"},
        {"no-such-terminal", "TERM=no-such-terminal: no such terminal type in the terminfo database\n"},
    };
    int run = 0;
    for (const char* program : {"hobravin", "dbentry"}) {
        for (const auto& [type, message] : cases) {
            SCOPED_TRACE(std::string(program) + " with TERM=" + type);
            fs::remove(dir.path / "rc");
            const std::string quoted = shell_quoted(dir.path.string());
            const e2e::tmux_terminal term(
                "refused_terminal" + std::to_string(run++),
                "cd " + quoted + " && stty -g > before && printf 'a line of the shell\\n' && PC_DRIVES=C=" + quoted +
                    " " + shell_quoted(e2e::program_path(program)) +
                    " > out 2> err; echo rc=$? > rc.tmp; stty -g > after; mv rc.tmp rc; sleep 60",
                std::string("TERM=") + type + " LANG=C.UTF-8");
            ASSERT_TRUE(e2e::wait_for([&] { return fs::exists(dir.path / "rc"); })) << term.pane();
            EXPECT_EQ(e2e::read_file(dir.path / "rc"), "rc=2\n");
            EXPECT_EQ(e2e::read_file(dir.path / "err"), message);
            EXPECT_EQ(e2e::read_file(dir.path / "out"), "");
            EXPECT_EQ(e2e::read_file(dir.path / "after"), e2e::read_file(dir.path / "before"));
            const std::string pane = term.pane();
            EXPECT_EQ(pane.substr(0, pane.find_last_not_of(" \n") + 1), "a line of the shell") << pane;
        }
    }
}

}  // namespace
