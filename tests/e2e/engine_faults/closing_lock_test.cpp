// A program that closes the database holds it until its last index file is marked closed: a run
// that comes in at any moment of that close is told that the database is in use, never sent away
// with "Index corrupted". The closing program is stopped after each of its writes in turn (strace
// injects SIGSTOP there), and a listing is started while it stands.

#include "tests/e2e/engine_faults/faults.h"

namespace {

using namespace reliability;
using namespace faults;

TEST(closing_program, holds_the_database_until_its_last_index_file_is_marked_closed) {
    ASSERT_EQ(std::system("command -v strace > /dev/null"), 0) << "strace is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    make_database(dir.path, 40);
    const fs::path log = dir.path / "strace.log";
    int stops = 0;
    for (int when = 1; when < 100; ++when) {
        const pid_t tracer = start_injected(dir.path, {"dbbatch"}, "signal=STOP", when, "/dev/null", log);
        int status = 0;
        bool ended = false;
        const bool settled = wait_until([&] {
            if (::waitpid(tracer, &status, WNOHANG) == tracer) return ended = true;
            return e2e::read_file(log).find("--- stopped by SIGSTOP ---") != std::string::npos;
        });
        const pid_t program = ended ? 0 : traced_program(tracer, "dbbatch");
        if (!settled || (!ended && program == 0)) {
            if (program > 0) ::kill(program, SIGKILL);
            ::kill(tracer, SIGKILL);
            ::waitpid(tracer, nullptr, 0);
            FAIL() << "at write " << when << " the program neither stopped nor ended";
        }
        if (ended) {
            ASSERT_TRUE(ended_well(status)) << "at write " << when;
            break;
        }
        ++stops;
        background listing = start(dir.path, {"dblist", "ASSETS", "asset_key"}, {.stdin_file = "/dev/null", .env = {}});
        const int listed = listing.finish();
        EXPECT_EQ(listing.seen.find("Index corrupted"), std::string::npos)
            << "stopped after write " << when << ": " << listing.seen;
        EXPECT_TRUE(listed == 0 || listing.seen.find("is in use by another program") != std::string::npos)
            << "stopped after write " << when << ": " << listing.seen;
        ::kill(program, SIGCONT);
        ASSERT_TRUE(ended_well(finish_injected(tracer, "dbbatch"))) << "at write " << when;
    }
    EXPECT_GE(stops, 9) << "four index files opened and closed, the data file header written";
    const auto check = run_program(dir.path, {"dbcheck"});
    EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
