// dbfind, dbreport and dbexport --format json as a user runs them, on a small database whose
// storage order is not its key order: each kind of condition, dates and amounts compared as
// such, index walks and storage order, each format, groups and totals, every error, and a
// condition on an indexed element that reads only the records it finds.

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::run_program;
using e2e::write_file;

fs::path expected_file(const std::string& name) { return fs::path(EXPECTED_DIR) / name; }

// In storage order; the keys in another order. A0005's DESC holds a character of the PC set, and
// A0006 a quote and a tab; A0002 and A0007 were bought in 2049, A0004 on 1 January 2000.
const char* const RECORDS_CSV =
    "ASSET_KEY,DESC,TYPE,LOCATION_STORED,USER_DEFINED,DATE_PURCHASED,PURCHASE_COST,APPRAISAL,COMMENT1\n"
    "A0005,Caf\xC3\xA9 table,FURNITUR,ANNEX,CAROL,,1200.00,9.00,\n"
    "A0002,Desk pine,FURNITUR,ANNEX,BOB,150649,80.00,,\n"
    "A0007,Printer toner,PRINTER,ANNEX,ALICE,311249,12.00,,\n"
    "A0001,Desk oak,FURNITUR,HQ,ALICE,010290,120.50,100.00,\n"
    "A0004,Chair,FURNITUR,HQ,ALICE,010100,45.00,40.00,\n"
    "A0003,Laser printer,PRINTER,HQ,,311299,999.99,500.00,\n"
    "A0006,\"Desk \"\"big\"\"\",OFFICE,HQ2,BOB,290296,5.00,5.00,\"tab\there\"\n";

class find_and_report : public ::testing::Test {
protected:
    e2e::temp_dir dir;
    void SetUp() override {
        ASSERT_EQ(run_program(dir.path, {"dbentry"}, {"PC_KEYS=y<Esc>"}).status, 0);
        write_file(dir.path / "in.csv", RECORDS_CSV);
        ASSERT_EQ(run_program(dir.path, {"dbimport", "in.csv"}).status, 0);
    }
    e2e::run_result run(std::vector<std::string> args) { return run_program(dir.path, args); }
};

// The keys of the records found, in the order written.
std::string keys_found(const e2e::run_result& r) {
    std::string keys;
    for (size_t at = r.out.find("\r\n"); at != std::string::npos && at + 2 < r.out.size();
         at = r.out.find("\r\n", at + 2))
        keys += (keys.empty() ? "" : " ") + r.out.substr(at + 2, 5);
    return keys;
}

TEST_F(find_and_report, each_condition_finds_the_records_that_meet_it) {
    struct {
        std::vector<std::string> conditions;
        const char* keys;
    } cases[] = {
        // Indexed elements, in the order of their index; the others in storage order.
        {{"type=PRINTER"}, "A0003 A0007"},
        {{"Location_Stored=HQ"}, "A0003 A0004 A0001"},
        {{"location_stored:ANNEX"}, "A0007 A0002 A0005"},  // equal keys: the latest first
        {{"location_stored^=HQ"}, "A0003 A0004 A0001 A0006"},
        {{"asset_key>=A0006"}, "A0006 A0007"},
        {{"asset_key<=A0002"}, "A0001 A0002"},
        {{"--from", "user_defined=B", "--to", "user_defined=BOB"}, "A0006 A0002"},
        {{"user_defined="}, "A0003"},
        {{"type=FURNITUR", "location_stored=ANNEX"}, "A0002 A0005"},
        {{"desc^=Desk"}, "A0002 A0001 A0006"},
        {{"desc=Caf\xC3\xA9 table"}, "A0005"},
        // Dates as dates under the century window, day first as stored.
        {{"date_purchased>=010100"}, "A0002 A0007 A0004"},
        {{"date_purchased<=31/12/99"}, "A0001 A0003 A0006"},
        {{"date_purchased>=010195", "date_purchased<=311200"}, "A0004 A0003 A0006"},
        {{"date_purchased=150649"}, "A0002"},
        // Amounts as numbers: 1200.00 is more than 999.99, 5.00 less than 45.00.
        {{"purchase_cost>=100"}, "A0005 A0001 A0003"},
        {{"purchase_cost<=45.00"}, "A0007 A0004 A0006"},
        {{"purchase_cost=45"}, "A0004"},
        {{"appraisal="}, "A0002 A0007"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"dbfind", "asset_key", "--format", "csv"};
        args.insert(args.end(), c.conditions.begin(), c.conditions.end());
        SCOPED_TRACE(c.conditions.front());
        const auto r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("ASSET_KEY\r\n")) << r.out;
        EXPECT_EQ(keys_found(r), c.keys);
    }
}

TEST_F(find_and_report, each_format_writes_the_expected_text) {
    struct {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"dbfind", "-f", "table", "location_stored^=HQ"}, "location_hq.table"},
        {{"dbfind", "type=FURNITUR", "--format=json"}, "type_furnitur.json"},
        {{"dbreport", "--by", "type", "-f", "table"}, "by_type.table"},
        {{"dbexport", "--format", "json"}, "export.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, read_file(expected_file(c.expected)));
    }
}

// CSV is what dbexport writes for the same records, and JSON what dbexport --format json writes:
// one writer each.
TEST_F(find_and_report, csv_and_json_are_those_of_dbexport) {
    for (const char* format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(run({"dbfind", "-f", format}).out, run({"dbexport", "--storage-order", "--format", format}).out);
    }
    // Redirected, the default is CSV; after "--" the database's name and path, as dbexport takes them.
    EXPECT_EQ(run({"dbfind", "--", "assets", dir.path.string()}).out, run({"dbexport", "--storage-order"}).out);
}

// -h or --help anywhere among other arguments is --help alone, in LF lines.
TEST_F(find_and_report, help_anywhere_is_help_alone) {
    for (const char* program : {"dbfind", "dbreport"}) {
        SCOPED_TRACE(program);
        const auto help = run({program, "type=X", "-h"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, run({program, "--help"}).out);
        EXPECT_EQ(help.out.find('\r'), std::string::npos);
    }
}

TEST_F(find_and_report, a_report_gives_each_group_and_the_total) {
    struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"dbreport", "--by", "TYPE", "-f", "json"},
         "{\"TYPE\":\"FURNITUR\",\"count\":4,\"PURCHASE_COST\":1445.50,\"APPRAISAL\":149.00,"
         "\"first_date\":\"010290\",\"last_date\":\"150649\"}\n"
         "{\"TYPE\":\"OFFICE\",\"count\":1,\"PURCHASE_COST\":5.00,\"APPRAISAL\":5.00,"
         "\"first_date\":\"290296\",\"last_date\":\"290296\"}\n"
         "{\"TYPE\":\"PRINTER\",\"count\":2,\"PURCHASE_COST\":1011.99,\"APPRAISAL\":500.00,"
         "\"first_date\":\"311299\",\"last_date\":\"311249\"}\n"
         "{\"TYPE\":null,\"count\":7,\"PURCHASE_COST\":2462.49,\"APPRAISAL\":654.00,"
         "\"first_date\":\"010290\",\"last_date\":\"311249\"}\n"},
        // Grouped by one index and walked through another: the groups come in the same order.
        {{"dbreport", "-b", "user_defined", "location_stored=ANNEX"},
         "USER_DEFINED,count,PURCHASE_COST,APPRAISAL,first_date,last_date\r\n"
         "ALICE,1,12.00,0.00,311249,311249\r\n"
         "BOB,1,80.00,0.00,150649,150649\r\n"
         "CAROL,1,1200.00,9.00,,\r\n"
         "(total),3,1292.00,9.00,150649,311249\r\n"},
        // Grouped by an element without an index of its own.
        {{"dbreport", "--by", "date_purchased", "type=PRINTER", "-f", "csv"},
         "DATE_PURCHASED,count,PURCHASE_COST,APPRAISAL,first_date,last_date\r\n"
         "311249,1,12.00,0.00,311249,311249\r\n"
         "311299,1,999.99,500.00,311299,311299\r\n"
         "(total),2,1011.99,500.00,311299,311249\r\n"},
        {{"dbreport", "-f", "json", "date_purchased="},
         "{\"count\":1,\"PURCHASE_COST\":1200.00,\"APPRAISAL\":9.00,\"first_date\":null,\"last_date\":null}\n"},
        {{"dbreport"}, "count,PURCHASE_COST,APPRAISAL,first_date,last_date\r\n7,2462.49,654.00,010290,311249\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(find_and_report, each_error_is_named_in_one_line) {
    struct {
        std::vector<std::string> args;
        int status;
        const char* err;  // the first line of standard error
    } cases[] = {
        {{"dbfind", "nope=1"}, 2, "dbfind: no such data element as NOPE in ASSETS"},
        {{"dbfind", "desc"}, 0, ""},
        {{"dbfind", "nope"}, 2, "dbfind: no such data element as NOPE in ASSETS"},
        {{"dbfind", "type>PRINTER"}, 2, "dbfind: type>PRINTER: > is written >= (ELEMENT>=VALUE)"},
        {{"dbfind", "=PRINTER"},
         2,
         "dbfind: =PRINTER: not a condition (ELEMENT=VALUE, ELEMENT^=PREFIX, ELEMENT>=FROM, ELEMENT<=TO)"},
        {{"dbfind", "--from", "type"}, 2, "dbfind: type: not ELEMENT=VALUE"},
        {{"dbfind", "date_purchased>=320190"}, 2, "dbfind: DATE_PURCHASED: invalid date 320190"},
        {{"dbfind", "date_purchased<="}, 2, "dbfind: DATE_PURCHASED: a date is needed after <="},
        {{"dbfind", "purchase_cost=12.345"},
         2,
         "dbfind: PURCHASE_COST: 12.345 is not an amount (as 1234.56 or 1,234.56)"},
        {{"dbfind", "type=VERY LONG TYPE"}, 2, "dbfind: TYPE: too long (14 characters, at most 8)"},
        {{"dbfind", "date_purchased^=01"},
         2,
         "dbfind: DATE_PURCHASED: ^= is for text; a date or an amount takes =, >= or <="},
        {{"dbfind", "-x"}, 2, "dbfind: unknown option -x"},
        {{"dbfind", "--format", "xml"}, 2, "dbfind: --format takes table, csv or json, not xml"},
        {{"dbfind", "--", "STOCK"}, 2, ""},  // the dictionary's own line follows
        {{"dbreport", "--by", "nope"}, 2, "dbreport: no such data element as NOPE in ASSETS"},
        {{"dbreport", "--by"}, 2, "dbreport: --by needs a value"},
        {{"dbreport", "desc"}, 2, "dbreport: not a condition: DESC"},
        {{"dbexport", "--format", "table"}, 2, "dbexport: --format takes csv, json or sqlite, not table"},
        // Nothing found: status 1 and nothing at all on standard output.
        {{"dbfind", "type=NONE"}, 1, ""},
        {{"dbfind", "-f", "table", "location_stored>=ZZ"}, 1, ""},
        {{"dbfind", "-f", "json", "desc^=Sofa"}, 1, ""},
        {{"dbreport", "--by", "type", "type=NONE"}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const auto r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
}

// Of a file of many records, a condition on an indexed element reads the records of the keys it
// finds and no other: here the three records stored first, while a walk in storage order would
// read them all.
TEST(dbfind, a_condition_on_an_indexed_element_reads_only_what_it_finds) {
    if (std::system("command -v strace > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    e2e::temp_dir dir;
    ASSERT_EQ(run_program(dir.path, {"dbentry"}, {"PC_KEYS=y<Esc>"}).status, 0);
    std::string csv = "ASSET_KEY,TYPE\n00001,ALPHA\n00002,ALPHA\n00003,ALPHA\n";
    for (int i = 4; i <= 3000; ++i) csv += std::to_string(10000 + i) + ",ZULU\n";
    write_file(dir.path / "in.csv", csv);
    ASSERT_EQ(run_program(dir.path, {"dbimport", "in.csv"}).status, 0);
    constexpr long record_size = 246, header_size = 10;
    // The largest offset read from the data file, over every thread.
    const auto farthest_read = [&](const std::string& condition) {
        const std::string command = "cd '" + dir.path.string() +
                                    "' && ASAN_OPTIONS=detect_leaks=0 strace -ff -qq -y -e trace=pread64 "
                                    "-o trace.txt '" +
                                    e2e::program_path("dbfind") + "' " + condition + " > out.csv 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()) >> 8, 0) << condition;
        // A file per thread (-ff), so that no call is split across lines.
        const std::regex read(R"(pread64\(\d+<[^>]*ASSETS\.dat>, .*, (\d+), (\d+)\) = )");
        long farthest = 0;
        for (const auto& f : fs::directory_iterator(dir.path)) {
            if (!f.path().filename().string().starts_with("trace.txt")) continue;
            const std::string trace = read_file(f.path());
            for (auto m = std::sregex_iterator(trace.begin(), trace.end(), read); m != std::sregex_iterator(); ++m)
                farthest = std::max(farthest, std::stol((*m)[2]) + std::stol((*m)[1]));
            fs::remove(f.path());
        }
        return farthest;
    };
    EXPECT_LE(farthest_read("type=ALPHA"), header_size + 3 * record_size);
    const std::string found = read_file(dir.path / "out.csv");
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 4) << found;
    // A condition on an element without an index reads to the end.
    EXPECT_GT(farthest_read("model_number="), 2999 * record_size);
}

// A reader that goes away early (head) ends dbfind with status 1 and no message, the database
// closed as at a normal end.
TEST(dbfind, a_reader_that_stops_early_leaves_the_database_closed) {
    e2e::temp_dir dir;
    ASSERT_EQ(run_program(dir.path, {"dbentry"}, {"PC_KEYS=y<Esc>"}).status, 0);
    std::string csv = "ASSET_KEY,TYPE,COMMENT1\n";
    for (int i = 0; i < 3000; ++i) csv += std::to_string(10000 + i) + ",MANY," + std::string(50, 'a') + "\n";
    write_file(dir.path / "in.csv", csv);
    ASSERT_EQ(run_program(dir.path, {"dbimport", "in.csv"}).status, 0);
    // Far more than a pipe holds, so that dbfind is still writing when head has gone.
    write_file(dir.path / "cut.sh", "cd '" + dir.path.string() + "' && '" + e2e::program_path("dbfind") +
                                        "' type=MANY -f json 2> err.txt | head -c 100 > /dev/null; "
                                        "exit ${PIPESTATUS[0]}\n");
    // As a user's shell starts it: with the broken-pipe signal at its default.
    const auto before = std::signal(SIGPIPE, SIG_DFL);
    const int status = std::system(("bash '" + (dir.path / "cut.sh").string() + "'").c_str());
    std::signal(SIGPIPE, before);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "dbfind did not see the write fail";
    EXPECT_EQ(read_file(dir.path / "err.txt"), "");
    const auto check = run_program(dir.path, {"dbcheck"});
    EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
