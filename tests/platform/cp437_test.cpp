/*
 * Checks the glyph table for the 256 bytes of code page 437 and the conversions built around it:
 * from a typed character back to its byte, to and from UTF-8, and into the character set of a
 * terminal. Samples pin single glyphs, while loops over the bytes hold the general rules, such as
 * no shared glyphs and no control characters. The last test takes its expected UTF-8 from the
 * table and utf8_append, so it rests on the tests before it.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>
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
    // Starts at 1 because byte 0 shows as a space, the glyph that byte 20h has already.
    for (int b = 1; b < 256; ++b) {
        char32_t g = CP437_GLYPHS[static_cast<size_t>(b)];
        EXPECT_TRUE(g >= 0x20 && g != 0x7F && !(g >= 0x80 && g < 0xA0)) << "byte " << b << " is a control";
        EXPECT_TRUE(seen.insert(g).second) << "byte " << b << " shares its glyph";
    }
    // Typed characters come back to their byte; the glyphs of control bytes are not keys.
    for (int b = 0x80; b < 0x100; ++b) EXPECT_EQ(cp437_from_unicode(CP437_GLYPHS[static_cast<size_t>(b)]), b);
    // The face is the glyph of byte 01, a control byte, and the euro sign is not in the code page;
    // both give -1.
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
        // A sequence cut one byte short gives 0, which asks for more input, unlike the -1 for
        // bytes that can never become valid. A single byte has no such shorter form.
        if (bytes.size() > 1) {
            EXPECT_EQ(utf8_decode(std::string_view(bytes).substr(0, bytes.size() - 1), back), 0);
        }
    }
    char32_t cp;
    EXPECT_EQ(utf8_decode("\xc0\xaf", cp), -1);      // overlong
    EXPECT_EQ(utf8_decode("\xed\xa0\x80", cp), -1);  // surrogate
    EXPECT_EQ(utf8_decode("\x80", cp), -1);
}

// A terminal whose character set is not UTF-8 gets each glyph in its own set where it has one,
// else the stand-in; never a control byte.
TEST(code_page437, glyphs_in_the_locales_character_set) {
    const auto latin1 = cp437_glyph_bytes("ISO-8859-1"), ascii = cp437_glyph_bytes("ANSI_X3.4-1968"),
               utf8 = cp437_glyph_bytes("UTF-8");
    // A glyph missing from the set falls back to a look-alike: é is E9h in ISO-8859-1 and a plain
    // e in ASCII, and box corners become a plus sign in both.
    const std::tuple<int, const char*, const char*> cases[] = {
        // byte, ISO-8859-1, ASCII
        {0x41, "A", "A"}, {0x82, "\xE9", "e"}, {0x9C, "\xA3", "L"}, {0xF8, "\xB0", "o"}, {0x14, "\xB6", "P"},
        {0xC9, "+", "+"}, {0xCD, "-", "-"},    {0xBA, "|", "|"},    {0xB3, "|", "|"},    {0xDA, "+", "+"},
        {0xC5, "+", "+"}, {0xB1, "#", "#"},    {0xDB, "#", "#"},    {0x01, "o", "o"},    {0x1B, "<", "<"},
        {0x7F, "^", "^"}, {0x00, " ", " "},    {0xE3, "p", "p"},    {0xFF, "\xA0", " "}, {0x80, "\xC7", "C"},
    };
    for (const auto& [byte, in_latin1, in_ascii] : cases) {
        EXPECT_EQ(latin1[static_cast<size_t>(byte)], in_latin1) << byte;
        EXPECT_EQ(ascii[static_cast<size_t>(byte)], in_ascii) << byte;
    }
    for (int b = 0; b < 256; ++b) {
        std::string glyph;
        utf8_append(glyph, CP437_GLYPHS[static_cast<size_t>(b)]);
        EXPECT_EQ(utf8[static_cast<size_t>(b)], glyph) << b;
        // Exactly one byte for each glyph keeps the columns of the screen in line.
        EXPECT_EQ(ascii[static_cast<size_t>(b)].size(), 1u) << b;
        for (const auto* set : {&latin1, &ascii})
            for (char c : (*set)[static_cast<size_t>(b)])
                EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << "byte " << b << " as a control";
    }
}

}  // namespace
