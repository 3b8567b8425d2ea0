// dbexport --format sqlite as a user runs it, the file read back with the sqlite3 program: the
// table, its values and indexes; a record that the primary key keeps out; the refusals; and a
// stop or a kill in the middle of the export, which leaves no file under the name.

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <cstdlib>
#include <sstream>

#include "tests/e2e/engine_faults/faults.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::run_program;
using e2e::write_file;

std::string sqlite3_program() {
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(path, dir, ':');) {
        if (!dir.empty() && ::access((dir + "/sqlite3").c_str(), X_OK) == 0) return dir + "/sqlite3";
    }
    return {};
}

// The sqlite3 program's answer to the statements, one row a line, values between "|".
e2e::run_result query(const fs::path& dir, const std::string& database, const std::string& sql) {
    return e2e::run_captured(dir, sqlite3_program(), {"sqlite3", "-batch", "-noheader", "-list", database, sql},
                             e2e::caller_environment(), "", (dir / ".query").string());
}

// An empty database, made the way a user makes one, then the CSV imported (dbimport's options first).
void import(const fs::path& dir, const std::string& csv, const std::vector<std::string>& options = {}) {
    if (!fs::exists(dir / "ASSETS.dat")) {
        ASSERT_EQ(run_program(dir, {"dbentry"}, {"PC_KEYS=y<Esc>"}).status, 0);
    }
    write_file(dir / "in.csv", csv);
    std::vector<std::string> args = {"dbimport"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("in.csv");
    const auto r = run_program(dir, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class dbexport_sqlite : public ::testing::Test {
protected:
    void SetUp() override {
        if (sqlite3_program().empty()) GTEST_SKIP() << "no sqlite3 program";
    }
    e2e::temp_dir dir;
};

// Text in UTF-8 without its trailing blanks, a quote and SQL kept as they are, dates in ISO form
// across the century window, amounts as numbers that add up, a blank date or amount NULL, and a
// damaged date or amount as it is stored.
TEST_F(dbexport_sqlite, the_file_holds_every_value_in_its_sql_type_and_the_four_indexes) {
    import(dir.path, "ASSET_KEY,DESC,TYPE,DATE_PURCHASED,PURCHASE_COST,APPRAISAL,COMMENT1\n"
                     "00002,Caf\xC3\xA9 table   ,FURNITUR,310190,1250.00,0.05,"
                     "\"it's \"\"quoted\"\"; DROP TABLE assets; --\"\n"
                     "00001,Desk,FURNITUR,010200,12.50,,\n"
                     "00003,\xCE\xA9mega \xC2\xBD,,290296,,7.00,\n");
    import(dir.path, "ASSET_KEY,DATE_PURCHASED,PURCHASE_COST\n00004,001402,12x\n", {"--as-stored"});
    // Options after the name are taken as well.
    const auto r = run_program(dir.path, {"dbexport", "ASSETS", "--format", "sqlite", "-o", "out.db"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");

    struct select_case {
        const char* sql;
        const char* rows;
    };
    const select_case cases[] = {
        {"SELECT sql FROM sqlite_master ORDER BY rowid",
         "CREATE TABLE \"assets\" (\"asset_key\" TEXT, \"desc\" TEXT, \"type\" TEXT, \"location_stored\" TEXT, "
         "\"user_defined\" TEXT, \"date_purchased\" TEXT, \"purchase_cost\" REAL, \"purchased_from\" TEXT, "
         "\"appraisal\" REAL, \"model_number\" TEXT, \"serial_number\" TEXT, \"comment1\" TEXT, \"comment2\" TEXT)\n"
         "CREATE UNIQUE INDEX \"assets_x01\" ON \"assets\" (\"asset_key\")\n"
         "CREATE INDEX \"assets_x02\" ON \"assets\" (\"type\")\n"
         "CREATE INDEX \"assets_x03\" ON \"assets\" (\"location_stored\")\n"
         "CREATE INDEX \"assets_x04\" ON \"assets\" (\"user_defined\")\n"},
        // In key order; quote() shows each value's type: 'text', a number bare, NULL.
        {"SELECT quote(asset_key), quote(desc), quote(type), quote(date_purchased), quote(purchase_cost), "
         "quote(appraisal), quote(comment1), quote(comment2) FROM assets ORDER BY rowid",
         "'00001'|'Desk'|'FURNITUR'|'2000-02-01'|12.5|NULL|''|''\n"
         "'00002'|'Caf\xC3\xA9 table'|'FURNITUR'|'1990-01-31'|1250.0|0.05|"
         "'it''s \"quoted\"; DROP TABLE assets; --'|''\n"
         "'00003'|'\xCE\xA9mega \xC2\xBD'|''|'1996-02-29'|NULL|7.0|''|''\n"
         "'00004'|''|''|'001402'|'12x'|NULL|''|''\n"},
        {"SELECT total(purchase_cost), total(appraisal) FROM assets WHERE typeof(purchase_cost) <> 'text'",
         "1262.5|7.05\n"},
        {"SELECT asset_key FROM assets WHERE desc = 'Caf\xC3\xA9 table' AND date_purchased < '2000-01-01'", "00002\n"},
        {"SELECT asset_key FROM assets WHERE comment1 = 'it''s \"quoted\"; DROP TABLE assets; --'", "00002\n"},
        {"PRAGMA integrity_check", "ok\n"},
    };
    for (const select_case& c : cases) {
        SCOPED_TRACE(c.sql);
        const auto q = query(dir.path, "out.db", c.sql);
        EXPECT_EQ(q.status, 0) << q.err;
        EXPECT_EQ(q.out, c.rows);
    }
    const auto schema = query(dir.path, "out.db", ".schema");
    EXPECT_NE(schema.out.find("CREATE UNIQUE INDEX \"assets_x01\" ON \"assets\" (\"asset_key\");\n"), std::string::npos)
        << schema.out;
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"ASSETS.dat", "ASSETS.x01", "ASSETS.x02", "ASSETS.x03",
                                                            "ASSETS.x04", "in.csv", "out.db"}));
}

// Records 00003, 00001 and 00002 stored in that order, the last given the key 00001 in the data
// file: dbindex keeps it out, and so does the export, in either order, saying which it left out.
TEST_F(dbexport_sqlite, a_record_the_primary_key_keeps_out_is_left_out_and_named) {
    import(dir.path, "ASSET_KEY,DESC\n00003,first\n00001,second\n00002,third\n");
    std::string data = read_file(dir.path / "ASSETS.dat");
    data.replace(reliability::DATA_HEADER + 2 * reliability::RECORD_SIZE, 5, "00001");
    write_file(dir.path / "ASSETS.dat", data);
    ASSERT_EQ(run_program(dir.path, {"dbindex", "ASSETS"}).status, 0);

    struct order_case {
        std::vector<std::string> args;
        const char* rows;
        const char* err;
    };
    const order_case cases[] = {
        {{"dbexport", "--format", "sqlite", "-o", "key.db"}, "00001|second\n00003|first\n", ""},
        {{"dbexport", "--storage-order", "--format=sqlite", "--output=stored.db"},
         "00003|first\n00001|second\n",
         "dbexport: record 3 left out: its key \"00001\" is that of record 2\n"},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const auto r = run_program(dir.path, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        const std::string& file = c.args.back().substr(c.args.back().find('=') + 1);
        EXPECT_EQ(query(dir.path, file, "SELECT asset_key, desc FROM assets ORDER BY rowid").out, c.rows);
    }
}

TEST_F(dbexport_sqlite, an_existing_file_is_replaced_only_with_force_and_never_the_databases_own) {
    import(dir.path, "ASSET_KEY,DESC\n00001,Desk\n");
    const std::string data = read_file(dir.path / "ASSETS.dat");
    struct refusal_case {
        std::vector<std::string> args;
        int status;
        const char* err;  // the first line of standard error
    };
    const refusal_case cases[] = {
        {{"dbexport", "--format", "sqlite", "-o", "out.db"},
         1,
         "dbexport: out.db exists: give --force to replace it\n"},
        {{"dbexport", "--format", "sqlite", "--force", "-o", "ASSETS.dat"},
         1,
         "dbexport: ASSETS.dat is ASSETS.dat of the database: it cannot be replaced by the export\n"},
        {{"dbexport", "--format", "sqlite", "-o", "-"},
         2,
         "dbexport: -o -: an SQLite database is a file, it cannot be standard output\n"},
        {{"dbexport", "--format", "sqlite"}, 2, "dbexport: --format sqlite writes a file: name it with -o FILE\n"},
        {{"dbexport", "-o", "out.csv"},
         2,
         "dbexport: -o FILE is for --format sqlite: CSV and JSON go to standard output\n"},
        {{"dbexport", "--format", "xml"}, 2, "dbexport: --format takes csv, json or sqlite, not xml\n"},
        {{"dbexport", "-x"}, 2, "dbexport: unknown option -x\n"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.args.back());
        write_file(dir.path / "out.db", "not to be lost");
        const auto r = run_program(dir.path, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
        EXPECT_EQ(read_file(dir.path / "out.db"), "not to be lost");
        EXPECT_EQ(read_file(dir.path / "ASSETS.dat"), data);
    }
    const auto forced = run_program(dir.path, {"dbexport", "--format", "sqlite", "--force", "-o", "out.db"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(query(dir.path, "out.db", "SELECT asset_key, desc FROM assets").out, "00001|Desk\n");
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"ASSETS.dat", "ASSETS.x01", "ASSETS.x02", "ASSETS.x03",
                                                            "ASSETS.x04", "in.csv", "out.db"}));
}

// A Ctrl-C or a full disk at a write of the file or of a scratch file ends the export (130, 1)
// and leaves the directory as it was, the database closed; a kill there leaves no file under the
// name either. Each thread is counted on its own: the injection comes at the same call number of
// every thread that gets that far, taken where each thread's call is one of the export's own
// (the output, the unnamed scratch files), early, midway and late.
TEST_F(dbexport_sqlite, a_stopped_or_killed_export_leaves_no_file_under_the_name) {
    reliability::make_database(dir.path, 20000);
    const std::vector<std::string> before = names_in(dir.path);
    const std::vector<std::string> args = {"dbexport", "--format", "sqlite", "-o", "out.db"};
    e2e::temp_dir logs;
    // Per thread, whether each of its writes, in order, is the export's.
    std::map<std::string, std::vector<bool>> writes;
    {
        const int status = faults::finish_injected(
            faults::start_injected(dir.path, args, "signal=INT", 65535, "/dev/null", logs.path / "count.log", true),
            "dbexport");
        ASSERT_TRUE(faults::ended_well(status));
        std::istringstream lines(read_file(logs.path / "count.log"));
        for (std::string line; std::getline(lines, line);) {
            const size_t call = line.find(" pwrite64(");
            if (call == std::string::npos) continue;
            const size_t path_end = line.find('>', call);
            const std::string path = line.substr(call, path_end - call);
            writes[line.substr(0, call)].push_back(path.find("/.out.db.") != std::string::npos ||
                                                   line.compare(path_end + 1, 9, "(deleted)") == 0);
        }
        fs::remove(dir.path / "out.db");
    }
    ASSERT_GE(writes.size(), 5u) << "the table's thread and one an index";
    std::vector<int> whens;
    for (int when = 1; when <= 65535; ++when) {
        bool reached = false, all_export = true;
        for (const auto& [thread, own] : writes) {
            if (static_cast<size_t>(when) > own.size()) continue;
            reached = true;
            all_export = all_export && own[static_cast<size_t>(when) - 1];
        }
        if (!reached) break;
        if (all_export) whens.push_back(when);
    }
    ASSERT_GE(whens.size(), 6u);
    const int chosen[] = {whens.front(), whens[whens.size() / 2], whens.back()};

    struct fault_case {
        const char* injection;
        int status;  // -1: killed
    };
    // The kills last: each leaves the index files marked open, for dbindex to put right.
    const fault_case cases[] = {{"signal=INT", 128 + SIGINT}, {"error=ENOSPC", 1}, {"signal=KILL", -1}};
    for (const fault_case& c : cases) {
        for (const int when : chosen) {
            SCOPED_TRACE(std::string(c.injection) + " at " + std::to_string(when));
            const int status = faults::finish_injected(
                faults::start_injected(dir.path, args, c.injection, when, "/dev/null", logs.path / "run.log", true),
                "dbexport");
            EXPECT_FALSE(fs::exists(dir.path / "out.db"));
            if (c.status >= 0) {
                ASSERT_TRUE(WIFEXITED(status)) << status;
                EXPECT_EQ(WEXITSTATUS(status), c.status);
                EXPECT_EQ(names_in(dir.path), before);
                const auto check = run_program(dir.path, {"dbcheck"});
                EXPECT_EQ(check.status, 0) << check.out;
            } else {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
                for (const std::string& name : names_in(dir.path))
                    if (name.starts_with(".out.db.")) fs::remove(dir.path / name);
                reliability::expect_repaired(dir.path, "after the kill");
            }
        }
    }
}

}  // namespace
