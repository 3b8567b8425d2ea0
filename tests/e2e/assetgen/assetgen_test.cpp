// assetgen's records are ones a user could have typed: an export of them imports into an empty
// database without a refused row (dates through the entry form's check, amounts, widths).

#include <gtest/gtest.h>

#include "tests/e2e/conventions/program_run.h"

namespace {

using e2e::run_program;

TEST(assetgen, every_record_passes_the_entry_rules)
{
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

}  // namespace
