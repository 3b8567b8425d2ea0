// Window fields through the scripted keyboard: the shared editor's rules as the menu's forms use
// them, and what the window edition does differently.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/support/pc_run.h"

namespace {

// The driver's window stands at column 2, row 3; its fields at interior column 3, rows 0, 1, ...
constexpr int FIELD_COL = 6;
// One border row under the window's top: 3 + 1 + interior row 0 = 4, just as 2 + 1 + 3 gives
// column 6. Later fields stand at FIELD_ROW + 1 and so on.
constexpr int FIELD_ROW = 4;

// Plays the scripted keys to the driver and hands back its output, exit status and screen
// snapshots. The status check is an EXPECT because gtest's ASSERT macros need a void function; on
// a bad status the caller still gets the result.
pc_run_result run(std::vector<std::string> args, const std::string& keys) {
    pc_run_result r = pc_run(FIELD_DRIVER, args, keys);
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected strings use a bare '\n', so the '\r' of each line end has to go before they are
    // compared.
    std::erase(r.out, '\r');  // standard output is a DOS text stream
    return r;
}

// One row of the table: driver arguments, keys, and the full output from "key=" on. In the amount
// cases the value holds just the nine digits behind the blanks of $_______.__, without '$' or '.',
// so 12.5 is expected as "     1250". With --edit the key comes from a single field_edit call,
// which gives -1 for a failed date; without it the whole form runs until a key ends it.
struct edit_case {
    const char* name;
    std::vector<std::string> args;
    const char* keys;
    const char* out;  // what the driver prints
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of edit_case.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const edit_case& c, std::ostream* os) { *os << c.name; }

class field_cases : public ::testing::TestWithParam<edit_case> {};

TEST_P(field_cases, edit_gives_value_and_key) {
    const edit_case& c = GetParam();
    pc_run_result r = run(c.args, c.keys);
    // Bells go to standard output too, ahead of the result, so the comparison starts at "key=". If
    // the driver never printed it, find gives npos and substr throws, which fails the case.
    EXPECT_EQ(r.out.substr(r.out.find("key=")), c.out) << c.name;
}

// key=, hot=, checks=, helps=, then each value.
const edit_case CASES[] = {
    {"type A upper-cases", {"A|____|    |"}, "b ,x<Esc>", "key=27 hot=0 checks=0 helps=0\n[B ,X]\n"},
    {"type a as typed", {"a|____|    |"}, "b ,x<Esc>", "key=27 hot=0 checks=0 helps=0\n[b ,x]\n"},
    {"amount with point",
     {"--edit", "C|$_______.__|         |"},
     "12.5<Enter>",
     "key=13 hot=0 checks=0 helps=0\n[     1250]\n"},
    {"amount without point",
     {"--edit", "C|$_______.__|         |"},
     "12<Enter>",
     "key=13 hot=0 checks=0 helps=0\n[     1200]\n"},
    {"blank amount left blank",
     {"--edit", "C|$_______.__|         |"},
     "<Tab>",
     "key=9 hot=0 checks=0 helps=0\n[         ]\n"},
    {"amount left with Esc unformatted",
     {"C|$_______.__|         |K"},
     "12<Esc>",
     "key=27 hot=0 checks=0 helps=0\n[12       ]\n"},
    {"number right-justified", {"--edit", "N|_____|007  |"}, "<Enter>", "key=13 hot=0 checks=0 helps=0\n[    7]\n"},
    {"Z zero-filled", {"--edit", "Z|_____|12   |"}, "<Enter>", "key=13 hot=0 checks=0 helps=0\n[00012]\n"},
    {"month-first date passes",
     {"--edit", "D|__/__/__|022900|"},
     "<Enter>",
     "key=13 hot=0 checks=0 helps=0\n[022900]\n"},
    {"month 29 fails", {"--edit", "D|__/__/__|290200|"}, "<Enter>", "key=-1 hot=0 checks=0 helps=0\n[290200]\n"},
    {"April 31 fails", {"--edit", "D|__/__/__|043188|"}, "<Enter>", "key=-1 hot=0 checks=0 helps=0\n[043188]\n"},
    {"first of January passes",
     {"--edit", "D|__/__/__|010188|"},
     "<Enter>",
     "key=13 hot=0 checks=0 helps=0\n[010188]\n"},
    {"short date zero-filled",
     {"--edit", "D|__/__/__|      |"},
     "10188<Enter>",
     "key=13 hot=0 checks=0 helps=0\n[010188]\n"},
    {"short date judged as stored",
     {"--edit", "D|__/__/__|      |"},
     "0102<Enter>",
     "key=-1 hot=0 checks=0 helps=0\n[0102  ]\n"},
    {"29 February 88 passes", {"--edit", "D|__/__/__|022988|"}, "<Enter>", "key=13 hot=0 checks=0 helps=0\n[022988]\n"},
    {"Del at first position", {"a|_____|ABC  |"}, "<Del><Esc>", "key=27 hot=0 checks=0 helps=0\n[BC   ]\n"},
    {"Backspace at first position", {"a|_____|ABC  |"}, "<BS><Esc>", "key=27 hot=0 checks=0 helps=0\n[ABC  ]\n"},
    {"Backspace deletes behind",
     {"a|_____|ABCD |"},
     "<Right><Right><BS><Esc>",
     "key=27 hot=0 checks=0 helps=0\n[ACD  ]\n"},
    {"Left at first position ends the edit",
     {"--edit", "a|_____|ABC  |"},
     "<Left>",
     "key=203 hot=0 checks=0 helps=0\n[ABC  ]\n"},
    {"insert shifts right", {"a|_____|ABCDE|"}, "<Ins>X<Esc>", "key=27 hot=0 checks=0 helps=0\n[XABCD]\n"},
    {"Home ends the form",
     {"a|___|   |", "a|___|   |"},
     "<Tab>x<Home>",
     "key=199 hot=0 checks=0 helps=0\n[   ]\n[x  ]\n"},
    {"end of mask goes to the next field",
     {"a|__|  |", "a|___|   |"},
     "xyz<Esc>",
     "key=27 hot=0 checks=0 helps=0\n[xy]\n[z  ]\n"},
    {"last field wraps to the first",
     {"a|__|  |", "a|_|x|"},
     "<Tab>yq<Esc>",
     "key=27 hot=0 checks=0 helps=0\n[q ]\n[y]\n"},
    {"Up from field 0 goes to the last",
     {"a|__|  |", "a|__|  |", "a|__|  |"},
     "<Up>q<Esc>",
     "key=27 hot=0 checks=0 helps=0\n[  ]\n[  ]\n[q ]\n"},
    {"Left at first position goes back",
     {"a|__|  |", "a|__|  |"},
     "<Tab><Left>q<Esc>",
     "key=27 hot=0 checks=0 helps=0\n[q ]\n[  ]\n"},
    {"protected field passed forward",
     {"a|__|  |", "a|__|pp|P", "a|___|   |"},
     "<Enter>q<Up>r<Esc>",
     "key=27 hot=0 checks=0 helps=0\n[  ]\n[pp]\n[r  ]\n"},
    {"check keeps the cursor",
     {"a|___|   |K", "a|___|   |"},
     "ab<Enter>z<Enter>w<Esc>",
     "key=27 hot=0 checks=2 helps=0\n[zb ]\n[w  ]\n"},
    {"F1 without a hot key stays in the field", {"a|___|   |"}, "<F1>x<Esc>", "key=27 hot=0 checks=0 helps=0\n[x  ]\n"},
    {"failed date enters the field again",
     {"D|__/__/__|      |", "a|_|x|"},
     "1340<Enter>12318<Enter>y<Esc>",
     "key=27 hot=0 checks=0 helps=0\n[012318]\n[y]\n"},
};

// The last argument builds the test name from the case name, and these names must be unique within
// the suite.
INSTANTIATE_TEST_SUITE_P(editor, field_cases, ::testing::ValuesIn(CASES), [](const auto& param_info) {
    std::string n = param_info.param.name;
    // gtest names may hold letters, digits and underscores, so "month 29 fails" becomes
    // month_29_fails. Two names that differ just in punctuation would collide.
    std::replace_if(
        n.begin(), n.end(), [](char c) { return !isalnum(c); }, '_');
    return n;
});

TEST(field_window, edited_field_in_highlight_blanks_as_blanks_then_normal) {
    // The scripted <dump> takes a snapshot in the middle of the edit, between the driver's own
    // dump before the form and the one at the end.
    pc_run_result r = run({"a|____|A B |", "a|__|  |"}, "<Right><dump><Esc>");
    // An ASSERT, since the indexing below would run past the vector if a snapshot were absent.
    ASSERT_EQ(r.snapshots.size(), 3u);  // before, while editing, at the end
    const pc_snapshot& editing = r.snapshots[1];
    EXPECT_EQ(editing.text(FIELD_COL, FIELD_ROW, 4), "A B ");
    for (int c = 0; c < 4; ++c) EXPECT_EQ(editing.attr(FIELD_COL + c, FIELD_ROW), 0x70);
    EXPECT_EQ(editing.attr(FIELD_COL, FIELD_ROW + 1), 0x0F);  // the other field in normal text
    // One <Right> from the first position puts the cursor on the second character; the text itself
    // does not move.
    EXPECT_EQ(editing.col, FIELD_COL + 1);
    EXPECT_EQ(editing.row, FIELD_ROW);
    // Leaving the field must take the highlight off again over the full mask width, the blanks
    // included.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(r.last().attr(FIELD_COL + c, FIELD_ROW), 0x0F);
}

TEST(field_window, amount_shows_through_its_mask_with_blanks) {
    pc_run_result r = run({"--edit", "C|$_______.__|         |"}, "12.5<Enter>");
    // The stored "     1250" is laid into the nine blanks of the mask: five blanks and 12 before
    // the point, 50 after it, with '$' and '.' coming from the mask, 11 columns in all.
    EXPECT_EQ(r.last().text(FIELD_COL, FIELD_ROW, 11), "$     12.50");
}

TEST(field_window, insert_mode_shows_in_the_cursor_shape) {
    // The first <Ins> turns insert mode on and the second turns it off, with a snapshot after
    // each.
    pc_run_result r = run({"a|_____|ABCDE|"}, "<Ins><dump><Ins><dump><Esc>");
    ASSERT_EQ(r.snapshots.size(), 4u);
    EXPECT_EQ(r.snapshots[1].shape, 0x0106u);
    EXPECT_EQ(r.snapshots[2].shape, 0x0607u);
}

TEST(field_window, numbers_only_opens_the_error_window_until_the_next_key) {
    // The x is refused by the N field and opens the window, the dump catches it open, and the 1 is
    // the next key.
    pc_run_result r = run({"N|___|   |"}, "x<dump>1<Esc>");
    ASSERT_EQ(r.snapshots.size(), 3u);
    const pc_snapshot& error = r.snapshots[1];
    // " ERROR! " over a 14-column window at column 50, row 22, yellow on red.
    EXPECT_EQ(error.text(50, 22, 14), "\xDA\xC4\xC4 ERROR! \xC4\xC4\xBF");
    // "Numbers only" is 12 characters, so with a border on each side the window is 14 wide and the
    // text starts at 50 + 1, one row below the top.
    EXPECT_EQ(error.text(51, 23, 12), "Numbers only");
    EXPECT_EQ(error.attr(51, 23), 0x4E);
    // One refused key rings once; opening the window must not add a second bell.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\a'), 1);
    // The next key closed it and gave back what lay under it.
    EXPECT_EQ(r.last().text(50, 22, 14), r.snapshots[0].text(50, 22, 14));
    // The key that closes the window is not swallowed: the 1 is typed into the field as well, and
    // the refused x has left nothing in the value.
    EXPECT_EQ(r.out.substr(r.out.find("key=")), "key=27 hot=0 checks=0 helps=0\n[1  ]\n");
}

TEST(field_window, failed_date_shows_invalid_date) {
    // No key follows <Enter>, so the error window is still open in the final snapshot.
    pc_run_result r = run({"--edit", "D|__/__/__|290200|"}, "<Enter>");
    EXPECT_EQ(r.last().text(51, 23, 12), "Invalid date");
    EXPECT_EQ(r.last().text(50, 22, 1), "\xDA");
    EXPECT_EQ(r.last().text(63, 22, 1), "\xBF");  // 12 + 2 columns
}

// Gives each test a help file with one topic. The file is written before the driver starts and
// removed afterwards, whether the test passes or not.
class field_help : public ::testing::Test {
protected:
    // The name after '<' is padded to eight characters because the driver's T flag asks for "desc
    // " and the names must match in full. The temporary stream closes at the end of the statement,
    // so the text is on disk before the driver reads it.
    void SetUp() override { std::ofstream(::testing::TempDir() + file) << "<desc    \nThe description.\n<end>\n"; }
    // Named for the process: cases run side by side in one temporary directory.
    std::string file = "field" + std::to_string(::getpid()) + ".HLP";
    void TearDown() override { ::unlink((::testing::TempDir() + file).c_str()); }
    pc_run_result run_help(std::vector<std::string> args, const std::string& keys) {
        // The option goes ahead of the fields; args is a copy, so the caller's list stays as it
        // was. The driver gets the bare file name, without the directory.
        args.insert(args.begin(), {"--help", file});
        return run(args, keys);
    }
};

TEST_F(field_help, f1_opens_the_topic_and_the_form_goes_on_in_the_field) {
    // The first <Esc> closes the help window and the second ends the form; the x between them
    // shows that typing goes on in the same field.
    pc_run_result r = run_help({"a|___|   |T"}, "<F1><dump><Esc>x<Esc>");
    ASSERT_EQ(r.snapshots.size(), 3u);
    // The driver places the topic at column 24, row 10, and the border moves the text one column
    // and one row in.
    EXPECT_EQ(r.snapshots[1].text(25, 11, 16), "The description.");
    EXPECT_EQ(r.last().text(25, 11, 16), r.snapshots[0].text(25, 11, 16));
    // hot=187 shows F1 still set as the hot key after the form; the cases run without a help file
    // print hot=0.
    EXPECT_EQ(r.out.substr(r.out.find("key=")), "key=27 hot=187 checks=0 helps=0\n[x  ]\n");
}

TEST_F(field_help, f1_with_a_help_function_calls_it_instead_of_the_viewer) {
    // The field has both a topic and a help function. A single <Esc> is enough to end the form
    // because no viewer stands open to take it.
    pc_run_result r = run_help({"a|___|abc|TH"}, "<F1><dump><Esc>");
    ASSERT_EQ(r.snapshots.size(), 3u);
    EXPECT_EQ(r.snapshots[1].text(25, 11, 16), r.snapshots[0].text(25, 11, 16));  // no help window
    EXPECT_EQ(r.snapshots[1].text(FIELD_COL, FIELD_ROW, 3), "#bc");
    EXPECT_EQ(r.snapshots[1].col, FIELD_COL);  // back at the field's first position
    EXPECT_EQ(r.out.substr(r.out.find("key=")), "key=27 hot=187 checks=0 helps=1\n[#bc]\n");
}

}  // namespace
