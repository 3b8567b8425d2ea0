// dblist as a user runs it, in a directory of its own: listings redirected to a file, byte for byte
// against the expected files; the console pages through the scripted keyboard; the error paths.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "tests/support/tmux_terminal.h"
#include "tests/e2e/dblist/assets_files.h"

namespace {

using e2e::read_file;
using e2e::run_program;
namespace fs = std::filesystem;

// Runs dblist as a separate process over small ASSETS databases that the engine writes into a
// temporary directory, then compares its exit status, output, screens and index files with what is
// expected. The order is the same throughout: write the database, damage it where the case calls
// for that, run the program, and only then read the files it left. Redirected listings are
// compared as raw bytes, console listings as screen rows from a snapshot file, and one test reads
// the rows of a tmux pane. Without element names the listing follows the primary key; with names
// it follows the data file. The open flag of an index file shows whether a run closed the
// database.
fs::path expected_file(const std::string& name) { return fs::path(EXPECTED_DIR) / name; }

// Three live records stored out of key order, one freed between them: a date and an amount
// through their masks, a byte above 7Fh, mostly blank values.
std::vector<std::string> mixed_records() {
    using assets_files::record;
    // Storage order is B0002, A0001, C0003, D0004, so a listing by key and one by storage differ
    // from the first line on. All four go in live: C0003 becomes the freed record only where the
    // caller also passes its key for deletion. The tab in A0001's element 8 is a second byte that
    // cannot be shown as it is, and D0004 has nothing but its key.
    return {
        record({{1, "B0002"},
                {2, "Desk lamp"},
                {3, "FURNITUR"},
                {4, "HQ-101"},
                {5, "JSMITH"},
                {6, "010290"},
                {7, "000012345"},
                {8, "Central Office Supply"},
                {9, "000010000"},
                {12, "Bought for the lobby"}}),
        record({{1, "A0001"},
                {2, "Caf\xE9 table"},
                {3, "FURNITUR"},
                {4, "WH-A1"},
                {6, "123199"},
                {7, "000000099"},
                {8, "Tab\there"}}),
        record({{1, "C0003"}, {2, "Scrapped printer"}, {3, "PRINTER"}}),
        record({{1, "D0004"}}),
    };
}

// One listing run: args starts with the program's own name, and expected is a file name that
// expected_file resolves. A new fixture number needs its own branch in the test body, or no
// database is written for it.
struct listing_case {
    const char* name;
    int fixture;  // 0: no records, 1: the mixed records, 2: 56 numbered records
    std::vector<std::string> args;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const listing_case& c, std::ostream* os) { *os << c.name; }

class dblist_listing : public testing::TestWithParam<listing_case> {};

TEST_P(dblist_listing, redirected_to_a_file_gives_the_expected_bytes) {
    const listing_case& c = GetParam();
    e2e::temp_dir dir;
    if (c.fixture == 0) assets_files::write_database(dir.path, {});
    // The deletion comes after all four records are added, so the gap lies between A0001 and D0004
    // and a listing in storage order has to step over it.
    if (c.fixture == 1) assets_files::write_database(dir.path, mixed_records(), {"C0003"});
    if (c.fixture == 2) assets_files::write_database(dir.path, assets_files::numbered_records(56));
    const auto r = run_program(dir.path, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, read_file(expected_file(c.expected)));
    // The database was closed: the index files are free for the next program.
    EXPECT_EQ(e2e::open_flag(dir.path / "ASSETS.x01"), 0);
}

// The file name is given in three spellings of case, and one element is named twice to show that a
// repeat gets a column of its own. The last case needs 56 records because the form feed is due
// only before the 56th; with 55 it would never appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, dblist_listing,
    testing::Values(
        listing_case{"Empty", 0, {"dblist", "ASSETS"}, "empty.lst"},
        listing_case{"KeyOrderAllColumns", 1, {"dblist", "assets"}, "key_order.lst"},
        listing_case{
            "StorageOrderDateAndAmount", 1, {"dblist", "Assets", "date_purchased", "PURCHASE_COST"}, "date_cost.lst"},
        listing_case{
            "StorageOrderElementNamedTwice", 1, {"dblist", "ASSETS", "desc", "asset_key", "Desc"}, "desc_key_desc.lst"},
        listing_case{"FormFeedBeforeThe56thRecord", 2, {"dblist", "ASSETS", "asset_key"}, "page_56.lst"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The names alternate, starting with asset_key, and the loop that builds the expected line must
// keep to the same order: even positions are the key, odd ones the type.
TEST(dblist, takes_any_number_of_element_names) {
    e2e::temp_dir dir;
    assets_files::write_database(dir.path, {assets_files::record({{1, "K0001"}, {3, "TOOL"}})});
    std::vector<std::string> args = {"dblist", "ASSETS"};
    for (int i = 0; i < 150; ++i) args.push_back(i % 2 ? "type" : "asset_key");
    const auto r = run_program(dir.path, args);
    EXPECT_EQ(r.status, 0);
    // As many columns as fit in 136: ASSET_KEY (9) and TYPE (8) by turns, then the cut's blank.
    std::string line = "\r\n\r";
    int total = 0;
    for (int i = 0;; ++i) {
        const int width = i % 2 ? 8 : 9;
        // Each column counts one blank after it. A pair takes 10 + 9 = 19, so seven pairs reach
        // 133; the 15th column would make 143, and the line stops at 14 columns.
        if ((total += width + 1) >= 136) break;
        line += i % 2 ? "TOOL     " : "K0001     ";
    }
    // The count must follow the line directly, so one column too many fails the match just as one
    // too few does.
    EXPECT_NE(r.out.find(line + "\r\nRecords: 1\r\n"), std::string::npos) << r.out;
}

// What a value shows: bytes 20h to 7Eh as they are, every other byte as "?", and nothing after a
// NUL, in a column wider than eight characters and in a narrow one, through a mask and without.
struct value_case {
    const char* name;
    int element;
    std::string stored;  // the value's bytes from its start
    const char* shown;   // the column
};

void PrintTo(const value_case& c, std::ostream* os) { *os << c.name; }

class dblist_value : public testing::TestWithParam<value_case> {};

TEST_P(dblist_value, shows_plain_bytes_and_stops_at_its_nul) {
    const value_case& c = GetParam();
    std::string stored = assets_files::record({{1, "K0001"}});
    // The bytes go straight into the finished record because record() cuts a value to its width.
    // Replacing as many bytes as are put in keeps the record's length, and what follows a shorter
    // value stays: K, 7Fh, 1, tab over "K0001" leaves the final 1, shown as "K?1?1". A value
    // longer than its element would run into the next one.
    stored.replace(static_cast<size_t>(element_offset(c.element, file_element_lists[assets_files::ASSETS])),
                   c.stored.size(), c.stored);
    e2e::temp_dir dir;
    assets_files::write_database(dir.path, {stored});
    const auto r = run_program(dir.path, {"dblist", "ASSETS", element_name(c.element)});
    EXPECT_EQ(r.status, 0);
    // The match runs from the start of the line to the count, so the column's padding is checked
    // as well as its text.
    EXPECT_NE(r.out.find(std::string("\r\n\r") + c.shown + "\r\nRecords: 1\r\n"), std::string::npos) << r.out;
}

// Literals are split where a following digit or letter would otherwise be read as part of the
// escape, as in 1Fh before "b". Values with a NUL inside carry an explicit length, since
// construction from a plain literal would stop there. In the last case the mask's "$" and "."
// still appear, while the digits after the NUL turn blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, dblist_value,
    testing::Values(value_case{"WideAllPlain", 2, " ~Desk lamp, green ~~~~~ ", " ~Desk lamp, green ~~~~~ "},
                    value_case{"WideBytesAroundThePlainOnes", 2,
                               std::string("a\x1F"
                                           "b\x7F"
                                           "c\x80"
                                           "d\xFF"
                                           "e"),
                               "a?b?c?d?e                "},
                    value_case{"WideLastByteNotPlain", 2, "Lamp                    \x01", "Lamp                    ?"},
                    value_case{"WideNulInTheMiddle", 2, std::string("Lamp\0Hidden", 11), "Lamp                     "},
                    value_case{"NarrowNotPlain", 1,
                               "K\x7F"
                               "1\t",
                               "K?1?1    "},
                    value_case{"NarrowNulFirst", 1, std::string("\0K001", 5), "         "},
                    value_case{"MaskedNotPlain", 6,
                               "01\x1F"
                               "290",
                               "01/?2/90      "},
                    value_case{"MaskedNulInARun", 7,
                               std::string("00001\0"
                                           "345",
                                           9),
                               "$00001  .    "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The console: 20 record lines to a screen, then the prompt, and only Enter goes on.
struct console_run {
    e2e::run_result result;
    std::vector<e2e::snapshot> shots;
};

// Snapshots come from each <dump> in the key script and from the end of the run, so a script with
// one <dump> gives two. They can be read only after the program has ended.
console_run run_on_console(const fs::path& dir, int records, const std::string& keys) {
    assets_files::write_database(dir, assets_files::numbered_records(records));
    const fs::path screens = dir / "screens.txt";
    console_run run;
    run.result =
        run_program(dir, {"dblist", "ASSETS"}, {"PC_CONSOLE=1", "PC_KEYS=" + keys, "PC_SCREEN=" + screens.string()});
    run.shots = e2e::read_snapshots(screens);
    return run;
}

// Five columns fill 73 characters: 9 + 25 + 8 + 15 + 12 and four blanks between them. Rows are
// compared whole, so a sixth column would fail too.
const std::string CONSOLE_TITLE = "ASSET_KEY DESC                      TYPE     LOCATION_STORED USER_DEFINED";
const std::string CONSOLE_DASHES = "--------- ------------------------- -------- --------------- ------------";

// Must stay in step with assets_files::numbered. The five-character key is followed by five
// blanks: four to fill the nine-wide column and one between columns.
std::string console_line(int n) {
    char key[16];
    std::snprintf(key, sizeof key, "K%04d", n);
    std::string line = std::string(key) + "     Item " + std::to_string(n);
    return line;  // the rest of the line is blank, and the snapshot rows drop trailing blanks
}

// The header takes rows 0 to 2, so record n of a page stands in row 2 + n.
void expect_header(const e2e::snapshot& s) {
    EXPECT_EQ(s.rows[0], "Filename: ASSETS");
    EXPECT_EQ(s.rows[1], CONSOLE_TITLE);
    EXPECT_EQ(s.rows[2], CONSOLE_DASHES);
}

TEST(dblist_console, prompts_after_the20th_line_and_ignores_every_key_but_enter) {
    e2e::temp_dir dir;
    const auto run = run_on_console(dir.path, 21, "x<Esc><Down><F1> <LF><dump><Enter>");
    EXPECT_EQ(run.result.status, 0);
    ASSERT_EQ(run.shots.size(), 2u);
    const e2e::snapshot& waiting = run.shots[0];  // after five keys that are not Enter
    expect_header(waiting);
    // Records 1 to 20 fill rows 3 to 22, which puts the prompt in row 23 and leaves row 24 blank.
    for (int n = 1; n <= 20; ++n) EXPECT_EQ(waiting.rows[static_cast<size_t>(2 + n)], console_line(n));
    EXPECT_EQ(waiting.rows[23], "<cr> to continue...");
    EXPECT_EQ(waiting.rows[24], "");
    const e2e::snapshot& last = run.shots[1];  // a cleared screen, a new header, the 21st record
    expect_header(last);
    EXPECT_EQ(last.rows[3], console_line(21));
    EXPECT_EQ(last.rows[4], "Records: 21");
    // Blank rows here show that the screen was cleared; otherwise lines of the first page would
    // still stand below the count.
    for (size_t row = 5; row < 25; ++row) EXPECT_EQ(last.rows[row], "");
}

// Exactly 20 records: the prompt appears although no record is left, and the count then gets a
// screen with a header of its own.
TEST(dblist_console, a_full_page_at_the_end_prompts_before_the_count) {
    e2e::temp_dir dir;
    const auto run = run_on_console(dir.path, 20, "<dump><Enter>");
    EXPECT_EQ(run.result.status, 0);
    ASSERT_EQ(run.shots.size(), 2u);
    EXPECT_EQ(run.shots[0].rows[22], console_line(20));
    EXPECT_EQ(run.shots[0].rows[23], "<cr> to continue...");
    expect_header(run.shots[1]);
    EXPECT_EQ(run.shots[1].rows[3], "Records: 20");
    for (size_t row = 4; row < 25; ++row) EXPECT_EQ(run.shots[1].rows[row], "");
}

TEST(dblist_console, waits_for_enter_until_the_keyboard_runs_out) {
    e2e::temp_dir dir;
    const auto run = run_on_console(dir.path, 21, "abc");
    EXPECT_EQ(run.result.status, 3);
    EXPECT_NE(run.result.err.find("keyboard script exhausted"), std::string::npos);
    // The last snapshot is written even when the run ends for want of keys, and it shows the
    // prompt still waiting.
    ASSERT_FALSE(run.shots.empty());
    EXPECT_EQ(run.shots.back().rows[23], "<cr> to continue...");
}

// On a real terminal: the screen the listing draws there, Enter as the terminal sends it, and the
// last screen left in view.
TEST(dblist_console, on_a_terminal_pages_and_goes_on_at_enter) {
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    assets_files::write_database(dir.path, assets_files::numbered_records(21));
    // The process id keeps the socket names of test processes running at the same time apart.
    const std::string socket = "dblist_" + std::to_string(getpid());
    auto tmux = [&](const std::string& arguments) { return e2e::tmux(socket, arguments); };
    auto rows = [&] {
        std::vector<std::string> lines;
        std::istringstream in(tmux("capture-pane -p -t listing"));
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the row becomes
        // an empty string.
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        // Padding to 25 rows keeps the fixed indexes below valid when the capture returns fewer
        // lines, as it may before the pane has started.
        lines.resize(25);
        return lines;
    };
    const std::string command = "cd '" + dir.path.string() + "' && env -u PC_CONSOLE -u PC_KEYS TERM=screen '" +
                                e2e::program_path("dblist") + "' ASSETS; echo $? > status; exec cat";
    // The pane's shell stays, quietly, so that the screen holds what dblist left.
    tmux("new-session -d -s listing -x 80 -y 25 \"" + command + "\"");
    ASSERT_TRUE(e2e::wait_for([&] { return rows()[23] == "<cr> to continue..."; }))
        << tmux("capture-pane -p -t listing");
    auto page = rows();
    EXPECT_EQ(page[0], "Filename: ASSETS");
    EXPECT_EQ(page[1], CONSOLE_TITLE);
    EXPECT_EQ(page[3], console_line(1));
    EXPECT_EQ(page[22], console_line(20));
    tmux("send-keys -t listing Down x Escape Enter");
    // The status file is written only after dblist has ended, so waiting for its content also
    // makes sure that the last screen is complete.
    EXPECT_TRUE(e2e::wait_for([&] { return read_file(dir.path / "status") == "0\n"; }));
    page = rows();
    EXPECT_EQ(page[0], "Filename: ASSETS");
    EXPECT_EQ(page[3], console_line(21));
    EXPECT_EQ(page[4], "Records: 21");
    EXPECT_EQ(page[23], "");
    tmux("kill-server");
}

struct error_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
};

void PrintTo(const error_case& c, std::ostream* os) { *os << c.name; }

class dblist_error : public testing::TestWithParam<error_case> {};

TEST_P(dblist_error, reports_and_leaves_the_database_as_it_was) {
    const error_case& c = GetParam();
    e2e::temp_dir dir;
    assets_files::write_database(dir.path, mixed_records());
    // Taken before the run, so that a change to either the data file or the primary index shows in
    // the comparison after it.
    const std::string before = read_file(dir.path / "ASSETS.dat") + read_file(dir.path / "ASSETS.x01");
    const auto r = run_program(dir.path, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir.path / "ASSETS.dat") + read_file(dir.path / "ASSETS.x01"), before);
    EXPECT_EQ(run_program(dir.path, {"dblist", "ASSETS", "asset_key"}).status, 0) << "the index files were left open";
}

// Messages give the name in capitals whatever the user typed. Standard error is compared whole, so
// the second unknown element, "worse", must not be reported after "Nope".
INSTANTIATE_TEST_SUITE_P(
    Cases, dblist_error,
    testing::Values(
        error_case{"NoArgument", {"dblist"}, 2, "", ""},
        error_case{"UnknownFile", {"dblist", "asset"}, 2, "", "\r\nNo such file as ASSET"},
        error_case{"FileWithADirectory", {"dblist", "C:\\DATA\\ASSETS"}, 2, "", "\r\nNo such file as C:\\DATA\\ASSETS"},
        error_case{"UnknownElementStopsAtTheFirst",
                   {"dblist", "ASSETS", "desc", "Nope", "type", "worse"},
                   2,
                   "",
                   "\r\nNo such data element as NOPE"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(dblist, a_missing_index_file_is_named_and_the_run_ends_with_index_corrupted) {
    e2e::temp_dir dir;
    assets_files::write_database(dir.path, mixed_records());
    fs::remove(dir.path / "ASSETS.x03");
    const fs::path screens = dir.path / "screens.txt";
    const auto r = run_program(dir.path, {"dblist", "ASSETS"}, {"PC_CONSOLE=1", "PC_SCREEN=" + screens.string()});
    EXPECT_EQ(r.status, 1);
    const auto shots = e2e::read_snapshots(screens);
    ASSERT_EQ(shots.size(), 1u);
    // The file name is preceded by a new line, hence the empty first row, while the final message
    // stands on the bottom row of the 25.
    EXPECT_EQ(shots[0].rows[0], "");
    EXPECT_EQ(shots[0].rows[1], "ASSETS.x03");
    EXPECT_EQ(shots[0].rows[24], "Index corrupted");
    // Nothing was left marked open that a later run would trip over once the file is back.
    EXPECT_EQ(e2e::open_flag(dir.path / "ASSETS.x01"), 0);
}

TEST(dblist, a_missing_data_file_is_named_and_nothing_is_listed) {
    e2e::temp_dir dir;
    assets_files::write_database(dir.path, mixed_records());
    fs::remove(dir.path / "ASSETS.dat");
    const auto r = run_program(dir.path, {"dblist", "ASSETS"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ASSETS.dat"), std::string::npos);
}

TEST(dblist, a_reader_that_stops_early_leaves_the_index_files_closed) {
    e2e::temp_dir dir;
    assets_files::write_database(dir.path, assets_files::numbered_records(3000));
    // Far more than a pipe holds, so that dblist is still writing when head has gone.
    const fs::path script = dir.path / "cut.sh";
    // PIPESTATUS belongs to bash, so the script is handed to bash by name instead of to the shell
    // that std::system uses. It passes on dblist's status; the pipeline's own would be that of
    // head. The temporary stream closes at the end of this statement, so the script is complete
    // before it is run.
    std::ofstream(script) << "cd '" << dir.path.string() << "' && '" << e2e::program_path("dblist")
                          << "' ASSETS | head -c 100 > /dev/null; exit ${PIPESTATUS[0]}\n";
    // As a user's shell starts it: with the broken-pipe signal at its default.
    const auto before = std::signal(SIGPIPE, SIG_DFL);
    const int status = std::system(("bash '" + script.string() + "'").c_str());
    // The signal setting belongs to the whole test process, so it is put back for the tests that
    // follow.
    std::signal(SIGPIPE, before);
    ASSERT_TRUE(WIFEXITED(status));
    // A dblist killed by the signal would show here as 128 + 13 = 141; status 1 means that it
    // noticed the failed write and ended by itself.
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the cut listing passed for a whole one";
    for (const char* index : {"ASSETS.x01", "ASSETS.x02", "ASSETS.x03", "ASSETS.x04"})
        EXPECT_EQ(e2e::open_flag(dir.path / index), 0) << index;
    EXPECT_EQ(run_program(dir.path, {"dblist", "ASSETS", "asset_key"}).status, 0);
}

}  // namespace
