// Windows on the emulated screen: placement, frames, titles, colours, covered and hidden output,
// scrolling and tabs in process; the light bar and the monochrome colours through a test program
// with a scripted keyboard.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "menu/help.h"
#include "menu/window.h"
#include "platform/video.h"
#include "screen/console.h"
#include "tests/support/pc_run.h"

namespace {

// A cell holds the character in its low byte and the attribute in its high byte, so the 0x0720
// compared below is a space in attribute 07.
uint8_t ch_at(int col, int row) { return pc_screen_cell(col, row) & 0xFF; }
uint8_t attr_at(int col, int row) { return pc_screen_cell(col, row) >> 8; }
// Reads to the right from one cell without clipping, so the caller keeps col + length within the
// row. Bytes above 7Fh stay as they are, which lets frame characters be compared with escapes such
// as "\xDA".
std::string text_at(int col, int row, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s += static_cast<char>(ch_at(col + i, row));
    return s;
}

// The screen and the order of windows are shared by all tests in the process. TearDown also runs
// when an ASSERT leaves a test early, so no window reaches the next one.
class windows : public ::testing::Test {
protected:
    void SetUp() override { clear_screen(); }
    void TearDown() override { window_close_all(); }
};

// Sizes are brought into 2..25 rows and 2..80 columns first, then the corner moves until the
// window fits. In the first case 70 + 20 passes column 80 by 10, giving left 60, and 20 + 10
// passes row 25 by 5, giving top 15.
TEST_F(windows, requests_off_the_screen_are_cut_and_moved_onto_it) {
    struct {
        int left, top, height, width, want_left, want_top, want_height, want_width;
    } cases[] = {
        {70, 20, 10, 20, 60, 15, 10, 20}, {1, 1, 20, 80, 0, 1, 20, 80}, {-5, -3, 30, 100, 0, 0, 25, 80},
        {79, 24, 3, 3, 77, 22, 3, 3},     {10, 10, 1, 0, 10, 10, 2, 2}, {10, 10, -4, -9, 10, 10, 2, 2},
    };
    for (const auto& c : cases) {
        window* w = window_create(c.left, c.top, c.height, c.width);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->left, c.want_left) << c.left << "," << c.top;
        EXPECT_EQ(w->top, c.want_top) << c.left << "," << c.top;
        EXPECT_EQ(w->height, c.want_height);
        EXPECT_EQ(w->width, c.want_width);
        window_show(w);
        // A window of 2 by 2 is all frame and has no interior, yet a new line, a tab and text must
        // do no harm there.
        window_printf(w, "text\n\tmore\n");
        window_close(w);
    }
    // Covers all 80 x 25 cells: a write outside a window, or a cell not given back on closing,
    // leaves something other than 0x0720.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(pc_screen_cell(i % 80, i / 80), 0x0720);
}

TEST_F(windows, the_five_frames_in_their_colour) {
    for (int style = 0; style < 5; ++style) {
        window* w = window_create(10, 5, 4, 12);
        // Without a title the whole top side is frame, as the loop over columns 11 to 20 expects.
        window_set_title(w, nullptr);
        window_set_border(w, style);
        window_set_color(w, WINDOW_BORDER_SLOT, 1, 14, 0);
        window_show(w);
        // The style's bytes run clockwise through the corners from the top left (0 to 3), then the
        // sides (4), then top and bottom (5). With left 10 and width 12 the right side is column
        // 21; with top 5 and height 4 the bottom is row 8.
        const uint8_t* s = border_styles[style];
        EXPECT_EQ(ch_at(10, 5), s[0]);
        EXPECT_EQ(ch_at(21, 5), s[1]);
        EXPECT_EQ(ch_at(21, 8), s[2]);
        EXPECT_EQ(ch_at(10, 8), s[3]);
        for (int y = 6; y <= 7; ++y) {
            EXPECT_EQ(ch_at(10, y), s[4]);
            EXPECT_EQ(ch_at(21, y), s[4]);
        }
        for (int x = 11; x <= 20; ++x) {
            EXPECT_EQ(ch_at(x, 5), s[5]);
            EXPECT_EQ(ch_at(x, 8), s[5]);
        }
        // Background 1 goes in the high digit and foreground 14 in the low one: 1Eh.
        EXPECT_EQ(attr_at(10, 5), 0x1E);
        EXPECT_EQ(attr_at(15, 8), 0x1E);
        EXPECT_EQ(attr_at(11, 6), 0x0F);  // the interior keeps the text colour
        window_close(w);
    }
    // The loop compares the screen with the table itself and would accept any bytes there, so the
    // first two of the last style are pinned here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(border_styles[4]), 2), "\xC2\xC2");
}

TEST_F(windows, titles_are_centred_cut_and_coloured) {
    struct {
        int width;
        const char* title;
        const char* top;
    } cases[] = {
        {10, " ERROR! ", "\xDA ERROR! \xBF"},
        {20, " ERROR! ", "\xDA\xC4\xC4\xC4\xC4\xC4 ERROR! \xC4\xC4\xC4\xC4\xC4\xBF"},
        {21, " ERROR! ", "\xDA\xC4\xC4\xC4\xC4\xC4 ERROR! \xC4\xC4\xC4\xC4\xC4\xC4\xBF"},
        {8, " ERROR! ", "\xDA ERROR\xBF"},
        {6, "", "\xDA\xC4\xC4\xC4\xC4\xBF"},
    };
    for (const auto& c : cases) {
        window* w = window_create(0, 0, 3, c.width);
        window_set_color(w, WINDOW_TITLE_SLOT, 4, 15, 0);
        window_set_title(w, c.title);
        window_show(w);
        EXPECT_EQ(text_at(0, 0, c.width), c.top) << c.width;
        // The title is centred in the width less two corners, and an odd column left over goes to
        // the right: width 21 gives (19 - 8) / 2 = 5 before and 6 after. Width 8 gives -1, a title
        // that is cut, and its colours are not looked at.
        int pad = (c.width - 2 - static_cast<int>(std::strlen(c.title))) / 2;
        if (*c.title && pad >= 0) {
            EXPECT_EQ(attr_at(1 + pad, 0), 0x4F);
            if (pad > 0) {
                // The frame just before the title keeps the border colour.
                EXPECT_EQ(attr_at(pad, 0), 0x0F);
            }
        }
        window_close(w);
    }
}

TEST_F(windows, colour_change_carries_text_and_highlight_over) {
    window* w = window_create(0, 0, 5, 20);
    window_show(w);
    window_print_at(w, 0, 0, "plain");
    // This call counts from the corner of the frame, while window_print_at counts from the
    // interior: 1, 2 here is the same cell as 0, 1 there.
    window_put_cell(w, 1, 2, 'H', 0x70);  // a highlighted cell
    // Foreground 3 with the bright bit (8) is 0Bh, so every slot becomes 1Bh and the cells already
    // written are repainted.
    window_set_color(w, WINDOW_ALL_SLOTS, 1, 3, WINDOW_BRIGHT);
    EXPECT_EQ(pc_screen_cell(1, 1), 0x1B00 | 'p');
    EXPECT_EQ(pc_screen_cell(1, 2), 0x1B00 | 'H');  // the highlight slot changed as well
    EXPECT_EQ(attr_at(0, 0), 0x1B);
    window_set_color(w, WINDOW_HIGHLIGHT_SLOT, 7, 0, 0);
    // Text and highlight had the same attribute before this change, yet the text cell must not
    // follow the highlight slot.
    EXPECT_EQ(pc_screen_cell(1, 1), 0x1B00 | 'p');
    window_set_color_no_redraw(w, WINDOW_TEXT_SLOT, 0, 14, 0);
    EXPECT_EQ(pc_screen_cell(1, 1), 0x1B00 | 'p');  // only later output takes it
    window_print_at(w, 0, 1, "new");
    EXPECT_EQ(pc_screen_cell(1, 2), 0x0E00 | 'n');
    // Taking the bright bit away turns 1Bh into 13h, and the frame is repainted at once.
    window_set_intensity(w, 0);
    EXPECT_EQ(attr_at(0, 0), 0x13);
}

TEST_F(windows, covered_window_written_into_then_uncovered) {
    window* a = window_create(0, 0, 5, 20);
    window* b = window_create(10, 0, 5, 20);
    window_show(a);
    window_show(b);
    // Window b starts at column 10, so only the nine letters in columns 1 to 9 may reach the
    // screen. The other seven must be kept for the time when b is hidden.
    window_print_at(a, 0, 1, "abcdefghijklmnop");  // interior columns 0..15: screen 1..16
    EXPECT_EQ(text_at(1, 2, 9), "abcdefghi");
    EXPECT_EQ(ch_at(10, 2), 0xB3);  // b's side still covers the rest
    EXPECT_EQ(text_at(11, 2, 6), "      ");
    window_hide(b);
    EXPECT_EQ(text_at(1, 2, 16), "abcdefghijklmnop");
    EXPECT_EQ(ch_at(19, 0), 0xBF);
    window_hide(a);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(pc_screen_cell(i % 80, i / 80), 0x0720);
}

TEST_F(windows, hidden_output_shows_when_the_window_does) {
    window* a = window_create(5, 5, 4, 10);
    window_print_at(a, 1, 0, "hid");
    EXPECT_EQ(text_at(5, 5, 10), std::string(10, ' '));
    // Interior column 1 and row 0 of a window at 5, 5 are screen column 7 and row 6, since the
    // frame takes one cell on each side.
    window_show(a);
    EXPECT_EQ(text_at(7, 6, 3), "hid");
}

TEST_F(windows, hiding_in_any_order_gives_the_screen_back) {
    window* a = window_create(0, 0, 6, 30);
    window* b = window_create(20, 3, 6, 30);
    window_print_at(a, 0, 0, "under");
    window_print_at(b, 0, 0, "over");
    window_show(a);
    window_show(b);
    // Hides the lower window first. Its shared cells, columns 20 to 29 of rows 3 to 5, belong to b
    // on the screen and must stay; hiding b afterwards must leave blanks there, not what a showed
    // when b came up.
    window_hide(a);
    EXPECT_EQ(text_at(21, 4, 4), "over");
    window_hide(b);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(pc_screen_cell(i % 80, i / 80), 0x0720);
    window_show(a);
    EXPECT_EQ(text_at(1, 1, 5), "under");
    // This corner lay under b, so the check shows that a comes back whole.
    EXPECT_EQ(ch_at(29, 5), 0xD9);
}

TEST_F(windows, new_line_on_the_last_row_scrolls_and_tabs_stop_every_four) {
    // Both ways of scrolling must give the same picture. The cover touches no cell of w and is
    // never shown; its place in the order alone decides which way is taken.
    for (bool covered : {false, true}) {
        window* w = window_create(0, 0, 4, 20);
        window* cover = window_create(40, 20, 3, 3);  // above w in the order: no BIOS scroll
        if (!covered) window_close(cover);
        window_show(w);
        // Height 4 leaves two rows of text, so the third line pushes "first" out and the cursor
        // stays on row 1.
        window_printf(w, "first\nsecond\nthird");
        EXPECT_EQ(text_at(1, 1, 6), "second") << covered;
        EXPECT_EQ(text_at(1, 2, 6), "third ") << covered;
        EXPECT_EQ(w->text_row, 1);
        window_putc(w, '\n');
        EXPECT_EQ(text_at(1, 1, 6), "third ") << covered;
        EXPECT_EQ(text_at(1, 2, 6), "      ") << covered;
        // Moves the contents down one row, the reverse of what the new line did.
        window_scroll(w, KEY_DOWN);
        EXPECT_EQ(text_at(1, 2, 6), "third ") << covered;
        // Starting off a stop shows that a tab goes to the next multiple of four, 1 to 4 to 8, and
        // does not add four.
        window_goto(w, 1, 0);
        window_putc(w, '\t');
        EXPECT_EQ(w->text_col, 4);
        window_putc(w, '\t');
        EXPECT_EQ(w->text_col, 8);
        window_close_all();
    }
    window* line = window_create(0, 0, 3, 10);
    window_show(line);
    window_printf(line, "one\n");
    EXPECT_EQ(text_at(1, 1, 3), "   ");  // a window of one line blanks it
    EXPECT_EQ(line->text_row, 0);
}

TEST_F(windows, output_stays_inside_and_is_cut_at_the_side) {
    window* w = window_create(0, 0, 4, 8);
    window_show(w);
    window_print_at(w, 0, 0, "abcdefghij");
    // Width 8 leaves six columns: the text is cut after "f" and the side in column 7 stays.
    EXPECT_EQ(text_at(1, 1, 7), "abcdef\xB3");
    window_goto(w, 9, 0);  // off the window: ignored
    EXPECT_EQ(w->text_col, 6);
    window_goto(w, 0, 2);  // the bottom side of the frame: output stays on the last row
    // "xy" lands on the last row, the new line scrolls it up to the first, and "z" follows on the
    // last. The frame at the bottom must survive all of this.
    window_printf(w, "xy\nz");
    EXPECT_EQ(text_at(0, 3, 8), "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
    EXPECT_EQ(text_at(1, 1, 2), "xy");
    EXPECT_EQ(text_at(1, 2, 1), "z");
    std::string long_text(150, 'q');
    window* wide = window_create(0, 10, 3, 80);
    window_show(wide);
    window_printf(wide, "%s", long_text.c_str());
    EXPECT_EQ(wide->text_col, 78);  // the whole interior
    window_goto(wide, 0, 0);
    // The formatted text is "42%!", four characters, so the fifth cell still shows a q of the
    // longer line.
    window_printf(wide, "%d%%%s", 42, "!");
    EXPECT_EQ(text_at(1, 11, 5), "42%!q");
}

TEST_F(windows, null_stands_for_the_top_window_and_strangers_are_refused) {
    window* a = window_create(0, 0, 4, 10);
    window* b = window_create(20, 0, 4, 10);
    // The window created last is on top, so null means b until it is closed and a from then on.
    window_show(nullptr);
    EXPECT_EQ(b->shown, 1);
    EXPECT_EQ(a->shown, 0);
    window_print_at(nullptr, 0, 0, "top");
    EXPECT_EQ(text_at(21, 1, 3), "top");
    // This object never went through window_create. Calls given it must leave both it and the
    // order of real windows alone.
    window stranger;
    window_show(&stranger);
    window_close(&stranger);
    EXPECT_EQ(window_select(&stranger, 1, nullptr), 0);
    EXPECT_EQ(stranger.shown, 0);
    EXPECT_EQ(top_window, b);
    window_close(nullptr);
    EXPECT_EQ(top_window, a);
}

TEST_F(windows, move_keeps_handle_contents_and_chosen_place_in_the_order) {
    window* a = window_create(0, 0, 5, 10);
    window* b = window_create(4, 1, 5, 10);
    window* c = window_create(60, 20, 5, 10);
    window_print_at(a, 0, 0, "AAA");
    window_show(a);
    window_show(b);
    // The two numbers are distances, not a position. The last argument chooses the place in the
    // order: 1 the top, 2 the bottom, 0 the place it has.
    window_move(a, 30, 2, 1);  // to the top
    EXPECT_EQ(top_window, a);
    EXPECT_EQ(a->left, 30);
    EXPECT_EQ(text_at(31, 3, 3), "AAA");
    EXPECT_EQ(ch_at(0, 0), ' ');
    EXPECT_EQ(ch_at(4, 1), 0xDA);  // b uncovered where a stood
    window_move(a, -28, -2, 2);    // to the bottom, under b
    EXPECT_EQ(bottom_window, a);
    EXPECT_EQ(ch_at(4, 1), 0xDA);  // b covers it
    // Now a starts at column 2 with its text in columns 3 to 5, and b covers from column 4, so one
    // A is left to see.
    EXPECT_EQ(text_at(3, 1, 1), "A");
    window_move(b, 100, 100, 0);  // cut to the corner, same place in the order
    EXPECT_EQ(b->left, 70);
    EXPECT_EQ(b->top, 20);
    // Taking a to the top and then to the bottom has given back the order a, b, c, and moving b
    // with 0 must not change it.
    EXPECT_EQ(a->above, b);
    EXPECT_EQ(b->above, c);
    EXPECT_EQ(text_at(3, 1, 3), "AAA");
    window_move(c, -10, 0, 0);  // a hidden window is shown at its new place
    EXPECT_EQ(c->shown, 1);
    EXPECT_EQ(c->left, 50);
    EXPECT_EQ(ch_at(50, 20), 0xDA);
    window_hide(c);
    EXPECT_EQ(ch_at(50, 20), ' ');
}

// The light bar and the monochrome colours run as a program: they need the keyboard script and
// the video mode of a run.
// The error window may be closed under the help module (window_close_all); its handle must not
// outlive it, or the next close would free whatever window took its place.
TEST_F(windows, error_window_closed_by_close_all_is_forgotten) {
    show_error_window("Numbers only");
    window_close_all();
    window* later = window_create(0, 0, 5, 20);
    window_show(later);
    close_error_window();
    EXPECT_TRUE(window_valid(later));
    EXPECT_EQ(later->shown, 1);
    // A second round shows that a new error window can be opened after the forgotten one, and that
    // closing it takes away no other window.
    show_error_window("Invalid date");
    EXPECT_TRUE(window_valid(later));
    close_error_window();
    EXPECT_EQ(top_window, later);
}

TEST(window_select_keys, lines_wrap_and_keys_choose) {
    struct {
        const char* keys;
        const char* hot;
        const char* first;
        const char* out;
    } cases[] = {
        {"<Up><Enter>", "", "1", "select=3 line=3\n"},
        {"<Down><Down><Down><Enter>", "", "1", "select=1 line=1\n"},
        {"<Down><Esc>", "", "1", "select=0 line=2\n"},
        {"<Right>", "", "1", "select=205 line=1\n"},
        {"<Left>", "", "1", "select=203 line=1\n"},
        {"qY", "xyz", "1", "select=2 line=1\n"},
        {"y", "XYZ", "1", "select=2 line=1\n"},
        // The first line as given, past the lines written; only off the interior is it brought
        // back to them.
        {"<Up><Enter>", "", "5", "select=4 line=4\n"},
        {"<Down><Enter>", "", "6", "select=1 line=1\n"},
        {"<Enter>", "", "7", "select=3 line=3\n"},
        {"<Enter>", "", "0", "select=1 line=1\n"},
    };
    for (const auto& c : cases) {
        pc_run_result r = pc_run(WINDOW_DRIVER, {"select", c.hot, c.first}, c.keys);
        ASSERT_EQ(r.status, 0) << r.err;
        // Carriage returns are dropped so that the expected strings need only the new line.
        std::erase(r.out, '\r');
        EXPECT_EQ(r.out, c.out) << c.keys;
    }
    pc_run_result r = pc_run(WINDOW_DRIVER, {"select", ""}, "<Down><dump><Enter>");
    const pc_snapshot& bar = r.snapshots[0];
    EXPECT_EQ(bar.text(11, 7, 3), "two");
    EXPECT_EQ(bar.attr(11, 7), 0x70);
    EXPECT_EQ(bar.attr(38, 7), 0x70);
    EXPECT_EQ(bar.attr(11, 6), 0x0F);
    EXPECT_EQ(r.last().attr(11, 7), 0x0F);
}

// The slots print as border, title, highlight, text. In mode 7 the request for colours 1 and 3
// leaves all four as they were, while grey on black with blink is accepted and gives 87h.
TEST(window_colours, monochrome_takes_only_black_and_grey) {
    for (const char* mode : {"3", "7"}) {
        pc_run_result r = pc_run(WINDOW_DRIVER, {"colours"}, "", {{"PC_VIDEO_MODE", mode}});
        ASSERT_EQ(r.status, 0) << r.err;
        std::erase(r.out, '\r');
        bool mono = mode[0] == '7';
        EXPECT_EQ(r.out, mono ? "0F 0F 70 0F\n0F 0F 70 87\n" : "1B 1B 1B 1B\n1B 1B 70 87\n");
        EXPECT_EQ(r.last().ch(10, 5), 0xDA) << mode;
        EXPECT_EQ(r.last().text(11, 6, 4), "text");
        // The last change of the text slot was made without redrawing, so the word on the screen
        // keeps the attribute from before it.
        EXPECT_EQ(r.last().attr(11, 6), mono ? 0x0F : 0x1B);
    }
}

}  // namespace
