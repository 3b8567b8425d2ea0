#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/cp437.h"

namespace {

TEST(code_page437, glyphs_of_the_boxes_shades_and_controls) {
    const std::pair<int, char32_t> cases[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x07, U'•'}, {0x0D, U'♪'}, {0x1B, U'←'}, {0x7F, U'⌂'}, {0x41, U'A'},
        {0x82, U'é'}, {0x9B, U'¢'}, {0xB0, U'░'}, {0xB1, U'▒'}, {0xB2, U'▓'}, {0xB3, U'│'}, {0xBA, U'║'},
        {0xBB, U'╗'}, {0xBC, U'╝'}, {0xC4, U'─'}, {0xC5, U'┼'}, {0xC8, U'╚'}, {0xC9, U'╔'}, {0xCD, U'═'},
        {0xDA, U'┌'}, {0xDB, U'█'}, {0xE1, U'ß'}, {0xE3, U'π'}, {0xF8, U'°'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    for (const auto& [byte, glyph] : cases) EXPECT_EQ(CP437_GLYPHS[static_cast<size_t>(byte)], glyph) << byte;
}

TEST(code_page437, every_byte_has_its_own_printable_glyph) {
    std::set<char32_t> seen;
    for (int b = 1; b < 256; ++b) {
        char32_t g = CP437_GLYPHS[static_cast<size_t>(b)];
        EXPECT_TRUE(g >= 0x20 && g != 0x7F && !(g >= 0x80 && g < 0xA0)) << "byte " << b << " is a control";
        EXPECT_TRUE(seen.insert(g).second) << "byte " << b << " shares its glyph";
    }
    // Typed characters come back to their byte; the glyphs of control bytes are not keys.
    for (int b = 0x80; b < 0x100; ++b) EXPECT_EQ(cp437_from_unicode(CP437_GLYPHS[static_cast<size_t>(b)]), b);
    EXPECT_EQ(cp437_from_unicode(U'☺'), -1);
    EXPECT_EQ(cp437_from_unicode(U'€'), -1);
}

TEST(code_page437, utf8_both_ways) {
    for (char32_t cp : {U'A', U'é', U'═', U'\U0001F600'}) {
        std::string bytes;
        utf8_append(bytes, cp);
        char32_t back = 0;
        EXPECT_EQ(utf8_decode(bytes, back), static_cast<int>(bytes.size()));
        EXPECT_EQ(back, cp);
        if (bytes.size() > 1) {
            EXPECT_EQ(utf8_decode(std::string_view(bytes).substr(0, bytes.size() - 1), back), 0);
        }
    }
    char32_t cp;
    EXPECT_EQ(utf8_decode("\xc0\xaf", cp), -1);      // overlong
    EXPECT_EQ(utf8_decode("\xed\xa0\x80", cp), -1);  // surrogate
    EXPECT_EQ(utf8_decode("\x80", cp), -1);
}

TEST(ansi_colours, pc_numbering_turns_into_ansi_numbering) {
    const std::pair<int, const char*> cases[] = {
        {0x07, "\x1b[0;37;40m"},    // light grey on black
        {0x1F, "\x1b[0;97;44m"},    // bright white on blue: PC blue 1 is ANSI 4
        {0x4E, "\x1b[0;93;41m"},    // yellow on red: PC brown + bright, PC red 4 is ANSI 1
        {0x30, "\x1b[0;30;46m"},    // black on cyan: PC 3 is ANSI 6
        {0x06, "\x1b[0;33;40m"},    // brown
        {0x25, "\x1b[0;35;42m"},    // magenta on green
        {0x8C, "\x1b[0;91;40;5m"},  // blinking bright red
    };
    for (const auto& [attribute, sgr] : cases)
        EXPECT_EQ(ansi_attribute_sgr(static_cast<uint8_t>(attribute)), sgr) << attribute;
}

}  // namespace
