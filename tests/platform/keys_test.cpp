#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/terminfo.h"

namespace {

std::vector<uint16_t> decode(std::string_view bytes, bool final = true) {
    std::vector<uint16_t> keys;
    EXPECT_EQ(pc_decode_keys(bytes, final, keys), bytes.size()) << "bytes left over";
    return keys;
}

uint16_t ext(int scan) { return pc_extended_key(scan); }

struct key_case {
    const char* bytes;
    uint16_t key;
};

// What each terminal family sends for the keys the programs use.
TEST(key_decoding, every_key_from_every_terminal_family) {
    const key_case cases[] = {
        // xterm (and tmux): SS3 F1..F4, CSI n ~ for F5..F10, cursor keys in both keypad modes.
        {"\x1bOP", ext(59)},
        {"\x1bOQ", ext(60)},
        {"\x1bOR", ext(61)},
        {"\x1bOS", ext(62)},
        {"\x1b[15~", ext(63)},
        {"\x1b[17~", ext(64)},
        {"\x1b[18~", ext(65)},
        {"\x1b[19~", ext(66)},
        {"\x1b[20~", ext(67)},
        {"\x1b[21~", ext(68)},
        {"\x1b[A", ext(72)},
        {"\x1b[B", ext(80)},
        {"\x1b[C", ext(77)},
        {"\x1b[D", ext(75)},
        {"\x1bOA", ext(72)},
        {"\x1bOB", ext(80)},
        {"\x1bOC", ext(77)},
        {"\x1bOD", ext(75)},
        {"\x1b[H", ext(71)},
        {"\x1b[F", ext(79)},
        {"\x1bOH", ext(71)},
        {"\x1bOF", ext(79)},
        {"\x1b[2~", ext(82)},
        {"\x1b[3~", ext(83)},
        {"\x1b[5~", ext(73)},
        {"\x1b[6~", ext(81)},
        // xterm with modifiers: the key without them.
        {"\x1b[1;5A", ext(72)},
        {"\x1b[1;2P", ext(59)},
        {"\x1b[3;5~", ext(83)},
        // Older xterm-like terminals put the modifier in SS3: never a key plus a stray letter.
        {"\x1bO2P", ext(59)},
        {"\x1bO5A", ext(72)},
        // VT220 and tmux: Home and End as Find and Select.
        {"\x1b[1~", ext(71)},
        {"\x1b[4~", ext(79)},
        // rxvt: F1..F4 as CSI 11..14 ~, Home and End as 7 ~ and 8 ~, modifier markers.
        {"\x1b[11~", ext(59)},
        {"\x1b[12~", ext(60)},
        {"\x1b[13~", ext(61)},
        {"\x1b[14~", ext(62)},
        {"\x1b[7~", ext(71)},
        {"\x1b[8~", ext(79)},
        {"\x1b[5^", ext(73)},
        {"\x1b[a", ext(72)},
        // The Linux console: F1..F5 as ESC [ [ A..E.
        {"\x1b[[A", ext(59)},
        {"\x1b[[B", ext(60)},
        {"\x1b[[C", ext(61)},
        {"\x1b[[D", ext(62)},
        {"\x1b[[E", ext(63)},
        // Plain keys.
        {"\r", PC_KEY_ENTER},
        {"\n", PC_KEY_LINE_FEED},
        {"\t", PC_KEY_TAB},
        {"\x7f", PC_KEY_BACKSPACE},
        {"\b", PC_KEY_BACKSPACE},
        {"a", 'a'},
        {".", '.'},
        {"\x01", 1},
        // UTF-8 to code page 437.
        {"\xc3\xa9", 130},
        {"\xc3\x87", 128},
        {"\xc2\xa3", 156},
        {"\xe2\x96\x91", 176},
    };
    for (const auto& c : cases) {
        auto keys = decode(c.bytes);
        ASSERT_EQ(keys.size(), 1u) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(keys[0], c.key) << testing::PrintToString(std::string(c.bytes));
    }
}

struct family_case {
    const char* term;
    const char* bytes;
    uint16_t key;
};

// Each family with its terminfo entry's own sequences: F11 and F12, Shift+Tab as the back-tab, Alt
// with a function key as its Alt key, the keypad in both modes, and Esc with a digit as F1..F10.
TEST(key_decoding, the_keys_of_each_terminal_family_with_its_entry) {
    const family_case cases[] = {
        {"xterm-256color", "\x1bOP", ext(0x3B)},
        {"xterm-256color", "\x1b[23~", ext(0x85)},
        {"xterm-256color", "\x1b[24~", ext(0x86)},
        {"xterm-256color", "\x1b[Z", ext(0x0F)},
        {"xterm-256color", "\x1b[1;3P", ext(0x68)},
        {"xterm-256color", "\x1b[1;3S", ext(0x6B)},
        {"xterm-256color", "\x1b[15;3~", ext(0x6C)},
        {"xterm-256color", "\x1b[21;4~", ext(0x71)},
        {"xterm-256color", "\x1b[23;3~", ext(0x8B)},
        {"xterm-256color", "\x1b[24;3~", ext(0x8C)},
        {"xterm-256color", "\x1b[1;2P", ext(0x3B)},  // Shift and Ctrl: the key without them
        {"xterm-256color", "\x1bO3Q", ext(0x69)},
        {"xterm-256color", "\x1b\x1bOP", ext(0x68)},
        {"xterm-256color", "\x1bOA", ext(0x48)},  // cursor keys in application mode
        {"xterm-256color", "\x1b[A", ext(0x48)},  // and in normal mode
        {"xterm-256color", "\x1bOH", ext(0x47)},
        {"xterm-256color", "\x1bOp", '0'},  // the keypad in application mode
        {"xterm-256color", "\x1bOt", '4'},
        {"xterm-256color", "\x1bOy", '9'},
        {"xterm-256color", "\x1bOk", '+'},
        {"xterm-256color", "\x1bOm", '-'},
        {"xterm-256color", "\x1bOj", '*'},
        {"xterm-256color", "\x1bOo", '/'},
        {"xterm-256color", "\x1bOn", '.'},
        {"xterm-256color", "\x1bOM", PC_KEY_ENTER},
        {"xterm-256color",
         "\x1b"
         "1",
         ext(0x3B)},
        {"xterm-256color",
         "\x1b"
         "2",
         ext(0x3C)},
        {"xterm-256color",
         "\x1b"
         "9",
         ext(0x43)},
        {"xterm-256color",
         "\x1b"
         "0",
         ext(0x44)},
        {"xterm-256color", "\x1bx", ext(0x2D)},
        {"xterm", "\x1bOQ", ext(0x3C)},
        {"xterm", "\x1b[1;3Q", ext(0x69)},
        {"xterm", "\x1bOF", ext(0x4F)},
        {"screen", "\x1b[1~", ext(0x47)},
        {"screen", "\x1b[4~", ext(0x4F)},
        {"screen", "\x1bOP", ext(0x3B)},
        {"screen", "\x1b[Z", ext(0x0F)},
        {"screen", "\x1b[24~", ext(0x86)},
        {"screen", "\x1b\x1b[15~", ext(0x6C)},
        {"screen",
         "\x1b"
         "5",
         ext(0x3F)},
        {"linux", "\x1b[[A", ext(0x3B)},
        {"linux", "\x1b[[E", ext(0x3F)},
        {"linux", "\x1b[17~", ext(0x40)},
        {"linux", "\x1b[23~", ext(0x85)},
        {"linux", "\x1b\t", ext(0x0F)},  // its back-tab, from the entry
        {"linux", "\x1b[1~", ext(0x47)},
        {"linux", "\x1b[A", ext(0x48)},
        {"linux",
         "\x1b"
         "9",
         ext(0x43)},
        {"vt100", "\x1bOP", ext(0x3B)},
        {"vt100", "\x1bOS", ext(0x3E)},
        {"vt100", "\x1bOt", ext(0x3F)},  // its keypad is F5..F10 in the entry
        {"vt100", "\x1bOx", ext(0x44)},
        {"vt100", "\x1bOA", ext(0x48)},
        {"vt100", "\x1bOM", PC_KEY_ENTER},
        {"vt100",
         "\x1b"
         "3",
         ext(0x3D)},
    };
    for (const auto& c : cases) {
        terminal_entry entry;
        std::string error;
        ASSERT_EQ(terminal_entry_load(c.term, entry, error), 0) << error;
        pc_set_terminal_keys(entry.keys);
        EXPECT_EQ(decode(c.bytes), std::vector<uint16_t>{c.key})
            << c.term << " " << testing::PrintToString(std::string(c.bytes));
    }
    pc_set_terminal_keys({});
}

// A terminal of a one-byte character set sends its own byte for a character: its code page 437
// code where the code page has it, else no key.
TEST(key_decoding, characters_of_a_terminal_that_is_not_utf8) {
    pc_set_terminal_characters(cp437_codes_of_host_bytes(cp437_glyph_bytes("ISO-8859-1")));
    EXPECT_EQ(decode("a\xE9\xC7\xA3\xB0\xC3\xA9\xD7"), (std::vector<uint16_t>{'a', 130, 128, 156, 248}));
    pc_set_terminal_characters(std::nullopt);
    EXPECT_EQ(decode("\xC3\xA9"), std::vector<uint16_t>{130});
}

TEST(key_decoding, lone_esc_waits_then_is_the_esc_key) {
    std::vector<uint16_t> keys;
    EXPECT_EQ(pc_decode_keys("\x1b", false, keys), 0u);
    EXPECT_EQ(pc_decode_keys("\x1b[", false, keys), 0u);
    EXPECT_EQ(pc_decode_keys("\x1b[1", false, keys), 0u);
    EXPECT_EQ(pc_decode_keys("\x1bO", false, keys), 0u);
    EXPECT_EQ(pc_decode_keys("\x1bO2", false, keys), 0u);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(decode("\x1b"), std::vector<uint16_t>{PC_KEY_ESC});
    // Esc pressed twice, and Esc followed by a key that is not a letter (Alt held).
    EXPECT_EQ(decode("\x1b\x1b"), (std::vector<uint16_t>{PC_KEY_ESC, PC_KEY_ESC}));
    EXPECT_EQ(decode("\x1b-"), (std::vector<uint16_t>{PC_KEY_ESC, '-'}));
    // An Esc left waiting at the end of a read, after whole keys.
    EXPECT_EQ(pc_decode_keys("ab\x1b", false, keys), 2u);
    EXPECT_EQ(keys, (std::vector<uint16_t>{'a', 'b'}));
}

// Alt with a letter comes as Esc and the letter: the PC's Alt key, character code 0 and the
// letter key's scan code, in either case; never the Esc key, which would leave a form.
TEST(key_decoding, esc_with_a_letter_is_that_letters_alt_key) {
    const key_case cases[] = {
        {"\x1bq", ext(0x10)},
        {"\x1bQ", ext(0x10)},
        {"\x1bw", ext(0x11)},
        {"\x1bp", ext(0x19)},
        {"\x1b"
         "a",
         ext(0x1E)},
        {"\x1bl", ext(0x26)},
        {"\x1bz", ext(0x2C)},
        {"\x1bm", ext(0x32)},
        {"\x1bO", ext(0x18)},
        {"\x1bo", ext(0x18)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.bytes), std::vector<uint16_t>{c.key}) << testing::PrintToString(std::string(c.bytes));
    // Within one read, between other keys; and Esc O still waits for the rest of a sequence.
    EXPECT_EQ(decode("a\x1bqb\x1b"), (std::vector<uint16_t>{'a', ext(0x10), 'b', PC_KEY_ESC}));
    std::vector<uint16_t> keys;
    EXPECT_EQ(pc_decode_keys("\x1bO", false, keys), 0u);
    EXPECT_TRUE(keys.empty());
}

TEST(key_decoding, many_keys_in_one_read_and_what_is_dropped) {
    EXPECT_EQ(decode("\x1bOPx\x1b[21~\r"), (std::vector<uint16_t>{ext(59), 'x', ext(68), PC_KEY_ENTER}));
    // Unknown sequences and characters that code page 437 lacks give no key; nothing gives 0.
    EXPECT_EQ(decode("\x1b[99~\xe4\xb8\xad\xff"
                     "b"),
              std::vector<uint16_t>{'b'});
    EXPECT_EQ(decode(std::string_view("\0", 1)), std::vector<uint16_t>{});
    // A late answer to the cursor position query is no key (F3 with a modifier is 1;N R).
    EXPECT_EQ(decode("\x1b[12;40R\x1b[1;5R"), std::vector<uint16_t>{ext(61)});
    // A UTF-8 character cut by the read waits for its rest.
    std::vector<uint16_t> keys;
    EXPECT_EQ(pc_decode_keys("a\xc3", false, keys), 1u);
}

TEST(key_script, names_text_and_raw_codes) {
    std::vector<uint32_t> script;
    std::string error;
    ASSERT_EQ(pc_parse_key_script("aB<Enter><Esc><Tab><BS><LF><F1><F2><F9><F10><Up><Down><Left>"
                                  "<Right><Home><End><PgUp><PgDn><Ins><Del><#200><#1><<><dump>\xc3\xa9\n\t",
                                  script, error),
              0)
        << error;
    std::vector<uint32_t> expected = {
        'a',     'B',     PC_KEY_ENTER, PC_KEY_ESC,     PC_KEY_TAB, PC_KEY_BACKSPACE, PC_KEY_LINE_FEED,
        ext(59), ext(60), ext(67),      ext(68),        ext(72),    ext(80),          ext(75),
        ext(77), ext(71), ext(79),      ext(73),        ext(81),    ext(82),          ext(83),
        200,     1,       '<',          PC_SCRIPT_DUMP, 130,        PC_KEY_TAB};
    EXPECT_EQ(script, expected);
}

TEST(key_script, bad_scripts_say_what_and_where) {
    const std::pair<const char*, const char*> cases[] = {
        {"ab<Foo>", "PC_KEYS: unknown key name <Foo> at character 3"},
        {"<#0>", "PC_KEYS: unknown key name <#0> at character 1"},
        {"<#256>", "PC_KEYS: unknown key name <#256> at character 1"},
        {"<enter>", "PC_KEYS: unknown key name <enter> at character 1"},
        {"x<F1", "PC_KEYS: no closing '>' for the '<' at character 2"},
        {"\xe4\xb8\xad", "PC_KEYS: character at byte 1 is not valid UTF-8 or has no code page 437 code"},
    };
    for (const auto& [text, message] : cases) {
        std::vector<uint32_t> script;
        std::string error;
        EXPECT_EQ(pc_parse_key_script(text, script, error), -1) << text;
        EXPECT_EQ(error, message);
    }
}

}  // namespace
