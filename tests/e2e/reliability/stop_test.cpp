// Programs stopped where a user stops them: Ctrl-C, SIGTERM or a hang-up at a key wait or in the
// middle of long work, and a keyboard that runs out or is not there. Each closes its database as a
// normal end does, so that no index file stays marked open and the next program works on it
// without dbindex, and ends with 128 + the signal, or 3 for the keyboard.

#include <sys/ioctl.h>

#include "tests/e2e/reliability/reliability.h"

namespace {

using namespace reliability;

const std::vector<std::string> INDEX_FILES = {"ASSETS.x01", "ASSETS.x02", "ASSETS.x03", "ASSETS.x04"};
constexpr int SAMPLE_RECORDS = 3000;
constexpr int IMPORT_ROWS = 60000;

bool all_marked_open(const fs::path& dir) {
    return std::all_of(INDEX_FILES.begin(), INDEX_FILES.end(),
                       [&](const std::string& name) { return e2e::open_flag(dir / name) == 1; });
}

// Closed as at a normal end: dbcheck finds it clean and dblist lists every record that the data
// file holds, with no dbindex in between.
void expect_closed_cleanly(const fs::path& dir) {
    const size_t records = stored_keys(dir / "ASSETS.dat").size();
    for (const std::string& name : INDEX_FILES) EXPECT_EQ(e2e::open_flag(dir / name), 0) << name;
    const auto check = run_program(dir, {"dbcheck"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const auto listed = run_program(dir, {"dblist", "ASSETS"});
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find("\r\nRecords: " + std::to_string(records) + "\r\n"), std::string::npos);
}

// Waits for the end without reading what it writes: its exit status, or -1 (it is then killed).
int end_unread(background& b) {
    int status = 0;
    const bool ended = wait_until([&] { return ::waitpid(b.pid, &status, WNOHANG) == b.pid; }, 30);
    if (!ended) {
        ::kill(b.pid, SIGKILL);
        ::waitpid(b.pid, &status, 0);
    }
    b.pid = -1;
    b.close_input();
    ::close(b.output);
    b.output = -1;
    if (!ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A pipe that nobody reads is full: the program writing into it is held in its write.
bool pipe_full(int fd) {
    int queued = 0;
    return ::ioctl(fd, FIONREAD, &queued) == 0 && queued >= 65536;
}

struct signal_case {
    const char* what;
    int sig;
    std::function<background(const fs::path&)> begin;
    // Until it waits where the signal is to find it.
    std::function<bool(background&)> held;
    bool read_output;             // false: nobody reads its output
    size_t stopped_short_of = 0;  // records it would have stored by its end (0: not counted)
};

std::vector<signal_case> signal_cases() {
    const auto dbentry = [](const fs::path& dir) {
        return start(dir, {"dbentry"}, {.stdin_file = "", .terminal = true, .env = {}});
    };
    const auto at_form = [](background& b) {
        b.collect();
        return all_marked_open(b.dir) && b.seen.find("ASSETS") != std::string::npos;
    };
    const auto dbbatch = [](const fs::path& dir) {
        background b = start(dir, {"dbbatch"});
        b.send(batch_add(test_key('b', 1), 1));  // and the pipe stays open
        return b;
    };
    const auto added = [](background& b) {
        const auto keys = stored_keys(b.dir / "ASSETS.dat");
        return std::find(keys.begin(), keys.end(), test_key('b', 1)) != keys.end();
    };
    const auto dblist = [](const fs::path& dir) { return start(dir, {"dblist", "ASSETS"}); };
    const auto dbexport = [](const fs::path& dir) { return start(dir, {"dbexport"}); };
    const auto blocked = [](background& b) { return pipe_full(b.output); };
    // Far more rows than the signal waits for: it comes while the rows are checked or added.
    const auto dbimport = [](const fs::path& dir) {
        std::string csv = csv_header();
        for (int n = 0; n < IMPORT_ROWS; ++n) csv += csv_row(test_key('i', n), n);
        e2e::write_file(dir / "import.csv", csv);
        return start(dir, {"dbimport", "import.csv"}, {.stdin_file = "/dev/null", .env = {}});
    };
    const auto working = [](background& b) { return all_marked_open(b.dir); };
    return {
        {"dbentry at its form, SIGTERM", SIGTERM, dbentry, at_form, true},
        {"dbentry at its form, SIGHUP", SIGHUP, dbentry, at_form, true},
        {"dbentry at its form, SIGINT", SIGINT, dbentry, at_form, true},
        {"dbbatch reading a pipe that stays open, SIGTERM", SIGTERM, dbbatch, added, true},
        {"dbbatch reading a pipe that stays open, SIGINT", SIGINT, dbbatch, added, true},
        {"dblist into a pipe nobody reads, SIGTERM", SIGTERM, dblist, blocked, false},
        {"dblist into a pipe nobody reads, SIGHUP", SIGHUP, dblist, blocked, false},
        {"dbexport into a pipe nobody reads, SIGINT", SIGINT, dbexport, blocked, false},
        {"dbimport of many rows, SIGTERM", SIGTERM, dbimport, working, true, SAMPLE_RECORDS + IMPORT_ROWS},
    };
}

TEST(stop, a_signal_closes_the_database_as_a_normal_end_and_ends_with_128_plus_its_number) {
    ::signal(SIGINT, SIG_DFL);  // the children take Ctrl-C as from a shell in a terminal
    e2e::temp_dir sample;
    make_database(sample.path, SAMPLE_RECORDS, "0");
    for (const signal_case& c : signal_cases()) {
        SCOPED_TRACE(c.what);
        e2e::temp_dir dir;
        copy_database(sample.path, dir.path);
        background b = c.begin(dir.path);
        ASSERT_TRUE(wait_until([&] { return c.held(b); })) << b.seen;
        ::kill(b.pid, c.sig);
        EXPECT_EQ(c.read_output ? b.finish() : end_unread(b), 128 + c.sig) << b.seen;
        expect_closed_cleanly(dir.path);
        // It stopped at its next operation, not at its end.
        if (c.stopped_short_of != 0) {
            EXPECT_LT(stored_keys(dir.path / "ASSETS.dat").size(), c.stopped_short_of);
        }
    }
}

TEST(stop, a_keyboard_that_runs_out_or_is_missing_closes_the_database_and_ends_with_3) {
    e2e::temp_dir sample;
    make_database(sample.path, SAMPLE_RECORDS, "0");
    const struct {
        std::vector<std::string> args, env;
        const char* message;
    } cases[] = {
        {{"dbentry"}, {"PC_KEYS=<F3>"}, "keyboard script exhausted\n"},
        {{"dbentry"}, {}, "no keyboard\n"},
        // At the prompt after the first screen: the key is not Enter, and then there is none.
        {{"dblist", "ASSETS"}, {"PC_CONSOLE=1", "PC_KEYS=x"}, "keyboard script exhausted\n"},
        {{"dblist", "ASSETS"}, {"PC_CONSOLE=1"}, "no keyboard\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.env.empty() ? "" : c.env.back()));
        e2e::temp_dir dir;
        copy_database(sample.path, dir.path);
        const auto r = run_program(dir.path, c.args, c.env);
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
        expect_closed_cleanly(dir.path);
    }
}

}  // namespace
