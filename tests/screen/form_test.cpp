// The data-entry form over dictionary elements: the value rules in process, the editor and the
// form's field moves as a user drives them (scripted keyboard, output through the console).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "screen/form.h"
#include "tests/support/pc_run.h"

namespace {

// Both functions keep the length of the value and move its text right over the trailing blanks.
// right_justify also turns leading zeros into blanks, so "007  " gives "    7" and "00000" gives
// all blanks. zero_fill puts one zero in front for each trailing blank and keeps the blanks
// already there, so "  5  " gives "00  5". A blank value stays blank in both.
TEST(form_values, right_justify_zero_fill_and_blank) {
    struct {
        const char* in;
        const char* justified;
        const char* filled;
    } CASES[] = {
        {"007  ", "    7", "00007"}, {"12   ", "   12", "00012"}, {"     ", "     ", "     "},
        {"00000", "     ", "00000"}, {"1 2  ", "  1 2", "001 2"}, {"  5  ", "    5", "00  5"},
        {"12345", "12345", "12345"},
    };
    for (const auto& c : CASES) {
        // The functions change the buffer in place, so each gets its own copy and c.in stays whole
        // for the failure text.
        std::string j = c.in, z = c.in;
        right_justify(j.data());
        zero_fill(z.data());
        EXPECT_EQ(j, c.justified) << c.in;
        EXPECT_EQ(z, c.filled) << c.in;
    }
    EXPECT_TRUE(is_blank("   "));
    EXPECT_TRUE(is_blank(""));
    EXPECT_FALSE(is_blank("  0"));
}

TEST(form_values, exit_keys_and_moves) {
    for (int key = 1; key < 256; ++key) {
        // Left (203) and Right (205) are missing here because they normally move within a field.
        // They still have a step below, as edit_field returns them when the cursor would pass the
        // field's edge.
        bool exit = key == 9 || key == 10 || key == 13 || key == 27 || (key >= 187 && key <= 196) || key == 199 ||
                    key == 200 || key == 201 || key == 207 || key == 208 || key == 209;
        EXPECT_EQ(is_exit_key(key), exit) << key;
    }
    for (int key : {9, 13, 205, 208}) EXPECT_EQ(field_step_for(key), FIELD_NEXT);
    for (int key : {200, 203}) EXPECT_EQ(field_step_for(key), FIELD_PREVIOUS);
    for (int key : {10, 27, 187, 199, 201, 207, 209}) EXPECT_EQ(field_step_for(key), FIELD_END);
    // -1 is what edit_field returns for a date that fails, so the form stays on the same field.
    EXPECT_EQ(field_step_for(-1), FIELD_AGAIN);
}

// The two numbers passed to date_passes are the offsets of the day and the month in the six
// characters; the year is the last two. Each value is judged in both orders, so 290200 passes with
// the day first and fails with 29 as a month. A blank date passes, and "+0" counts as year 0,
// which has a 29 February.
TEST(form_values, dates_day_first_and_month_first) {
    struct {
        const char* value;
        bool day_first, month_first;
    } CASES[] = {
        {"290200", true, false},
        {"310488", false, false},
        {"010188", true, true},
        {"      ", true, true},
        {"022900", false, true},
        {"043188", false, false},
        {"131288", true, false},
        {"000188", false, false},
        {"1 0188", true, true},
        {"2902-1", false, false},
        {"2902+0", true, false},
        // A 29 February in every year whose two digits divide by 4, and in no other.
        {"290288", true, false},
        {"290224", true, false},
        {"022988", false, true},
        {"022924", false, true},
        {"290289", false, false},
        {"022990", false, false},
        {"300288", false, false},
        // Judged as stored: zeros enter in front, so four digits give a day (or month) 00.
        {"1402  ", false, false},
        {"0102  ", false, false},
        {"3112  ", false, false},
        {"10188 ", true, true},
        {"22900 ", false, true},
    };
    for (const auto& c : CASES) {
        // A short value is judged with its zeros in front but is not changed: "1402  " counts as
        // 001402, whose day or month 00 fails, while "10188 " counts as 010188 and passes.
        EXPECT_EQ(date_passes(c.value, 0, 2), c.day_first) << c.value;
        EXPECT_EQ(date_passes(c.value, 2, 0), c.month_first) << c.value;
    }
}

struct driven {
    std::string result;
    pc_run_result run;
};

// Runs the form driver as a separate process, with the result path put in front of the given
// arguments, and returns the result file's text with the captured run. The process id in the file
// name keeps test processes running side by side from sharing a file.
driven drive(std::vector<std::string> args, const std::string& keys) {
    std::string result = ::testing::TempDir() + "form_result" + std::to_string(::getpid()) + ".txt";
    args.insert(args.begin(), result);
    driven d;
    d.run = pc_run(FORM_DRIVER, args, keys, {{"PC_CONSOLE", "1"}});
    // Not an ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(d.run.status, 0) << d.run.err;
    d.result = e2e::read_file(result);
    ::unlink(result.c_str());
    return d;
}

struct form_case {
    const char* name;
    std::vector<std::string> args;
    const char* keys;
    // The whole result file. An edit gives one line with the key and the value; a form gives a key
    // line for each run, a line for each element and the keys its checks were called with.
    const char* result;
};

// GoogleTest finds this by argument type and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const form_case& c, std::ostream* os) { *os << c.name; }

class form_cases : public ::testing::TestWithParam<form_case> {};

TEST_P(form_cases, ends_with_key_and_values) {
    const form_case& c = GetParam();
    EXPECT_EQ(drive(c.args, c.keys).result, c.result) << c.name;
}

const std::string desc_blank(25, ' ');

// Some form cases need tracing. With skip=3, Tab passes from element 1 to 4, where q is typed; Up
// then reaches the skipped field, which passes the cursor forward again, so r replaces q. In the
// failed date case the sixth digit ends the field, 310488 fails and the check gets -1; 3003 then
// overwrites the first four digits to give 300388, and Enter calls the check with 13. In the
// amount cases the point is not stored: 12.5 is kept as 1250 and 12 as 1200.
const form_case CASES[] = {
    {"amount with point", {"edit", "C", "$_______.__", "         "}, "12.5<Enter>", "key=13 [     1250]\n"},
    {"amount without point", {"edit", "C", "$_______.__", "         "}, "12<Enter>", "key=13 [     1200]\n"},
    {"blank amount left blank", {"edit", "C", "$_______.__", "         "}, "<Tab>", "key=9 [         ]\n"},
    {"number right-justified", {"edit", "N", "_____", "007  "}, "<Enter>", "key=13 [    7]\n"},
    {"Z zero-filled", {"edit", "Z", "_____", "12   "}, "<Enter>", "key=13 [00012]\n"},
    {"29 February 00 passes", {"edit", "D", "__/__/__", "290200"}, "<Enter>", "key=13 [290200]\n"},
    {"29 February 88 passes", {"edit", "D", "__/__/__", "290288"}, "<Enter>", "key=13 [290288]\n"},
    {"29 February 89 fails", {"edit", "D", "__/__/__", "290289"}, "<Enter>", "key=-1 [290289]\n"},
    {"31 April fails", {"edit", "D", "__/__/__", "310488"}, "<Enter>", "key=-1 [310488]\n"},
    {"blank date passes", {"edit", "D", "__/__/__", "      "}, "<Enter>", "key=13 [      ]\n"},
    {"short date zero-filled", {"edit", "D", "__/__/__", "      "}, "10188<Enter>", "key=13 [010188]\n"},
    {"short date judged as stored", {"edit", "D", "__/__/__", "      "}, "1402<Enter>", "key=-1 [1402  ]\n"},
    {"Esc leaves unformatted", {"edit", "C", "$_______.__", "         "}, "12<Esc>", "key=27 [12       ]\n"},
    {"digits only", {"edit", "N", "___", "   "}, "a1<Enter>", "key=13 [  1]\n"},
    {"Del at first position", {"edit", "A", "_____", "ABC  "}, "<Del><Enter>", "key=13 [BC   ]\n"},
    {"Backspace at first position", {"edit", "A", "_____", "ABC  "}, "<BS><Enter>", "key=13 [ABC  ]\n"},
    {"insert shifts right", {"edit", "A", "_____", "ABCDE"}, "<Ins>X<Enter>", "key=13 [XABCD]\n"},
    {"A keeps case and extended keys", {"edit", "A", "____", "    "}, "b <#198><Enter>", "key=13 [b \xC6 ]\n"},
    {"Right past the end leaves", {"edit", "A", "__", "ab"}, "<Right><Right>", "key=205 [ab]\n"},
    {"last character goes on, last field wraps",
     {"form", "1,6"},
     "ABCDE010188<Esc>",
     "key=27\n[ABCDE]\n[010188]\nchecks=\n"},
    {"Left at first position goes back",
     {"form", "1,3"},
     "<Tab><BS>x<Left><Left>y<Esc>",
     "key=27\n[y    ]\n[x       ]\nchecks=\n"},
    {"Home End PgUp PgDn end the form",
     {"form", "1,3", "runs=4"},
     "<Home><End><PgUp><PgDn>",
     "key=199\nkey=207\nkey=201\nkey=209\n[     ]\n[        ]\nchecks=\n"},
    {"Up on field 0 goes to the last",
     {"form", "1,3,4"},
     "<Up>x<Esc>",
     "key=27\n[     ]\n[        ]\n[x       ]\nchecks=\n"},
    {"Enter at the last field goes to field 0",
     {"form", "1,3"},
     "<Tab><Enter>z<Esc>",
     "key=27\n[z    ]\n[        ]\nchecks=\n"},
    {"skipped field passed forward",
     {"form", "1,3,4", "skip=3"},
     "<Tab>q<Up>r<Esc>",
     "key=27\n[     ]\n[        ]\n[r       ]\nchecks=\n"},
    {"check keeps the cursor",
     {"form", "1,3", "check=1"},
     "ab<Enter>c<Enter>d<Esc>",
     "key=27\n[cb   ]\n[d       ]\nchecks=13 13 \n"},
    {"failed date: check with -1, same field",
     {"form", "6,1", "check=6"},
     "3104883003<Enter><Esc>",
     "key=27\n[300388]\n[     ]\nchecks=-1 13 \n"},
    {"Esc skips the check", {"form", "1,3", "check=1"}, "ab<Esc>", "key=27\n[ab   ]\n[        ]\nchecks=\n"},
};

INSTANTIATE_TEST_SUITE_P(editor, form_cases, ::testing::ValuesIn(CASES), [](const auto& param_info) {
    // A parameter name may hold only letters, digits and underscores and must be unique in the
    // suite, so "Z zero-filled" becomes Z_zero_filled. Two case names that differ only in
    // punctuation would clash.
    std::string n = param_info.param.name;
    std::replace_if(
        n.begin(), n.end(), [](char ch) { return !isalnum(ch); }, '_');
    return n;
});

TEST(form_screen, title_labels_masks_and_values) {
    // Enter leaves the first field before the dump, so the snapshot shows a finished field, a
    // preset one and two blank ones, with the cursor already in the second.
    driven d = drive({"form", "1,4,6,7", "set=4:SHED 1  "}, "12 5<Enter><dump><Esc>");
    ASSERT_GE(d.run.snapshots.size(), 1u);
    const pc_snapshot& s = d.run.snapshots[0];
    EXPECT_EQ(s.text(0, 1, 33), std::string(19, ' ') + "--- Assets ---");
    EXPECT_EQ(s.text(0, 3, 22), "ASSET KEY        12_5_");  // typed through the mask, blanks as "_"
    EXPECT_EQ(s.text(0, 4, 25), "LOCATION STORED  SHED_1__");
    EXPECT_EQ(s.text(0, 5, 25), "DATE PURCHASED   __/__/__");
    EXPECT_EQ(s.text(0, 6, 28), "PURCHASE COST    $_______.__");
    EXPECT_EQ(s.col, 17);  // at the start of the second field
    EXPECT_EQ(s.row, 4);
}

TEST(form_screen, amount_formatted_on_leaving) {
    driven d = drive({"form", "7,1"}, "12.5<Enter><dump><Esc>");
    // The mask's $ and point take up columns on the screen but not in the record: 11 columns here,
    // 9 characters in the result.
    EXPECT_EQ(d.run.snapshots[0].text(17, 3, 11), "$_____12.50");
    EXPECT_EQ(d.result, "key=27\n[     1250]\n[     ]\nchecks=\n");
}

TEST(form_screen, insert_indicator_and_messages) {
    // The five dumps follow, in order, insert on, insert off, the refused x, the accepted 3, and
    // Enter on 3104. That last value is judged as 003104, so it fails as a date.
    driven d = drive({"form", "6"}, "<Ins><dump><Ins><dump>x<dump>3<dump>104<Enter><dump><Esc>");
    ASSERT_GE(d.run.snapshots.size(), 5u);
    EXPECT_EQ(d.run.snapshots[0].text(65, 24, 5), "[INS]");
    EXPECT_EQ(d.run.snapshots[1].text(65, 24, 5), "     ");
    EXPECT_EQ(d.run.snapshots[2].text(0, 24, 13), "Numbers only ");
    EXPECT_EQ(d.run.snapshots[2].col, 17);  // the cursor back in the field
    EXPECT_EQ(d.run.snapshots[2].row, 3);
    EXPECT_EQ(d.run.snapshots[3].text(0, 24, 50), std::string(50, ' '));  // gone at the next key
    EXPECT_EQ(d.run.snapshots[4].text(0, 24, 22), "Invalid date (screen) ");
    EXPECT_EQ(d.run.snapshots[4].col, 17);  // the same field again, from its first position
}

// The message line puts the cursor back at the editor's column, which an edit leaves past the
// last place it went over, also after the formatting of a field left at its end.
TEST(form_screen, edit_ends_past_the_last_place) {
    // The expected column is 17 plus the length of the mask, separators included: 17 + 3 = 20 and
    // 17 + 8 = 25. In the last case Right is pressed on the third, still empty place and so leaves
    // the field.
    struct {
        const char* type;
        const char* mask;
        const char* value;
        const char* keys;
        int col;
    } ends[] = {
        {"A", "___", "   ", "xyz", 20},
        {"D", "__/__/__", "      ", "310488", 25},  // the date message too
        {"N", "___", "   ", "12<Right>", 20},
    };
    for (const auto& c : ends) {
        // The extra argument makes the driver call show_message after the edit, which puts the
        // cursor back at cursor_col and cursor_row. The script asks for no dump, so last() is the
        // snapshot left at the end of the run.
        driven d = drive({"edit", c.type, c.mask, c.value, "done"}, c.keys);
        ASSERT_FALSE(d.run.snapshots.empty()) << c.keys;
        EXPECT_EQ(d.run.last().col, c.col) << c.keys;
        EXPECT_EQ(d.run.last().row, 3) << c.keys;
    }
}

}  // namespace
