// The maintenance screen behind F9, through the scripted keyboard: loading an entry by its
// letter, the disk title, refused selections, non-active keys, help, updates with F2, and the
// write-back on Esc that changes the new texts and nothing else of the file.

#include <sys/stat.h>
#include <utime.h>

#include "tests/e2e/hobravin/menu_fixture.h"

namespace {

using namespace menu_test;
namespace fs = std::filesystem;

// Screen places: the form's fields at column 24 of rows 16 to 18, the entry list from row 7, the
// disk title on row 6, the message line on row 22.
constexpr int SELECTION_ROW = 16, DESCRIPTION_ROW = 17, COMMAND_ROW = 18, FIELD_COL = 24;
constexpr int TITLE_ROW = 6, FIRST_ENTRY_ROW = 7, MESSAGE_ROW = 22;

constexpr char HELP_FILE[] = "<select  >\nPick the entry's letter,\nor * for the disk title.\n"
                             "<desc    >\nThe entry's text.\n"
                             "<command >\nWhat the entry runs.\n<end>\n";

// A file with bytes after the end of some texts and a tail beyond the 1505 bytes: all must stay.
std::string fixture_file() {
    std::string block = menu_block();
    put_text(block, description_at(0), "First entry");
    put_text(block, command_at(0), "echo one");
    put_text(block, description_at(1), "Second entry");
    put_text(block, command_at(1), "echo two");
    block.replace(description_at(1) + 20, 3, "zz\x01");
    put_text(block, command_at(2), "echo three");
    block.replace(command_at(2) + 40, 5, "\xB3kept");
    put_text(block, TITLE_AT, "Old title");
    std::string tail;
    for (int i = 0; i < 60; ++i) tail += "tail " + std::to_string(i) + " \xDB\xB0 ";
    return block + tail;
}

void set_field(std::string& file, size_t offset, size_t width, const std::string& value) {
    std::string padded = value + std::string(width - value.size(), ' ');
    put_text(file, offset, padded);
}

struct maint_step {
    const char* keys;  // typed before the snapshot
    const char* selection;
    const char* description;
    const char* command;
    const char* message;
    int cursor_row;  // where the cursor waits: the field being edited
};

TEST(hobravin_maintenance, loads_refuses_stores_and_writes_back_only_the_new_texts) {
    e2e::temp_dir dir;
    const std::string original = fixture_file();
    e2e::write_file(dir.path / "HOBRAVIN.CFG", original);
    e2e::write_file(dir.path / "hobravin.HLP", HELP_FILE);

    const char* enter = "Enter the selection, then overtype the desired data.     Press F2 to UPDATE";
    const char* non_active = "Non-Active key, No Update Done.";
    const maint_step steps[] = {
        {"<F9>", "", "", "", enter, SELECTION_ROW},
        {"x", "X", "", "", "Invalid Selection", SELECTION_ROW},
        {"b", "B", "Second entry", "echo two", enter, DESCRIPTION_ROW},
        {"<F3>", "B", "Second entry", "echo two", non_active, SELECTION_ROW},
        {"x", "X", "Second entry", "echo two", "Invalid Selection", SELECTION_ROW},
        {"cHanged<PgDn>", "C", "Hanged", "echo three", non_active, SELECTION_ROW},
        // Back to the selection and out again with the same letter: the edit is kept.
        {"aX<Up><Tab>", "A", "Xirst entry", "echo one", enter, DESCRIPTION_ROW},
        {"<Up>*", "*", "Old title", "echo one", enter, DESCRIPTION_ROW},
        {"New title<F2>", "", "", "", enter, SELECTION_ROW},
        {"bChanged<Del><Del><Del><Del><Del><Tab>echo changed<F2>", "", "", "", enter, SELECTION_ROW},
    };
    std::string keys;
    for (const maint_step& s : steps) keys += std::string(s.keys) + "<dump>";
    keys += "<F1><dump><Esc><Esc><dump><Esc>y";
    auto run = run_menu(dir.path, dir.path, {}, keys);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.shots.size(), std::size(steps) + 3);

    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(std::string("after ") + steps[i].keys);
        const auto& rows = run.shots[i].rows;
        EXPECT_EQ(trimmed(text_at(rows[SELECTION_ROW], FIELD_COL, 1)), steps[i].selection);
        EXPECT_EQ(trimmed(text_at(rows[DESCRIPTION_ROW], FIELD_COL, 30)), steps[i].description);
        EXPECT_EQ(trimmed(text_at(rows[COMMAND_ROW], FIELD_COL, 55)), steps[i].command);
        EXPECT_EQ(trimmed(text_at(rows[MESSAGE_ROW], 2, 77)), steps[i].message);
        EXPECT_TRUE(run.shots[i].cursor.starts_with("cursor " + std::to_string(FIELD_COL) + " " +
                                                    std::to_string(steps[i].cursor_row) + " "))
            << run.shots[i].cursor;
    }
    // The screen itself: frame, title, labels and the list of the maintenance copy.
    const auto& first = run.shots[0].rows;
    EXPECT_EQ(first[0].substr(0, 10), "03/05/2024");
    EXPECT_EQ(text_at(first[1], 27, 25), " Menu Maintenance Screen ");
    EXPECT_EQ(text_at(first[2], 59, 17), "Press F1 for Help");
    EXPECT_EQ(trimmed(text_at(first[TITLE_ROW], 26, 30)), "Old title");
    EXPECT_EQ(trimmed(text_at(first[FIRST_ENTRY_ROW + 1], 5, 74)), "B - Second entry                        J -");
    EXPECT_EQ(trimmed(text_at(first[SELECTION_ROW], 6, 56)), "Selection:           ( A -> P  or  * = DISK TITLE )");
    // A field loaded, then left: normal colours (bright cyan on blue); the field in the edit:
    // the highlight, black on light grey.
    EXPECT_EQ(run.shots[2].attributes[COMMAND_ROW].substr(FIELD_COL * 2, 2), "1B");
    EXPECT_EQ(run.shots[2].attributes[DESCRIPTION_ROW].substr(FIELD_COL * 2, 2), "70");
    // The frames: bright cyan on blue above, yellow on red below; a message written after an
    // update takes the yellow on blue that the list's drawing gives the message window.
    EXPECT_EQ(run.shots[0].attributes[1].substr(0, 2), "1B");
    EXPECT_EQ(run.shots[0].attributes[21].substr(0, 2), "4E");
    EXPECT_EQ(run.shots[0].attributes[MESSAGE_ROW].substr(2 * 2, 2), "4E");
    EXPECT_EQ(run.shots[9].attributes[MESSAGE_ROW].substr(2 * 2, 2), "1E");
    EXPECT_EQ(run.shots[9].attributes[21].substr(0, 2), "4E");
    // Each update shows in the list at once.
    EXPECT_EQ(trimmed(text_at(run.shots[8].rows[TITLE_ROW], 26, 30)), "New title");
    EXPECT_EQ(trimmed(text_at(run.shots[9].rows[FIRST_ENTRY_ROW + 1], 9, 30)), "Changed");

    // F1 in the selection field: its topic in a window at column 25, row 7.
    const auto& help = run.shots[std::size(steps)].rows;
    EXPECT_EQ(text_at(help[8], 25, 27), "│Pick the entry's letter, │");
    EXPECT_EQ(text_at(help[9], 26, 24), "or * for the disk title.");
    EXPECT_EQ(text_at(help[10], 26, 20), " F1 or ESC to return");

    // Back on the menu, drawn from the file as now written.
    const auto& menu = run.shots[std::size(steps) + 1].rows;
    EXPECT_EQ(trimmed(menu[2]), "                         New title");
    EXPECT_EQ(trimmed(menu[6].substr(0, 20)), " B - Changed");

    // The file: exactly the new texts, as the fields held them, and every other byte as it was.
    // A loaded text ends at its NUL: Del keeps its length, and typed past its end the text runs
    // on over the blanks of the field.
    std::string expected = original;
    put_text(expected, TITLE_AT, "New title");
    put_text(expected, description_at(1), "Changed     ");
    set_field(expected, command_at(1), 60, "echo changed");
    const std::string written = e2e::read_file(dir.path / "HOBRAVIN.CFG");
    ASSERT_EQ(written.size(), original.size());
    for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], expected[i]) << "byte " << i;
}

// An entry loaded by its letter (the cursor goes on to its description) holds its texts as the
// file does: F2 stores them back unchanged, bytes kept after a NUL included; Del and typing work
// on the text as loaded, and nothing of an entry loaded before it (B) comes into its text (D).
TEST(hobravin_maintenance, a_loaded_entry_is_stored_back_as_it_was_loaded) {
    e2e::temp_dir dir;
    std::string original = menu_block();
    put_text(original, description_at(1), "Entry B");
    original.replace(description_at(1) + 12, 4, "kept");
    original.replace(command_at(1) + 3, 4, "kept");  // after the empty command's NUL
    put_text(original, description_at(2), "Bravo");
    put_text(original, description_at(3), "Delta");
    put_text(original, description_at(4), "Echo");
    put_text(original, TITLE_AT, "Disk");
    original.replace(TITLE_AT + 20, 4, "kept");
    e2e::write_file(dir.path / "HOBRAVIN.CFG", original);

    auto run =
        run_menu(dir.path, dir.path, {},
                 "<F9>b<F2>*<F2>c<Del><F2>b<Up>d<Right><Right><Right><Right><Right>X<F2>e<Ins>X<Ins><F2><Esc><Esc>y");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    std::string expected = original;
    put_text(expected, description_at(2), "ravo ");
    set_field(expected, description_at(3), 30, "DeltaX");
    put_text(expected, description_at(4), "XEcho");
    EXPECT_EQ(e2e::read_file(dir.path / "HOBRAVIN.CFG"), expected);
}

// A Ctrl-Z stored in a text would end the file there at the next read, and the menu would be
// refused: the field answers it in the error window and stores nothing.
TEST(hobravin_maintenance, a_ctrl_z_is_refused_and_the_menu_still_loads) {
    e2e::temp_dir dir;
    std::string block = menu_block();
    put_text(block, description_at(1), "Bravo");
    e2e::write_file(dir.path / "HOBRAVIN.CFG", block);

    auto run = run_menu(dir.path, dir.path, {}, "<F9>b<#026><dump>X<dump><F2><Esc><Esc>y");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_GE(run.shots.size(), 2u);
    EXPECT_EQ(text_at(run.shots[0].rows[22], 50, 19), "┌──── ERROR! ─────┐");
    EXPECT_EQ(text_at(run.shots[0].rows[23], 51, 17), "Invalid character");
    EXPECT_NE(text_at(run.shots[1].rows[23], 51, 17), "Invalid character");  // gone at the next key
    EXPECT_EQ(trimmed(text_at(run.shots[1].rows[DESCRIPTION_ROW], FIELD_COL, 30)), "Xravo");
    put_text(block, description_at(1), "Xravo");
    EXPECT_EQ(e2e::read_file(dir.path / "HOBRAVIN.CFG"), block);

    auto again = run_menu(dir.path, dir.path, {}, "<Esc>y");
    EXPECT_EQ(again.result.status, 0) << again.result.out;
}

TEST(hobravin_maintenance, leaving_without_an_update_writes_nothing) {
    e2e::temp_dir dir;
    const fs::path file = dir.path / "HOBRAVIN.CFG";
    e2e::write_file(file, fixture_file());
    const utimbuf old_times = {1000000000, 1000000000};
    ASSERT_EQ(utime(file.c_str(), &old_times), 0);
    // Typed but not stored; then a second visit.
    auto run = run_menu(dir.path, dir.path, {}, "<F9>bEdited<Esc><F9><Esc><dump><Esc>y");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(e2e::read_file(file), fixture_file());
    ASSERT_GE(run.shots.size(), 1u);
    EXPECT_EQ(trimmed(run.shots[0].rows[6].substr(0, 20)), " B - Second entry");
}

// An update marks the configuration changed for the rest of the run: a later visit writes the
// file back without an update of its own. The help viewer, taken on F1 from the first visit on,
// answers in the menu and its exit question with the topic chosen last.
TEST(hobravin_maintenance, an_update_makes_every_later_visit_write_and_f1_stays_with_the_help) {
    e2e::temp_dir dir;
    const fs::path file = dir.path / "HOBRAVIN.CFG";
    std::string block = fixture_file();
    put_text(block, command_at(0), "cp -p other.cfg HOBRAVIN.CFG");  // with its old time
    e2e::write_file(file, block);
    std::string other = block;
    put_text(other, TITLE_AT, "Other title");
    e2e::write_file(dir.path / "other.cfg", other);
    const utimbuf old_times = {1000000000, 1000000000};
    ASSERT_EQ(utime((dir.path / "other.cfg").c_str(), &old_times), 0);
    e2e::write_file(dir.path / "hobravin.HLP", HELP_FILE);

    auto run = run_menu(dir.path, dir.path, {},
                        "<F1><dump><F9>*New<F2><Esc>a<F9>b<F1><dump><Esc><Tab><F1><dump><Esc><Esc><F1><dump><Esc><Esc><"
                        "F1><dump><Esc>y");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.shots.size(), 6u);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_NE(st.st_mtime, 1000000000);  // written by the second visit
    EXPECT_EQ(e2e::read_file(file), other);

    // Before the first visit F1 is an ordinary key of the menu: it only draws the menu again.
    EXPECT_EQ(trimmed(run.shots[0].rows[2]), "                         Old title");
    EXPECT_EQ(trimmed(run.shots[0].rows[8]), " C -                                        K -");
    // Each field's topic at its own place: the description's at column 24, row 8, the
    // command's at column 24, row 10.
    EXPECT_EQ(text_at(run.shots[1].rows[8], 24, 20), "┌──────────────────┐");
    EXPECT_EQ(text_at(run.shots[1].rows[9], 25, 17), "The entry's text.");
    EXPECT_EQ(text_at(run.shots[2].rows[10], 24, 1), "┌");
    EXPECT_EQ(text_at(run.shots[2].rows[11], 25, 20), "What the entry runs.");
    // After the visits, the topic chosen last at its place, over the menu and over the exit
    // question.
    for (size_t i : {3u, 4u}) {
        SCOPED_TRACE(i);
        const auto& rows = run.shots[i].rows;
        EXPECT_EQ(text_at(rows[11], 25, 20), "What the entry runs.");
        EXPECT_EQ(text_at(rows[12], 25, 20), " F1 or ESC to return");
    }
    EXPECT_EQ(trimmed(run.shots[3].rows[2]), "                         Other title");
    EXPECT_EQ(text_at(run.shots[4].rows[9], 21, 29), "   Exit from this menu (Y/N)?");
    // Help closed, the question answered: the end of the run in the start state.
    EXPECT_EQ(run.shots[5].cursor, "cursor 0 0 0607");
}

TEST(hobravin_maintenance, file_failures_end_the_run_with_their_message) {
    e2e::temp_dir dir;
    const fs::path file = dir.path / "HOBRAVIN.CFG";
    std::string block = fixture_file();
    put_text(block, command_at(0), "chmod a-w HOBRAVIN.CFG");
    put_text(block, command_at(1), "cp damaged HOBRAVIN.CFG");
    put_text(block, command_at(2), "mv HOBRAVIN.CFG gone.cfg");
    e2e::write_file(file, block);
    std::string damaged = block;
    damaged[1503] = 0;
    e2e::write_file(dir.path / "damaged", damaged);
    const std::string drives = "PC_DRIVES=C=" + dir.path.string();
    if (geteuid() != 0) {  // the owner of every file can always write it
        auto read_only = e2e::run_program(dir.path, {"hobravin"}, {drives, "PC_KEYS=a<F9>"});
        EXPECT_EQ(read_only.status, 1);
        EXPECT_TRUE(read_only.out.ends_with(" C:\\HOBRAVIN.CFG FILE NOT FOUND")) << read_only.out;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    // A file gone by the time F9 reads it, also for the owner of every file.
    auto missing = e2e::run_program(dir.path, {"hobravin"}, {drives, "PC_KEYS=c<F9>"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.ends_with(" C:\\HOBRAVIN.CFG FILE NOT FOUND")) << missing.out;
    fs::rename(dir.path / "gone.cfg", file);
    auto invalid = e2e::run_program(dir.path, {"hobravin"}, {drives, "PC_KEYS=b<F9>"});
    EXPECT_EQ(invalid.status, 1);
    EXPECT_TRUE(invalid.out.ends_with("Invalid configuration file")) << invalid.out;
}

}  // namespace
