#pragma once
// The bytes of an index file, shared by the index manager and the checker: the header and node
// layouts (little-endian fields, read through platform/bytes.h), and the tests that tell a sound
// header or node from a damaged one.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "btree/btree.h"
#include "platform/bytes.h"

constexpr size_t BT_HEADER_SIZE = 26;  // the header fills the first 26 bytes of block 0
constexpr size_t BT_ENTRY_ROOM = 80;   // room behind a node image for one overflowing entry
constexpr size_t BT_BUFFER_SIZE = BT_NODE_SIZE + BT_ENTRY_ROOM;

// Node fields.
constexpr size_t ND_INTERIOR = 0;
constexpr size_t ND_PARENT = 2;
constexpr size_t ND_LEFT = 6;
constexpr size_t ND_RIGHT = 10;
constexpr size_t ND_COUNT = 14;
constexpr size_t ND_POINTER0 = 16;
constexpr size_t ND_ENTRIES = 20;

// The pointer at position i: pointer0 for 0, else the pointer of entry i (entries count from 1).
// Each entry is the key followed by its pointer, so position i lies at 16 + i * (key_length + 4).
constexpr size_t bt_pointer_offset(size_t position, size_t key_length) {
    return ND_POINTER0 + position * (key_length + 4);
}

// A node image with room for one entry more than max_keys.
using bt_node = std::array<uint8_t, BT_BUFFER_SIZE>;

struct bt_header {
    uint32_t root_node = 0;
    uint16_t key_length = 0;
    uint16_t max_keys = 0;
    uint32_t free_node = 0;
    uint32_t next_node = 1;
    uint16_t open_flag = 0;
    uint32_t first_leaf = 0;
    uint32_t last_leaf = 0;
};

constexpr uint16_t bt_max_keys_for(int key_length) { return static_cast<uint16_t>(492 / (key_length + 4)); }

// The sizes that every index file on disk is laid out by: changing any of them makes the files
// already written unreadable.
static_assert(BT_NODE_SIZE == 512, "a node is one 512-byte block");
static_assert(BT_HEADER_SIZE == 26 && BT_HEADER_SIZE <= BT_NODE_SIZE, "the header fills 26 bytes of block 0");
static_assert(ND_PARENT == ND_INTERIOR + 2 && ND_LEFT == ND_PARENT + 4 && ND_RIGHT == ND_LEFT + 4 &&
                  ND_COUNT == ND_RIGHT + 4 && ND_POINTER0 == ND_COUNT + 2 && ND_ENTRIES == ND_POINTER0 + 4,
              "the node fields lie end to end: interior, parent, left, right, key_count, pointer0");
static_assert(ND_ENTRIES + 492 == BT_NODE_SIZE, "max_keys shares out the bytes behind the node fields");
static_assert(bt_max_keys_for(5) == 54 && bt_max_keys_for(8) == 41 && bt_max_keys_for(BT_MAX_KEY_LENGTH) == 6,
              "max_keys is stored in each header and checked at open");
static_assert(BT_ENTRY_ROOM == 80 && BT_MAX_KEY_LENGTH + 4 <= BT_ENTRY_ROOM,
              "the room behind a node image takes one entry of the longest key");
static_assert(sizeof(bt_node) == BT_NODE_SIZE + BT_ENTRY_ROOM);
// For every key length: the pointer of entry i follows its key, a full node ends inside its block
// and one entry more inside the working buffer.
static_assert([] {
    for (size_t k = 1; k <= BT_MAX_KEY_LENGTH; ++k) {
        const size_t full = bt_max_keys_for(static_cast<int>(k));
        if (bt_pointer_offset(1, k) != ND_ENTRIES + k || full < 2) return false;
        if (bt_pointer_offset(full, k) + 4 > BT_NODE_SIZE) return false;
        if (bt_pointer_offset(full + 1, k) + 4 > BT_BUFFER_SIZE) return false;
    }
    return true;
}());

bt_header bt_header_decode(std::span<const uint8_t, BT_HEADER_SIZE> bytes);
void bt_header_encode(const bt_header& header, std::span<uint8_t, BT_HEADER_SIZE> bytes);

// What makes a header unusable, or nullptr when it is sound: key_length outside 1..76, max_keys
// not following from it, next_node 0, or a node field at or beyond next_node.
const char* bt_header_fault(const bt_header& header);

struct bt_fault {
    const char* field;  // nullptr when the node is sound
    const char* message;
};

// What makes a node unusable for the tree operations: interior not 0 or 1, key_count beyond
// max_keys, a link or child pointer at or beyond next_node, a child pointer 0.
bt_fault bt_node_fault(std::span<const uint8_t> node, const bt_header& header);

// A freed node is zero but its parent field, the link of the free chain.
bool bt_is_freed_form(const bt_node& node);

// Up to eight key bytes as loaded from memory, made a number whose unsigned order is the order of
// the bytes as signed numbers: the sign bit of every byte flipped, the first byte the most
// significant.
inline uint64_t bt_ordered_word(uint64_t loaded) {
    loaded ^= 0x8080808080808080u;
    if constexpr (std::endian::native == std::endian::little) loaded = __builtin_bswap64(loaded);
    return loaded;
}

// Keys compare byte by byte as signed numbers: 0x80..0xFF sort before 0x00..0x7F. Only the sign
// of the result counts.
inline int bt_key_compare(const uint8_t* a, const uint8_t* b, size_t length) {
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return bt_ordered_word(x) < bt_ordered_word(y) ? -1 : 1;
    }
    for (; i < length; ++i) {
        if (a[i] != b[i]) return static_cast<int8_t>(a[i]) - static_cast<int8_t>(b[i]);
    }
    return 0;
}

// Byte offset of node n: 64-bit, so that files past 4 GiB stay sound.
inline int64_t bt_node_offset(uint32_t n) { return static_cast<int64_t>(n) * BT_NODE_SIZE; }
