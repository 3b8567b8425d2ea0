// The menu's own files when they are not plain files: a FIFO would hold the menu at its open and
// a device never end, so both are taken as not there; a help file is read up to a bound. Every
// run has a deadline, so that a hang fails the test instead of holding it up.

#include <sys/stat.h>

#include "tests/e2e/hobravin/menu_fixture.h"
#include "tests/e2e/reliability/reliability.h"

namespace {

using namespace menu_test;
namespace fs = std::filesystem;

constexpr double DEADLINE = 20;

struct bounded_run {
    int status;  // -1 when the run had not ended by the deadline
    std::string out;
    std::vector<full_snapshot> shots;
};

bounded_run run_bounded(const fs::path& dir, const std::string& keys) {
    const fs::path screens = dir / ".screens";
    fs::remove(screens);
    reliability::start_options options;
    options.stdin_file = "/dev/null";
    options.env = {"PC_DRIVES=C=" + dir.string(), "PC_KEYS=" + keys, "PC_SCREEN=" + screens.string()};
    reliability::background run = reliability::start(dir, {"hobravin"}, options);
    bounded_run result;
    result.status = run.finish(DEADLINE);
    result.out = run.seen;
    result.shots = read_full_snapshots(screens);
    fs::remove(screens);
    return result;
}

void write_menu(const fs::path& dir) {
    std::string block = menu_block();
    put_text(block, description_at(0), "First entry");
    e2e::write_file(dir / "HOBRAVIN.CFG", block);
}

TEST(hobravin_files, a_help_file_that_never_ends_is_taken_as_missing_or_read_up_to_a_bound) {
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> kinds = {
        {"FIFO", [](const fs::path& help) { ASSERT_EQ(::mkfifo(help.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const fs::path& help) { fs::create_symlink("/dev/zero", help); }},
        // A regular file of 64 GB, all holes: no topic, no "<end>".
        {"endless file",
         [](const fs::path& help) {
             e2e::write_file(help, "");
             fs::resize_file(help, uintmax_t{64} << 30);
         }},
    };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        e2e::temp_dir dir;
        write_menu(dir.path);
        make(dir.path / "hobravin.HLP");
        auto run = run_bounded(dir.path, "<F9><dump><F1><dump><Esc><Esc>y");
        ASSERT_EQ(run.status, 0) << run.out;
        ASSERT_GE(run.shots.size(), 2u);
        EXPECT_EQ(run.shots[1].rows, run.shots[0].rows);  // F1 shows nothing
    }
}

TEST(hobravin_files, a_configuration_file_that_is_a_fifo_is_refused) {
    e2e::temp_dir dir;
    ASSERT_EQ(::mkfifo((dir.path / "HOBRAVIN.CFG").c_str(), 0600), 0);
    auto run = run_bounded(dir.path, "<Esc>y");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Invalid config file.\r\nFile=C:\\HOBRAVIN.CFG\r\n"
                       "Restore this file from a backup or use correct file.\r\n");
}

}  // namespace
