// The CSV dialects of dbimport and dbexport as a user runs them: each written as the expected file
// and read back, every combination round-tripping; what spreadsheets write (Windows and UTF-16
// text, decomposed accents, typographic characters, dates with the year in full, grouped amounts,
// padded header names and empty trailing columns); and what is refused, with nothing stored.

#include <gtest/gtest.h>

#include <map>

#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::run_program;
using e2e::write_file;

using args = std::vector<std::string>;

fs::path dialect_file(const std::string& name) { return fs::path(DIALECTS_DIR) / name; }

args command(std::initializer_list<std::string> start, const args& options) {
    args line(start);
    line.insert(line.end(), options.begin(), options.end());
    return line;
}

std::map<std::string, std::string> database_bytes(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& f : fs::directory_iterator(dir))
        if (f.path().filename().string().starts_with("ASSETS"))
            files[f.path().filename().string()] = read_file(f.path());
    return files;
}

void make_empty_database(const fs::path& dir) {
    write_file(dir / "empty.csv", "ASSET_KEY\n");
    auto r = run_program(dir, {"dbimport", "empty.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::remove(dir / "empty.csv");
}

// A database of the records of plain.csv, imported from the plain dialect.
void make_plain_database(const fs::path& dir) {
    auto r = run_program(dir, {"dbimport", dialect_file("plain.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
}

struct dialect_case {
    const char* file;
    args export_options;
    args import_options;  // no --dates, which only the writer takes; UTF-16 found by its mark
};

const dialect_case DIALECTS[] = {
    {"plain.csv", {}, {}},
    {"semicolon_decimal_comma.csv", {"--separator", ";", "--decimal-comma"}, {"--separator", ";", "--decimal-comma"}},
    {"tab_iso_dates.csv", {"--separator", "tab", "--dates", "iso"}, {"--separator", "tab"}},
    {"windows_1252_day_first.csv",
     {"--encoding", "windows-1252", "--dates", "dd/mm/yyyy"},
     {"--encoding", "windows-1252"}},
    {"latin1_iso_decimal_comma.csv",
     {"--encoding=iso-8859-1", "--dates=iso", "--decimal-comma"},
     {"--encoding=iso-8859-1", "--decimal-comma"}},
    {"utf16le_semicolon.csv", {"--encoding", "utf-16le", "--separator", ";"}, {"--separator", ";"}},
    {"utf16be_iso.csv", {"--encoding", "utf-16be", "--dates", "iso"}, {}},
};

// Written in the dialect, the records are the expected file; that file read in the dialect into
// an empty database gives the same records, and written again the same file.
TEST(csv_dialects, each_writes_its_expected_file_and_reads_it_back_the_same) {
    e2e::temp_dir source;
    make_plain_database(source.path);
    const std::string plain = read_file(dialect_file("plain.csv"));
    for (const dialect_case& d : DIALECTS) {
        SCOPED_TRACE(d.file);
        auto written = run_program(source.path, command({"dbexport"}, d.export_options));
        EXPECT_EQ(written.status, 0) << written.err;
        EXPECT_TRUE(written.out == read_file(dialect_file(d.file))) << "the export differs from " << d.file;

        e2e::temp_dir copy;
        auto read = run_program(copy.path, command({"dbimport", dialect_file(d.file).string()}, d.import_options));
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(run_program(copy.path, {"dbexport"}).out, plain);
        EXPECT_TRUE(run_program(copy.path, command({"dbexport"}, d.export_options)).out == written.out)
            << "written again differently";
    }
}

// Any record, damaged ones too, read back as stored in every dialect writes the same text again.
TEST(csv_dialects, as_stored_round_trips_damaged_values_in_every_dialect) {
    e2e::temp_dir source;
    make_plain_database(source.path);
    // Values the checked import refuses, some that look like another dialect's amounts.
    write_file(source.path / "damaged.txt", "add D0001\tdate 14th month\t\t\t\t011490\t12x\t\t1.234,56\t\t\t\t\n"
                                            "add D0002\tshort\t\t\t\t3101\t  .5\t\t1,234.56\t\t\t\t\n");
    ASSERT_EQ(std::system(("cd '" + source.path.string() + "' && '" + e2e::program_path("dbbatch") +
                           "' < damaged.txt > /dev/null")
                              .c_str()),
              0);
    for (const dialect_case& d : DIALECTS) {
        SCOPED_TRACE(d.file);
        const std::string written = run_program(source.path, command({"dbexport"}, d.export_options)).out;
        e2e::temp_dir copy;
        write_file(copy.path / "in.csv", written);
        auto read = run_program(copy.path, command({"dbimport", "--as-stored", "in.csv"}, d.import_options));
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_TRUE(run_program(copy.path, command({"dbexport"}, d.export_options)).out == written)
            << "written again differently";
    }
}

// The text in UTF-16, high byte first, behind its byte order mark.
std::string utf16be(std::u16string_view text) {
    std::string bytes = "\xFE\xFF";
    for (char16_t unit : text) bytes += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
    return bytes;
}

struct input_case {
    const char* what;
    std::string csv;
    args options;
    const char* report;  // standard error
    const char* stored;  // the plain export of the database after it, less its header
};

const input_case INPUTS[] = {
    {"windows-1252 with curly quotes, a euro sign and a byte it lacks",
     "ASSET_KEY,DESC\r\n00001,\x93"
     "Caf\xE9\x94 \x96 \x85\r\n00002,\x80 5\r\n00003,bad \x81\r\n",
     {"--encoding", "windows-1252"},
     "in.csv:3: DESC: the character U+20AC is not in the PC character set\n"
     "in.csv:4: DESC: not windows-1252 text\n",
     "00001,\"\"\"Caf\xC3\xA9\"\" - ...\",,,,,,,,,,,\r\n"},
    {"UTF-16 found by its byte order mark, a lone surrogate refused",
     utf16be(u"ASSET_KEY;DESC\n00001;\u00E9t\u00E9\n00002;\xD800x\n"),
     {"--separator", ";"},
     "in.csv:3: DESC: not utf-16be text\n",
     "00001,\xC3\xA9t\xC3\xA9,,,,,,,,,,,\r\n"},
    {"decomposed accents composed, one the code page lacks refused",
     "ASSET_KEY,DESC\n00001,Cafe\xCC\x81 A\xCC\x88n\xCC\x83\n00002,x\xCC\x81\n",
     {},
     "in.csv:3: DESC: the character U+0301 is not in the PC character set\n",
     "00001,Caf\xC3\xA9 \xC3\x84\xC3\xB1,,,,,,,,,,,\r\n"},
    {"typographic stand-ins, a character with none refused",
     "ASSET_KEY,DESC,COMMENT1\n"
     "00001,\xE2\x80\x98"
     "a\xE2\x80\x99 \xE2\x80\x9C"
     "b\xE2\x80\x9D,1\xE2\x80\x93"
     "2\xE2\x80\x94"
     "3\xE2\x80\xA6"
     "4\xE2\x80\xAF"
     "5\xE2\x80\x89"
     "6\xE2\x88\x92"
     "7\n"
     "00002,Brand\xE2\x84\xA2,\n",
     {},
     "in.csv:3: DESC: the character U+2122 is not in the PC character set\n",
     "00001,\"'a' \"\"b\"\"\",,,,,,,,,,1-2-3...4 5 6-7,\r\n"},
    {"dates with the year in full, a year two digits do not keep refused",
     "ASSET_KEY,DATE_PURCHASED\n00001,2024-01-31\n00002,29/02/2000\n00003,1950-01-01\n00004,31/12/2049\n"
     "00005,1949-12-31\n00006,2024-02-30\n00007,2024-1-31\n",
     {},
     "in.csv:6: DATE_PURCHASED: 1949-12-31 has a year that two digits do not keep (1950 to 2049)\n"
     "in.csv:7: DATE_PURCHASED: invalid date 2024-02-30\n"
     "in.csv:8: DATE_PURCHASED: 2024-1-31 is not a date (as 310124, 31/01/24, 31/01/2024 or 2024-01-31)\n",
     "00001,,,,,310124,,,,,,,\r\n00002,,,,,290200,,,,,,,\r\n00003,,,,,010150,,,,,,,\r\n"
     "00004,,,,,311249,,,,,,,\r\n"},
    {"amounts grouped and with one decimal",
     "ASSET_KEY,PURCHASE_COST\n00001,\"1,234.56\"\n00002,12.5\n00003,\"1,234,567\"\n00004,\"12,34.00\"\n"
     "00005,1.234\n",
     {},
     "in.csv:5: PURCHASE_COST: 12,34.00 is not an amount (as 1234.56 or 1,234.56)\n"
     "in.csv:6: PURCHASE_COST: 1.234 is not an amount (as 1234.56 or 1,234.56)\n",
     "00001,,,,,,1234.56,,,,,,\r\n00002,,,,,,12.50,,,,,,\r\n00003,,,,,,1234567.00,,,,,,\r\n"},
    {"amounts with the decimal comma",
     "ASSET_KEY;PURCHASE_COST\n00001;1.234,56\n00002;12,5\n00003;1234\n00004;1,234.56\n",
     {"--separator", ";", "--decimal-comma"},
     "in.csv:5: PURCHASE_COST: 1,234.56 is not an amount (as 1234,56 or 1.234,56)\n",
     "00001,,,,,,1234.56,,,,,,\r\n00002,,,,,,12.50,,,,,,\r\n00003,,,,,,1234.00,,,,,,\r\n"},
    {"header names trimmed, empty columns at its end ignored with their empty cells",
     "\" Asset_Key \",\tdesc ,,\r\n00001,Desk,,\r\n00002,Lamp\r\n00003,Chair,,x\r\n00004,Sofa,,,\r\n",
     {},
     "in.csv:4: column 4 has a value but no name\n"
     "in.csv:5: 5 fields, the header names 2\n",
     "00001,Desk,,,,,,,,,,,\r\n00002,Lamp,,,,,,,,,,,\r\n"},
};

// The lines of the plain export after its header.
std::string records(const fs::path& dir) {
    const std::string out = run_program(dir, {"dbexport"}).out;
    return out.substr(out.find('\n') + 1);
}

TEST(csv_dialects, reads_what_spreadsheets_write) {
    for (const input_case& c : INPUTS) {
        SCOPED_TRACE(c.what);
        e2e::temp_dir dir;
        make_empty_database(dir.path);
        write_file(dir.path / "in.csv", c.csv);
        auto r = run_program(dir.path, command({"dbimport", "in.csv"}, c.options));
        EXPECT_EQ(r.err, c.report);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(records(dir.path), c.stored);
    }
}

// Refused with a message, and nothing stored: a bad option value, and with --all-or-nothing a
// row that holds bytes its encoding does not have or a character with no place in the code page.
TEST(csv_dialects, refuses_what_it_cannot_read_and_stores_nothing) {
    struct refusal {
        args command;
        std::string csv;
        int status;
        const char* message;  // the start of standard error
    };
    const refusal cases[] = {
        {{"dbimport", "--encoding", "koi8-r", "in.csv"},
         "ASSET_KEY\n00001\n",
         2,
         "dbimport: --encoding koi8-r: takes "},
        {{"dbimport", "--separator", "ab", "in.csv"}, "ASSET_KEY\n00001\n", 2, "dbimport: --separator ab: takes "},
        {{"dbimport", "--separator", "\"", "in.csv"}, "ASSET_KEY\n00001\n", 2, "dbimport: --separator \": takes "},
        {{"dbimport", "--dates", "iso", "in.csv"}, "ASSET_KEY\n00001\n", 2, "dbimport: unknown option --dates\n"},
        {{"dbimport", "in.csv", "--encoding"}, "ASSET_KEY\n00001\n", 2, "dbimport: --encoding needs a value\n"},
        {{"dbimport", "--all-or-nothing", "--encoding", "windows-1252", "in.csv"},
         "ASSET_KEY,DESC\n00010,ok\n00011,\x8D\n",
         1,
         "in.csv:3: DESC: not windows-1252 text\n"},
        {{"dbimport", "--all-or-nothing", "in.csv"},
         "ASSET_KEY,DESC\n00010,ok\n00011,\xE2\x82\xAC\n",
         1,
         "in.csv:3: DESC: the character U+20AC is not in the PC character set\n"},
    };
    e2e::temp_dir dir;
    make_plain_database(dir.path);
    const auto before = database_bytes(dir.path);
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.command[1] + " " + c.command[2]);
        write_file(dir.path / "in.csv", c.csv);
        auto r = run_program(dir.path, c.command);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
        EXPECT_TRUE(database_bytes(dir.path) == before) << "the database changed";
    }
}

// A value with a character the encoding lacks ends the export with the record and element named.
TEST(csv_dialects, an_export_names_the_value_its_encoding_cannot_hold) {
    e2e::temp_dir dir;
    make_plain_database(dir.path);
    write_file(dir.path / "in.csv", "ASSET_KEY,COMMENT1\n00005,\xE2\x94\x80 box\n");
    ASSERT_EQ(run_program(dir.path, {"dbimport", "in.csv"}).status, 0);
    for (const char* encoding : {"windows-1252", "iso-8859-1"}) {
        auto r = run_program(dir.path, {"dbexport", "--encoding", encoding});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "dbexport: the record ASSET_KEY 00005: COMMENT1: the character U+2500 is not in " +
                             std::string(encoding) + "\n");
    }
}

// Options anywhere among the arguments, up to a "--", after which an argument is never one.
TEST(csv_dialects, options_come_anywhere_before_a_double_dash) {
    e2e::temp_dir dir;
    fs::create_directory(dir.path / "sub");
    write_file(dir.path / "--all-or-nothing", "ASSET_KEY;DESC\n00001;Desk\n");
    write_file(dir.path / "in.csv", "ASSET_KEY;DESC\n00002;Lamp\n");
    auto r = run_program(dir.path, {"dbimport", "--separator", ";", "--", "--all-or-nothing", "ASSETS", "sub"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_program(dir.path, {"dbimport", "in.csv", "ASSETS", "--separator", ";", "sub"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_program(dir.path, {"dbexport", "ASSETS", "--separator", "tab", "sub"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\r\n00001\tDesk\t\t\t\t\t\t\t\t\t\t\t\r\n00002\tLamp\t\t\t\t\t\t\t\t\t\t\t\r\n"))
        << r.out;
    auto refused = run_program(dir.path, {"dbexport", "-x"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.starts_with("dbexport: unknown option -x\nUsage: dbexport")) << refused.err;
}

}  // namespace
