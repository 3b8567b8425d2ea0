// dbimport and dbexport as a user runs them: a CSV of good and bad rows with its report, exit
// status and what was added; --all-or-nothing leaving every byte as it was; a header naming an
// unknown column; and 10 000 records through export and import unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/program_run.h"

namespace {

using e2e::read_file;
using e2e::run_program;
using e2e::write_file;

const char* const HEADER = "ASSET_KEY,DESC,TYPE,LOCATION_STORED,USER_DEFINED,DATE_PURCHASED,PURCHASE_COST,"
                           "PURCHASED_FROM,APPRAISAL,MODEL_NUMBER,SERIAL_NUMBER,COMMENT1,COMMENT2\r\n";

// An empty database, made the way a user makes one.
void create_database(const std::filesystem::path& dir) {
    auto r = run_program(dir, {"dbentry"}, {"PC_KEYS=y<Esc>"});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::map<std::string, std::string> database_bytes(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& f : std::filesystem::directory_iterator(dir))
        if (f.path().filename().string().starts_with("ASSETS"))
            files[f.path().filename().string()] = read_file(f.path());
    return files;
}

// Rows in file order; the reasons as the report must give them.
const char* const MIXED_CSV = "asset_key,Desc,date_purchased,Purchase_Cost,type\n"
                              "00001,Desk,010290,12.50,FURNITUR\n"
                              "00002,A description far too long for it,,,\n"
                              "00003,Chair,310488,,\n"
                              "00001,Duplicate,,,\n"
                              "00004,\"Lamp, small\",\"\",1250,LIGHT\n"
                              "00005,Bad\"quote,,,\n"
                              "00006,\"Say \"\"hi\"\"\",31/01/90,0.50,\n"
                              "00007,\"two\r\nlines\",,,\r\n"
                              "00008,x,,12.345,\n"
                              "00009,in the database already,,,\n"
                              "00010,short row\n"
                              "\xC2\xA0\xC2\xA0"
                              "011,freed,,,\n"
                              "00012,Caf\xC3\xA9,,,\n"
                              "00013,\xE2\x82\xAC"
                              "5 mug,,,\n"
                              "00014,\xFF,,,\n";

const char* const MIXED_REPORT = "in.csv:3: DESC: too long (33 characters, at most 25)\n"
                                 "in.csv:4: DATE_PURCHASED: invalid date 310488\n"
                                 "in.csv:5: ASSET_KEY 00001: Record already exists (line 2)\n"
                                 "in.csv:7: quote inside the unquoted field 2\n"
                                 "in.csv:11: PURCHASE_COST: 12.345 is not an amount (as 1234.56 or 1,234.56)\n"
                                 "in.csv:12: ASSET_KEY 00009: Record already exists (in the database)\n"
                                 "in.csv:13: 2 fields, the header names 5\n"
                                 "in.csv:14: ASSET_KEY: begins with the bytes FF FF, which mark a freed record\n"
                                 "in.csv:16: DESC: the character U+20AC is not in the PC character set\n"
                                 "in.csv:17: DESC: not UTF-8 text\n";

TEST(dbimport, reports_each_bad_row_and_adds_the_good_ones) {
    e2e::temp_dir dir;
    create_database(dir.path);
    write_file(dir.path / "first.csv", "ASSET_KEY,DESC\n00009,there before\n");
    ASSERT_EQ(run_program(dir.path, {"dbimport", "first.csv"}).status, 0);

    write_file(dir.path / "in.csv", MIXED_CSV);
    auto r = run_program(dir.path, {"dbimport", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, MIXED_REPORT);
    EXPECT_EQ(r.out, "in.csv: 5 added, 10 refused\n");

    auto out = run_program(dir.path, {"dbexport"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, std::string(HEADER) + "00001,Desk,FURNITUR,,,010290,12.50,,,,,,\r\n"
                                             "00004,\"Lamp, small\",LIGHT,,,,1250.00,,,,,,\r\n"
                                             "00006,\"Say \"\"hi\"\"\",,,,310190,0.50,,,,,,\r\n"
                                             "00007,\"two\r\nlines\",,,,,,,,,,,\r\n"
                                             "00009,there before,,,,,,,,,,,\r\n"
                                             "00012,Caf\xC3\xA9,,,,,,,,,,,\r\n");
    // The e-acute is stored as the PC's byte for it.
    EXPECT_NE(read_file(dir.path / "ASSETS.dat").find("Caf\x82 "), std::string::npos);

    auto check = run_program(dir.path, {"dbcheck"});
    EXPECT_EQ(check.status, 0) << check.out;
}

TEST(dbimport, all_or_nothing_leaves_every_byte_as_it_was) {
    e2e::temp_dir dir;
    create_database(dir.path);
    write_file(dir.path / "first.csv", "ASSET_KEY,DESC\n00009,there before\n");
    ASSERT_EQ(run_program(dir.path, {"dbimport", "first.csv"}).status, 0);
    const auto before = database_bytes(dir.path);

    write_file(dir.path / "in.csv", MIXED_CSV);
    auto r = run_program(dir.path, {"dbimport", "--all-or-nothing", "in.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, MIXED_REPORT);
    EXPECT_EQ(r.out, "in.csv: 0 added, 10 refused (nothing added: --all-or-nothing)\n");
    EXPECT_EQ(database_bytes(dir.path), before);
}

TEST(dbimport, refuses_a_file_it_cannot_take_before_opening_the_database) {
    struct bad_file {
        const char* csv;
        const char* report;
    };
    const bad_file cases[] = {
        {"ASSET_KEY,COLOUR\n00001,red\n", "in.csv:1: no such data element as COLOUR in ASSETS\n"},
        {"ASSET_KEY,desc,Desc\n", "in.csv:1: column DESC named twice\n"},
        {"", "in.csv:1: no header line naming the columns\n"},
        {"ASSET_KEY,,DESC\n00001,,Desk\n", "in.csv:1: column 2 has no name\n"},
    };
    e2e::temp_dir dir;
    create_database(dir.path);
    const auto before = database_bytes(dir.path);
    for (const bad_file& c : cases) {
        write_file(dir.path / "in.csv", c.csv);
        auto r = run_program(dir.path, {"dbimport", "in.csv"});
        EXPECT_EQ(r.status, 2) << c.csv;
        EXPECT_EQ(r.err, c.report);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(database_bytes(dir.path), before);
    auto missing = run_program(dir.path, {"dbimport", "none.csv"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "dbimport: cannot read none.csv: No such file or directory\n");

    // The keys seen are kept in a scratch file: without room for it nothing starts, and the
    // database is not left marked open.
    write_file(dir.path / "in.csv", "ASSET_KEY\n00001\n");
    auto no_scratch = run_program(dir.path, {"dbimport", "in.csv"}, {"TMPDIR=" + (dir.path / "none").string()});
    EXPECT_EQ(no_scratch.status, 2);
    EXPECT_TRUE(no_scratch.err.starts_with("dbimport: cannot make a scratch file: ")) << no_scratch.err;
    EXPECT_EQ(database_bytes(dir.path), before);
}

// Spreadsheets put a byte order mark in front of UTF-8 text, also in front of a quoted name.
TEST(dbimport, a_byte_order_mark_is_passed_over) {
    for (const char* first_name : {"asset_key", "\"Asset_Key\""}) {
        SCOPED_TRACE(first_name);
        e2e::temp_dir dir;
        create_database(dir.path);
        write_file(dir.path / "in.csv", std::string("\xEF\xBB\xBF") + first_name + ",Desc\r\n00001,Caf\xC3\xA9\r\n");
        auto r = run_program(dir.path, {"dbimport", "in.csv"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "in.csv: 1 added, 0 refused\n");
        auto out = run_program(dir.path, {"dbexport"}).out;
        EXPECT_EQ(out.substr(out.find("\r\n") + 2), "00001,Caf\xC3\xA9,,,,,,,,,,,\r\n");
    }
}

// A bash script run in the directory, with the programs on its PATH; its exit status.
int run_script(const std::filesystem::path& dir, const std::string& script) {
    write_file(dir / "run.sh",
               "set -e\ncd '" + dir.string() + "'\nPATH='" + std::getenv("SUITE_BIN_DIR") + "':$PATH\n" + script);
    const int status = std::system(("bash '" + (dir / "run.sh").string() + "'").c_str());
    std::filesystem::remove(dir / "run.sh");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Nothing is confirmed before the report, so the adds go to the data file a batch at a time, each
// behind the header that counts it, and not as two writes a row: into an empty database, and into
// one with freed places, which are taken first.
TEST(dbimport, adds_reach_the_data_file_in_batches_not_row_by_row) {
    constexpr int rows = 3000;
    for (const bool freed_places : {false, true}) {
        SCOPED_TRACE(freed_places ? "freed places" : "empty database");
        e2e::temp_dir dir;
        if (freed_places) {
            ASSERT_EQ(run_program(dir.path, {"assetgen", "-n", "200", "-f", "0.2", "-s", "3"}).status, 0);
            ASSERT_EQ(run_program(dir.path, {"dbindex", "ASSETS"}).status, 0);
        } else {
            create_database(dir.path);
        }
        const std::string before = run_program(dir.path, {"dbexport"}).out;
        const auto lines_before = std::count(before.begin(), before.end(), '\n');
        std::string csv = "ASSET_KEY,DESC\n";
        for (int n = 0; n < rows; ++n) csv += "Z" + std::to_string(1000 + n) + ",row " + std::to_string(n) + "\n";
        write_file(dir.path / "in.csv", csv);
        // LeakSanitizer cannot work under a tracer: a sanitized build would end with status 1.
        ASSERT_EQ(run_script(dir.path, "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -qq -e trace=pwrite64 "
                                       "-o trace.txt dbimport in.csv > /dev/null\n"),
                  0);
        std::istringstream trace(read_file(dir.path / "trace.txt"));
        int writes = 0;
        for (std::string line; std::getline(trace, line);) writes += line.starts_with("pwrite64(");
        EXPECT_LT(writes, rows / 10);
        EXPECT_EQ(run_program(dir.path, {"dbcheck"}).status, 0);
        const std::string exported = run_program(dir.path, {"dbexport"}).out;
        EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), lines_before + rows);
    }
}

// Input that cannot be rewound gives the database the bytes that the same file gives: the rows of
// mixed_csv behind a byte order mark, read once.
TEST(dbimport, standard_input_pipes_and_fifos_import_what_the_file_imports) {
    const std::string csv = std::string("\xEF\xBB\xBF") + MIXED_CSV;
    const char* const ways[] = {
        "dbimport in.csv",        "cat in.csv | dbimport -",
        "dbimport - < in.csv",    "cat in.csv | dbimport /dev/stdin",
        "dbimport <(cat in.csv)", "mkfifo fifo; cat in.csv > fifo & dbimport fifo; wait; rm fifo",
    };
    std::map<std::string, std::string> from_file;
    for (const bool all_or_nothing : {false, true})
        for (const char* way : ways) {
            SCOPED_TRACE(way);
            e2e::temp_dir dir;
            create_database(dir.path);
            write_file(dir.path / "first.csv", "ASSET_KEY,DESC\n00009,there before\n");
            ASSERT_EQ(run_program(dir.path, {"dbimport", "first.csv"}).status, 0);
            const auto before = database_bytes(dir.path);
            write_file(dir.path / "in.csv", csv);
            std::string command = way;
            if (all_or_nothing) command.replace(command.find("dbimport") + 8, 0, " --all-or-nothing");
            EXPECT_EQ(run_script(dir.path, "{ " + command + "; } > out.txt 2> err.txt || test $? = 1\n"), 0);
            const std::string out = read_file(dir.path / "out.txt"), err = read_file(dir.path / "err.txt");
            EXPECT_TRUE(out.ends_with(all_or_nothing ? ": 0 added, 10 refused (nothing added: --all-or-nothing)\n"
                                                     : ": 5 added, 10 refused\n"))
                << out;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 10) << err;
            if (all_or_nothing)
                EXPECT_TRUE(database_bytes(dir.path) == before) << "the database changed";
            else if (from_file.empty())
                from_file = database_bytes(dir.path);
            else
                EXPECT_TRUE(database_bytes(dir.path) == from_file) << "the database differs from the file's";
        }
}

// A database with values that the checked import refuses, made through the engine as the old
// programs could leave them: dates that do not exist, amounts that are no amounts, control bytes
// and every other byte value in text, dates and amounts. TAB and LF, which a dbbatch line cannot
// hold, are put into the data file in place of a marker (in COMMENT2, which no index holds).
void make_damaged_database(const std::filesystem::path& dir) {
    create_database(dir);
    std::string batch;
    auto add = [&batch](std::vector<std::string> values) {
        values.resize(13);
        batch += "add";
        for (size_t i = 0; i < values.size(); ++i) batch += (i ? "\t" : " ") + values[i];
        batch += "\n";
    };
    add({"D0001", "date of a month 14", "", "", "", "001402", "12x"});
    add({"D0002", " leading blank", "TYPE\x1b", "", "", "31/12", "  .5", "", "1.234"});
    add({"D0003", "esc \x1b[2J clears", "", "", "", "1402", "12.50", "", "  000"});
    add({"D0004", "", "", "", "", "", "", "", "", "", "", "", "@TAB@LF@CR@"});
    for (int b = 1; b < 256; ++b) {
        if (b == '\t' || b == '\n') continue;
        char key[8], hex[4];
        std::snprintf(key, sizeof key, "B%04d", b);
        std::snprintf(hex, sizeof hex, "%02X", b);
        const std::string c(1, static_cast<char>(b));
        // The byte at the start, inside and at the end of text, dates and amounts.
        add({key, c + "in" + c + "desc" + c, c, hex, "", c + "1402", "1" + c + "25", "x" + c, c + "9", c + c});
    }
    write_file(dir / "batch.txt", batch);
    ASSERT_EQ(run_script(dir, "dbbatch < batch.txt > /dev/null\n"), 0);
    std::string data = read_file(dir / "ASSETS.dat");
    const size_t marker = data.find("@TAB@LF@CR@");
    ASSERT_NE(marker, std::string::npos);
    data.replace(marker, 11, "\t@\n@\r@\r\n\t \x7f");
    write_file(dir / "ASSETS.dat", data);
}

TEST(dbimport, as_stored_takes_back_what_dbexport_wrote_for_any_record) {
    e2e::temp_dir damaged;
    make_damaged_database(damaged.path);
    for (const std::vector<std::string>& export_command :
         {std::vector<std::string>{"dbexport", "--storage-order"}, std::vector<std::string>{"dbexport"}}) {
        SCOPED_TRACE(export_command.size());
        auto exported = run_program(damaged.path, export_command);
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(std::count(exported.out.begin(), exported.out.end(), '\n'), 1 + 4 + 253 + 2);
        e2e::temp_dir copy;
        create_database(copy.path);
        write_file(copy.path / "all.csv", exported.out);
        // The checked import refuses them ...
        auto checked = run_program(copy.path, {"dbimport", "--all-or-nothing", "all.csv"});
        EXPECT_EQ(checked.status, 1);
        EXPECT_NE(checked.err.find(": DATE_PURCHASED: invalid date 001402\n"), std::string::npos) << checked.err;
        // ... and the import of what was stored takes every one back.
        auto imported = run_program(copy.path, {"dbimport", "--as-stored", "all.csv"});
        EXPECT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(imported.out, "all.csv: 257 added, 0 refused\n");
        auto again = run_program(copy.path, export_command);
        EXPECT_TRUE(again.out == exported.out) << "the export of the copy differs";
        EXPECT_EQ(run_program(copy.path, {"dbcheck"}).status, 0);
    }
}

// The scratch files are opened by name only inside a directory that the run made for itself,
// mode 0700, where no other user can swap a file for a link to one of theirs; nothing is left.
TEST(dbimport, scratch_files_are_opened_by_name_only_in_a_private_directory) {
    e2e::temp_dir dir;
    create_database(dir.path);
    std::filesystem::create_directory(dir.path / "tmp");
    write_file(dir.path / "in.csv", "ASSET_KEY,DESC\n00001,a\n00002,b\n00001,again\n");
    // LeakSanitizer cannot work under a tracer: a sanitized build would end with status 1.
    ASSERT_EQ(run_script(dir.path, "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" TMPDIR=\"$PWD/tmp\" strace -f -qq -e "
                                   "trace=%file -o trace.txt dbimport in.csv "
                                   "> /dev/null 2>&1 || test $? = 1\n"),
              0);
    const std::string temp = (dir.path / "tmp").string() + "/";
    std::vector<std::string> private_dirs;
    int opens = 0;
    std::istringstream trace(read_file(dir.path / "trace.txt"));
    for (std::string line; std::getline(trace, line);) {
        const size_t quote = line.find("\"" + temp);
        if (quote == std::string::npos) continue;
        const std::string path = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
        if (line.find(" mkdir(") != std::string::npos && line.find(", 0700) = 0") != std::string::npos)
            private_dirs.push_back(path + "/");
        if (line.find(" open") == std::string::npos && line.find(" creat(") == std::string::npos) continue;
        ++opens;
        EXPECT_TRUE(std::any_of(private_dirs.begin(), private_dirs.end(), [&](const std::string& d) {
            return path.starts_with(d) || path + "/" == d;
        })) << line;
    }
    EXPECT_GT(opens, 0) << "the trace shows no scratch file";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path / "tmp"));
}

TEST(dbimport, messages_show_control_bytes_escaped) {
    struct bad_file {
        const char* csv;
        int status;
        const char* report;
    };
    const bad_file cases[] = {
        {"ASSET_KEY,D\x1b[2JESC\n", 2, "in.csv:1: no such data element as D\\x1B[2JESC in ASSETS\n"},
        {"ASSET_KEY,DATE_PURCHASED\n00001,01\x1b]02\n", 1,
         "in.csv:2: DATE_PURCHASED: 01\\x1B]02 is not a date (as 310124, 31/01/24, 31/01/2024 or 2024-01-31)\n"},
        {"ASSET_KEY\n\x1b[1m\n\x1b[1m\n", 1, "in.csv:3: ASSET_KEY \\x1B[1m: Record already exists (line 2)\n"},
    };
    e2e::temp_dir dir;
    create_database(dir.path);
    for (const bad_file& c : cases) {
        write_file(dir.path / "in.csv", c.csv);
        auto r = run_program(dir.path, {"dbimport", "--all-or-nothing", "in.csv"});
        EXPECT_EQ(r.status, c.status) << c.csv;
        EXPECT_EQ(r.err, c.report);
    }
}

TEST(dbimport, creates_the_database_where_there_is_none) {
    e2e::temp_dir dir;
    std::filesystem::create_directory(dir.path / "sub");
    write_file(dir.path / "in.csv", "ASSET_KEY,DESC\n00001,Desk\n00002,Lamp\n");
    auto r = run_program(dir.path, {"dbimport", "in.csv", "ASSETS", "sub/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "dbimport: there was no database: made sub/ASSETS.dat and its index files\n");
    EXPECT_EQ(r.out, "in.csv: 2 added, 0 refused\n");
    EXPECT_EQ(run_program(dir.path, {"dbcheck", "ASSETS", "sub/"}).status, 0);
    EXPECT_EQ(run_program(dir.path, {"dbexport", "ASSETS", "sub/"}).out,
              std::string(HEADER) + "00001,Desk,,,,,,,,,,,\r\n00002,Lamp,,,,,,,,,,,\r\n");

    // Nothing added is nothing made.
    std::filesystem::remove_all(dir.path / "sub");
    std::filesystem::create_directory(dir.path / "sub");
    write_file(dir.path / "in.csv", "ASSET_KEY,DATE_PURCHASED\n00001,010290\n00002,310488\n");
    r = run_program(dir.path, {"dbimport", "--all-or-nothing", "in.csv", "ASSETS", "sub/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "in.csv:3: DATE_PURCHASED: invalid date 310488\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path / "sub"));
}

// The engine's messages begin with a line feed, as on DOS; at a fatal end the tools end them with
// one too, on standard error, so that nothing runs on after them.
// A report that cannot be written (a full disk, a closed pipe) is a failure, though every row went in.
TEST(dbimport, a_report_that_cannot_be_written_is_no_success) {
    e2e::temp_dir dir;
    create_database(dir.path);
    write_file(dir.path / "in.csv", "ASSET_KEY,DESC\n00001,a\n");
    EXPECT_EQ(run_script(dir.path, "dbimport in.csv > /dev/full 2> err.txt || test $? = 1\n"), 0);
    EXPECT_NE(read_file(dir.path / "err.txt").find("the report could not be written"), std::string::npos);
}

TEST(dbimport, fatal_messages_end_with_a_line_feed) {
    struct fault {
        const char* removed;
        const char* message;
    };
    const fault faults[] = {
        {"ASSETS.dat", "\nCannot open data file ASSETS.dat\n"},
        {"ASSETS.x03", "\nASSETS.x03\aIndex corrupted\n"},
    };
    for (const char* program : {"dbimport", "dbexport"})
        for (const fault& f : faults) {
            SCOPED_TRACE(std::string(program) + " without " + f.removed);
            e2e::temp_dir dir;
            create_database(dir.path);
            std::filesystem::remove(dir.path / f.removed);
            write_file(dir.path / "in.csv", "ASSET_KEY\n00001\n");
            auto r = std::string(program) == "dbimport" ? run_program(dir.path, {program, "in.csv"})
                                                        : run_program(dir.path, {program});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, f.message);
        }
}

// CSV quoting as a spreadsheet writes it, kept apart from the program's own writer.
std::string field(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos && (value.empty() || value[0] != ' ')) return value;
    std::string out = "\"";
    for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// 10 000 rows in the form the exporter writes, in a shuffled order of their keys.
std::string generated_csv() {
    const char* const descs[] = {"Desk, oak",
                                 "Say \"hi\"",
                                 "two\nlines",
                                 "Caf\xC3\xA9 chair",
                                 " leading blank",
                                 "Monitor 24 inch",
                                 "",
                                 "\xE2\x94\x80"
                                 "box"
                                 "\xE2\x94\x80",
                                 "x"};
    const char* const types[] = {"FURNITUR", "COMPUTER", "PRINTER", "", "PHONE", "VEHICLE"};
    std::vector<int> keys(10000);
    std::iota(keys.begin(), keys.end(), 0);
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (size_t i = keys.size() - 1; i > 0; --i) std::swap(keys[i], keys[next() % (i + 1)]);
    std::string csv = HEADER;
    for (int key : keys) {
        char k[8], date[8];
        std::snprintf(k, sizeof k, "%05d", key);
        std::snprintf(date, sizeof date, "%02u%02u%02u", next() % 28 + 1, next() % 12 + 1, next() % 100);
        const uint32_t cents = next() % 100000000;
        std::string amount =
            std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) + std::to_string(cents % 10);
        std::string row = std::string(k) + "," + field(descs[next() % std::size(descs)]) + "," +
                          types[next() % std::size(types)] + ",ROOM" + std::to_string(next() % 30) + ",," +
                          (key % 7 ? date : "") + "," + (key % 5 ? amount : "") + ",Supplier " +
                          std::to_string(key % 50) + ",,M-" + std::to_string(key) + ",,," +
                          (key % 3 ? "" : std::string(50, 'z')) + "\r\n";
        csv += row;
    }
    return csv;
}

TEST(dbexport, export_then_import_round_trips_ten_thousand_records) {
    e2e::temp_dir a, b;
    create_database(a.path);
    create_database(b.path);
    const std::string csv = generated_csv();
    write_file(a.path / "in.csv", csv);
    auto imported = run_program(a.path, {"dbimport", "in.csv"});
    ASSERT_EQ(imported.status, 0) << imported.err << imported.out;
    EXPECT_EQ(imported.out, "in.csv: 10000 added, 0 refused\n");

    auto stored = run_program(a.path, {"dbexport", "--storage-order"});
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_TRUE(stored.out == csv) << "the storage-order export differs from the file imported";

    auto keyed = run_program(a.path, {"dbexport"});
    ASSERT_EQ(keyed.status, 0);
    write_file(b.path / "keyed.csv", keyed.out);
    auto again = run_program(b.path, {"dbimport", "keyed.csv"});
    ASSERT_EQ(again.status, 0) << again.err << again.out;
    auto keyed_b = run_program(b.path, {"dbexport"});
    EXPECT_TRUE(keyed_b.out == keyed.out) << "the second database holds other records";
    // Key order is the asset keys ascending.
    EXPECT_TRUE(keyed.out.starts_with(std::string(HEADER) + "00000,"));
    EXPECT_EQ(run_program(b.path, {"dbcheck"}).status, 0);
}

// Both orders walk the records in batches that the reader threads read side by side, as dblist's
// walks do: records at addresses in no order come from memory much faster so than one after
// another.
TEST(dbexport, both_orders_read_the_records_on_several_threads) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: the caller reads alone";
    e2e::temp_dir dir;
    ASSERT_EQ(run_program(dir.path, {"assetgen", "-n", "20000", "-f", "0.01"}).status, 0);
    ASSERT_EQ(run_program(dir.path, {"dbindex", "ASSETS"}).status, 0);
    for (const std::string order : {"", "--storage-order"}) {
        SCOPED_TRACE(order.empty() ? "key order" : order);
        ASSERT_EQ(run_script(dir.path, "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -e trace=pread64 "
                                       "-o trace.txt dbexport " +
                                           order + " > traced.csv\n"),
                  0);
        std::set<std::string> readers;
        std::istringstream trace(read_file(dir.path / "trace.txt"));
        for (std::string line; std::getline(trace, line);)
            if (line.find("pread64(") != std::string::npos) readers.insert(line.substr(0, line.find(' ')));
        EXPECT_GE(readers.size(), 2u);
    }
}

TEST(dbexport, a_reader_that_stops_early_leaves_the_database_closed) {
    e2e::temp_dir dir;
    create_database(dir.path);
    std::string csv = "ASSET_KEY,COMMENT1,COMMENT2\n";
    for (int i = 0; i < 5000; ++i)
        csv += std::to_string(10000 + i) + "," + std::string(50, 'a') + "," + std::string(50, 'b') + "\n";
    write_file(dir.path / "in.csv", csv);
    ASSERT_EQ(run_program(dir.path, {"dbimport", "in.csv"}).status, 0);
    // Far more than a pipe holds, so that dbexport is still writing when head has gone.
    write_file(dir.path / "cut.sh", "cd '" + dir.path.string() + "' && '" + e2e::program_path("dbexport") +
                                        "' | head -c 100 > /dev/null; exit ${PIPESTATUS[0]}\n");
    // As a user's shell starts it: with the broken-pipe signal at its default.
    const auto before = std::signal(SIGPIPE, SIG_DFL);
    const int status = std::system(("bash '" + (dir.path / "cut.sh").string() + "'").c_str());
    std::signal(SIGPIPE, before);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "dbexport did not see the write fail";
    auto check = run_program(dir.path, {"dbcheck"});
    EXPECT_EQ(check.status, 0) << check.out;
}

// A terminal is never sent a control byte of a value (here ESC [2J, which would clear it); a
// file or a pipe gets every byte as stored.
TEST(dbexport, a_terminal_is_shown_control_bytes_escaped_a_file_every_byte) {
    e2e::temp_dir dir;
    create_database(dir.path);
    write_file(dir.path / "in.csv", "ASSET_KEY,DESC\n00001,\"x\x1b[2Jy\nz\\\"\n");
    ASSERT_EQ(run_program(dir.path, {"dbimport", "in.csv"}).status, 0);
    ASSERT_EQ(run_script(dir.path, "script -qec dbexport /dev/null < /dev/null > tty.txt\n"
                                   "dbexport | cat > pipe.csv\n"),
              0);
    const std::string tty = read_file(dir.path / "tty.txt");
    EXPECT_NE(tty.find("\r\n00001,\"x\\x1B[2Jy\\x0Az\\\\\",,,,,,,,,,,"), std::string::npos) << tty;
    EXPECT_EQ(tty.find('\x1b'), std::string::npos);
    EXPECT_EQ(read_file(dir.path / "pipe.csv"), std::string(HEADER) + "00001,\"x\x1b[2Jy\nz\\\",,,,,,,,,,,\r\n");
}

// Redirected to a file, standard output holds the CSV and nothing else: a fatal end shows its
// message on standard error, where the user sees it.
TEST(dbexport, a_fatal_end_keeps_its_message_out_of_the_csv) {
    e2e::temp_dir dir;
    create_database(dir.path);
    write_file(dir.path / "in.csv", "ASSET_KEY,DESC\n00001,Desk\n");
    ASSERT_EQ(run_program(dir.path, {"dbimport", "in.csv"}).status, 0);
    std::filesystem::remove(dir.path / "ASSETS.x03");
    auto r = run_program(dir.path, {"dbexport"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ASSETS.x03"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Index corrupted"), std::string::npos) << r.err;
}

}  // namespace
