// The menu as an operator uses it, through the scripted keyboard and screen snapshots: the screen
// cell for cell, letters running their entries, Z reloading, the exit question, the directories
// around every pass, and the ends on a bad command line or configuration file.

#include "tests/e2e/hobravin/menu_fixture.h"

namespace {

using namespace menu_test;
namespace fs = std::filesystem;

constexpr char TITLE_LINE[] = "03/05/2024               DURVEX Custom Reporting System              Version 1.0";
constexpr char INVALID_LINES[] =
    "Invalid config file.\r\nFile=%s\r\nRestore this file from a backup or use correct file.\r\n";

std::string invalid_message(const std::string& path) {
    std::string out = INVALID_LINES;
    out.replace(out.find("%s"), 2, path);
    return out;
}

void write_config(const fs::path& file, const std::string& block) {
    fs::create_directories(file.parent_path());
    e2e::write_file(file, block);
}

TEST(hobravin_menu, screen_cell_for_cell) {
    e2e::temp_dir dir;
    // A start directory deeper than DOS allowed: the path is held whole and shown up to column 43.
    const std::string deep = "a-rather-long-directory-name/for-the-menu/configuration/files-of-the-menu";
    std::string block = menu_block();
    for (int i = 0; i < 15; ++i)
        put_text(block, description_at(i), "Entry " + std::string(1, static_cast<char>('A' + i)) + " %s%n");
    block.replace(description_at(15), 31, "Thirty-one characters, no NUL!!");  // ends at its width
    block.replace(command_at(15), 4, "junk");
    put_text(block, TITLE_AT, "Title 100% %d");
    write_config(dir.path / deep / "HOBRAVIN.CFG", block);

    auto run = run_menu(dir.path, dir.path / deep, {}, "<dump><Esc>y");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_GE(run.shots.size(), 1u);

    // The expected screen: blanks in attribute 07, the date line in 07 through standard output,
    // everything else written directly in yellow on blue (1E).
    std::vector<std::string> rows(25, std::string(80, ' ')), attributes(25, std::string(160, '0'));
    for (auto& a : attributes)
        for (size_t i = 1; i < a.size(); i += 2) a[i] = '7';
    auto put = [&](int col, int row, const std::string& text) {
        rows[row].replace(static_cast<size_t>(col), text.size(), text);
        for (size_t i = 0; i < text.size(); ++i) attributes[row].replace((static_cast<size_t>(col) + i) * 2, 2, "1E");
    };
    rows[0] = TITLE_LINE;
    put(25, 2, "Title 100% %d");
    for (int i = 0; i < 8; ++i) {
        put(1, 4 + 2 * i, std::string(1, static_cast<char>('A' + i)) + " -");
        put(5, 4 + 2 * i, "Entry " + std::string(1, static_cast<char>('A' + i)) + " %s%n");
        put(44, 4 + 2 * i, std::string(1, static_cast<char>('I' + i)) + " -");
        put(48, 4 + 2 * i,
            i < 7 ? "Entry " + std::string(1, static_cast<char>('I' + i)) + " %s%n"
                  : "Thirty-one characters, no NUL!!");
    }
    put(1, 21, "F9- Update Menu                   ");
    put(1, 22, "PATH=");
    const std::string path =
        "C:\\a-rather-long-directory-name\\for-the-menu\\configuration\\files-of-the-menu\\HOBRAVIN.CFG";
    put(6, 22, path.substr(0, 38) + std::string(34, ' '));
    put(44, 21, "Z - Reload Menu Configuration     ");
    put(0, 24, "Press the letter for the selection.                            (ESC exits menu)");

    const full_snapshot& menu = run.shots[0];
    for (int row = 0; row < 25; ++row) {
        EXPECT_EQ(menu.rows[row], rows[row]) << "row " << row;
        EXPECT_EQ(menu.attributes[row], attributes[row]) << "row " << row;
    }
    EXPECT_TRUE(menu.cursor.ends_with(" 2000")) << menu.cursor;  // hidden while the menu waits

    // The whole path where it is not cut: the message of a damaged file names it.
    block[1504] = 1;
    write_config(dir.path / deep / "HOBRAVIN.CFG", block);
    auto damaged = e2e::run_program(dir.path / deep, {"hobravin"}, {"PC_DRIVES=C=" + dir.path.string()});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out, invalid_message(path));
}

// Host names are UTF-8, the screen is code page 437: a directory with letters beyond ASCII shows
// them as letters, and the cut at 38 columns counts characters, not bytes.
TEST(hobravin_menu, a_path_with_letters_beyond_ascii_shows_them) {
    e2e::temp_dir dir;
    const std::string deep = "Menüs für José/Ärger über Öl";
    write_config(dir.path / deep / "HOBRAVIN.CFG", menu_block());
    auto run = run_menu(dir.path, dir.path / deep, {}, "<dump><Esc>y");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_GE(run.shots.size(), 1u);
    EXPECT_EQ(text_at(run.shots[0].rows[22], 1, 43), "PATH=C:\\Menüs für José\\Ärger über Öl\\HOBRAV");
    EXPECT_EQ(text_at(run.shots[0].rows[22], 44, 4), "    ");
}

TEST(hobravin_menu, letters_run_their_entries_one_segment_at_a_time) {
    e2e::temp_dir dir;
    std::string block = menu_block();
    put_text(block, command_at(0), "echo lower > ran-a");
    put_text(block, command_at(1), "echo upper > ran-b");
    put_text(block, command_at(2), "A~B~");
    put_text(block, description_at(0), "First");
    write_config(dir.path / "HOBRAVIN.CFG", block);

    // The shell itself: lower and upper case run their entry, and the menu comes back.
    auto run = run_menu(dir.path, dir.path, {}, "a<dump>B<Esc>y");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(e2e::read_file(dir.path / "ran-a"), "lower\n");
    EXPECT_EQ(e2e::read_file(dir.path / "ran-b"), "upper\n");
    ASSERT_GE(run.shots.size(), 1u);
    EXPECT_EQ(trimmed(run.shots[0].rows[4]), " A - First                                  I -");

    // A command processor that logs what it is given: "/c" and each segment, the empty last one
    // too, in order; one start per segment.
    const fs::path logger = dir.path / "logger";
    e2e::write_file(logger, "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> \"$(dirname \"$0\")/calls\"\n");
    fs::permissions(logger, fs::perms::owner_all);
    run = run_menu(dir.path, dir.path, {}, "cd<Esc>y", {"COMSPEC=" + logger.string()});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(e2e::read_file(dir.path / "calls"), "/c|A\n/c|B\n/c|\n/c|\n");
}

TEST(hobravin_menu, z_reloads_and_a_bad_file_on_reload_is_told_apart) {
    e2e::temp_dir dir;
    auto menu = [](const std::string& title, const std::string& first) {
        std::string block = menu_block();
        put_text(block, TITLE_AT, title);
        put_text(block, description_at(0), first);
        put_text(block, command_at(0), "cp next.cfg HOBRAVIN.CFG");
        put_text(block, command_at(1), "cp short.cfg HOBRAVIN.CFG");
        put_text(block, command_at(2), "rm HOBRAVIN.CFG");
        put_text(block, command_at(3), "cp damaged.cfg HOBRAVIN.CFG");
        return block;
    };
    write_config(dir.path / "HOBRAVIN.CFG", menu("First title", "Entry one"));
    write_config(dir.path / "next.cfg", menu("Second title", "Entry one"));
    // Shorter than the marker: only the start of the menu copy is replaced, the check passes.
    write_config(dir.path / "short.cfg", menu("", "Short one").substr(0, 200));
    std::string damaged = menu("Damaged", "Damaged");
    damaged[1503] = 'X';
    write_config(dir.path / "damaged.cfg", damaged);

    auto run = run_menu(dir.path, dir.path, {}, "a<dump>z<dump>bz<dump>cZ<dump>dz");
    EXPECT_EQ(run.result.status, 1);
    ASSERT_EQ(run.shots.size(), 5u);
    const auto title = [](const full_snapshot& s) { return trimmed(s.rows[2]); };
    const auto first = [](const full_snapshot& s) { return trimmed(s.rows[4].substr(0, 20)); };
    EXPECT_EQ(title(run.shots[0]), "                         First title");  // a command alone reloads nothing
    EXPECT_EQ(title(run.shots[1]), "                         Second title");
    EXPECT_EQ(title(run.shots[2]), "                         Second title");
    EXPECT_EQ(first(run.shots[2]), " A - Short one");
    EXPECT_EQ(title(run.shots[3]), "                         Second title");  // no file: the old menu stays
    EXPECT_EQ(first(run.shots[3]), " A - Short one");
    // The damaged file ends the run with its message at the cursor, over the menu.
    const auto& last = run.shots[4].rows;
    EXPECT_EQ(trimmed(last[1]), "Invalid config file.");
    EXPECT_EQ(last[2].substr(0, 21), "File=C:\\HOBRAVIN.CFG ");  // over the title, up to its end
    EXPECT_EQ(trimmed(last[3]), "Restore this file from a backup or use correct file.");
}

TEST(hobravin_menu, exit_question_n_goes_back_y_leaves_with_a_clear_screen) {
    e2e::temp_dir dir;
    std::string block = menu_block();
    put_text(block, description_at(0), "First");
    write_config(dir.path / "HOBRAVIN.CFG", block);
    auto run = run_menu(dir.path, dir.path, {}, "<Esc><dump>x<Esc>n<dump><Esc>y");
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.shots.size(), 3u);  // the last one at the end of the program

    const auto& question = run.shots[0].rows;
    EXPECT_EQ(question[5].substr(20, 3), "┌");
    EXPECT_EQ(trimmed(question[9]).substr(20), "│   Exit from this menu (Y/N)?         │");
    EXPECT_EQ(question[13].substr(20, 3), "└");
    // The library's own colours: bright white on black, frame and text.
    EXPECT_EQ(run.shots[0].attributes[5].substr(20 * 2, 2), "0F");
    EXPECT_EQ(run.shots[0].attributes[9].substr(24 * 2, 2), "0F");
    EXPECT_EQ(run.shots[0].attributes[9].substr(21 * 2, 2), "0F");
    // N gives the menu back as it was; Esc and other keys were not taken as an answer.
    EXPECT_EQ(trimmed(run.shots[1].rows[4]), " A - First                                  I -");
    EXPECT_EQ(trimmed(run.shots[1].rows[9]), "");
    for (const std::string& row : run.shots[2].rows) EXPECT_EQ(trimmed(row), "");
    EXPECT_EQ(run.shots[2].cursor, "cursor 0 0 0607");
}

TEST(hobravin_menu, commands_run_in_the_configuration_directory_and_the_start_is_restored) {
    e2e::temp_dir dir;
    std::string block = menu_block();
    put_text(block, command_at(0), "pwd >> ../ran-in");
    put_text(block, command_at(1), "cp ../next.cfg HOBRAVIN.CFG");
    write_config(dir.path / "c/menus/HOBRAVIN.CFG", block);
    std::string next = block;
    put_text(next, TITLE_AT, "Reloaded");
    write_config(dir.path / "c/next.cfg", next);

    // A relative directory on the start drive: every pass finds it again from the start directory,
    // and Z and F9 find the file by the same name.
    auto run = run_menu(dir.path, dir.path / "c", {"menus/HOBRAVIN.CFG"}, "aabz<dump><F9><Esc><dump><Esc>y",
                        {"PC_DRIVES=C=" + (dir.path / "c").string()});
    ASSERT_EQ(run.result.status, 0) << run.result.err << e2e::read_file(dir.path / ".screens");
    const std::string here = fs::canonical(dir.path / "c/menus").string();
    EXPECT_EQ(e2e::read_file(dir.path / "c/ran-in"), here + "\n" + here + "\n");
    ASSERT_EQ(run.shots.size(), 3u);
    EXPECT_EQ(trimmed(run.shots[0].rows[2]), "                         Reloaded");
    EXPECT_EQ(trimmed(run.shots[0].rows[22]), " PATH=C:menus\\HOBRAVIN.CFG");
    EXPECT_EQ(trimmed(run.shots[1].rows[2]), "                         Reloaded");

    // Without an argument they run in the start directory.
    put_text(block, command_at(0), "pwd > ran-here");
    write_config(dir.path / "c/HOBRAVIN.CFG", block);
    run = run_menu(dir.path, dir.path / "c", {}, "a<Esc>y", {"PC_DRIVES=C=" + (dir.path / "c").string()});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(e2e::read_file(dir.path / "c/ran-here"), fs::canonical(dir.path / "c").string() + "\n");
}

TEST(hobravin_menu, relative_directory_on_another_drive_fails_on_the_second_pass) {
    e2e::temp_dir dir;
    std::string block = menu_block();
    put_text(block, command_at(0), "pwd > ran-in");
    write_config(dir.path / "d/menus/HOBRAVIN.CFG", block);
    fs::create_directories(dir.path / "c");
    const std::string drives = "PC_DRIVES=C=" + (dir.path / "c").string() + ";D=" + (dir.path / "d").string();
    // The first pass moves drive D into menus; the start drive is C, so D stays there and the
    // same relative change fails the next time.
    auto run = e2e::run_program(dir.path / "c", {"hobravin", "D:menus\\HOBRAVIN.CFG"},
                                {drives, "PC_DATE=2024-03-05", "PC_KEYS=a"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(TITLE_LINE) + "CHDIR error:menus*");
    EXPECT_EQ(e2e::read_file(dir.path / "d/menus/ran-in"), fs::canonical(dir.path / "d/menus").string() + "\n");
}

TEST(hobravin_menu, bad_start_ends_with_its_message) {
    e2e::temp_dir dir;
    fs::create_directories(dir.path / "menus");
    fs::create_directories(dir.path / "b");
    std::string valid = menu_block();
    std::string short_file = valid.substr(0, 1504);
    short_file[1502] = '@';
    short_file[1503] = '\0';  // the marker's bytes, one place early
    std::string damaged = valid;
    damaged[1504] = '!';
    const std::string long_dir = "a-directory-name-that-is-long/and-another-one-below-it/and-a-third";
    struct start_case {
        const char* name;
        std::vector<std::string> args;
        std::string file;      // what the formed path names, relative to the drive's root
        std::string contents;  // "" for none
        std::string shown;     // the path in the message
    };
    const std::vector<start_case> cases = {
        {"missing", {}, "HOBRAVIN.CFG", "", "C:\\HOBRAVIN.CFG"},
        {"short", {}, "HOBRAVIN.CFG", short_file, "C:\\HOBRAVIN.CFG"},
        {"damaged", {}, "HOBRAVIN.CFG", damaged, "C:\\HOBRAVIN.CFG"},
        {"name without extension", {"MYMENU"}, "MYMENU", damaged, "C:\\MYMENU"},
        {"name kept whole",
         {"menus/sales-menu.config"},
         "menus/sales-menu.config",
         damaged,
         "C:menus\\sales-menu.config"},
        {"directory alone", {"MENUS\\"}, "menus/HOBRAVIN.CFG", "", "C:MENUS\\HOBRAVIN.CFG"},
        {"empty name", {".cfg"}, "", "", "C:\\HOBRAVIN.CFG"},
        {"directory and an empty name", {"MENUS\\.menu"}, "", "", "C:MENUS\\HOBRAVIN.CFG"},
        {"drive alone", {"b:"}, "", "", "B:\\HOBRAVIN.CFG"},
        {"drive and path", {"  b:\\menus\\sales.mnu"}, "", "", "B:\\menus\\sales.mnu"},
        {"longer than DOS allowed",
         {"\\" + long_dir + "\\" + long_dir + "\\the-menu-file.configuration"},
         "",
         "",
         "C:\\" + long_dir + "\\" + long_dir + "\\the-menu-file.configuration"},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.contents.empty()) e2e::write_file(dir.path / c.file, c.contents);
        std::vector<std::string> argv = {"hobravin"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto run =
            e2e::run_program(dir.path, argv, {"PC_DRIVES=C=" + dir.path.string() + ";B=" + (dir.path / "b").string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, invalid_message(c.shown));
        if (!c.contents.empty()) fs::remove(dir.path / c.file);
    }

    auto usage = e2e::run_program(dir.path, {"hobravin", "one", "two"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "\r\nUSAGE ERROR, Usage is\r\n HOBRAVIN configfile\r\n");
}

}  // namespace
