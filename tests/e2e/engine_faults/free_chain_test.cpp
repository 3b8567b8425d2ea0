// What a crash can leave of the free chain, mended by dbindex: a freed record that the chain does
// not reach (a place reused, or a record freed, with the header not yet written), and a chain that
// names what is not a freed record of the file (a live record, a record outside the file, one it
// has reached already). dbcheck says that dbindex repairs it; afterwards the file checks clean,
// every live record is as it was, and adds take every freed place before the file grows.

#include "tests/e2e/dblist/assets_files.h"
#include "tests/e2e/reliability/reliability.h"

namespace {

using namespace reliability;

size_t record_at(int32_t address) { return DATA_HEADER + static_cast<size_t>(address - 1) * RECORD_SIZE; }

struct chain_case {
    const char* name;
    void (*damage)(std::string& data);
    int freed;         // freed records in the file afterwards
    const char* says;  // in dbindex's report
};

void PrintTo(const chain_case& c, std::ostream* os) { *os << c.name; }

class free_chain : public testing::TestWithParam<chain_case> {};

// Records 1 to 8, of which 2, 4 and 6 were deleted in that order: the chain runs 6, 4, 2.
TEST_P(free_chain, is_mended_by_dbindex) {
    const chain_case& c = GetParam();
    e2e::temp_dir dir;
    assets_files::write_database(dir.path, assets_files::numbered_records(8), {"K0002", "K0004", "K0006"});
    std::string data = e2e::read_file(dir.path / "ASSETS.dat");
    if (c.damage != nullptr) c.damage(data);
    e2e::write_file(dir.path / "ASSETS.dat", data);

    const auto before = run_program(dir.path, {"dbcheck"});
    EXPECT_EQ(before.status, c.damage == nullptr ? 0 : 1);
    if (c.damage != nullptr) {
        EXPECT_NE(before.out.find(": dbindex ASSETS would repair them all"), std::string::npos) << before.out;
    }

    const auto rebuild = run_program(dir.path, {"dbindex", "ASSETS"});
    EXPECT_EQ(rebuild.status, 0);
    EXPECT_EQ(rebuild.out, "\r\nIndexing ASSETS");
    EXPECT_NE(rebuild.err.find(c.says), std::string::npos) << rebuild.err;
    const std::string mended = e2e::read_file(dir.path / "ASSETS.dat");
    for (int32_t address = 1; address <= 8; ++address) {
        if (!(data[record_at(address)] == '\xFF' && data[record_at(address) + 1] == '\xFF')) {
            EXPECT_EQ(mended.substr(record_at(address), RECORD_SIZE), data.substr(record_at(address), RECORD_SIZE))
                << address;
        }
    }
    if (c.damage == nullptr) {
        EXPECT_EQ(mended, data) << "a sound file stays as it is";
    }
    const auto after = run_program(dir.path, {"dbcheck"});
    EXPECT_EQ(after.status, 0) << after.out;

    std::string adds;
    for (int n = 0; n <= c.freed; ++n) adds += batch_add(test_key('n', n), n);
    const auto added = run_program(dir.path, {"dbbatch"}, {}, adds);
    EXPECT_EQ(added.status, 0) << added.out << added.err;
    EXPECT_EQ(fs::file_size(dir.path / "ASSETS.dat"), mended.size() + RECORD_SIZE) << "every freed place taken first";
    EXPECT_EQ(run_program(dir.path, {"dbcheck"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, free_chain,
    testing::Values(chain_case{"Sound", nullptr, 3, ""},
                    // A place taken off the chain for a record that never came.
                    chain_case{"ReusedPlaceNeverWritten", [](std::string& d) { e2e::file_put32(d, 0, 4); }, 3,
                               "Data file ASSETS.dat: 1 freed record put back on its free chain"},
                    // Record 3 freed, the header not yet told.
                    chain_case{"FreedRecordNeverChained",
                               [](std::string& d) {
                                   std::string freed(RECORD_SIZE, '\0');
                                   e2e::file_put32(freed, 0, 0xFFFFFFFF);
                                   e2e::file_put32(freed, 4, 6);
                                   d.replace(record_at(3), RECORD_SIZE, freed);
                               },
                               4, "Data file ASSETS.dat: 1 freed record put back on its free chain"},
                    chain_case{"HeadNamesALiveRecord", [](std::string& d) { e2e::file_put32(d, 0, 5); }, 3,
                               "Data file ASSETS.dat: its free chain is cut where it named record 5"},
                    chain_case{"LinkOutsideTheFile", [](std::string& d) { e2e::file_put32(d, record_at(4) + 4, 99); },
                               3, "Data file ASSETS.dat: its free chain is cut where it named record 99"},
                    chain_case{"Cycle", [](std::string& d) { e2e::file_put32(d, record_at(2) + 4, 6); }, 3,
                               "Data file ASSETS.dat: its free chain is cut where it named record 6"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
