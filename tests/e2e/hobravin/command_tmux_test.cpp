// An entry of several commands in a real terminal (tmux, 80 x 25): the screen is cleared before
// the first command only, and each later command's output follows the one before, as on the PC.

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e/conventions/tmux_session.h"
#include "tests/e2e/hobravin/menu_fixture.h"

namespace {

namespace fs = std::filesystem;

using e2e::shell_quoted;
using e2e::tmux;

TEST(hobravin_commands_in_tmux, a_later_command_follows_the_output_of_the_one_before)
{
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    std::string block = menu_test::menu_block();
    menu_test::put_text(block, menu_test::description_at(0), "Two commands");
    // The second command holds its output in view until the test has looked at it.
    menu_test::put_text(block, menu_test::command_at(0), "echo one-one-one~echo two; read x");
    e2e::write_file(dir.path / "HOBRAVIN.CFG", block);

    const std::string socket = "hobravin_commands_" + std::to_string(getpid());
    const std::string shell = "cd " + shell_quoted(dir.path.string()) + " && PC_DRIVES=C=" +
                              shell_quoted(dir.path.string()) + " " + shell_quoted(e2e::program_path("hobravin")) +
                              "; echo rc=$? > rc.tmp; mv rc.tmp rc; sleep 60";
    tmux(socket, "new-session -d -s commands -x 80 -y 25 " +
                     shell_quoted("env -i PATH=/usr/bin:/bin TERM=screen sh -c " + shell_quoted(shell)));
    auto pane = [&] { return tmux(socket, "capture-pane -p -t commands"); };
    auto shows = [&](const std::string& text) {
        return e2e::wait_for([&] { return pane().find(text) != std::string::npos; }, 20);
    };

    ASSERT_TRUE(shows("Two commands")) << pane();
    tmux(socket, "send-keys -t commands a");
    ASSERT_TRUE(shows("two")) << pane();
    const std::string shown = pane();
    EXPECT_TRUE(shown.starts_with("one-one-one\ntwo\n")) << shown;
    tmux(socket, "send-keys -t commands Enter");
    ASSERT_TRUE(shows("Two commands")) << pane();
    tmux(socket, "send-keys -t commands Escape");
    // An Esc with a letter close behind it is that letter's Alt key: answer once the question shows.
    ASSERT_TRUE(shows("Exit from this menu (Y/N)?")) << pane();
    tmux(socket, "send-keys -t commands y");
    EXPECT_TRUE(e2e::wait_for([&] { return fs::exists(dir.path / "rc"); }, 20)) << pane();
    tmux(socket, "kill-server");
    EXPECT_EQ(e2e::read_file(dir.path / "rc"), "rc=0\n");
}

}  // namespace
