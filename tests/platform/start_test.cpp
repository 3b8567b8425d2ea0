// The start of every program: the set-up in the environment is checked in one order, the first bad
// setting named alone, before the program does or writes anything, whatever parts of the layer the
// program goes on to use.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

constexpr const char* PROGRAMS[] = {"dblist",   "dbindex", "hobravin", "lptswap",  "dbentry", "dbimport",
                                    "dbexport", "dbcheck", "dbbatch",  "assetgen", "menucfg"};

struct bad_setup {
    std::vector<std::string> env;
    std::string message;
};

// Each case spoils one setting more than the next: the earliest in the order is the one named.
const bad_setup CASES[] = {
    {{"PC_DRIVES=bad", "PC_DATE=x", "PC_VIDEO_MODE=9", "PC_KEYS=<zz>"},
     "PC_DRIVES: entry \"bad\" is not LETTER=DIRECTORY\n"},
    {{"PC_DATE=x", "PC_VIDEO_MODE=9", "PC_KEYS=<zz>"}, "PC_DATE: \"x\" is not a date YYYY-MM-DD (1980 to 2099)\n"},
    {{"PC_VIDEO_MODE=9", "PC_KEYS=<zz>"}, "PC_VIDEO_MODE: \"9\" is not a video mode (3 or 7)\n"},
    {{"PC_KEYS=<zz>"}, "PC_KEYS: unknown key name <zz> at character 1\n"},
};

}  // namespace

TEST(start, every_program_names_the_first_bad_setting_in_one_order_and_ends) {
    e2e::temp_dir dir, bios;
    // lptswap would swap the ports of this BIOS data area, were it to run.
    const std::string ports = std::string("\0\0\0\0\0\0\0\0\x78\x03\x78\x02", 12) + std::string(244, '\0');
    e2e::write_file(bios.path / "bios", ports);
    for (const char* program : PROGRAMS) {
        for (const bad_setup& bad : CASES) {
            SCOPED_TRACE(std::string(program) + " with " + bad.env.front());
            std::vector<std::string> env = bad.env;
            env.push_back("PC_BIOS_DATA=" + (bios.path / "bios").string());
            const auto run = e2e::run_program(dir.path, {program, "--help"}, env);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, bad.message);
            EXPECT_EQ(run.out, "");
        }
    }
    EXPECT_EQ(e2e::read_file(bios.path / "bios"), ports) << "lptswap ran";
}
