// assetgen's records are ones a user could have typed: an export of them imports into an empty
// database without a refused row (dates through the entry form's check, amounts, widths); and it
// replaces no database without being told, and none that a program has open.

#include <gtest/gtest.h>

#include "tests/support/program_run.h"

namespace {

using e2e::run_program;

TEST(assetgen, every_record_passes_the_entry_rules) {
    e2e::temp_dir made, empty;
    ASSERT_EQ(run_program(made.path, {"assetgen", "-n", "5000", "-s", "7"}).status, 0);
    ASSERT_EQ(run_program(made.path, {"dbindex", "ASSETS"}).status, 0);
    auto exported = run_program(made.path, {"dbexport", "--storage-order"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    ASSERT_EQ(run_program(empty.path, {"assetgen", "-n", "0"}).status, 0);
    ASSERT_EQ(run_program(empty.path, {"dbindex", "ASSETS"}).status, 0);
    e2e::write_file(empty.path / "assets.csv", exported.out);
    auto imported = run_program(empty.path, {"dbimport", "assets.csv"});
    EXPECT_EQ(imported.status, 0) << imported.out << imported.err;
}

// An existing database is replaced only when --force says so: without it each file of the
// database is named, refused with status 1, and nothing is written.
TEST(assetgen, an_existing_database_is_replaced_only_with_force) {
    for (const char* existing : {"ASSETS.dat", "ASSETS.x03"}) {
        SCOPED_TRACE(existing);
        e2e::temp_dir dir;
        std::filesystem::create_directory(dir.path / "db");
        e2e::write_file(dir.path / "db" / existing, "kept");
        auto refused = run_program(dir.path, {"assetgen", "-n", "5", "db"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
                  "assetgen: db/" + std::string(existing) + " exists: give --force to replace the database\n");
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path / "db"), {}), 1);
        EXPECT_EQ(e2e::read_file(dir.path / "db" / existing), "kept");
        auto forced = run_program(dir.path, {"assetgen", "db", "--force", "-n", "5"});
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_EQ(std::filesystem::file_size(dir.path / "db/ASSETS.dat"), 10u + 5 * 246);
        EXPECT_FALSE(std::filesystem::exists(dir.path / "db/ASSETS.x03"));
    }
}

// A database that a running program holds is refused even with --force: the holder's records,
// those it adds later included, stay.
TEST(assetgen, a_database_in_use_is_not_replaced) {
    e2e::temp_dir dir;
    ASSERT_EQ(run_program(dir.path, {"assetgen", "-n", "0"}).status, 0);
    ASSERT_EQ(run_program(dir.path, {"dbindex", "ASSETS"}).status, 0);
    const std::string blanks(8, '\t');
    e2e::live_program holder(dir.path, {"dbbatch"});
    ASSERT_EQ(holder.ask("add 00001\tFirst\tT\tL\tU" + blanks), "add 0");
    auto refused = run_program(dir.path, {"assetgen", "--force", "-n", "3"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "assetgen: ASSETS.dat is in use by another program\n");
    EXPECT_EQ(holder.ask("add 00002\tSecond\tT\tL\tU" + blanks), "add 0");
    EXPECT_EQ(holder.end(), 0);
    auto listed = run_program(dir.path, {"dbbatch"}, {}, "first 1\nnext 1\nnext 1\n");
    EXPECT_EQ(listed.out, "first 0 @1 |00001|\nnext 0 @2 |00002|\nnext -1 err=3\n");
    EXPECT_EQ(run_program(dir.path, {"dbcheck"}).status, 0);
}

}  // namespace
