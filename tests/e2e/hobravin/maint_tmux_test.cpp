// The maintenance screen's write-back, in a real terminal (tmux, 80 x 25): the configuration file
// vanishes, or a FIFO takes its place, while the user edits an entry, and leaving with a stored
// change ends the run with the write-back's message and status 1, nothing created in the file's
// place.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/support/tmux_terminal.h"
#include "tests/e2e/hobravin/menu_fixture.h"

namespace {

namespace fs = std::filesystem;

// What takes the file's place: nothing, or a FIFO, which would swallow the write and hold the
// menu's next read.
void ends_the_run_when_the_file_is(const char* what, const std::function<void(const fs::path&)>& replace) {
    SCOPED_TRACE(what);
    e2e::temp_dir dir;
    std::string block = menu_test::menu_block();
    menu_test::put_text(block, menu_test::description_at(0), "First entry");
    menu_test::put_text(block, menu_test::command_at(0), "echo one");
    e2e::write_file(dir.path / "HOBRAVIN.CFG", block);

    const e2e::tmux_terminal term("hobravin_maint", menu_test::hobravin_in(dir));

    ASSERT_TRUE(term.shows("First entry")) << term.pane();
    term.keys("F9");
    ASSERT_TRUE(term.shows("Press F2 to UPDATE")) << term.pane();
    fs::remove(dir.path / "HOBRAVIN.CFG");
    replace(dir.path / "HOBRAVIN.CFG");
    term.keys("b");
    term.keys("-l 'Second entry'");
    term.keys("F2");
    term.keys("Escape");
    EXPECT_TRUE(e2e::wait_for([&] { return fs::exists(dir.path / "rc"); }, 20)) << term.pane();
    EXPECT_TRUE(term.shows(" UPDATE CONFIG: HOBRAVIN.CFG FILE NOT FOUND")) << term.pane();

    EXPECT_EQ(e2e::read_file(dir.path / "rc"), "rc=1\n");
    // Nothing made in its place: no file, or the FIFO as it was.
    const fs::file_status left = fs::symlink_status(dir.path / "HOBRAVIN.CFG");
    EXPECT_TRUE(left.type() == fs::file_type::not_found || left.type() == fs::file_type::fifo);
    EXPECT_EQ(fs::is_fifo(left), what == std::string("a FIFO"));
}

TEST(hobravin_maintenance_in_tmux, a_file_gone_or_replaced_before_the_write_back_ends_the_run) {
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    ends_the_run_when_the_file_is("gone", [](const fs::path& file) { (void)file; });
    ends_the_run_when_the_file_is("a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); });
}

}  // namespace
