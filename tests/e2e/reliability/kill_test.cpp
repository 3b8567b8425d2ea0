// Crash safety: dbindex, dbbatch and dbimport killed with SIGKILL at many points of a long run.
// After each kill dbindex repairs the database, dbcheck finds it clean, and every record whose add
// had returned before the kill is still there.

#include <iterator>

#include "tests/e2e/reliability/reliability.h"

namespace {

using namespace reliability;

constexpr int KILL_POINTS = 20;  // per program

// Kills the program once the watched size has reached the target; false when it ended first.
bool kill_at(background& program, const std::function<int64_t()>& size, int64_t target) {
    const bool reached = wait_until([&] {
        program.collect();
        return size() >= target || program.ended();
    });
    if (!reached) return false;
    ::kill(program.pid, SIGKILL);
    return program.finish() == 128 + SIGKILL;
}

// The length of the free chain: the places that adds take before the file grows.
int free_chain_length(const fs::path& data_file) {
    const std::string bytes = e2e::read_file(data_file);
    int length = 0;
    for (uint32_t at = e2e::file_get32(bytes, 0); at != 0 && length <= static_cast<int>(bytes.size() / RECORD_SIZE);
         ++length)
        at = e2e::file_get32(bytes, DATA_HEADER + size_t{at - 1} * RECORD_SIZE + 4);
    return length;
}

TEST(crash_safety, dbindex_killed_anywhere_is_repaired_with_every_record) {
    e2e::temp_dir dir;
    make_database(dir.path, 30000, "0.05");
    const std::string data_before = e2e::read_file(dir.path / "ASSETS.dat");
    const auto keys_before = stored_keys(dir.path / "ASSETS.dat");
    auto index_bytes = [&] {
        int64_t total = 0;
        for (const char* x : {"ASSETS.x01", "ASSETS.x02", "ASSETS.x03", "ASSETS.x04"}) total += bytes_of(dir.path / x);
        return total;
    };
    const int64_t full = index_bytes();
    for (int point = 0; point < KILL_POINTS; ++point) {
        SCOPED_TRACE("kill point " + std::to_string(point));
        // Evenly through the rebuild, from its first nodes to four fifths of the way: the rest leaves
        // the kill time to come before the end.
        const int64_t target = 4 * 512 + full * (2 + 80 * point / (KILL_POINTS - 1)) / 100;
        background run = start(dir.path, {"dbindex", "ASSETS"}, {.stdin_file = "/dev/null", .env = {}});
        EXPECT_TRUE(kill_at(run, index_bytes, target)) << "the rebuild ended before its kill point";
        EXPECT_EQ(e2e::read_file(dir.path / "ASSETS.dat"), data_before);
        expect_repaired(dir.path, "after kill point " + std::to_string(point));
        EXPECT_EQ(stored_keys(dir.path / "ASSETS.dat"), keys_before);
    }
}

// A program that adds the records of its input in order, killed after the data file has grown by
// a different count each time. input(n, count) is the input for the adds numbered n to n + count.
void kill_adding_program(const std::vector<std::string>& args,
                         const std::function<std::string(char, int, int)>& input) {
    e2e::temp_dir dir;
    make_database(dir.path, 3000, "0.02");
    const fs::path data = dir.path / "ASSETS.dat";
    const fs::path input_file = dir.path / "input";
    // Far more than the kill waits for, so that a run cannot end before its kill point even when
    // the test is slow to look.
    constexpr int adds_per_run = 20000;
    std::set<std::string> expected;
    for (const std::string& key : stored_keys(data)) expected.insert(key);
    for (int point = 0; point < KILL_POINTS; ++point) {
        SCOPED_TRACE("kill point " + std::to_string(point));
        const char prefix = static_cast<char>('a' + point);
        e2e::write_file(input_file, input(prefix, 0, adds_per_run));
        const int free_before = free_chain_length(data);
        const int64_t size_before = bytes_of(data);
        const int growth = 1 + point * 1300 / (KILL_POINTS - 1);

        std::vector<std::string> argv = args;
        for (std::string& a : argv)
            if (a == "INPUT") a = input_file.string();
        background run = start(dir.path, argv, {.stdin_file = input_file.string(), .env = {}});
        EXPECT_TRUE(kill_at(
            run, [&] { return bytes_of(data); }, size_before + int64_t{growth} * RECORD_SIZE))
            << "the run ended before its kill point";
        // Adds run one after another: every record that was being written when the kill came
        // but the last had its add returned. Freed places are taken first.
        const int64_t appended = (bytes_of(data) - size_before) / RECORD_SIZE;
        const int returned = appended > 0 ? free_before + static_cast<int>(appended) - 1 : 0;

        expect_repaired(dir.path, "after kill point " + std::to_string(point));
        std::set<std::string> present;
        for (const std::string& key : stored_keys(data)) present.insert(key);
        // What was there before is there still; of this run's adds, a first part with no gap.
        int kept = 0;
        while (kept < adds_per_run && present.count(test_key(prefix, kept))) ++kept;
        EXPECT_GE(kept, returned) << "records whose add had returned were lost";
        for (int n = 0; n < kept; ++n) expected.insert(test_key(prefix, n));
        std::vector<std::string> lost, gained;
        std::set_difference(expected.begin(), expected.end(), present.begin(), present.end(), std::back_inserter(lost));
        std::set_difference(present.begin(), present.end(), expected.begin(), expected.end(),
                            std::back_inserter(gained));
        EXPECT_TRUE(lost.empty()) << lost.size() << " records lost, the first " << lost.front();
        EXPECT_TRUE(gained.empty()) << gained.size() << " records out of the order of their adds, the first "
                                    << gained.front();
        expected = present;
    }
}

TEST(crash_safety, dbbatch_killed_anywhere_keeps_every_added_record) {
    kill_adding_program({"dbbatch"}, [](char prefix, int first, int count) {
        std::string lines;
        for (int n = first; n < first + count; ++n) lines += batch_add(test_key(prefix, n), n);
        return lines;
    });
}

TEST(crash_safety, dbimport_killed_anywhere_keeps_every_added_record) {
    kill_adding_program({"dbimport", "INPUT"}, [](char prefix, int first, int count) {
        std::string csv = csv_header();
        for (int n = first; n < first + count; ++n) csv += csv_row(test_key(prefix, n), n);
        return csv;
    });
}

}  // namespace
