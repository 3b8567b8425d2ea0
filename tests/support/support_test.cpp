// The helpers the tests share read what the programs write as the programs mean it: DOS text, and
// screen snapshots as rows of glyphs, as trimmed text and as code page cells with attributes.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/dos_text.h"
#include "tests/support/pc_run.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/snapshots.h"

namespace {

// One snapshot as PC_SCREEN writes it: row 0 holds the glyphs, row 1 a box corner, the rest blanks.
std::string snapshot_text(const std::string& row0, const std::string& attributes0, const std::string& cursor) {
    std::string text = "screen\n" + row0 + "\n\u2554" + std::string(79, ' ') + "\n";
    for (int row = 2; row < 25; ++row) text += std::string(80, ' ') + "\n";
    text += "attributes\n" + attributes0 + "\n";
    for (int row = 1; row < 25; ++row) text += std::string(160, '0') + "\n";
    return text + cursor + "\n";
}

TEST(test_support, dos_text_puts_a_cr_before_every_lf) {
    const struct {
        std::string text, dos;
    } cases[] = {{"", ""}, {"a", "a"}, {"\n", "\r\n"}, {"a\nb\n", "a\r\nb\r\n"}, {"a\r\n", "a\r\r\n"}};
    for (const auto& c : cases) EXPECT_EQ(dos_text(c.text), c.dos) << testing::PrintToString(c.text);
}

TEST(test_support, snapshots_read_back_as_rows_trimmed_text_and_cells) {
    const std::string row0 = "AB \u00e9" + std::string(76, ' ');
    const std::string attributes0 = "1F70" + std::string(156, '0');
    const std::string text = "other output\n" + snapshot_text(row0, attributes0, "cursor 3 1 0607") +
                             snapshot_text(std::string(80, ' '), std::string(160, '0'), "cursor 0 0 2000");

    const auto full = e2e::parse_full_snapshots(text);
    ASSERT_EQ(full.size(), 2u);
    EXPECT_EQ(full[0].rows.size(), 25u);
    EXPECT_EQ(full[0].rows[0], row0);
    EXPECT_EQ(full[0].attributes[0], attributes0);
    EXPECT_EQ(full[0].cursor, "cursor 3 1 0607");
    EXPECT_EQ(e2e::trimmed(full[0].rows[0]), "AB \u00e9");
    EXPECT_EQ(e2e::text_at(full[0].rows[0], 3, 1), "\u00e9");
    EXPECT_EQ(e2e::text_at(full[0].rows[1], 0, 2), "\u2554 ");

    e2e::temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    e2e::write_file(dir.path / "screen", text);
    const auto shots = e2e::read_snapshots(dir.path / "screen");
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[0].rows[0], "AB \u00e9");
    EXPECT_EQ(shots[0].rows[2], "");
    EXPECT_EQ(shots[1].cursor, "cursor 0 0 2000");

    const auto cells = pc_parse_snapshots(text);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].text(0, 0, 3), "AB ");
    EXPECT_EQ(cells[0].ch(3, 0), 0x82);  // e acute in code page 437
    EXPECT_EQ(cells[0].ch(0, 1), 0xC9);  // the double box corner
    EXPECT_EQ(cells[0].attr(0, 0), 0x1F);
    EXPECT_EQ(cells[0].attr(1, 0), 0x70);
    EXPECT_EQ(cells[0].attr(2, 0), 0x00);
    EXPECT_EQ(cells[0].col, 3);
    EXPECT_EQ(cells[0].row, 1);
    EXPECT_EQ(cells[0].shape, 0x0607u);
    EXPECT_EQ(cells[1].shape, 0x2000u);
}

TEST(test_support, a_scratch_directory_goes_with_everything_in_it) {
    std::filesystem::path kept;
    {
        e2e::temp_dir dir;
        ASSERT_TRUE(std::filesystem::is_directory(dir.path));
        EXPECT_TRUE(std::filesystem::is_empty(dir.path));
        kept = dir.path;
        std::filesystem::create_directories(kept / "sub");
        e2e::write_file(kept / "sub" / "file", "bytes");
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
