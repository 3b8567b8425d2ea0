// File bytes and the ASCII view of a byte, the same on every host.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/bytes.h"

namespace {

TEST(bytes, fields_are_little_endian) {
    std::array<uint8_t, 6> bytes{};
    le_put32(bytes.data(), 0x12345678u);
    le_put16(bytes.data() + 4, 0xABCDu);
    EXPECT_EQ(bytes, (std::array<uint8_t, 6>{0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB}));
    EXPECT_EQ(le_get32(bytes.data()), 0x12345678u);
    EXPECT_EQ(le_get16(bytes.data() + 4), 0xABCDu);
    le_put32(bytes.data(), 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<int32_t>(le_get32(bytes.data())), -1);
}

TEST(bytes, only_a_to_z_change_case_and_only_plain_bytes_show_as_themselves) {
    for (int b = 0; b < 256; ++b) {
        const bool lower = b >= 'a' && b <= 'z';
        EXPECT_EQ(ascii_upper(b), lower ? b - 32 : b) << b;
        const bool plain = b >= 0x20 && b <= 0x7E;
        EXPECT_EQ(is_plain_byte(static_cast<uint8_t>(b)), plain) << b;
        EXPECT_EQ(plain_or_question(static_cast<uint8_t>(b)), plain ? static_cast<char>(b) : '?') << b;
    }
    EXPECT_EQ(ascii_upper(-126), -126);  // a char above 7Fh, as the host's signed char holds it
}

}  // namespace
