/*
 * Runs lptswap as a separate program against a 256-byte file that stands in for the BIOS data
 * area, then checks its exit status, its exact output and the bytes left in the file. Each test
 * gets a fresh directory: make_area writes the file, run hands its path over in PC_BIOS_DATA, and
 * word reads a port back. The last two tests start the program directly, because they need other
 * paths or the default location.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

const std::string MESSAGES = "\r\nDURVEX Printer Port Swap Utility\r\n\r\nLPT1 and LPT2 addresses swapped.\r\n";

class lptswap : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lptswap_test_XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        // A failure here skips the test body.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        area = dir / "bios.dat";
    }
    void TearDown() override { fs::remove_all(dir); }

    // A data area with the two port words, and a pattern elsewhere that must survive.
    void make_area(uint16_t lpt1, uint16_t lpt2) {
        std::string bytes(256, '\0');
        // Each byte holds its own offset, so a write to the wrong place shows up in a comparison
        // of the whole file.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
        e2e::file_put16(bytes, 8, lpt1);
        e2e::file_put16(bytes, 10, lpt2);
        e2e::write_file(area, bytes);
    }
    uint16_t word(size_t at) { return e2e::file_get16(e2e::read_file(area), at); }
    e2e::run_result run() { return e2e::run_program(dir, {"lptswap"}, {"PC_BIOS_DATA=" + area.string()}); }

    fs::path dir, area;
};

TEST_F(lptswap, two_runs_swap_and_restore) {
    make_area(0x0378, 0x0278);
    std::string before = e2e::read_file(area);
    auto r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, MESSAGES);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(word(8), 0x0278);
    EXPECT_EQ(word(10), 0x0378);
    r = run();
    EXPECT_EQ(r.out, MESSAGES);
    EXPECT_EQ(e2e::read_file(area), before);  // every other byte untouched
}

TEST_F(lptswap, no_second_port_leaves_lpt1_absent) {
    // A port word of 0 means no port. The swap still happens, so the 0 moves into the first slot.
    make_area(0x03BC, 0);
    auto r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, MESSAGES);
    EXPECT_EQ(word(8), 0);
    EXPECT_EQ(word(10), 0x03BC);
}

TEST_F(lptswap, a_new_data_area_is_seeded_from_the_host_ports) {
    // The parallel ports the host lists, in order, as the BIOS found them at power-on.
    std::vector<uint16_t> ports;
    std::ifstream ioports("/proc/ioports");
    for (std::string line; std::getline(ioports, line);) {
        unsigned start = 0;
        char name[64] = {};
        // The skipped %*x is not counted, so 2 means both the start and the name were read:
        // "0378-037a : parport0" gives 0x378 and "parport0".
        if (std::sscanf(line.c_str(), " %x-%*x : %63s", &start, name) == 2 &&
            std::string(name).rfind("parport", 0) == 0)
            ports.push_back(static_cast<uint16_t>(start));
    }
    // Pads with 0 for missing ports and drops those after the second. If the list could not be
    // opened, both are expected to be 0.
    ports.resize(2, 0);
    auto r = run();
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(fs::file_size(area), 256u);
    // The same run seeds the file and then swaps it, so the host's first port is expected in the
    // second slot.
    EXPECT_EQ(word(8), ports[1]);
    EXPECT_EQ(word(10), ports[0]);
}

TEST_F(lptswap, a_bad_data_area_is_named_and_nothing_is_written) {
    e2e::write_file(dir / "short.dat", std::string(10, '\x78'));
    e2e::write_file(dir / "long.dat", std::string(257, '\x78'));
    fs::create_directory(dir / "folder");
    const std::pair<fs::path, std::string> cases[] = {
        {dir / "short.dat", "PC_BIOS_DATA: " + (dir / "short.dat").string() + " is 10 bytes, not 256\n"},
        {dir / "long.dat", "PC_BIOS_DATA: " + (dir / "long.dat").string() + " is 257 bytes, not 256\n"},
        {dir / "folder", "PC_BIOS_DATA: cannot open " + (dir / "folder").string() + ": Is a directory\n"},
        {dir / "none" / "bios.dat",
         "PC_BIOS_DATA: cannot open " + (dir / "none" / "bios.dat").string() + ": No such file or directory\n"},
    };
    for (const auto& [path, message] : cases) {
        auto r = e2e::run_program(dir, {"lptswap"}, {"PC_BIOS_DATA=" + path.string()});
        EXPECT_EQ(r.status, 2) << path;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, message);
    }
    EXPECT_EQ(e2e::read_file(dir / "short.dat"), std::string(10, '\x78'));
    EXPECT_EQ(e2e::read_file(dir / "long.dat"), std::string(257, '\x78'));
    EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST_F(lptswap, the_default_data_area_is_never_reached_through_a_link) {
    // The default name is fixed, in a directory others may write: a link there is refused.
    make_area(0x0378, 0x0278);
    std::string before = e2e::read_file(area);
    fs::path link = dir / ("pc-bios-data-" + std::to_string(getuid()));
    // The link leads to a valid area, so a refusal can only come from the link itself.
    fs::create_symlink(area, link);
    auto r = e2e::run_program(dir, {"lptswap"}, {"XDG_RUNTIME_DIR=" + dir.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("PC_BIOS_DATA: cannot open " + link.string() + ": ", 0), 0u) << r.err;
    EXPECT_EQ(e2e::read_file(area), before);
    // Without the link the default file is made there and used.
    fs::remove(link);
    r = e2e::run_program(dir, {"lptswap"}, {"XDG_RUNTIME_DIR=" + dir.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fs::file_size(link), 256u);
}

}  // namespace
