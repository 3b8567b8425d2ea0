#pragma once
// Code page 437 as the terminal shows it: every byte of a screen cell has a Unicode glyph, so no
// byte of a file can reach the host terminal as a control sequence. Also the PC attribute as ANSI
// colours, and UTF-8 helpers shared by the terminal, the keyboard and the snapshots.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The glyph of each byte; 0 shows as a blank, as on the PC.
extern const std::array<char32_t, 256> CP437_GLYPHS;

// The code page 437 byte of a Unicode character typed or scripted, or -1 when the code page lacks
// it. ASCII maps to itself; the glyphs of the control bytes (smileys, arrows) are not keys.
int cp437_from_unicode(char32_t code_point);

// What stands for each glyph on a terminal whose character set lacks it: plain ASCII, box lines
// as + - |, shades and blocks as #, accented letters as the letter, the rest as the nearest sign.
extern const std::array<char, 256> CP437_STAND_INS;

// The bytes that show each glyph on a terminal of the character set codeset (nl_langinfo's
// CODESET name): UTF-8 as it is; any other set through iconv where the set has the character,
// else its stand-in. Never a control byte, never a byte of the cell as it is.
std::array<std::string, 256> cp437_glyph_bytes(const char* codeset);
bool is_utf8_codeset(const char* codeset);

// What a terminal of a one-byte character set sends for each byte from 80h up, as a code page 437
// code (0 where the code page lacks it), from the glyphs that cp437_glyph_bytes gave for that set.
std::array<uint8_t, 128> cp437_codes_of_host_bytes(const std::array<std::string, 256>& glyphs);

void utf8_append(std::string& out, char32_t code_point);
// Text of the code page as UTF-8: ASCII bytes as they are (controls too), every byte above 7Fh as its glyph.
void utf8_append_cp437(std::string& out, std::string_view pc_text);

// Decodes one UTF-8 character at the front of bytes. Returns the bytes it takes (1..4), 0 when the
// bytes end inside the character, or -1 for a malformed sequence (its first byte is dropped).
int utf8_decode(std::string_view bytes, char32_t& code_point);

// The PC numbers its colours blue = 1, green = 2, red = 4; ANSI has red = 1, green = 2, blue = 4.
constexpr std::array<int, 8> PC_TO_ANSI_COLOR = {0, 4, 2, 6, 1, 5, 3, 7};
