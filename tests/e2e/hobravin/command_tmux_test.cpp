// An entry of several commands in a real terminal (tmux, 80 x 25): the screen is cleared before
// the first command only, and each later command's output follows the one before, as on the PC.

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/tmux_terminal.h"
#include "tests/e2e/hobravin/menu_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(hobravin_commands_in_tmux, a_later_command_follows_the_output_of_the_one_before) {
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    std::string block = menu_test::menu_block();
    menu_test::put_text(block, menu_test::description_at(0), "Two commands");
    // The second command holds its output in view until the test has looked at it.
    menu_test::put_text(block, menu_test::command_at(0), "echo one-one-one~echo two; read x");
    e2e::write_file(dir.path / "HOBRAVIN.CFG", block);

    const e2e::tmux_terminal term("hobravin_commands", menu_test::hobravin_in(dir));

    ASSERT_TRUE(term.shows("Two commands")) << term.pane();
    term.keys("a");
    ASSERT_TRUE(term.shows("two")) << term.pane();
    const std::string shown = term.pane();
    EXPECT_TRUE(shown.starts_with("one-one-one\ntwo\n")) << shown;
    term.keys("Enter");
    ASSERT_TRUE(term.shows("Two commands")) << term.pane();
    term.keys("Escape");
    // An Esc with a letter close behind it is that letter's Alt key: answer once the question shows.
    ASSERT_TRUE(term.shows("Exit from this menu (Y/N)?")) << term.pane();
    term.keys("y");
    EXPECT_TRUE(e2e::wait_for([&] { return fs::exists(dir.path / "rc"); }, 20)) << term.pane();
    EXPECT_EQ(e2e::read_file(dir.path / "rc"), "rc=0\n");
}

}  // namespace
