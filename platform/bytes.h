#pragma once
// Bytes as the files and the screens of this system see them: little-endian fields of file
// headers, records and index nodes; the ASCII upper case that names are compared through; and the
// plain bytes (20h to 7Eh) that a line may show as they are. The same on every host.

#include <cstdint>

inline uint16_t le_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le_get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void le_put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void le_put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Only a to z change, whatever the host's locale.
constexpr int ascii_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

constexpr bool is_plain_byte(uint8_t b) { return b >= 0x20 && b <= 0x7E; }
// What a byte shows as where only plain bytes may go: itself, or "?".
constexpr char plain_or_question(uint8_t b) { return is_plain_byte(b) ? static_cast<char>(b) : '?'; }
