/*
 * Converts the index header between its 26 bytes on disk and bt_header, and tests headers and
 * nodes for damage. Decoding takes any bytes as they come, so a header has to pass bt_header_fault
 * before its limits mean anything. bt_node_fault then measures a node against that header's
 * max_keys, key_length and next_node.
 */
#include "btree/bt_format.h"

#include <algorithm>

bt_header bt_header_decode(std::span<const uint8_t, BT_HEADER_SIZE> bytes) {
    const uint8_t* p = bytes.data();
    bt_header h;
    h.root_node = le_get32(p + 0);
    h.key_length = le_get16(p + 4);
    h.max_keys = le_get16(p + 6);
    h.free_node = le_get32(p + 8);
    h.next_node = le_get32(p + 12);
    h.open_flag = le_get16(p + 16);
    // Lies at 18, straight behind the 2-byte open_flag and so unaligned, which is why fields are
    // moved singly rather than as a whole struct.
    h.first_leaf = le_get32(p + 18);
    h.last_leaf = le_get32(p + 22);
    return h;
}

void bt_header_encode(const bt_header& h, std::span<uint8_t, BT_HEADER_SIZE> bytes) {
    uint8_t* p = bytes.data();
    le_put32(p + 0, h.root_node);
    le_put16(p + 4, h.key_length);
    le_put16(p + 6, h.max_keys);
    le_put32(p + 8, h.free_node);
    le_put32(p + 12, h.next_node);
    le_put16(p + 16, h.open_flag);
    le_put32(p + 18, h.first_leaf);
    le_put32(p + 22, h.last_leaf);
}

const char* bt_header_fault(const bt_header& h) {
    if (h.key_length < 1 || h.key_length > BT_MAX_KEY_LENGTH) return "key_length outside 1 to 76";
    if (h.max_keys != bt_max_keys_for(h.key_length)) return "max_keys does not follow from key_length";
    // Tested ahead of the node fields: with next_node 0 the next comparison would fail for any
    // value and blame free_node.
    if (h.next_node == 0) return "next_node is 0";
    if (h.free_node >= h.next_node) return "free_node at or beyond next_node";
    if (h.root_node >= h.next_node) return "root_node at or beyond next_node";
    if (h.first_leaf >= h.next_node) return "first_leaf at or beyond next_node";
    if (h.last_leaf >= h.next_node) return "last_leaf at or beyond next_node";
    return nullptr;
}

bt_fault bt_node_fault(std::span<const uint8_t> node, const bt_header& h) {
    const uint8_t* p = node.data();
    const uint16_t interior = le_get16(p + ND_INTERIOR);
    if (interior > 1) return {"interior", "interior is neither 0 nor 1"};
    const uint16_t count = le_get16(p + ND_COUNT);
    // Bounds the child loop below: for key_length 8 and max_keys 41 the last pointer starts at 16
    // + 41 * 12 = 508 and ends with the block at 512.
    if (count > h.max_keys) return {"key_count", "key_count beyond max_keys"};
    if (le_get32(p + ND_PARENT) >= h.next_node) return {"parent", "parent at or beyond next_node"};
    if (le_get32(p + ND_LEFT) >= h.next_node) return {"left_sibling", "left_sibling at or beyond next_node"};
    if (le_get32(p + ND_RIGHT) >= h.next_node) return {"right_sibling", "right_sibling at or beyond next_node"};
    // Leaves are passed over because their pointers are record addresses, not node numbers. An
    // interior node has count + 1 children, hence the inclusive bound.
    if (interior == 1) {
        for (size_t i = 0; i <= count; ++i) {
            const uint32_t child = le_get32(p + bt_pointer_offset(i, h.key_length));
            if (child == 0 || child >= h.next_node) return {"pointer", "child pointer 0 or at or beyond next_node"};
        }
    }
    return {nullptr, nullptr};
}

bool bt_is_freed_form(const bt_node& node) {
    // The entry room behind the block is working space and may hold leftovers, so it does not
    // count.
    const auto image = std::span(node).first(BT_NODE_SIZE);
    const auto is_zero = [](uint8_t b) { return b == 0; };
    return std::all_of(image.begin(), image.begin() + ND_PARENT, is_zero) &&
           std::all_of(image.begin() + ND_PARENT + 4, image.end(), is_zero);
}
