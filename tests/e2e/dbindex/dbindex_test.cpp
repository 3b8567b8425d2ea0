// dbindex as a user runs it, in a directory of its own: index files that a run left open made
// sound again, records kept out by an earlier primary key named, the error paths leaving nothing
// that the next run cannot repair, and the progress shown on a terminal only.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <regex>
#include <sstream>

#include "tests/support/tmux_terminal.h"
#include "tests/e2e/dblist/assets_files.h"

namespace {

using e2e::read_file;
using e2e::run_program;
using e2e::wait_for;
namespace fs = std::filesystem;

const std::vector<std::string> INDEX_FILES = {"ASSETS.x01", "ASSETS.x02", "ASSETS.x03", "ASSETS.x04"};

// Every index file there and not marked open.
void expect_closed_indexes(const fs::path& dir) {
    for (const std::string& name : INDEX_FILES) EXPECT_EQ(e2e::open_flag(dir / name), 0) << name;
}

TEST(dbindex, repairs_index_files_that_a_run_left_open_and_dblist_works_again) {
    e2e::temp_dir dir;
    assets_files::write_database(dir.path, assets_files::numbered_records(21));
    const auto before = run_program(dir.path, {"dblist", "ASSETS"});
    ASSERT_EQ(before.status, 0);
    // A run killed while it holds the database never closes it.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        if (chdir(dir.path.c_str()) != 0 || dup2(input[0], 0) < 0 || !std::freopen("/dev/null", "w", stdout))
            _exit(127);
        execl(e2e::program_path("dbbatch").c_str(), "dbbatch", nullptr);
        _exit(127);
    }
    close(input[0]);
    EXPECT_TRUE(wait_for([&] {
        return std::all_of(INDEX_FILES.begin(), INDEX_FILES.end(),
                           [&](const std::string& name) { return e2e::open_flag(dir.path / name) == 1; });
    }));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(input[1]);
    for (const std::string& name : INDEX_FILES) ASSERT_EQ(e2e::open_flag(dir.path / name), 1) << name;
    const auto refused = run_program(dir.path, {"dblist", "ASSETS"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out.rfind("\r\nASSETS.x01", 0), 0u) << refused.out;
    EXPECT_NE(refused.out.find("Index corrupted"), std::string::npos);

    const auto rebuilt = run_program(dir.path, {"dbindex", "assets"});
    EXPECT_EQ(rebuilt.status, 0);
    EXPECT_EQ(rebuilt.out, "\r\nIndexing ASSETS");
    EXPECT_EQ(rebuilt.err, "");
    expect_closed_indexes(dir.path);
    const auto after = run_program(dir.path, {"dblist", "ASSETS"});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, before.out);
}

// What a process has read so far, its threads included.
uint64_t bytes_read(pid_t pid) {
    std::istringstream io(read_file("/proc/" + std::to_string(pid) + "/io"));
    std::string field;
    uint64_t value = 0;
    while (io >> field >> value)
        if (field == "rchar:") return value;
    return 0;
}

// Starts dbindex ASSETS in the directory with standard output (and standard error, when named)
// into files, and waits until it has begun to index (its line is out).
pid_t start_rebuild(const fs::path& dir, const fs::path& out, const fs::path& err = {}) {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout)) _exit(127);
        if (!err.empty() && !std::freopen(err.c_str(), "w", stderr)) _exit(127);
        signal(SIGINT, SIG_DFL);  // as a shell in a terminal starts it
        unsetenv("PC_CONSOLE");
        execl(e2e::program_path("dbindex").c_str(), "dbindex", "ASSETS", nullptr);
        _exit(127);
    }
    EXPECT_TRUE(wait_for([&] { return read_file(out) == "\r\nIndexing ASSETS"; }));
    return child;
}

TEST(dbindex, repairs_what_a_killed_rebuild_left) {
    e2e::temp_dir dir;
    ASSERT_EQ(run_program(dir.path, {"assetgen", "-n", "300000", "-f", "0.01"}).status, 0);
    const pid_t child = start_rebuild(dir.path, dir.path / "dbindex.out");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    for (const std::string& name : INDEX_FILES) ASSERT_EQ(e2e::open_flag(dir.path / name), 1) << name;
    EXPECT_EQ(run_program(dir.path, {"dblist", "ASSETS", "asset_key"}).status, 1);

    EXPECT_EQ(run_program(dir.path, {"dbindex", "ASSETS"}).status, 0);
    expect_closed_indexes(dir.path);
    const auto stored = run_program(dir.path, {"dblist", "ASSETS", "asset_key"});
    const auto by_key = run_program(dir.path, {"dblist", "ASSETS"});
    const auto count = stored.out.substr(stored.out.rfind("\r\nRecords: "));
    EXPECT_EQ(by_key.status, 0);
    EXPECT_EQ(by_key.out.substr(by_key.out.rfind("\r\nRecords: ")), count)
        << "every stored record is in the primary key";
}

// Ctrl-C or SIGTERM part-way: the workers stop, the run says that it must be run again and ends
// with 128 + the signal, the index files stay marked open, and the next run repairs them.
TEST(dbindex, a_stopped_rebuild_says_so_and_the_next_run_repairs) {
    e2e::temp_dir sample;
    ASSERT_EQ(run_program(sample.path, {"assetgen", "-n", "300000", "-f", "0.01"}).status, 0);
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        e2e::temp_dir dir;
        // A rebuild that ends before the signal comes runs again.
        int status = 0;
        for (int attempt = 0; attempt < 5 && (attempt == 0 || status == 0); ++attempt) {
            fs::copy_file(sample.path / "ASSETS.dat", dir.path / "ASSETS.dat", fs::copy_options::overwrite_existing);
            const pid_t child = start_rebuild(dir.path, dir.path / "dbindex.out", dir.path / "dbindex.err");
            kill(child, sig);
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_EQ(read_file(dir.path / "dbindex.err"), "\r\nIndexing interrupted: run dbindex again\r\n");
        for (const std::string& name : INDEX_FILES) EXPECT_EQ(e2e::open_flag(dir.path / name), 1) << name;
        EXPECT_EQ(run_program(dir.path, {"dblist", "ASSETS", "asset_key"}).status, 1);
        EXPECT_EQ(read_file(dir.path / "ASSETS.dat"), read_file(sample.path / "ASSETS.dat"));

        EXPECT_EQ(run_program(dir.path, {"dbindex", "ASSETS"}).status, 0);
        expect_closed_indexes(dir.path);
        const auto stored = run_program(dir.path, {"dblist", "ASSETS", "asset_key"});
        const auto by_key = run_program(dir.path, {"dblist", "ASSETS"});
        EXPECT_EQ(by_key.status, 0);
        EXPECT_EQ(by_key.out.substr(by_key.out.rfind("\r\nRecords: ")),
                  stored.out.substr(stored.out.rfind("\r\nRecords: ")));
    }
}

TEST(dbindex, keeps_only_the_first_stored_of_equal_primary_keys_and_names_the_others) {
    using assets_files::record;
    e2e::temp_dir dir;
    assets_files::write_data_file(dir.path, {record({{1, "K0001"}, {2, "First"}, {3, "TOOL"}}),
                                             record({{1, "K0002"}, {2, "Second"}, {3, "TOOL"}}),
                                             record({{1, "K0001"}, {2, "Same key as 1"}, {3, "LOST"}, {4, "NOWHERE"}}),
                                             record({{1, "K0003"}, {2, "Third"}, {3, "TOOL"}}),
                                             record({{1, "K0002"}, {2, "Same key as 2"}, {3, "LOST"}})});
    const auto r = run_program(dir.path, {"dbindex", "ASSETS"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\r\nIndexing ASSETS");
    EXPECT_EQ(r.err, "\r\nRecord 3 not indexed: its key \"K0001\" is held by record 1"
                     "\r\nRecord 5 not indexed: its key \"K0002\" is held by record 2");

    const auto listed = run_program(dir.path, {"dblist", "ASSETS", "asset_key", "desc"});
    EXPECT_NE(listed.out.find("Same key as 2"), std::string::npos) << "both stay in the data file";
    EXPECT_NE(listed.out.find("Records: 5"), std::string::npos);
    const auto by_key = run_program(dir.path, {"dblist", "ASSETS"});
    EXPECT_EQ(by_key.out.find("Same key"), std::string::npos) << by_key.out;
    EXPECT_NE(by_key.out.find("Records: 3"), std::string::npos);

    // No other index holds the records left out either.
    const std::string prefix = dir.path.string() + "/";
    const int files[] = {assets_files::ASSETS, -1};
    open_database(prefix, files);
    std::string buffer(static_cast<size_t>(record_length(assets_files::ASSETS)), '\0');
    EXPECT_EQ(find_record(assets_files::ASSETS, 2, "LOST    ", buffer.data()), -1);
    EXPECT_EQ(find_record(assets_files::ASSETS, 3, "NOWHERE ", buffer.data()), -1);
    ASSERT_EQ(find_record(assets_files::ASSETS, 2, "TOOL    ", buffer.data()), 0);
    int tools = 1;
    while (next_record(assets_files::ASSETS, 2, buffer.data()) == 0) ++tools;
    EXPECT_EQ(tools, 3);
    close_database();
}

// dbindex builds the indexes after the first on threads of their own; the engine, adding the
// records one after another on one thread, must come to the same files byte for byte, and keep
// out the same records, named in storage order.
TEST(dbindex, writes_the_index_files_that_one_thread_record_by_record_writes) {
    using assets_files::ASSETS;
    e2e::temp_dir dir;
    ASSERT_EQ(run_program(dir.path, {"assetgen", "-n", "20000", "-f", "0.02"}).status, 0);
    // Every 250th record takes the primary key of the one stored 1000 before it.
    const auto length = static_cast<size_t>(record_length(ASSETS));
    const auto key_offset = static_cast<size_t>(element_offset(1, file_element_lists[ASSETS]));
    std::string record(length, '\0'), earlier(length, '\0');
    const std::string data_file = data_file_name(dir.path.string() + "/", ASSETS);
    const int slot = open_data_file(data_file.c_str());
    ASSERT_GE(slot, 0);
    for (int32_t address = 1001; address <= 20000; address += 250) {
        read_data_record(slot, address, record.data());
        read_data_record(slot, address - 1000, earlier.data());
        if (is_freed_record(record.data()) || is_freed_record(earlier.data())) continue;
        record.replace(key_offset, static_cast<size_t>(element_width(1)), earlier, key_offset,
                       static_cast<size_t>(element_width(1)));
        write_data_record(slot, address, record.data());
    }
    close_data_file(slot);
    fs::create_directory(dir.path / "one");
    fs::copy_file(dir.path / "ASSETS.dat", dir.path / "one" / "ASSETS.dat");

    const auto r = run_program(dir.path, {"dbindex", "ASSETS"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> named;
    const std::regex left_out("Record ([0-9]+) not indexed");
    for (auto m = std::sregex_iterator(r.err.begin(), r.err.end(), left_out); m != std::sregex_iterator(); ++m)
        named.push_back((*m)[1]);

    const std::string one = (dir.path / "one").string() + "/";
    create_index_files(one, ASSETS);
    const int files[] = {ASSETS, -1};
    open_database(one, files);
    std::vector<std::string> kept_out;
    while (read_stored_record(ASSETS, record.data()) == 0) {
        const int32_t address = db_files[ASSETS].current_address;
        if (index_record(ASSETS, record.data(), address) == -1) kept_out.push_back(std::to_string(address));
    }
    close_database();
    EXPECT_GT(kept_out.size(), 50u);
    EXPECT_EQ(named, kept_out);
    for (const std::string& name : INDEX_FILES)
        EXPECT_TRUE(read_file(dir.path / name) == read_file(dir.path / "one" / name)) << name;
}

// The pages of the index files stay mapped once touched: giving them back and taking them again
// costs a rebuild more the larger the file (the later indexes outgrow a megabyte at 100 000
// records). The only pages given back are the stacks of the threads (index and reader threads) as
// they end: at most one call for each (a sanitizer's runtime advises the host of its own memory
// otherwise).
TEST(dbindex, a_rebuild_gives_no_index_page_back) {
    e2e::temp_dir dir;
    ASSERT_EQ(run_program(dir.path, {"assetgen", "-n", "100000", "-f", "0.01"}).status, 0);
    // LeakSanitizer cannot work under a tracer: a sanitized build would end with status 1.
    const std::string command =
        "cd '" + dir.path.string() +
        "' && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -e trace=madvise,exit "
        "-o trace.txt '" +
        e2e::program_path("dbindex") + "' all > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::istringstream trace(read_file(dir.path / "trace.txt"));
    int given_back = 0;
    int threads_ended = 0;
    for (std::string line; std::getline(trace, line);) {
        given_back += line.find("MADV_DONTNEED") != std::string::npos;
        threads_ended += line.find(" exit(") != std::string::npos;
    }
    EXPECT_GE(threads_ended, 3);  // the index threads at least
    EXPECT_LE(given_back, threads_ended);
}

// A file of a later index outgrows what the disk allows while the primary index fits: the run
// ends with "Disk i/o error" once and status 1, the data file as it was, the index files marked
// open for the next run to replace.
TEST(dbindex, a_failure_of_a_later_index_ends_the_run_once_with_its_message) {
    e2e::temp_dir dir;
    ASSERT_EQ(run_program(dir.path, {"assetgen", "-n", "20000", "-f", "0.02"}).status, 0);
    const std::string data_before = read_file(dir.path / "ASSETS.dat");
    // Past the primary index of 20 000 records (217 600 bytes), short of every other (250 000 on).
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_IGN);  // ignored across exec: the growth fails with EFBIG instead
    const rlimit small = {240 << 10, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    const auto r = run_program(dir.path, {"dbindex", "ASSETS"});
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\r\nIndexing ASSETS\aDisk i/o error");
    EXPECT_EQ(r.err, "");
    for (const std::string& name : INDEX_FILES) EXPECT_EQ(e2e::open_flag(dir.path / name), 1) << name;
    EXPECT_EQ(read_file(dir.path / "ASSETS.dat"), data_before);

    EXPECT_EQ(run_program(dir.path, {"dbindex", "ASSETS"}).status, 0);
    expect_closed_indexes(dir.path);
}

TEST(dbindex, an_empty_data_file_gives_empty_index_files_of_one_block) {
    e2e::temp_dir dir;
    fs::create_directory(dir.path / "data");
    assets_files::write_data_file(dir.path / "data", {});
    const auto r = run_program(dir.path, {"dbindex", "all", "data/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\r\nIndexing ASSETS");
    for (const std::string& name : INDEX_FILES) EXPECT_EQ(fs::file_size(dir.path / "data" / name), 512u) << name;
    expect_closed_indexes(dir.path / "data");
    EXPECT_EQ(run_program(dir.path / "data", {"dblist", "ASSETS"}).status, 0);
}

struct error_case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> data_file;  // the bytes of ASSETS.dat, if there is one
    int status;
    const char* out;
    const char* err;  // what standard error holds, in part
    bool makes_index_files;
};

void PrintTo(const error_case& c, std::ostream* os) { *os << c.name; }

class dbindex_error : public testing::TestWithParam<error_case> {};

// After each failure, a sound data file in place is all that the next dbindex needs.
TEST_P(dbindex_error, reports_and_leaves_nothing_the_next_run_cannot_repair) {
    const error_case& c = GetParam();
    e2e::temp_dir dir;
    if (c.data_file) e2e::write_file(dir.path / "ASSETS.dat", *c.data_file);
    const auto r = run_program(dir.path, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    for (const std::string& name : INDEX_FILES) {
        EXPECT_EQ(fs::exists(dir.path / name), c.makes_index_files) << name;
        if (c.makes_index_files) {
            EXPECT_EQ(e2e::open_flag(dir.path / name), 0) << name;
        }
    }
    assets_files::write_data_file(dir.path, assets_files::numbered_records(3));
    EXPECT_EQ(run_program(dir.path, {"dbindex", "ASSETS"}).status, 0);
    EXPECT_NE(run_program(dir.path, {"dblist", "ASSETS"}).out.find("Records: 3"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, dbindex_error,
    testing::Values(
        error_case{"NoArgument", {"dbindex"}, std::nullopt, 2, "\r\nFile name or 'all' required", "", false},
        error_case{"AllInCapitals", {"dbindex", "ALL"}, std::nullopt, 2, "", "\r\nNo such file as ALL", false},
        error_case{"UnknownName", {"dbindex", "Asset"}, std::nullopt, 2, "", "\r\nNo such file as ASSET", false},
        error_case{"MissingDataFile", {"dbindex", "ASSETS"}, std::nullopt, 1, "", "ASSETS.dat", true},
        error_case{
            "ShortDataFile", {"dbindex", "all"}, std::string("\0\0\0\0\1", 5), 1, "", "ASSETS.dat is damaged", true},
        error_case{"OtherRecordSize",
                   {"dbindex", "all"},
                   std::string("\0\0\0\0\1\0\0\0\x10\0", 10),
                   1,
                   "",
                   "ASSETS.dat holds records of 16 bytes",
                   true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(dbindex, shows_progress_on_a_terminal_only) {
    ASSERT_EQ(std::system("command -v tmux > /dev/null"), 0) << "tmux is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    constexpr int records = 200000;
    ASSERT_EQ(run_program(dir.path, {"assetgen", "-n", std::to_string(records)}).status, 0);

    // Redirected to a file, a rebuild held past the second writes only its line.
    const fs::path out = dir.path / "dbindex.out";
    const pid_t child = start_rebuild(dir.path, out);
    const auto held = std::chrono::steady_clock::now();
    kill(child, SIGSTOP);
    ASSERT_TRUE(wait_for([&] { return std::chrono::steady_clock::now() > held + std::chrono::milliseconds(1200); }));
    kill(child, SIGCONT);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(out), "\r\nIndexing ASSETS");

    // On a terminal the same rebuild shows how far it has got, and tidies its line at the end.
    const std::string socket = "dbindex_" + std::to_string(getpid());
    auto tmux = [&](const std::string& arguments) { return e2e::tmux(socket, arguments); };
    // dbindex runs under a shell that waits for it: tmux continues a pane's own process when it stops.
    const std::string command = "cd '" + dir.path.string() + "' && '" + e2e::program_path("dbindex") + "' ASSETS; true";
    tmux("new-session -d -s rebuild -x 100 -y 10 \"" + command + "\" \\; set-option -t rebuild remain-on-exit on");
    const std::string shell = std::to_string(std::atoi(tmux("display -p -t rebuild '#{pane_pid}'").c_str()));
    // It is stopped once it has read its first batch of records, inside the rebuild, which lasts
    // a few hundredths of a second: looked for without a pause, as a wait on the pane can miss it.
    pid_t pid = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((pid = std::atoi(read_file("/proc/" + shell + "/task/" + shell + "/children").c_str())) <= 0 ||
           bytes_read(pid) < (1u << 20))
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no rebuild under way";
    const auto paused = std::chrono::steady_clock::now();
    kill(pid, SIGSTOP);
    ASSERT_TRUE(wait_for([&] { return std::chrono::steady_clock::now() > paused + std::chrono::milliseconds(1200); }));
    kill(pid, SIGCONT);
    const std::regex progress("Indexing ASSETS [0-9]+ of " + std::to_string(records) + " records \\([0-9]+%\\)");
    EXPECT_TRUE(wait_for([&] { return std::regex_search(tmux("capture-pane -p -t rebuild"), progress); }))
        << tmux("capture-pane -p -t rebuild");
    EXPECT_TRUE(wait_for([&] { return tmux("display -p -t rebuild '#{pane_dead}'").starts_with("1"); }));
    const std::string last = tmux("capture-pane -p -t rebuild");
    EXPECT_NE(last.find("Indexing ASSETS"), std::string::npos) << last;
    EXPECT_EQ(last.find("records"), std::string::npos) << last;
    tmux("kill-server");
}

}  // namespace
