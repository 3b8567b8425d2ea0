#pragma once
// The BIOS data area, segment 0040h: a 256-byte file named by PC_BIOS_DATA (by default in the
// user's runtime directory, seeded from the parallel ports of /proc/ioports), little-endian words.

#include <cstdint>
#include <string>

constexpr int BIOS_LPT1_OFFSET = 8;
constexpr int BIOS_LPT2_OFFSET = 10;

// 0, or -1 with a one-line reason (what and where) in error.
int bios_data_read_word(int offset, uint16_t& value, std::string& error);
int bios_data_write_word(int offset, uint16_t value, std::string& error);
