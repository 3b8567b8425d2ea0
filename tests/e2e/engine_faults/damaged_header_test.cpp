// A data file header whose next_address is below 1 cannot say where the records end: every program
// refuses the file at its open with a message that names it and status 1, and changes no byte.

#include <gtest/gtest.h>

#include "tests/e2e/dblist/assets_files.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::run_program;

// One run of one program: args[0] picks the program, and name becomes the last part of the test's
// name, so it must be unique and made of letters, digits or underscores.
struct program_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string input;
    const char* says;  // in its output, standard error or standard output
};

// googletest finds this by argument type, so it must stay in the struct's namespace; without it a
// failure would show the parameter as raw bytes.
void PrintTo(const program_case& c, std::ostream* os) { *os << c.name; }

class damaged_header : public testing::TestWithParam<program_case> {};

// The -5 here and in the Dbcheck case comes from the bytes the test writes into the header, so
// they change together.
constexpr const char* DAMAGED = "Data file ASSETS.dat is damaged: its next record address is -5";

TEST_P(damaged_header, every_program_refuses_a_next_address_below_one) {
    const program_case& c = GetParam();
    e2e::temp_dir dir;
    assets_files::write_database(dir.path, assets_files::numbered_records(3));
    // Written for every case, though only the Dbimport case names it.
    e2e::write_file(dir.path / "import.csv", "ASSET_KEY,DESC\nK0009,New\n");
    std::string data = read_file(dir.path / "ASSETS.dat");
    // Bytes 4 to 7 hold next_address, low byte first: FB FF FF FF is 0xFFFFFFFB, which is -5 as a
    // signed 32-bit number. The literal has no zero byte, so all four bytes are taken without
    // giving a length.
    data.replace(4, 4, "\xFB\xFF\xFF\xFF");
    e2e::write_file(dir.path / "ASSETS.dat", data);

    const auto r = run_program(dir.path, c.args, c.env, c.input);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << r.out << r.err;
    // Compared with the damaged contents, so a program that quietly mended the header would fail
    // too, dbindex included.
    EXPECT_EQ(read_file(dir.path / "ASSETS.dat"), data);
    for (const char* name : {"ASSETS.x01", "ASSETS.x02", "ASSETS.x03", "ASSETS.x04"})
        EXPECT_EQ(e2e::open_flag(dir.path / name), 0) << name;
}

// Dbcheck reports the field in words of its own, so its case does not use DAMAGED.
INSTANTIATE_TEST_SUITE_P(
    Programs, damaged_header,
    testing::Values(program_case{"DblistKeyOrder", {"dblist", "ASSETS"}, {}, "", DAMAGED},
                    program_case{"DblistStorageOrder", {"dblist", "ASSETS", "asset_key"}, {}, "", DAMAGED},
                    program_case{"Dbindex", {"dbindex", "all"}, {}, "", DAMAGED},
                    program_case{"Dbbatch", {"dbbatch"}, {}, "first 1\nstored\n", DAMAGED},
                    program_case{"Dbexport", {"dbexport", "--storage-order"}, {}, "", DAMAGED},
                    program_case{"Dbimport", {"dbimport", "import.csv"}, {}, "", DAMAGED},
                    program_case{"Dbentry", {"dbentry"}, {"PC_KEYS=<Esc><Esc>"}, "", DAMAGED},
                    program_case{"Dbcheck", {"dbcheck"}, {}, "", "header, next_address: -5 is below 1"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
