// The configuration block on disk: text mode both ways, bytes not delivered by a read kept, a
// longer file's tail kept, fields read up to their width, texts stored up to their NUL.

#include <gtest/gtest.h>

#include <filesystem>

#include "menu/config.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using e2e::read_file;
using e2e::write_file;

std::string valid_block() {
    std::string block(MENU_CONFIG_SIZE, '\0');
    block[CONFIG_MARKER_OFFSET] = '@';
    return block;
}

menu_config as_config(const std::string& bytes) {
    menu_config c{};
    std::copy_n(bytes.begin(), MENU_CONFIG_SIZE, c.begin());
    return c;
}

class config_file : public ::testing::Test {
protected:
    e2e::temp_dir scratch;
    fs::path dir = scratch.path, file;
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        file = dir / "HOBRAVIN.CFG";
        form_config_path(file.c_str());
    }
};

TEST_F(config_file, fields_end_at_their_nul_or_their_width_and_keep_what_follows) {
    menu_config block = as_config(valid_block());
    const std::string full(31, 'x');
    std::copy(full.begin(), full.end(), block.begin());  // description of A, no NUL
    EXPECT_EQ(config_text(block, description_field(0)), full);
    EXPECT_EQ(config_text(block, command_field(0)), "");

    config_set_text(block, description_field(0), "Short");
    EXPECT_EQ(std::string(block.data(), 8), std::string("Short\0xx", 8));
    // A text longer than the field leaves room for its NUL.
    config_set_text(block, DISK_TITLE_FIELD, std::string(40, 't'));
    EXPECT_EQ(config_text(block, DISK_TITLE_FIELD), std::string(30, 't'));
    EXPECT_TRUE(config_marker_ok(block));
}

TEST_F(config_file, text_mode_both_ways_and_a_longer_file_keeps_its_tail) {
    std::string block = valid_block();
    block.replace(0, 4, std::string("A\nB\0", 4));
    std::string on_disk = block;
    on_disk.insert(1, "\r");  // as DOS writes the line feed; dropped again on reading
    const std::string tail = "tail bytes that are never read";
    write_file(file, on_disk + tail);
    load_menu_config();
    EXPECT_EQ(config_text(menu_copy, description_field(0)), "A\nB");

    load_config_for_update();
    EXPECT_EQ(config_text(maintenance_copy, description_field(0)), "A\nB");
    config_set_text(maintenance_copy, command_field(0), "cmd");
    save_config();
    // Written back: the line feed as CR LF, so 1506 bytes over the start of the file; the tail
    // beyond them as it was.
    std::string expected = block;
    expected.replace(command_field(0).offset, 4, std::string("cmd\0", 4));
    expected.insert(1, "\r");
    const std::string written = read_file(file);
    EXPECT_EQ(written.substr(0, 1506), expected);
    EXPECT_EQ(written.substr(1506), (on_disk + tail).substr(1506));
}

TEST_F(config_file, a_short_file_replaces_only_the_start_of_the_menu_copy) {
    std::string first = valid_block();
    first.replace(DISK_TITLE_OFFSET, 6, std::string("First\0", 6));
    write_file(file, first);
    load_menu_config();
    write_file(file, std::string("New A\0", 6));
    load_menu_config();
    EXPECT_EQ(config_text(menu_copy, description_field(0)), "New A");
    EXPECT_EQ(config_text(menu_copy, DISK_TITLE_FIELD), "First");
    fs::remove(file);
    load_menu_config();  // not there: the copy stays
    EXPECT_EQ(config_text(menu_copy, description_field(0)), "New A");
}

TEST_F(config_file, a_damaged_marker_ends_the_load_with_its_message) {
    std::string block = valid_block();
    block[CONFIG_MARKER_OFFSET + 1] = 'x';
    write_file(file, block);
    EXPECT_EXIT(load_menu_config(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(load_config_for_update(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
