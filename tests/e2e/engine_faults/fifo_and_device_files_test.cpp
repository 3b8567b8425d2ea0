// A data or index file that is a FIFO would hold every program at its open for ever: each is
// refused at once with a message that names it (the deadlines only stop a hang). A symbolic link
// to a file is a file.

#include <sys/stat.h>

#include "tests/e2e/dblist/assets_files.h"
#include "tests/e2e/reliability/reliability.h"

namespace {

using namespace reliability;

struct program_case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

void PrintTo(const program_case& c, std::ostream* os) { *os << c.name; }

class fifo_data_file : public testing::TestWithParam<program_case> {};

constexpr const char* REFUSED = "Cannot open data file ASSETS.dat: it is not a regular file";

TEST_P(fifo_data_file, is_refused_at_once_by_every_program) {
    const program_case& c = GetParam();
    e2e::temp_dir dir;
    ASSERT_EQ(::mkfifo((dir.path / "ASSETS.dat").c_str(), 0600), 0);
    background b = start(dir.path, c.args, {.stdin_file = "/dev/null", .env = {}});
    EXPECT_EQ(b.finish(10), 1) << b.seen;
    EXPECT_NE(b.seen.find(c.says), std::string::npos) << b.seen;
}

INSTANTIATE_TEST_SUITE_P(Programs, fifo_data_file,
                         testing::Values(program_case{"Dblist", {"dblist", "ASSETS"}, REFUSED},
                                         program_case{"Dbindex", {"dbindex", "ASSETS"}, REFUSED},
                                         program_case{"Dbbatch", {"dbbatch"}, REFUSED},
                                         program_case{"Dbexport", {"dbexport"}, REFUSED},
                                         program_case{"Dbcheck", {"dbcheck"}, "ASSETS.dat: file: cannot be opened"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An index file that is a FIFO is refused as any unusable index file is; dbindex replaces it.
TEST(fifo_index_file, is_refused_as_corrupted_and_dbindex_replaces_it) {
    e2e::temp_dir dir;
    assets_files::write_database(dir.path, assets_files::numbered_records(3));
    fs::remove(dir.path / "ASSETS.x02");
    ASSERT_EQ(::mkfifo((dir.path / "ASSETS.x02").c_str(), 0600), 0);
    background listing = start(dir.path, {"dblist", "ASSETS"}, {.stdin_file = "/dev/null", .env = {}});
    EXPECT_EQ(listing.finish(10), 1);
    EXPECT_EQ(listing.seen.rfind("\r\nASSETS.x02", 0), 0u) << listing.seen;
    EXPECT_NE(listing.seen.find("Index corrupted"), std::string::npos) << listing.seen;
    for (const char* name : {"ASSETS.x01", "ASSETS.x03", "ASSETS.x04"})
        EXPECT_EQ(e2e::open_flag(dir.path / name), 0) << name;

    background rebuild = start(dir.path, {"dbindex", "ASSETS"}, {.stdin_file = "/dev/null", .env = {}});
    EXPECT_EQ(rebuild.finish(10), 0) << rebuild.seen;
    EXPECT_TRUE(fs::is_regular_file(dir.path / "ASSETS.x02"));
    EXPECT_NE(run_program(dir.path, {"dblist", "ASSETS"}).out.find("Records: 3"), std::string::npos);
}

TEST(linked_data_file, is_used_as_the_file_it_names) {
    e2e::temp_dir dir;
    fs::create_directory(dir.path / "store");
    assets_files::write_data_file(dir.path / "store", assets_files::numbered_records(2));
    fs::create_symlink("store/ASSETS.dat", dir.path / "ASSETS.dat");
    EXPECT_EQ(run_program(dir.path, {"dbindex", "ASSETS"}).status, 0);
    EXPECT_NE(run_program(dir.path, {"dblist", "ASSETS"}).out.find("Records: 2"), std::string::npos);
}

}  // namespace
