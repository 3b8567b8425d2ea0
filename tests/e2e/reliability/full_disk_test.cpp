// A full disk: adding records and rebuilding indexes until the space runs out ends with "Disk i/o
// error" and exit status 1; once space is freed, dbindex repairs the database with every record
// that was stored before.
//
// The small disk is a tmpfs mounted by the test when it runs as root; elsewhere a file-size limit
// (RLIMIT_FSIZE) on the program stands in for it.

#include <sys/mount.h>
#include <sys/resource.h>

#include "tests/e2e/reliability/reliability.h"

namespace {

using namespace reliability;

// A directory whose space ends after the given bytes, and a filler file in it that the test
// removes to free space again.
struct small_disk {
    fs::path dir;
    bool mounted = false;
    int64_t limit = 0;  // for the file-size limit instead

    small_disk(const fs::path& where, int64_t bytes) : dir(where / "disk") {
        fs::create_directory(dir);
        const std::string size = "size=" + std::to_string(bytes);
        mounted = ::geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    ~small_disk() {
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    }
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;

    // Takes all space but the given bytes.
    void fill_leaving(int64_t bytes) {
        if (!mounted) {
            limit = bytes;
            return;
        }
        std::ofstream filler(dir / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (fs::space(dir).available > static_cast<uintmax_t>(bytes) && filler.write(block.data(), block.size())) {}
    }
    void free_space() {
        fs::remove(dir / "filler");
        limit = 0;
    }

    // Runs the program on the disk; standard input from a file outside it; output caught in a
    // pipe, so that the message is seen although the disk is full.
    int run(const std::vector<std::string>& args, const std::string& stdin_file, std::string& output) {
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        if (limit > 0) {
            // The signal is ignored across exec: the write fails with EFBIG instead.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit small = {static_cast<rlim_t>(limit), old.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        background program = start(dir, args, {.stdin_file = stdin_file, .env = {}});
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, SIG_DFL);
        const int status = program.finish();
        output = program.seen;
        return status;
    }
};

std::set<std::string> key_set(const fs::path& data_file) {
    const auto keys = stored_keys(data_file);
    return {keys.begin(), keys.end()};
}

struct adding_program {
    const char* name;
    std::vector<std::string> args;  // INPUT stands for the input file
    std::function<std::string(int)> input;
};

TEST(full_disk, adding_until_the_space_runs_out_ends_with_disk_io_error_and_loses_nothing) {
    constexpr int attempted = 3000;
    const std::vector<adding_program> programs = {
        {"dbbatch",
         {"dbbatch"},
         [](int count) {
             std::string lines;
             for (int n = 0; n < count; ++n) lines += batch_add(test_key('f', n), n);
             return lines;
         }},
        {"dbimport",
         {"dbimport", "INPUT"},
         [](int count) {
             std::string csv = csv_header();
             for (int n = 0; n < count; ++n) csv += csv_row(test_key('f', n), n);
             return csv;
         }},
    };
    e2e::temp_dir sample;
    make_database(sample.path, 1000, "0.02");
    for (const adding_program& p : programs) {
        SCOPED_TRACE(p.name);
        e2e::temp_dir dir;
        small_disk disk(dir.path, 1 << 20);
        copy_database(sample.path, disk.dir);
        const fs::path data = disk.dir / "ASSETS.dat";
        const std::set<std::string> before = key_set(data);
        // Room for a few hundred records and their keys, not for all of them.
        disk.fill_leaving(disk.mounted ? 96 * 1024 : bytes_of(data) + 300 * RECORD_SIZE);
        const fs::path input = dir.path / "input";
        e2e::write_file(input, p.input(attempted));
        std::vector<std::string> args = p.args;
        for (std::string& a : args)
            if (a == "INPUT") a = input.string();

        std::string output;
        EXPECT_EQ(disk.run(args, input.string(), output), 1) << output;
        EXPECT_NE(output.find("Disk i/o error"), std::string::npos) << output;
        // The adds that returned before the disk filled, as dbbatch reported them.
        int returned = 0;
        for (size_t at = output.find("add 0"); at != std::string::npos; at = output.find("add 0", at + 1)) ++returned;

        disk.free_space();
        expect_repaired(disk.dir, p.name);
        const std::set<std::string> after = key_set(data);
        EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
        int kept = 0;
        while (kept < attempted && after.count(test_key('f', kept))) ++kept;
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, attempted);
        EXPECT_GE(kept, returned);
        EXPECT_EQ(after.size(), before.size() + static_cast<size_t>(kept)) << "records not in the order of their adds";
    }
}

TEST(full_disk, rebuilding_until_the_space_runs_out_ends_with_disk_io_error_and_loses_nothing) {
    e2e::temp_dir sample;
    make_database(sample.path, 3000, "0.05");
    e2e::temp_dir dir;
    small_disk disk(dir.path, 2 << 20);
    fs::copy_file(sample.path / "ASSETS.dat", disk.dir / "ASSETS.dat");
    const std::string data_before = e2e::read_file(disk.dir / "ASSETS.dat");
    // Less room than the four index files take.
    disk.fill_leaving(16 * 1024);

    std::string output;
    EXPECT_EQ(disk.run({"dbindex", "ASSETS"}, "/dev/null", output), 1) << output;
    EXPECT_NE(output.find("Disk i/o error"), std::string::npos) << output;
    EXPECT_EQ(e2e::read_file(disk.dir / "ASSETS.dat"), data_before);

    disk.free_space();
    expect_repaired(disk.dir, "after the space was freed");
    EXPECT_EQ(e2e::read_file(disk.dir / "ASSETS.dat"), data_before);
    const auto check = run_program(disk.dir, {"dbcheck"});
    EXPECT_NE(check.out.find(std::to_string(stored_keys(disk.dir / "ASSETS.dat").size()) + " records"),
              std::string::npos)
        << check.out;
}

}  // namespace
