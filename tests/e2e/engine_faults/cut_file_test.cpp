// A data file cut short (a host crash, a copy cut off): every program that meets the cut says so,
// naming the file and the record; dbindex indexes every whole record, gives up the rest and says
// which, and the database then lists, checks clean and takes adds. The bytes behind the last
// whole record stay where they are, for the next add to write over.

#include <unistd.h>

#include "tests/e2e/dblist/assets_files.h"
#include "tests/e2e/reliability/reliability.h"

namespace {

using namespace reliability;

struct cut_case {
    const char* name;
    std::vector<std::string_view> deleted;  // of records 1 to 10, in this order
    int64_t size;                           // the file cut to this many bytes
    const char* given_up;                   // dbindex's report
    int listed;                             // live records afterwards
};

void PrintTo(const cut_case& c, std::ostream* os) { *os << c.name; }

class cut_data_file : public testing::TestWithParam<cut_case> {};

TEST_P(cut_data_file, is_named_by_every_program_and_mended_by_dbindex) {
    const cut_case& c = GetParam();
    e2e::temp_dir dir;
    assets_files::write_database(dir.path, assets_files::numbered_records(10), c.deleted);
    ASSERT_EQ(::truncate((dir.path / "ASSETS.dat").c_str(), c.size), 0);
    const std::string data = e2e::read_file(dir.path / "ASSETS.dat");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dblist", "ASSETS"}, std::vector<std::string>{"dblist", "ASSETS", "asset_key"},
          std::vector<std::string>{"dbexport", "--storage-order"}}) {
        const auto r = run_program(dir.path, args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("Data file ASSETS.dat is damaged: record "), std::string::npos)
            << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(" is not there whole"), std::string::npos) << args[0] << ": " << r.err;
    }
    EXPECT_EQ(e2e::read_file(dir.path / "ASSETS.dat"), data);

    const auto rebuild = run_program(dir.path, {"dbindex", "ASSETS"});
    EXPECT_EQ(rebuild.status, 0);
    EXPECT_EQ(rebuild.out, "\r\nIndexing ASSETS");
    EXPECT_NE(rebuild.err.find(c.given_up), std::string::npos) << rebuild.err;
    const std::string mended = e2e::read_file(dir.path / "ASSETS.dat");
    EXPECT_EQ(mended.size(), data.size()) << "the bytes behind the last whole record stay";
    const auto check = run_program(dir.path, {"dbcheck"});
    EXPECT_EQ(check.status, 0) << check.out;
    const auto listing = run_program(dir.path, {"dblist", "ASSETS"});
    EXPECT_EQ(listing.status, 0);
    EXPECT_NE(listing.out.find("Records: " + std::to_string(c.listed)), std::string::npos) << listing.out;

    const auto added =
        run_program(dir.path, {"dbbatch"}, {}, batch_add("n0001", 1) + batch_add("n0002", 2) + batch_add("n0003", 3));
    EXPECT_EQ(added.status, 0) << added.out << added.err;
    EXPECT_EQ(run_program(dir.path, {"dbcheck"}).status, 0);
    EXPECT_NE(run_program(dir.path, {"dblist", "ASSETS"}).out.find("Records: " + std::to_string(c.listed + 3)),
              std::string::npos);
}

constexpr int64_t end_of(int records) { return DATA_HEADER + int64_t{records} * RECORD_SIZE; }

INSTANTIATE_TEST_SUITE_P(
    Cuts, cut_data_file,
    testing::Values(cut_case{"InsideTheLastRecord",
                             {"K0003"},
                             end_of(9) + 100,
                             "Data file ASSETS.dat holds records 1 to 9 whole: record 10 is given up",
                             8},
                    cut_case{"InsideAnEarlierRecord",
                             {"K0003"},
                             end_of(5) + 7,
                             "Data file ASSETS.dat holds records 1 to 5 whole: records 6 to 10 are given up",
                             4},
                    cut_case{"AtARecordsEnd",
                             {},
                             end_of(7),
                             "Data file ASSETS.dat holds records 1 to 7 whole: records 8 to 10 are given up",
                             7},
                    // The free chain runs 9, 3: it is cut at 9, and 3 is put back.
                    cut_case{"ThroughTheFreeChain",
                             {"K0003", "K0009"},
                             end_of(7) + 1,
                             "Data file ASSETS.dat: its free chain is cut where it named record 9",
                             6}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
