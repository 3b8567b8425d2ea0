// A signal that comes while a change is being made takes effect once the change is complete: a
// dbbatch whose input is a pipe held open ends there, with the change stored and the database
// closed, instead of waiting for a next command that never comes.

#include <fcntl.h>
#include <sys/stat.h>

#include <sstream>

#include "tests/e2e/engine_faults/faults.h"

namespace {

using namespace reliability;

// The number of the pwrite64 that writes the added record in a run of the script: the signal
// comes at that call, inside the add.
int record_write_number(const fs::path& dir, const std::string& script) {
    e2e::write_file(dir / "script.txt", script);
    const fs::path log = dir / "count.log";
    const int status = faults::finish_injected(
        faults::start_injected(dir, {"dbbatch"}, "signal=TERM", 65535, dir / "script.txt", log), "dbbatch");
    EXPECT_TRUE(faults::ended_well(status));
    std::istringstream lines(e2e::read_file(log));
    int number = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("pwrite64(")) {
            ++number;
            if (line.find(", 246, ") != std::string::npos) return number;
        }
    return 0;
}

TEST(stop_during_change, dbbatch_ends_after_the_add_it_was_making_when_its_input_stays_open) {
    e2e::temp_dir dir;
    make_database(dir.path, 200, "0");
    const std::string key = test_key('s', 1);
    const std::string add = batch_add(key, 1);
    e2e::temp_dir probe;
    copy_database(dir.path, probe.path);
    const int when = record_write_number(probe.path, add);
    ASSERT_GT(when, 0);

    // A pipe that stays open: the test holds its writing end until dbbatch has ended.
    const fs::path fifo = dir.path / "commands";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, add.data(), add.size()), static_cast<ssize_t>(add.size()));
    const int status = faults::finish_injected(
        faults::start_injected(dir.path, {"dbbatch"}, "signal=TERM", when, fifo, dir.path / "run.log"), "dbbatch");
    ::close(writer);

    ASSERT_NE(status, -1) << "dbbatch waited for its next command after the stop";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    const auto keys = stored_keys(dir.path / "ASSETS.dat");
    EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << "the add under way is complete";
    const auto check = run_program(dir.path, {"dbcheck"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
