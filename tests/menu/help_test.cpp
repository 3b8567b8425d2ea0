// The help viewer on F1 and the error window, through the scripted keyboard and snapshots; help
// files of every awkward shape are indexed without a crash.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "tests/support/pc_run.h"

namespace {

// Twenty characters long, so the narrowest window, with 16 columns inside, shows just " F1 or ESC
// to re".
constexpr char HINT[] = " F1 or ESC to return";

// Each test writes a help file, plays keys to the driver over its patterned screen and compares
// the snapshots before, during and after help.
class help_viewer : public ::testing::Test {
protected:
    // Named for the process: cases run side by side in one temporary directory.
    std::string file = "help" + std::to_string(::getpid()) + ".HLP";
    // The result of unlink is ignored, so a test that never made its file ends quietly too.
    void TearDown() override { ::unlink((::testing::TempDir() + file).c_str()); }

    // Binary mode keeps line ends and a last line without '\n' just as given. Opening truncates
    // the file, so one test can write several in turn.
    void write(const std::string& text) { std::ofstream(::testing::TempDir() + file, std::ios::binary) << text; }

    // The topic must be given with its padding to eight characters. F1 and the keys typed into the
    // help window are used up inside the driver's one read_key call, so each script ends with a
    // plain key for it to return; without one the driver would have nothing to print as key=.
    pc_run_result help(const std::string& topic, int col, int row, const std::string& keys) {
        pc_run_result r = pc_run(HELP_DRIVER, {file, topic, std::to_string(col), std::to_string(row)}, keys);
        EXPECT_EQ(r.status, 0) << r.err;
        std::erase(r.out, '\r');
        return r;
    }
    static int bells(const pc_run_result& r) { return static_cast<int>(std::count(r.out.begin(), r.out.end(), '\a')); }
    // Compares characters and colours but not the cursor, which tests have to check for
    // themselves.
    static bool same_screen(const pc_snapshot& a, const pc_snapshot& b) {
        return a.chars == b.chars && a.attrs == b.attrs;
    }
};

// Two names padded to eight characters, then a line after "<end>" that must not reach the index:
// topics=2 is expected.
const std::string TWO_TOPICS =
    "<select  \nChoose an entry\nA to P, or *\n<desc    \nThe description\n<end>\nnever read\n";

TEST_F(help_viewer, topic_window_size_place_text_hint_and_restore) {
    write(TWO_TOPICS);
    // F1 opens the window, x is refused with a bell, <Esc> closes it, and q is the first key to
    // get back to the driver, as 113.
    pc_run_result r = help("select  ", 25, 7, "<F1><dump>x<Esc>q");
    ASSERT_EQ(r.snapshots.size(), 3u);  // before, inside help, at the end
    EXPECT_NE(r.out.find("key=113 cursor=7,9 hot=187 topics=2\n"), std::string::npos) << r.out;
    const pc_snapshot& shown = r.snapshots[1];
    // 3 + 2 lines high; "Choose an entry\n" is 16 long, so 18 wide (the smallest width).
    EXPECT_EQ(shown.text(25, 7, 18), "\xDA" + std::string(16, '\xC4') + "\xBF");
    // Five rows from row 7 end at row 11: border, two text lines, hint, border.
    EXPECT_EQ(shown.text(25, 11, 18), "\xC0" + std::string(16, '\xC4') + "\xD9");
    EXPECT_EQ(shown.text(26, 8, 16), "Choose an entry ");
    EXPECT_EQ(shown.text(26, 9, 16), "A to P, or *    ");
    EXPECT_EQ(shown.text(26, 10, 16), std::string(HINT, 16));  // the hint cut to the window
    EXPECT_EQ(shown.attr(26, 8), 0x70);
    EXPECT_EQ(shown.attr(25, 7), 0x70);
    EXPECT_EQ(shown.row, 25);  // the cursor below the screen while help is up
    EXPECT_EQ(bells(r), 1);    // the x
    EXPECT_TRUE(same_screen(r.snapshots[0], r.last()));
    EXPECT_EQ(r.last().col, 7);
    EXPECT_EQ(r.last().row, 9);
}

TEST_F(help_viewer, f1_closes_the_window_as_esc_does) {
    write(TWO_TOPICS);
    pc_run_result r = help("desc    ", 24, 8, "<F1><F1>z");
    // Comparing from the start of the output also demands that nothing, not even a bell, comes
    // before "key=".
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "key=122 cursor=7,9 hot=187 topics=2");
    EXPECT_TRUE(same_screen(r.snapshots[0], r.last()));
    EXPECT_EQ(bells(r), 0);
}

TEST_F(help_viewer, topic_not_in_the_file_does_nothing) {
    write(TWO_TOPICS);
    // F1 is used up even though no window opens: the driver gets the z, code 122, and the dump
    // between the two keys shows the screen untouched.
    pc_run_result r = help("command ", 24, 10, "<F1><dump>z");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "key=122 cursor=7,9 hot=187 topics=2");
    EXPECT_TRUE(same_screen(r.snapshots[0], r.snapshots[1]));
}

TEST_F(help_viewer, short_header_name_keeps_its_line_feed_and_never_matches) {
    // The name ends with the line feed when the header is shorter than eight characters, so it is
    // stored as "desc\n", which cannot equal "desc    ". The index therefore prints its closing
    // bracket on the next line.
    write("<desc\nText\n<end>\n");
    pc_run_result r = help("desc    ", 24, 8, "<F1><dump>z");
    EXPECT_NE(r.out.find("topics=1\n[desc\n] 4 18\n"), std::string::npos) << r.out;
    EXPECT_TRUE(same_screen(r.snapshots[0], r.snapshots[1]));
}

TEST_F(help_viewer, window_moved_up_to_fit_the_screen) {
    std::string text = "<desc    \n";
    // 17 lines and the 3 extra rows make 20, and 25 - 20 = 5 is the lowest top row at which the
    // window still fits.
    for (int i = 0; i < 17; ++i) text += "line " + std::to_string(i) + "\n";
    write(text + "<end>\n");
    pc_run_result r = help("desc    ", 24, 10, "<F1><dump><Esc>z");
    const pc_snapshot& shown = r.snapshots[1];
    EXPECT_EQ(shown.text(24, 5, 1), "\xDA");  // 20 rows high: row 5, not 10
    EXPECT_EQ(shown.text(24, 24, 1), "\xC0");
    EXPECT_EQ(shown.text(25, 6, 6), "line 0");
}

TEST_F(help_viewer, percent_signs_are_shown_as_they_stand) {
    // If the text were used as a printf format, %s and %d would read arguments that do not exist
    // and %% would shrink to one sign.
    write("<desc    \n100% of %s and %d%%\n<end>\n");
    pc_run_result r = help("desc    ", 0, 0, "<F1><dump><Esc>z");
    EXPECT_EQ(r.snapshots[1].text(1, 1, 20), "100% of %s and %d%% ");
}

TEST_F(help_viewer, long_topic_scrolls_and_keeps_the_last_lines_with_the_hint) {
    std::string text = "<desc    \n";
    for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\n";
    write(text);  // no "<end>": the end of the file ends the topics
    pc_run_result r = help("desc    ", 10, 3, "<F1><dump><Esc>z");
    EXPECT_NE(r.out.find("topics=1\n[desc    ] 33 18\n"), std::string::npos) << r.out;
    const pc_snapshot& shown = r.snapshots[1];
    EXPECT_EQ(shown.text(10, 0, 1), "\xDA");  // cut to 25 rows
    EXPECT_EQ(shown.text(10, 24, 1), "\xC0");
    EXPECT_EQ(shown.text(11, 22, 7), "line 29");
    EXPECT_EQ(shown.text(11, 23, 16), std::string(HINT, 16));
    EXPECT_TRUE(same_screen(r.snapshots[0], r.last()));
}

TEST_F(help_viewer, awkward_files_are_indexed_without_a_crash) {
    std::string long_line(100, 'x');
    std::string many;
    // Adding 10 keeps the numbers at two digits, so "topic10" and its line feed fill the eight
    // characters of a name. The index stops at 25 of the 30 headers.
    for (int i = 0; i < 30; ++i) many += "<topic" + std::to_string(i + 10) + "\nText\n";
    struct file_case {
        const char* name;
        std::string text;
        const char* index;  // the driver's topic list
    } cases[] = {
        {"a line ahead of the first header", "stray words\n<desc    \nText\n<end>\n", "topics=1\n[desc    ] 4 18\n"},
        {"a line over 79 characters", "<desc    \n" + long_line + "\n<end>\n", "topics=1\n[desc    ] 5 81\n"},
        {"more than 25 topics", many, "topics=25\n[topic10\n] 4 18\n"},
        {"no end mark", "<desc    \nText", "topics=1\n[desc    ] 4 18\n"},
        {"CR LF line ends", "<select  \r\nOne line\r\n<desc    \r\nTwo\r\n<end>\r\n",
         "topics=2\n[select  ] 4 18\n[desc    ] 4 18\n"},
        {"empty file", "", "topics=0\n"},
        {"only a stray line", "no header at all", "topics=0\n"},
    };
    // The same keys serve files with and without the topic: where it exists the second F1 closes
    // the window, where it does not both are used up, and z comes back either way. EXPECT lets the
    // remaining files run after a failure.
    for (const file_case& c : cases) {
        write(c.text);
        pc_run_result r = help("desc    ", 0, 0, "<F1><F1>z");
        EXPECT_EQ(r.status, 0) << c.name;
        // The text is searched for, not compared whole, so for the 30 headers just the count and
        // the first entry are checked.
        EXPECT_NE(r.out.find(c.index), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find("key=122"), std::string::npos) << c.name;
    }
}

TEST_F(help_viewer, long_line_shows_in_a_window_cut_to_the_screen) {
    write("<desc    \n" + std::string(100, 'x') + "\n<end>\n");
    // The 79-character piece asks for 81 columns; cut to 80, the window fits only at column 0, not
    // at the 30 asked for.
    pc_run_result r = help("desc    ", 30, 2, "<F1><dump><Esc>z");
    const pc_snapshot& shown = r.snapshots[1];
    EXPECT_EQ(shown.text(0, 2, 1), "\xDA");
    EXPECT_EQ(shown.text(79, 2, 1), "\xBF");
    // The first 79 characters come as a line without its line feed: the rest joins it past the
    // window's side, and the hint follows on the next row.
    EXPECT_EQ(shown.text(1, 3, 78), std::string(78, 'x'));
    EXPECT_EQ(shown.text(1, 4, 21), HINT + std::string(1, ' '));
}

TEST_F(help_viewer, crlf_topic_text_reads_from_its_place) {
    write("<select  \r\nOne line\r\n<desc    \r\nTwo\r\n<end>\r\n");
    // Three '\r' come before "Two" in the file. A text position counted without them would start
    // three characters early.
    pc_run_result r = help("desc    ", 0, 0, "<F1><dump><Esc>z");
    EXPECT_EQ(r.snapshots[1].text(1, 1, 4), "Two ");
}

TEST_F(help_viewer, missing_file_takes_f1_and_shows_nothing) {
    // The name is changed and never written, so load_help_file finds nothing; F1 is still the hot
    // key.
    file = "absent" + std::to_string(::getpid()) + ".HLP";
    pc_run_result r = help("desc    ", 0, 0, "<F1><dump>z");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "key=122 cursor=7,9 hot=187 topics=0");
    EXPECT_TRUE(same_screen(r.snapshots[0], r.snapshots[1]));
}

// The window is the text plus two borders, at least 10 wide to hold " ERROR! " between its
// corners. It stands at column 50 unless it would pass the right side: 40 characters give 42
// columns and 80 - 42 = 38.
TEST(error_window, width_place_colours_and_restore) {
    struct {
        std::string text;
        int width, left;
    } cases[] = {
        {"Bad", 10, 50},
        {"12345", 10, 50},
        {std::string(40, 'e'), 42, 38},
        {"%d%s%%", 10, 50},
    };
    for (const auto& c : cases) {
        pc_run_result r = pc_run(HELP_DRIVER, {"--error", c.text}, "<dump>k");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.snapshots.size(), 3u);
        // The driver dumps once itself with the window open, before reading a key, so the first
        // snapshot already shows it, not the bare screen.
        const pc_snapshot& shown = r.snapshots[0];
        EXPECT_EQ(shown.text(c.left, 22, 1), "\xDA") << c.text;
        EXPECT_EQ(shown.text(c.left + c.width - 1, 24, 1), "\xD9") << c.text;
        // The title is centred: (10 - 8) / 2 = 1 column in for the narrow window, (42 - 8) / 2 =
        // 17 for the wide one.
        EXPECT_EQ(shown.text(c.left + (c.width - 8) / 2, 22, 8), " ERROR! ") << c.text;
        EXPECT_EQ(shown.text(c.left + 1, 23, static_cast<int>(c.text.size())), c.text);
        EXPECT_EQ(shown.attr(c.left + 1, 23), 0x4E);
        EXPECT_EQ(shown.attr(c.left, 22), 0x4E);
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\a'), 1);
        // Closed after the key: the pattern under it is back.
        const pc_snapshot& after = r.last();
        for (int col = c.left; col < c.left + c.width; ++col) {
            // The index of the driver's painting loop for this cell, from which its letter and
            // colour are worked out again. Row 22 is the top row of the window.
            int i = 22 * 80 + col;
            EXPECT_EQ(after.ch(col, 22), 'a' + i % 26);
            EXPECT_EQ(after.attr(col, 22), 0x10 + i % 7 * 0x10);
        }
    }
}

}  // namespace
