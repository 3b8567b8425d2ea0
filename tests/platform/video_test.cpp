#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/video.h"

namespace {

class screen : public testing::Test {
protected:
    void SetUp() override {
        pc_terminal_attach(-1);  // never the terminal ctest was started from
        pc_screen_reset();
    }

    static std::string row_text(int row, int from = 0, int count = SCREEN_COLS) {
        std::string s;
        for (int col = from; col < from + count; ++col) s += static_cast<char>(pc_screen_cell(col, row) & 0xFF);
        return s;
    }
    static int attribute(int col, int row) { return pc_screen_cell(col, row) >> 8; }
    static void cursor_is(int col, int row) {
        int c, r;
        uint16_t shape;
        bios_get_cursor(c, r, shape);
        EXPECT_EQ(c, col);
        EXPECT_EQ(r, row);
    }
    // Each row labelled with its own letter, for scroll tests.
    static void fill_rows() {
        for (int row = 0; row < SCREEN_ROWS; ++row) {
            bios_set_cursor(0, row);
            bios_write_char_attr(static_cast<uint8_t>('A' + row), static_cast<uint8_t>(row), SCREEN_COLS);
        }
    }
};

TEST_F(screen, teletype_line_feed_at_the_bottom_scrolls) {
    fill_rows();
    bios_set_cursor(5, 24);
    pc_teletype("\r\nxy");
    EXPECT_EQ(row_text(0, 0, 3), "BBB");
    EXPECT_EQ(row_text(23, 0, 3), "YYY");
    EXPECT_EQ(row_text(24, 0, 3), "xy ");
    // The new row takes the attribute under the cursor, as the BIOS teletype does.
    EXPECT_EQ(attribute(10, 24), 24);
    cursor_is(2, 24);
}

TEST_F(screen, teletype_controls_and_wrap) {
    bios_set_cursor(0, 3);
    pc_teletype("abc\b\bX\a\a\tT");  // BS moves back, TAB writes blanks to the next stop
    EXPECT_EQ(row_text(3, 0, 10), "aX      T ");
    EXPECT_EQ(pc_screen.bells, 2);
    cursor_is(9, 3);
    pc_teletype("\b\b\b\b\b\b\b\b\b\b\b");  // BS stops at the left edge
    cursor_is(0, 3);
    bios_set_cursor(78, 4);
    pc_teletype("123");
    EXPECT_EQ(row_text(4, 78, 2), "12");
    EXPECT_EQ(row_text(5, 0, 1), "3");
    cursor_is(1, 5);
}

TEST_F(screen, teletype_ansi_sequences) {
    bios_set_cursor(10, 10);
    pc_teletype("\x1b[A");  // what put_char(200) sends
    cursor_is(10, 9);
    pc_teletype("\x1b[C");  // put_char(205)
    cursor_is(11, 9);
    pc_teletype("\x1b[3B\x1b[4D");
    cursor_is(7, 12);
    pc_teletype("\x1b[99A\x1b[99C");  // clamped at the edges
    cursor_is(79, 0);
    pc_teletype("\x1b[5;20H");
    cursor_is(19, 4);
    // Characters keep their cell's attribute until a colour is set.
    bios_write_char_attr('.', 0x4E, 3);
    pc_teletype("a");
    EXPECT_EQ(attribute(19, 4), 0x4E);
    pc_teletype("\x1b[1;33;44mb\x1b[0mc");
    EXPECT_EQ(attribute(20, 4), 0x1E);
    EXPECT_EQ(attribute(21, 4), 0x07);
    pc_teletype("\x1b[K");
    EXPECT_EQ(row_text(4, 19, 4), "abc ");
    pc_teletype("\x1b[2J");
    EXPECT_EQ(row_text(4, 19, 4), "    ");
    cursor_is(0, 0);
}

TEST_F(screen, bios_scrolls_a_rectangle_up_and_down) {
    fill_rows();
    bios_scroll_up(2, 0x1F, 10, 5, 19, 9);
    EXPECT_EQ(row_text(5, 9, 12), "FHHHHHHHHHHF");
    EXPECT_EQ(row_text(7, 9, 12), "HJJJJJJJJJJH");
    EXPECT_EQ(row_text(8, 9, 12), "I          I");
    EXPECT_EQ(row_text(9, 9, 12), "J          J");
    EXPECT_EQ(attribute(10, 9), 0x1F);
    EXPECT_EQ(attribute(9, 9), 9);
    EXPECT_EQ(row_text(10, 9, 12), "KKKKKKKKKKKK");

    fill_rows();
    bios_scroll_down(1, 0x70, 0, 20, 79, 24);
    EXPECT_EQ(row_text(20, 0, 2), "  ");
    EXPECT_EQ(row_text(21, 0, 2), "UU");
    EXPECT_EQ(row_text(24, 0, 2), "XX");
    EXPECT_EQ(row_text(19, 0, 2), "TT");

    // Zero lines (or more than the height) blanks the rectangle.
    fill_rows();
    bios_scroll_up(0, 0x07, 0, 0, 79, 24);
    for (int row = 0; row < SCREEN_ROWS; ++row) EXPECT_EQ(row_text(row), std::string(80, ' '));
}

TEST_F(screen, write_char_attr_repeats_without_moving_the_cursor) {
    bios_set_cursor(78, 0);
    bios_write_char_attr('#', 0x2A, 4);
    EXPECT_EQ(row_text(0, 78, 2), "##");
    EXPECT_EQ(row_text(1, 0, 3), "## ");
    cursor_is(78, 0);
    bios_set_cursor(79, 24);
    bios_write_char_attr('$', 0x07, 100);  // stops at the end of the screen
    EXPECT_EQ(row_text(24, 79, 1), "$");
}

TEST_F(screen, video_memory_of_both_adapters) {
    pc_video_write_word(COLOR_VIDEO_SEGMENT, 2 * 160 + 2 * 3, 0x1E41);
    EXPECT_EQ(pc_screen_cell(3, 2), 0x1E41);
    EXPECT_EQ(pc_video_read_byte(COLOR_VIDEO_SEGMENT, 2 * 160 + 2 * 3 + 1), 0x1E);
    pc_video_write_byte(MONO_VIDEO_SEGMENT, 0, 'M');
    EXPECT_EQ(pc_screen_cell(0, 0) & 0xFF, 'M');
    // Outside the 4000 bytes: writes are ignored, reads give 0.
    pc_video_write_word(COLOR_VIDEO_SEGMENT, 4000, 0x4141);
    EXPECT_EQ(pc_video_read_word(COLOR_VIDEO_SEGMENT, 4000), 0);
    // The retrace bit of the status port changes on every read, so a wait for it ends.
    int first = pc_port_in(0x3DA) & 1;
    EXPECT_NE(pc_port_in(0x3DA) & 1, first);
}

TEST_F(screen, snapshot_format) {
    bios_set_cursor(0, 0);
    bios_write_char_attr(0xC9, 0x1F, 1);
    pc_video_write_word(COLOR_VIDEO_SEGMENT, 24 * 160 + 79 * 2, 0x4E82);
    bios_set_cursor(7, 24);
    bios_set_cursor_shape(0x2000);
    std::istringstream in(pc_screen_snapshot());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u + 25 + 1 + 25 + 1 + 1);
    EXPECT_EQ(lines[0], "screen");
    EXPECT_EQ(lines[1], "\u2554" + std::string(79, ' '));
    EXPECT_EQ(lines[25], std::string(79, ' ') + "\u00e9");
    EXPECT_EQ(lines[26], "attributes");
    EXPECT_EQ(lines[27].size(), 160u);
    EXPECT_EQ(lines[27].substr(0, 4), "1F07");
    EXPECT_EQ(lines[51].substr(156), "074E");
    EXPECT_EQ(lines[52], "cursor 7 24 2000");
    EXPECT_EQ(lines[53], "");
}

}  // namespace
