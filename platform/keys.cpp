#include "platform/keys.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "platform/cp437.h"

namespace {

struct named_key {
    std::string_view name;
    uint16_t key;
};

// Scan codes of the PC keyboard.
constexpr uint16_t KEY_F1 = pc_extended_key(0x3B), KEY_F2 = pc_extended_key(0x3C), KEY_F3 = pc_extended_key(0x3D),
                   KEY_F4 = pc_extended_key(0x3E), KEY_F5 = pc_extended_key(0x3F), KEY_F6 = pc_extended_key(0x40),
                   KEY_F7 = pc_extended_key(0x41), KEY_F8 = pc_extended_key(0x42), KEY_F9 = pc_extended_key(0x43),
                   KEY_F10 = pc_extended_key(0x44), KEY_HOME = pc_extended_key(0x47), KEY_UP = pc_extended_key(0x48),
                   KEY_PGUP = pc_extended_key(0x49), KEY_LEFT = pc_extended_key(0x4B),
                   KEY_RIGHT = pc_extended_key(0x4D), KEY_END = pc_extended_key(0x4F), KEY_DOWN = pc_extended_key(0x50),
                   KEY_PGDN = pc_extended_key(0x51), KEY_INS = pc_extended_key(0x52), KEY_DEL = pc_extended_key(0x53),
                   KEY_F11 = pc_extended_key(0x85), KEY_F12 = pc_extended_key(0x86);

std::vector<terminal_key_sequence> terminal_keys;         // the host terminal's own, from its entry
std::optional<std::array<uint8_t, 128>> host_characters;  // a character set of one byte, not UTF-8

constexpr std::array<named_key, 25> KEY_NAMES = {{
    {"Enter", PC_KEY_ENTER},  {"Esc", PC_KEY_ESC}, {"Tab", PC_KEY_TAB},  {"BS", PC_KEY_BACKSPACE},
    {"LF", PC_KEY_LINE_FEED}, {"F1", KEY_F1},      {"F2", KEY_F2},       {"F3", KEY_F3},
    {"F4", KEY_F4},           {"F5", KEY_F5},      {"F6", KEY_F6},       {"F7", KEY_F7},
    {"F8", KEY_F8},           {"F9", KEY_F9},      {"F10", KEY_F10},     {"Up", KEY_UP},
    {"Down", KEY_DOWN},       {"Left", KEY_LEFT},  {"Right", KEY_RIGHT}, {"Home", KEY_HOME},
    {"End", KEY_END},         {"PgUp", KEY_PGUP},  {"PgDn", KEY_PGDN},   {"Ins", KEY_INS},
    {"Del", KEY_DEL},
}};

// ESC [ n ~ as VT220, xterm, rxvt, the Linux console and tmux send them.
uint16_t tilde_key(int n) {
    switch (n) {
    case 1:
    case 7: return KEY_HOME;
    case 2: return KEY_INS;
    case 3: return KEY_DEL;
    case 4:
    case 8: return KEY_END;
    case 5: return KEY_PGUP;
    case 6: return KEY_PGDN;
    case 11: return KEY_F1;
    case 12: return KEY_F2;
    case 13: return KEY_F3;
    case 14: return KEY_F4;
    case 15: return KEY_F5;
    case 17: return KEY_F6;
    case 18: return KEY_F7;
    case 19: return KEY_F8;
    case 20: return KEY_F9;
    case 21: return KEY_F10;
    case 23: return KEY_F11;
    case 24: return KEY_F12;
    default: return 0;
    }
}

// The final letter of ESC [ ... X and ESC O X (xterm, also with modifier parameters; rxvt's
// shifted arrows in lower case).
uint16_t letter_key(char c) {
    switch (c) {
    case 'A':
    case 'a': return KEY_UP;
    case 'B':
    case 'b': return KEY_DOWN;
    case 'C':
    case 'c': return KEY_RIGHT;
    case 'D':
    case 'd': return KEY_LEFT;
    case 'H': return KEY_HOME;
    case 'F': return KEY_END;
    case 'P': return KEY_F1;
    case 'Q': return KEY_F2;
    case 'R': return KEY_F3;
    case 'S': return KEY_F4;
    case 'Z': return PC_KEY_BACK_TAB;
    default: return 0;
    }
}

// Alt with a function key: F1..F10 give scan codes 68h..71h, F11 and F12 8Bh and 8Ch. Any other
// key stays itself.
uint16_t alt_function_key(uint16_t key) {
    const int scan = key >> 8;
    if ((key & 0xFF) != 0) return key;
    if (scan >= 0x3B && scan <= 0x44) return pc_extended_key(scan - 0x3B + 0x68);
    if (scan == 0x85 || scan == 0x86) return pc_extended_key(scan + 6);
    return key;
}

// xterm's modifier parameter is 1 plus the sum of Shift 1, Alt 2, Ctrl 4 (and Meta 8).
bool alt_modifier(int modifier) { return modifier > 1 && ((modifier - 1) & 2) != 0; }

// Esc and a digit: F1..F9 for 1..9, F10 for 0.
uint16_t digit_function_key(char c) {
    if (c < '0' || c > '9') return 0;
    return c == '0' ? KEY_F10 : pc_extended_key(0x3B + (c - '1'));
}

// Alt with a letter gives character code 0 and the letter key's scan code, whatever the shift.
uint16_t alt_letter_key(char c) {
    // Scan codes of the letter keys, A to Z.
    constexpr std::array<uint8_t, 26> scan = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                              0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                              0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (c >= 'a' && c <= 'z') return pc_extended_key(scan[static_cast<size_t>(c - 'a')]);
    if (c >= 'A' && c <= 'Z') return pc_extended_key(scan[static_cast<size_t>(c - 'A')]);
    return 0;
}

uint16_t control_key(unsigned char c) {
    switch (c) {
    case 0x0D: return PC_KEY_ENTER;
    case 0x0A: return PC_KEY_LINE_FEED;
    case 0x09: return PC_KEY_TAB;
    case 0x08:
    case 0x7F: return PC_KEY_BACKSPACE;
    case 0x1B: return PC_KEY_ESC;
    default: return c;
    }
}

// The keypad in application mode (ESC O and a letter): the character of its key.
uint16_t keypad_key(char c) {
    constexpr std::string_view letters = "pqrstuvwxyjkmnoXlM", characters = "0123456789*+-./=,\r";
    size_t at = letters.find(c);
    if (at == std::string_view::npos) return 0;
    return control_key(static_cast<unsigned char>(characters[at]));
}

// A sequence of the terminal's own entry at the front of bytes: its length, or 0 (with cut set
// when bytes may be the start of one and more is to come).
size_t terminal_sequence(std::string_view bytes, bool final, uint16_t& key, bool& cut) {
    size_t best = 0;
    for (const auto& sequence : terminal_keys) {
        if (bytes.starts_with(sequence.bytes) && sequence.bytes.size() > best) {
            best = sequence.bytes.size();
            key = sequence.key;
        } else if (!final && sequence.bytes.starts_with(bytes)) {
            cut = true;
        }
    }
    return best;
}

// CSI: parameters 0x30..0x3F, intermediates 0x20..0x2F, a final byte 0x40..0x7E. The key of the
// first parameter (ESC [ n ~) or of the final letter, as Alt's key when the second says Alt.
size_t decode_csi(std::string_view bytes, uint16_t& key) {
    size_t i = 2;
    std::array<int, 2> numbers = {-1, -1};
    size_t field = 0;
    bool other = false;
    while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) {
        char c = bytes[i];
        if (c == ';' && field == 0)
            field = 1;
        else if (c >= '0' && c <= '9' && !other)
            numbers[field] = std::min((numbers[field] < 0 ? 0 : numbers[field] * 10) + (c - '0'), 1000);
        else
            other = true;
        ++i;
    }
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
    if (i >= bytes.size()) return 0;
    char final_byte = bytes[i];
    if (final_byte < 0x40 || final_byte > 0x7E) return i;  // not a sequence after all: drop what was read of it
    const int first = numbers[0];
    // rxvt marks modifiers with $ ^ @ in place of the tilde.
    if (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@')
        key = tilde_key(first);
    else if (final_byte == 'R' && first > 1)
        key = 0;  // a cursor position report (row;col R) come late, not F3 (1;mod R)
    else
        key = letter_key(final_byte);
    if (alt_modifier(numbers[1])) key = alt_function_key(key);
    return i + 1;
}

// One escape sequence at the front of bytes (bytes[0] is ESC): its length and key (0 for a
// sequence that means no PC key), or length 0 when it is cut off. A terminal sends Alt with a
// key as ESC and the key; final says that nothing more came within the Esc wait.
size_t decode_escape(std::string_view bytes, bool final, uint16_t& key) {
    key = 0;
    bool cut = false;
    if (size_t length = terminal_sequence(bytes, final, key, cut); length > 0) return length;
    if (cut || bytes.size() < 2) return 0;
    char kind = bytes[1];
    if (kind == 'O' && bytes.size() == 2 && final) {  // no SS3 sequence came: Alt+Shift+O
        key = alt_letter_key(kind);
        return 2;
    }
    if (kind == 'O') {  // SS3: xterm's F1..F4, cursor keys and keypad in application mode
        // Some terminals put a modifier between (ESC O 2 P for Shift+F1): the key without it, but
        // for Alt.
        size_t i = 2;
        int modifier = 0;
        while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9')
            modifier = std::min(modifier * 10 + (bytes[i++] - '0'), 1000);
        if (i >= bytes.size()) return 0;
        key = letter_key(bytes[i]);
        if (key == 0) key = keypad_key(bytes[i]);
        if (alt_modifier(modifier)) key = alt_function_key(key);
        return i + 1;
    }
    if (kind == 0x1B) {  // Esc and a function key's sequence, as some terminals send Alt with it
        uint16_t inner = 0;
        size_t length = decode_escape(bytes.substr(1), final, inner);
        if (length == 0) return 0;
        if (alt_function_key(inner) == inner) return 1;  // the Esc key; the rest decodes on its own
        key = alt_function_key(inner);
        return length + 1;
    }
    if (kind != '[') {
        key = alt_letter_key(kind);
        if (key == 0) key = digit_function_key(kind);
        // Alt with any other key: the Esc key, the rest decodes on its own.
        return key != 0 ? 2 : 1;
    }
    if (bytes.size() < 3) return 0;
    if (bytes[2] == '[') {  // the Linux console's F1..F5: ESC [ [ A..E
        if (bytes.size() < 4) return 0;
        char c = bytes[3];
        key = (c >= 'A' && c <= 'E') ? pc_extended_key(0x3B + (c - 'A')) : 0;
        return 4;
    }
    return decode_csi(bytes, key);
}

}  // namespace

void pc_set_terminal_keys(std::vector<terminal_key_sequence> sequences) { terminal_keys = std::move(sequences); }

void pc_set_terminal_characters(std::optional<std::array<uint8_t, 128>> codes) { host_characters = codes; }

size_t pc_decode_keys(std::string_view bytes, bool final, std::vector<uint16_t>& keys) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        std::string_view rest = bytes.substr(pos);
        auto c = static_cast<unsigned char>(rest[0]);
        if (c == 0x1B) {
            uint16_t key;
            size_t length = decode_escape(rest, final, key);
            if (length == 0) {
                if (!final) break;
                keys.push_back(PC_KEY_ESC);  // nothing came after it in time: the Esc key
                ++pos;
                continue;
            }
            if (length == 1)
                keys.push_back(PC_KEY_ESC);
            else if (key != 0)
                keys.push_back(key);
            pos += length;
        } else if (c < 0x80) {
            if (c != 0)  // Ctrl-@: no key gives code 0
                keys.push_back(control_key(c));
            ++pos;
        } else if (host_characters) {
            if (uint8_t code = (*host_characters)[c - 0x80]; code != 0) keys.push_back(code);
            ++pos;
        } else {
            char32_t cp;
            int length = utf8_decode(rest, cp);
            if (length == 0) {
                if (!final) break;
                pos = bytes.size();  // a character cut off for good
                continue;
            }
            if (length < 0) {
                ++pos;
                continue;
            }
            int code = cp437_from_unicode(cp);
            if (code > 0) keys.push_back(static_cast<uint16_t>(code));
            pos += static_cast<size_t>(length);
        }
    }
    return pos;
}

namespace {

// <#NNN>: a key code 1 to 255 in decimal, or 0.
uint32_t raw_key_code(std::string_view digits) {
    int n = 0;
    for (char d : digits) {
        if (d < '0' || d > '9') return 0;
        n = n * 10 + (d - '0');
    }
    return n >= 1 && n <= 255 ? static_cast<uint32_t>(n) : 0;
}

// What <name> stands for: a key, PC_SCRIPT_DUMP for <dump>, or 0 for no such name.
uint32_t named_item(std::string_view name) {
    if (name == "dump") return PC_SCRIPT_DUMP;
    if (name.size() >= 2 && name.size() <= 4 && name[0] == '#') return raw_key_code(name.substr(1));
    for (const auto& k : KEY_NAMES)
        if (k.name == name) return k.key;
    return 0;
}

// The item that the '<' at pos opens ("<<>" is "<" itself) and the bytes it takes, or 0 with the
// reason in error.
size_t bracket_item(std::string_view text, size_t pos, uint32_t& item, std::string& error) {
    if (text.substr(pos, 3) == "<<>") {
        item = '<';
        return 3;
    }
    size_t close = text.find('>', pos + 2);
    if (close == std::string_view::npos) {
        error = "PC_KEYS: no closing '>' for the '<' at character " + std::to_string(pos + 1);
        return 0;
    }
    std::string_view name = text.substr(pos + 1, close - pos - 1);
    item = named_item(name);
    if (item == 0) {
        error = "PC_KEYS: unknown key name <" + std::string(name) + "> at character " + std::to_string(pos + 1);
        return 0;
    }
    return close + 1 - pos;
}

// The key of the character at pos and its bytes, or 0 with the reason in error.
size_t character_item(std::string_view text, size_t pos, uint32_t& item, std::string& error) {
    char32_t cp;
    int length = utf8_decode(text.substr(pos), cp);
    int code = length > 0 ? cp437_from_unicode(cp) : -1;
    if (code <= 0) {
        error = "PC_KEYS: character at byte " + std::to_string(pos + 1) +
                " is not valid UTF-8 or has no code page 437 code";
        return 0;
    }
    // A TAB or CR in the text is that key, with its scan code.
    item = code < 0x80 ? control_key(static_cast<unsigned char>(code)) : static_cast<uint16_t>(code);
    return static_cast<size_t>(length);
}

}  // namespace

int pc_parse_key_script(std::string_view text, std::vector<uint32_t>& script, std::string& error) {
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '\n' || text[pos] == '\r') {
            ++pos;
            continue;
        }
        uint32_t item = 0;
        size_t length =
            text[pos] == '<' ? bracket_item(text, pos, item, error) : character_item(text, pos, item, error);
        if (length == 0) return -1;
        script.push_back(item);
        pos += length;
    }
    return 0;
}
