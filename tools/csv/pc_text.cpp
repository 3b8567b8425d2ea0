#include "tools/csv/pc_text.h"

#include <algorithm>
#include <cstdio>

#include "platform/cp437.h"

namespace {

// The accented letters of the code page as a letter and a combining accent: grave U+0300, acute
// U+0301, circumflex U+0302, tilde U+0303, diaeresis U+0308, ring U+030A, cedilla U+0327.
struct composition {
    char32_t letter;
    char32_t accent;
    char32_t composed;
};

// The composed values are Unicode code points, not code page bytes: e and U+0301 give U+00E9,
// which the caller still has to look up in the code page.
constexpr composition COMPOSITIONS[] = {
    {'A', 0x308, 0xC4}, {'A', 0x30A, 0xC5}, {'C', 0x327, 0xC7}, {'E', 0x301, 0xC9}, {'N', 0x303, 0xD1},
    {'O', 0x308, 0xD6}, {'U', 0x308, 0xDC}, {'a', 0x300, 0xE0}, {'a', 0x301, 0xE1}, {'a', 0x302, 0xE2},
    {'a', 0x308, 0xE4}, {'a', 0x30A, 0xE5}, {'c', 0x327, 0xE7}, {'e', 0x300, 0xE8}, {'e', 0x301, 0xE9},
    {'e', 0x302, 0xEA}, {'e', 0x308, 0xEB}, {'i', 0x300, 0xEC}, {'i', 0x301, 0xED}, {'i', 0x302, 0xEE},
    {'i', 0x308, 0xEF}, {'n', 0x303, 0xF1}, {'o', 0x300, 0xF2}, {'o', 0x301, 0xF3}, {'o', 0x302, 0xF4},
    {'o', 0x308, 0xF6}, {'u', 0x300, 0xF9}, {'u', 0x301, 0xFA}, {'u', 0x302, 0xFB}, {'u', 0x308, 0xFC},
    {'y', 0x308, 0xFF},
};

// The stand-ins of typographic characters that the code page lacks; the man page of dbimport
// lists them.
struct stand_in {
    char32_t code_point;
    const char* text;
};

// The texts are plain ASCII, since they are appended without any further conversion.
constexpr stand_in STAND_INS[] = {
    {0x02C6, "^"},   {0x02DC, "~"}, {0x2002, " "}, {0x2003, " "},  {0x2007, " "},  {0x2009, " "},  {0x200A, " "},
    {0x2010, "-"},   {0x2011, "-"}, {0x2012, "-"}, {0x2013, "-"},  {0x2014, "-"},  {0x2015, "-"},  {0x2018, "'"},
    {0x2019, "'"},   {0x201A, "'"}, {0x201B, "'"}, {0x201C, "\""}, {0x201D, "\""}, {0x201E, "\""}, {0x201F, "\""},
    {0x2026, "..."}, {0x202F, " "}, {0x2032, "'"}, {0x2033, "\""}, {0x2039, "<"},  {0x203A, ">"},  {0x2212, "-"},
};

// Without the unsigned cast, a signed char of 0x80 or more would be negative and count as ASCII.
bool all_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The accented letter of the letter and the accent at the front of rest, which is then passed over.
char32_t composed(char32_t letter, std::string_view& rest) {
    char32_t accent = 0;
    const int taken = utf8_decode(rest, accent);
    // Bytes that do not decode stay in rest, so the caller's next turn meets them and refuses the
    // text.
    if (taken <= 0) return letter;
    for (const composition& c : COMPOSITIONS)
        if (c.letter == letter && c.accent == accent) {
            rest.remove_prefix(static_cast<size_t>(taken));
            return c.composed;
        }
    // An accent without a match is not consumed: after x, U+0301 comes up as a character of its
    // own and is refused, as the code page has no combining accents.
    return letter;
}

}  // namespace

bool pc_text_from_utf8(std::string_view text, std::string& room, std::string_view& pc, std::string& reason,
                       const char* encoding) {
    pc = text;
    if (all_ascii(text)) return true;
    // From here on text must not be a view of room, which is emptied and refilled while text is
    // read.
    room.clear();
    while (!text.empty()) {
        char32_t code_point = 0;
        const int taken = utf8_decode(text, code_point);
        if (taken <= 0) {
            reason = std::string("not ") + encoding + " text";
            return false;
        }
        text.remove_prefix(static_cast<size_t>(taken));
        if (code_point < 0x80) code_point = composed(code_point, text);
        const int byte = cp437_from_unicode(code_point);
        if (byte >= 0) {
            room.push_back(static_cast<char>(byte));
            continue;
        }
        const auto stand_in = std::find_if(std::begin(STAND_INS), std::end(STAND_INS),
                                           [code_point](const auto& s) { return s.code_point == code_point; });
        if (stand_in == std::end(STAND_INS)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code_point));
            reason = std::string("the character ") + hex + " is not in the PC character set";
            return false;
        }
        room.append(stand_in->text);
    }
    // Set only once all the text is converted: after a refusal pc still views the input, and room
    // holds a partial result.
    pc = room;
    return true;
}
