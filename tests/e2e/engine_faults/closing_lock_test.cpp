// A program that closes the database holds it until its last index file is marked closed: a run
// that comes in at any moment of that close is told that the database is in use, never sent away
// with "Index corrupted". The closing program is stopped after each of its writes in turn (strace
// injects SIGSTOP there), and a listing is started while it stands.

#include <fstream>

#include "tests/e2e/reliability/reliability.h"

namespace {

using namespace reliability;

// strace running the program in the directory, with a SIGSTOP injected at its write number
// `when`; strace's account goes to the log.
pid_t start_stopped_at_write(const fs::path& dir, const std::string& program, int when, const fs::path& log) {
    const std::string inject = "inject=pwrite64:signal=STOP:when=" + std::to_string(when);
    const std::string path = e2e::program_path(program);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (::chdir(dir.c_str()) != 0 || null < 0) _exit(127);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        ::execlp("strace", "strace", "-qq", "-o", log.c_str(), "-e", "trace=pwrite64", "-e", inject.c_str(), path.c_str(),
                 nullptr);
        _exit(127);
    }
    return pid;
}

// The child of the tracer that runs the program.
pid_t traced_program(pid_t tracer, const std::string& program) {
    std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
    for (pid_t child; children >> child;)
        if (e2e::read_file("/proc/" + std::to_string(child) + "/comm") == program + "\n") return child;
    return 0;
}

TEST(ClosingProgram, HoldsTheDatabaseUntilItsLastIndexFileIsMarkedClosed) {
    ASSERT_EQ(std::system("command -v strace > /dev/null"), 0) << "strace is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    make_database(dir.path, 40);
    const fs::path log = dir.path / "strace.log";
    int stops = 0;
    for (int when = 1; when < 100; ++when) {
        fs::remove(log);
        const pid_t tracer = start_stopped_at_write(dir.path, "dbbatch", when, log);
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
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "at write " << when;
            break;
        }
        ++stops;
        background listing = start(dir.path, {"dblist", "ASSETS", "asset_key"}, {.stdin_file = "/dev/null", .env = {}});
        const int listed = listing.finish();
        EXPECT_EQ(listing.seen.find("Index corrupted"), std::string::npos) << "stopped after write " << when << ": " << listing.seen;
        EXPECT_TRUE(listed == 0 || listing.seen.find("is in use by another program") != std::string::npos)
            << "stopped after write " << when << ": " << listing.seen;
        ::kill(program, SIGCONT);
        ::waitpid(tracer, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "at write " << when;
    }
    EXPECT_GE(stops, 9) << "four index files opened and closed, the data file header written";
    const auto check = run_program(dir.path, {"dbcheck"});
    EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
