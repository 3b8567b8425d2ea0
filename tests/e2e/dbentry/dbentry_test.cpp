// dbentry as an operator uses it, through the scripted keyboard and screen snapshots: a database
// made in an empty directory, records added, browsed both ways, found, changed, deleted, and the
// refusals of a duplicate key and an invalid date; then dblist and dbcheck on what it left.

#include <gtest/gtest.h>

#include "tests/support/program_run.h"

namespace {

using e2e::run_program;

// Rows of the form: the asset key field, the location field, the status and the message line.
constexpr int KEY_ROW = 3;
constexpr int DESC_ROW = 4;
constexpr int LOCATION_ROW = 6;
constexpr int DATE_ROW = 8;
constexpr int STATUS_ROW = 22;
constexpr int HINT_ROW = 23;
constexpr int MESSAGE_ROW = 24;
constexpr const char* LEAVE_QUESTION = "Changes not stored: leave anyway? (Y/N)";

struct step {
    const char* keys;  // typed before the snapshot
    const char* asset_key;
    const char* desc;
    const char* status;
    const char* message;
    const char* location = nullptr;  // checked where given
};

TEST(dbentry, creates_adds_browses_finds_changes_deletes_and_refuses) {
    e2e::temp_dir dir;
    // A field left full moves to the next one; Tab moves on from a field left short.
    const step steps[] = {
        {"y", "ASSET KEY        _____", "DESC             _________________________", "New record", ""},
        {"<F1>", "ASSET KEY        _____", "DESC             _________________________", "New record",
         "F2 store  F3 new  F4 find  F5 delete  Esc leave"},
        {"<F1>", "ASSET KEY        _____", "DESC             _________________________", "New record",
         "PgDn next  PgUp previous  Home first  End last"},
        {"00009<F4>", "ASSET KEY        00009", "DESC             _________________________", "New record",
         "Record not found"},
        // The key typed for F4 is a change of the new record: leaving it asks; yes drops it.
        {"<Home>", "ASSET KEY        00009", "DESC             _________________________", "New record",
         "Changes not stored: leave anyway? (Y/N)"},
        {"y", "ASSET KEY        _____", "DESC             _________________________", "New record", "End of file"},
        {"<F3>", "ASSET KEY        _____", "DESC             _________________________", "New record", ""},
        {"00002Office desk<Tab>FURNITURROOM1<Tab>ANNA<Tab>010290<F2>", "ASSET KEY        00002",
         "DESC             Office_desk______________", "", "Record added"},
        {"<F3>00001Chair<F2>", "ASSET KEY        00001", "DESC             Chair____________________", "",
         "Record added"},
        {"<F3>00003Printer<F2>", "ASSET KEY        00003", "DESC             Printer__________________", "",
         "Record added"},
        {"<Home>", "ASSET KEY        00001", "DESC             Chair____________________", "", ""},
        {"<PgDn>", "ASSET KEY        00002", "DESC             Office_desk______________", "", ""},
        {"<PgDn>", "ASSET KEY        00003", "DESC             Printer__________________", "", ""},
        {"<PgDn>", "ASSET KEY        00003", "DESC             Printer__________________", "", "End of file"},
        {"<PgUp>", "ASSET KEY        00002", "DESC             Office_desk______________", "", ""},
        {"<PgUp>", "ASSET KEY        00001", "DESC             Chair____________________", "", ""},
        {"<PgUp>", "ASSET KEY        00001", "DESC             Chair____________________", "", "Beginning of file"},
        {"<PgDn>", "ASSET KEY        00002", "DESC             Office_desk______________", "", ""},
        {"<End>", "ASSET KEY        00003", "DESC             Printer__________________", "", ""},
        {"<F3>00002<F4>", "ASSET KEY        00002", "DESC             Office_desk______________", "", ""},
        {"<Tab><Tab><Tab>ROOM9<F2>", "ASSET KEY        00002", "DESC             Office_desk______________", "",
         "Record changed", "LOCATION STORED  ROOM9___"},
        {"<F3>00001Duplicate<F2>", "ASSET KEY        00001", "DESC             Duplicate________________", "New record",
         "Record already exists"},
        // Two no-break spaces are the PC's FF FF, the mark of a freed record.
        {"<F3>y\xC2\xA0\xC2\xA0"
         "abc<F2>",
         "ASSET KEY        \xC2\xA0\xC2\xA0"
         "abc",
         "DESC             _________________________", "New record", "A record may not begin with the bytes FF FF"},
        {"<End>y<F5>", "ASSET KEY        00003", "DESC             Printer__________________", "",
         "Delete this record? (Y/N)"},
        {"y", "ASSET KEY        00002", "DESC             Office_desk______________", "", "Record deleted"},
        {"<F3>00004Lamp<Tab><Tab><Tab><Tab>310488", "ASSET KEY        00004",
         "DESC             Lamp_____________________", "New record", "Invalid date (screen)"},
        {"<Esc>", "ASSET KEY        00004", "DESC             Lamp_____________________", "New record",
         "Changes not stored: leave anyway? (Y/N)"},
    };
    std::string script;
    for (const step& s : steps) script += std::string(s.keys) + "<dump>";
    script += "y";
    const auto screens = dir.path / "screens";
    auto r = run_program(dir.path, {"dbentry"}, {"PC_CONSOLE=1", "PC_KEYS=" + script, "PC_SCREEN=" + screens.string()});
    ASSERT_EQ(r.status, 0) << r.err;

    auto shots = e2e::read_snapshots(screens);
    ASSERT_GE(shots.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("after " + std::string(steps[i].keys));
        const auto& rows = shots[i].rows;
        EXPECT_EQ(rows[KEY_ROW], steps[i].asset_key);
        EXPECT_EQ(rows[DESC_ROW], steps[i].desc);
        EXPECT_EQ(rows[STATUS_ROW], steps[i].status);
        EXPECT_EQ(rows[MESSAGE_ROW].substr(0, 50), steps[i].message);
        if (steps[i].location) {
            EXPECT_EQ(rows[LOCATION_ROW], steps[i].location);
        }
    }
    EXPECT_EQ(shots[0].rows[1], "                   --- ASSETS ---");
    EXPECT_EQ(shots[0].rows[HINT_ROW], "F1 (Esc 1): the keys");

    // What is left: 00001 and 00002 with its new location, 00003 deleted, nothing of the refusals.
    auto list = run_program(dir.path, {"dblist", "ASSETS"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("\n\r00001     Chair                     "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\n\r00002     Office desk               FURNITUR ROOM9           ANNA         01/02/90"),
              std::string::npos)
        << list.out;
    EXPECT_EQ(list.out.find("00003"), std::string::npos);
    EXPECT_EQ(list.out.find("00004"), std::string::npos);
    EXPECT_NE(list.out.find("\nRecords: 2"), std::string::npos);

    auto check = run_program(dir.path, {"dbcheck"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out, "ASSETS: all holds: 2 records, 4 indexes\n");
}

// A stored record given the key of another is refused, and neither record changes.
TEST(dbentry, changing_a_key_to_one_held_by_another_record_is_refused) {
    e2e::temp_dir dir;
    ASSERT_EQ(run_program(dir.path, {"dbentry"}, {"PC_KEYS=y<Esc>"}).status, 0);
    e2e::write_file(dir.path / "in.csv", "ASSET_KEY,DESC\n00001,Chair\n00002,Desk\n");
    ASSERT_EQ(run_program(dir.path, {"dbimport", "in.csv"}).status, 0);
    const std::string before = run_program(dir.path, {"dbexport"}).out;
    const auto screens = dir.path / "screens";
    auto r = run_program(dir.path, {"dbentry"},
                         {"PC_CONSOLE=1", "PC_KEYS=<Home>00002Table<F2><dump><Esc>y", "PC_SCREEN=" + screens.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto shots = e2e::read_snapshots(screens);
    ASSERT_GE(shots.size(), 1u);
    EXPECT_EQ(shots[0].rows[MESSAGE_ROW], "Record already exists");
    EXPECT_EQ(run_program(dir.path, {"dbexport"}).out, before);
    EXPECT_EQ(run_program(dir.path, {"dbcheck"}).status, 0);
}

// A database of three records made through the importer.
void three_records(const std::filesystem::path& dir) {
    ASSERT_EQ(run_program(dir, {"dbentry"}, {"PC_KEYS=y<Esc>"}).status, 0);
    e2e::write_file(dir / "in.csv", "ASSET_KEY,DESC\n00001,Chair\n00002,Desk\n00003,Lamp\n");
    ASSERT_EQ(run_program(dir, {"dbimport", "in.csv"}).status, 0);
}

// PgDn, PgUp, Home, End, F3, F4 and Esc each leave the record on the form: with a change not
// stored, each asks first; no keeps the change on the form, yes drops it and goes on.
TEST(dbentry, every_way_off_a_changed_record_asks_first) {
    e2e::temp_dir dir;
    three_records(dir.path);
    const std::string before = run_program(dir.path, {"dbexport"}).out;
    struct way {
        const char* key;
        const char* asset_key;  // shown after the yes; nullptr: the program has ended
        const char* desc;
    };
    const way ways[] = {
        {"<PgDn>", "ASSET KEY        00003", "DESC             Lamp_____________________"},
        {"<PgUp>", "ASSET KEY        00001", "DESC             Chair____________________"},
        {"<Home>", "ASSET KEY        00001", "DESC             Chair____________________"},
        {"<End>", "ASSET KEY        00003", "DESC             Lamp_____________________"},
        {"<F3>", "ASSET KEY        _____", "DESC             _________________________"},
        {"<F4>", "ASSET KEY        00002", "DESC             Desk_____________________"},
        {"<Esc>", nullptr, nullptr},
    };
    const auto screens = dir.path / "screens";
    for (const way& w : ways) {
        SCOPED_TRACE(w.key);
        std::filesystem::remove(screens);
        const std::string key = w.key;
        const std::string script = "<Home><PgDn><Tab>X" + key + "<dump>n<dump>" + key + "y<dump><Esc>";
        auto r =
            run_program(dir.path, {"dbentry"}, {"PC_CONSOLE=1", "PC_KEYS=" + script, "PC_SCREEN=" + screens.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        auto shots = e2e::read_snapshots(screens);
        ASSERT_GE(shots.size(), 2u);
        EXPECT_EQ(shots[0].rows[MESSAGE_ROW], LEAVE_QUESTION);
        EXPECT_EQ(shots[0].rows[DESC_ROW], "DESC             Xesk_____________________");
        EXPECT_EQ(shots[1].rows[MESSAGE_ROW], "");
        EXPECT_EQ(shots[1].rows[KEY_ROW], "ASSET KEY        00002");
        EXPECT_EQ(shots[1].rows[DESC_ROW], "DESC             Xesk_____________________");
        if (w.asset_key) {
            ASSERT_GE(shots.size(), 3u);
            EXPECT_EQ(shots[2].rows[KEY_ROW], w.asset_key);
            EXPECT_EQ(shots[2].rows[DESC_ROW], w.desc);
        }
    }
    EXPECT_EQ(run_program(dir.path, {"dbexport"}).out, before);
}

// A record with a blank primary key is refused, new or changed, and nothing is stored.
TEST(dbentry, a_blank_key_is_refused) {
    e2e::temp_dir dir;
    three_records(dir.path);
    const std::string before = run_program(dir.path, {"dbexport"}).out;
    const auto screens = dir.path / "screens";
    auto r = run_program(dir.path, {"dbentry"},
                         {"PC_CONSOLE=1",
                          "PC_KEYS=<F3><Tab>Shelf<F2><dump><F3>y<Home><Del><Del><Del><Del><Del><F2><dump><Esc>y",
                          "PC_SCREEN=" + screens.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto shots = e2e::read_snapshots(screens);
    ASSERT_GE(shots.size(), 2u);
    EXPECT_EQ(shots[0].rows[MESSAGE_ROW], "ASSET KEY may not be blank");
    EXPECT_EQ(shots[0].rows[STATUS_ROW], "New record");
    EXPECT_EQ(shots[1].rows[MESSAGE_ROW], "ASSET KEY may not be blank");
    EXPECT_EQ(shots[1].rows[KEY_ROW], "ASSET KEY        _____");
    EXPECT_EQ(shots[1].rows[DESC_ROW], "DESC             Chair____________________");
    EXPECT_EQ(run_program(dir.path, {"dbexport"}).out, before);
}

// A date is judged as it is stored: 1402 would be kept as 001402, and is refused; 29 February
// exists in 88.
TEST(dbentry, a_short_date_is_refused_and_29_february_88_stored) {
    e2e::temp_dir dir;
    const auto screens = dir.path / "screens";
    auto r =
        run_program(dir.path, {"dbentry"},
                    {"PC_CONSOLE=1", "PC_KEYS=y00001Lamp<Tab><Tab><Tab><Tab>1402<Enter><dump>290288<F2><dump><Esc>",
                     "PC_SCREEN=" + screens.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto shots = e2e::read_snapshots(screens);
    ASSERT_GE(shots.size(), 2u);
    EXPECT_EQ(shots[0].rows[MESSAGE_ROW], "Invalid date (screen)");
    EXPECT_EQ(shots[0].rows[DATE_ROW], "DATE PURCHASED   14/02/__");
    EXPECT_EQ(shots[1].rows[MESSAGE_ROW], "Record added");
    EXPECT_EQ(shots[1].rows[DATE_ROW], "DATE PURCHASED   29/02/88");
    EXPECT_NE(run_program(dir.path, {"dbexport"}).out.find("\r\n00001,Lamp,,,,290288,"), std::string::npos);
}

// A damaged data file whose record has no NUL at the end of any value: each value is shown and
// edited within its width, and the others stay as they are (run under AddressSanitizer, reading
// past a value is a fault of its own).
TEST(dbentry, a_record_without_its_nuls_is_edited_within_each_width) {
    e2e::temp_dir dir;
    constexpr int length = 246;
    std::string record(length, ' ');
    for (int i = 0; i < length; ++i) record[i] = static_cast<char>('A' + i % 26);
    // Header: no freed record, the next address 2, records of 246 bytes.
    const std::string header("\0\0\0\0\x02\0\0\0\xf6\0", 10);
    e2e::write_file(dir.path / "ASSETS.dat", header + record);
    ASSERT_EQ(run_program(dir.path, {"dbindex", "ASSETS"}).status, 0);
    const auto screens = dir.path / "screens";
    auto r = run_program(dir.path, {"dbentry"},
                         {"PC_CONSOLE=1", "PC_KEYS=<dump><Del><dump><Esc>y", "PC_SCREEN=" + screens.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto shots = e2e::read_snapshots(screens);
    ASSERT_GE(shots.size(), 2u);
    const std::string desc = "DESC             " + record.substr(6, 25);
    EXPECT_EQ(shots[0].rows[KEY_ROW], "ASSET KEY        ABCDE");
    EXPECT_EQ(shots[0].rows[DESC_ROW], desc);
    EXPECT_EQ(shots[1].rows[KEY_ROW], "ASSET KEY        BCDE_");
    EXPECT_EQ(shots[1].rows[DESC_ROW], desc);
    EXPECT_EQ(e2e::read_file(dir.path / "ASSETS.dat"), header + record);
}

// The engine's messages on standard error come in the DOS form, without a line feed at their
// end: dbentry ends the line, whatever stands on the command line.
TEST(dbentry, a_fatal_message_on_standard_error_ends_its_line) {
    e2e::temp_dir dir;
    const std::pair<std::string, const char*> cases[] = {
        {std::string("\0\0\0", 3), "\nData file ASSETS.dat is damaged: its header is 3 bytes long, not 10\n"},
        {std::string("\0\0\0\0\x01\0\0\0\x64\0", 10), "\nData file ASSETS.dat holds records of 100 bytes, not 246\n"},
    };
    for (const auto& [data, message] : cases) {
        SCOPED_TRACE(message);
        e2e::write_file(dir.path / "ASSETS.dat", data);
        auto r = run_program(dir.path, {"dbentry"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message);
    }
    auto r = run_program(dir.path, {"dbentry", "FOO"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "\nNo such file as FOO\n");
}

// The question stays on the message line, its end in view, also under a long path: a line run
// past the last column would scroll the screen.
TEST(dbentry, declining_to_create_leaves_the_directory_empty) {
    e2e::temp_dir dir;
    const auto screens = dir.path / "screens";
    const std::string deep = "a_directory_with_a_long_name/and_another_one_below_it/";
    std::filesystem::create_directories(dir.path / deep);
    const std::pair<std::string, const char*> cases[] = {
        {"", "No ASSETS.dat here: create it? (Y/N)"},
        {deep, "No ...e_below_it/ASSETS.dat here: create it? (Y/N)"},
    };
    for (const auto& [prefix, question] : cases) {
        SCOPED_TRACE(prefix);
        std::filesystem::remove(screens);
        auto r = run_program(dir.path, {"dbentry", "ASSETS", prefix},
                             {"PC_CONSOLE=1", "PC_KEYS=<dump>n", "PC_SCREEN=" + screens.string()});
        EXPECT_EQ(r.status, 2);
        auto shots = e2e::read_snapshots(screens);
        ASSERT_GE(shots.size(), 1u);
        EXPECT_EQ(shots[0].rows[MESSAGE_ROW], question);
        EXPECT_EQ(shots[0].rows[MESSAGE_ROW - 1], "");
    }
    std::filesystem::remove(screens);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path / deep));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

}  // namespace
