// File bytes, the same on every host.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/bytes.h"

namespace {

TEST(Bytes, FieldsAreLittleEndian) {
    std::array<uint8_t, 6> bytes{};
    le_put32(bytes.data(), 0x12345678u);
    le_put16(bytes.data() + 4, 0xABCDu);
    EXPECT_EQ(bytes, (std::array<uint8_t, 6>{0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB}));
    EXPECT_EQ(le_get32(bytes.data()), 0x12345678u);
    EXPECT_EQ(le_get16(bytes.data() + 4), 0xABCDu);
    le_put32(bytes.data(), 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<int32_t>(le_get32(bytes.data())), -1);
}

}  // namespace
