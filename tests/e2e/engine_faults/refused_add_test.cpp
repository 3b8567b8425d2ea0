// An add refused for a primary key that another record holds never lets its values take that
// key: dbbatch frees record 1 and adds a record with record 5's key into its place, and is killed
// at each of its writes in turn, or sees that write fail. After dbindex the key still gives
// record 5, whatever state the run left, and the database checks clean.

#include "tests/e2e/dblist/assets_files.h"
#include "tests/e2e/engine_faults/faults.h"

namespace {

using namespace reliability;
using namespace faults;

TEST(refused_add, never_takes_the_key_of_the_record_that_holds_it_after_a_crash) {
    ASSERT_EQ(std::system("command -v strace > /dev/null"), 0) << "strace is needed (.ci/run installs it)";
    e2e::temp_dir dir;
    fs::create_directory(dir.path / "sample");
    assets_files::write_database(dir.path / "sample", assets_files::numbered_records(6));
    e2e::write_file(dir.path / "commands", "find 1 K0001\ndelete\n" + batch_add("K0005", 99));
    const fs::path log = dir.path / "strace.log";
    for (const char* injection : {"signal=KILL", "error=EIO"}) {
        int faults_met = 0;
        for (int when = 1; when < 100; ++when) {
            const fs::path run = dir.path / "run";
            fs::remove_all(run);
            fs::create_directory(run);
            copy_database(dir.path / "sample", run);
            const int status = finish_injected(
                start_injected(run, {"dbbatch"}, injection, when, dir.path / "commands", log), "dbbatch");
            ASSERT_NE(status, -1) << injection << " at write " << when;
            if (ended_well(status)) break;
            ++faults_met;
            const auto repair = run_program(run, {"dbindex", "all"});
            ASSERT_EQ(repair.status, 0) << injection << " at write " << when << ": " << repair.out << repair.err;
            const auto listing = run_program(run, {"dblist", "ASSETS"});
            EXPECT_NE(listing.out.find("Item 5"), std::string::npos)
                << injection << " at write " << when << ": " << listing.out;
            EXPECT_EQ(listing.out.find("Test asset 99"), std::string::npos)
                << injection << " at write " << when << ": " << listing.out;
            EXPECT_EQ(repair.err.find("Record 5 not indexed"), std::string::npos)
                << injection << " at write " << when << ": " << repair.err;
            const auto check = run_program(run, {"dbcheck"});
            EXPECT_EQ(check.status, 0) << injection << " at write " << when << ": " << check.out;
        }
        EXPECT_GE(faults_met, 10) << injection << ": the opens, the delete, the add and the close";
    }
}

}  // namespace
