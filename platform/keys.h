#pragma once
// Host key decoding and the scripted keyboard. A key is the BIOS word: scan code in the high byte,
// character in the low byte (0 for the function and cursor keys).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr uint16_t PC_KEY_ENTER = 0x1C0D;
constexpr uint16_t PC_KEY_LINE_FEED = 0x1C0A;
constexpr uint16_t PC_KEY_ESC = 0x011B;
constexpr uint16_t PC_KEY_TAB = 0x0F09;
constexpr uint16_t PC_KEY_BACKSPACE = 0x0E08;
constexpr uint16_t pc_extended_key(int scan) { return static_cast<uint16_t>(scan << 8); }
constexpr uint16_t PC_KEY_BACK_TAB = pc_extended_key(0x0F);  // Shift+Tab

// A key sequence of the host terminal's own (its terminfo entry), which the decoder tries before
// the sequences that the common terminal families send.
struct terminal_key_sequence {
    std::string bytes;
    uint16_t key;
};
void pc_set_terminal_keys(std::vector<terminal_key_sequence> sequences);
// A terminal whose character set is not UTF-8 sends each character as one byte: the code page 437
// code of each byte from 80h up (0 for none). Without it, such bytes are UTF-8.
void pc_set_terminal_characters(std::optional<std::array<uint8_t, 128>> codes);

// Decodes terminal input bytes into keys, appended to keys. Returns the bytes consumed: a sequence
// cut off at the end is left for the next call, unless final is set (no more bytes came within
// the Esc wait), when a lone Esc is the Esc key and a cut UTF-8 character is dropped. Esc with a
// letter (as a terminal sends Alt and the letter) is that letter's Alt key; Esc with a function
// key, or the function key with xterm's Alt modifier, is its Alt key. Esc with a digit 1..9 or 0
// (also Alt and the digit) is F1..F10, the way in for function keys that a desktop terminal keeps
// for itself; an Esc that stood alone for the whole Esc wait was the Esc key, and the digit after
// it is the digit.
size_t pc_decode_keys(std::string_view bytes, bool final, std::vector<uint16_t>& keys);

// A scripted keyboard: keys, and snapshot requests between them.
constexpr uint32_t PC_SCRIPT_DUMP = 0x10000;

// Parses PC_KEYS text: characters as they are (UTF-8 to code page 437), <Name> for the named keys,
// <#NNN> for a raw key code, <<> for "<", <dump> for a snapshot. Line breaks are not keys (a script
// file may be split over lines; Enter is <Enter>). 0, or -1 with a one-line reason in error.
int pc_parse_key_script(std::string_view text, std::vector<uint32_t>& script, std::string& error);
