// Two programs at once on one database, in every pairing: while the first has the database open,
// the second is refused with a clear message and a non-zero status and changes no byte of it; the
// first then ends as it would have alone, and no record is lost.

#include "tests/e2e/reliability/reliability.h"

namespace {

using namespace reliability;

const std::vector<std::string> database_files = {"ASSETS.dat", "ASSETS.x01", "ASSETS.x02", "ASSETS.x03", "ASSETS.x04"};

std::string database_bytes(const fs::path& dir) {
    std::string all;
    for (const std::string& name : database_files) all += e2e::read_file(dir / name);
    return all;
}

// The first program: started, held while it has the database open, then let go to its end.
struct holder {
    const char* name;
    // Starts it in the directory (whose input file it may write).
    std::function<background(const fs::path&)> begin;
    // Lets it finish: what it still needs, then its end; returns its exit status.
    std::function<int(background&)> end;
    int expected_status;
    std::vector<std::string> added;  // the keys it adds
};

// Keys typed on a PC keyboard, as a terminal sends them.
constexpr const char* KEY_F2 = "\x1bOQ";
constexpr const char* KEY_F3 = "\x1bOR";
constexpr const char* KEY_ESC = "\x1b";

std::vector<holder> holders() {
    return {
        {"dbbatch",
         [](const fs::path& dir) { return start(dir, {"dbbatch"}); },
         [](background& b) {
             b.send(batch_add(test_key('b', 1), 1) + batch_add(test_key('b', 2), 2));
             b.close_input();
             return b.finish();
         },
         0,
         {test_key('b', 1), test_key('b', 2)}},
        // A listing whose reader is slow: it waits in the middle, its database open.
        {"dblist",
         [](const fs::path& dir) {
             return start(dir, {"dblist", "ASSETS"});
         },
         [](background& b) { return b.finish(); },
         0,
         {}},
        // The data-entry form on a terminal of its own, waiting for the operator.
        {"dbentry",
         [](const fs::path& dir) { return start(dir, {"dbentry"}, {.stdin_file = "", .terminal = true, .env = {}}); },
         [](background& b) {
             b.send(std::string(KEY_F3) + test_key('e', 1) + "Typed in" + KEY_F2);
             wait_until([&] {
                 b.collect();
                 const auto keys = stored_keys(b.dir / "ASSETS.dat");
                 return std::find(keys.begin(), keys.end(), test_key('e', 1)) != keys.end();
             });
             b.send(KEY_ESC);
             return b.finish();
         },
         0,
         {test_key('e', 1)}},
        // An import whose report of bad rows fills the pipe before its good rows are added.
        {"dbimport",
         [](const fs::path& dir) {
             std::string csv = csv_header();
             for (int n = 0; n < 3000; ++n) csv += "not a row\n";
             for (int n = 0; n < 200; ++n) csv += csv_row(test_key('i', n), n);
             e2e::write_file(dir / "import.csv", csv);
             return start(dir, {"dbimport", "import.csv"}, {.stdin_file = "/dev/null", .env = {}});
         },
         [](background& b) { return b.finish(); }, 1,
         [] {
             std::vector<std::string> keys;
             for (int n = 0; n < 200; ++n) keys.push_back(test_key('i', n));
             return keys;
         }()},
        {"dbindex",
         [](const fs::path& dir) {
             return start(dir, {"dbindex", "ASSETS"}, {.stdin_file = "/dev/null", .env = {}});
         },
         [](background& b) { return b.finish(); },
         0,
         {}},
    };
}

// The second program, run to its end while the first holds the database.
struct second {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string input;
};

const std::vector<second> SECONDS = {
    {"dbindex", {"dbindex", "ASSETS"}, {}, ""},       {"dbentry", {"dbentry"}, {"PC_KEYS=<Esc>y"}, ""},
    {"dbimport", {"dbimport", "second.csv"}, {}, ""}, {"dbbatch", {"dbbatch"}, {}, batch_add(test_key('s', 1), 1)},
    {"dblist", {"dblist", "ASSETS"}, {}, ""},         {"assetgen", {"assetgen", "--force", "-n", "3"}, {}, ""},
};

TEST(concurrency, a_second_program_is_refused_while_the_first_holds_the_database) {
    e2e::temp_dir sample;
    make_database(sample.path, 30000, "0.01");
    const auto sample_keys = stored_keys(sample.path / "ASSETS.dat");

    for (const holder& first : holders()) {
        for (const second& other : SECONDS) {
            SCOPED_TRACE(std::string(first.name) + " holding, " + other.name + " second");
            e2e::temp_dir dir;
            e2e::write_file(dir.path / "second.csv", csv_header() + csv_row(test_key('s', 2), 2));
            // Stopped where it is, the first holds what it holds for as long as the second one
            // runs. A short run (dbindex) may end before it is caught holding: it runs again.
            background a;
            for (int attempt = 0; attempt < 5 && a.pid < 0; ++attempt) {
                copy_database(sample.path, dir.path);
                a = first.begin(dir.path);
                const bool held = wait_until([&] {
                    a.collect();
                    return holds_lock(a.pid, dir.path / "ASSETS.dat") || a.ended();
                });
                ::kill(a.pid, SIGSTOP);
                if (!held || !holds_lock(a.pid, dir.path / "ASSETS.dat")) a.kill_now();
            }
            ASSERT_GT(a.pid, 0) << first.name << " was never caught holding the database";
            const std::string bytes = database_bytes(dir.path);
            const auto refused = run_program(dir.path, other.args, other.env, other.input);
            EXPECT_NE(refused.status, 0) << refused.out << refused.err;
            EXPECT_NE((refused.out + refused.err).find("ASSETS.dat is in use by another program"), std::string::npos)
                << refused.out << refused.err;
            EXPECT_EQ(database_bytes(dir.path), bytes) << "the refused program changed the database";
            ::kill(a.pid, SIGCONT);

            EXPECT_EQ(first.end(a), first.expected_status) << a.seen;
            const auto check = run_program(dir.path, {"dbcheck"});
            EXPECT_EQ(check.status, 0) << check.out;
            std::set<std::string> expected(sample_keys.begin(), sample_keys.end());
            expected.insert(first.added.begin(), first.added.end());
            const auto keys = stored_keys(dir.path / "ASSETS.dat");
            EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
        }
    }
}

// A run that ended without closing leaves its index files marked open and holds nothing: dbindex
// repairs it, as before, and the programs work on the database again.
TEST(concurrency, a_database_left_marked_open_by_a_crashed_run_is_still_repaired) {
    e2e::temp_dir dir;
    make_database(dir.path, 500, "0");
    background crashed = start(dir.path, {"dbbatch"});
    // The lock comes before the index files are opened: killed in between, the run would have
    // marked nothing open.
    const auto all_marked_open = [&] {
        return std::all_of(database_files.begin() + 1, database_files.end(), [&](const std::string& name) {
            const std::string bytes = e2e::read_file(dir.path / name);
            return bytes.size() > 16 && bytes[16] == 1;  // open_flag
        });
    };
    ASSERT_TRUE(wait_until([&] { return holds_lock(crashed.pid, dir.path / "ASSETS.dat") && all_marked_open(); }));
    crashed.kill_now();
    const auto refused = run_program(dir.path, {"dblist", "ASSETS"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("Index corrupted"), std::string::npos) << refused.out;
    expect_repaired(dir.path, "after the crash");
    EXPECT_EQ(run_program(dir.path, {"dbbatch"}, {}, batch_add(test_key('c', 1), 1)).status, 0);
    EXPECT_EQ(stored_keys(dir.path / "ASSETS.dat").size(), 501u);
}

}  // namespace
