// Insertion: a key goes into its leaf, in place where the leaf has room; a full node first passes
// keys to a neighbour under the same parent through their separator (redistribute, which deletion
// also uses to even out a node that has too few), and splits only when neither neighbour has room,
// the median going up a level, up to a new root.

#include <cstring>

#include "btree/btree_internal.h"

using namespace btree_internal;

namespace btree_internal {

// Evens out the entries of two neighbours under one parent through their separator, the left one
// getting half of them rounded down; writes the parent, the caller writes the two nodes.
void redistribute(bt_node& left, bt_node& right) {
    const uint32_t left_node = nd_left(right);
    const uint32_t right_node = nd_right(left);
    const size_t lc = nd_count(left);
    const size_t rc = nd_count(right);
    const size_t total = lc + rc;
    const size_t half = total / 2;
    if (lc == half) return;
    bt_node parent;
    const uint32_t parent_node = nd_parent(left);
    const size_t s = find_separator(left_node, parent_node, parent);
    if (s >= nd_count(parent)) bt_corrupted();  // the right node is not the next child
    const bool leaves = !nd_interior(left);
    if (lc < rc) {
        const size_t k = half - lc;
        std::memcpy(nd_entry(left, lc), nd_key(parent, s), key_length);
        nd_set_pointer(left, lc + 1, nd_pointer(right, 0));
        std::memcpy(nd_entry(left, lc + 1), nd_key(right, 0), (k - 1) * entry_size);
        if (!leaves) set_parent(left, lc + 1, k, left_node);
        std::memcpy(nd_entry(parent, s), nd_key(right, k - 1), key_length);
        nd_set_pointer(right, 0, nd_pointer(right, k));
        std::memmove(nd_entry(right, 0), nd_key(right, k), (rc - k) * entry_size);
        std::memset(nd_entry(right, rc - k), 0, k * entry_size);
        if (leaves && slot->cur_node == right_node) {
            if (slot->cur_pos < k)
                set_position(left_node, slot->cur_pos + lc + 1);
            else
                slot->cur_pos = static_cast<uint16_t>(slot->cur_pos - k);
        }
    } else {
        const size_t k = lc - half;
        std::memmove(nd_entry(right, k), nd_key(right, 0), rc * entry_size);
        std::memcpy(nd_entry(right, k - 1), nd_key(parent, s), key_length);
        nd_set_pointer(right, k, nd_pointer(right, 0));
        std::memcpy(nd_entry(parent, s), nd_key(left, half), key_length);
        nd_set_pointer(right, 0, nd_pointer(left, half + 1));
        std::memcpy(nd_entry(right, 0), nd_key(left, half + 1), (k - 1) * entry_size);
        std::memset(nd_entry(left, half), 0, k * entry_size);
        if (!leaves) set_parent(right, 0, k, right_node);
        if (leaves) {
            if (slot->cur_node == left_node && slot->cur_pos > half)
                set_position(right_node, slot->cur_pos - (half + 1));
            else if (slot->cur_node == right_node)
                slot->cur_pos = static_cast<uint16_t>(slot->cur_pos + k);
        }
    }
    nd_put16(left, ND_COUNT, half);
    nd_put16(right, ND_COUNT, total - half);
    write_node(parent_node, parent);
}

}  // namespace btree_internal

namespace {

// Passes keys of the overflowing node in node_buffer to a neighbour under the same parent that
// has room, the left one first; true when done (the neighbour and the parent are written).
bool pass_to_neighbour() {
    bt_node sibling;
    const uint32_t parent = nd_parent(node_buffer);
    // A neighbour is looked at where it lies and copied only when it takes the keys.
    const auto takes_keys = [&](uint32_t n) {
        const node_view v = view_node(n);
        if (nd_parent(v) != parent || nd_count(v) >= max_keys) return false;
        hold_node(v, sibling);
        return true;
    };
    if (const uint32_t left = nd_left(node_buffer); left != 0 && takes_keys(left)) {
        redistribute(sibling, node_buffer);
        write_node(left, sibling);
        return true;
    }
    if (const uint32_t right = nd_right(node_buffer); right != 0 && takes_keys(right)) {
        redistribute(node_buffer, sibling);
        write_node(right, sibling);
        return true;
    }
    return false;
}

struct bt_carry {
    std::array<uint8_t, BT_ENTRY_ROOM> key;  // the key that goes in, then the one that moves up
    uint32_t pointer;                        // its record address, then the new right node
    uint32_t left_node = 0;                  // left half of the last split: pointer0 of a new root
    uint32_t root = 0;                       // number taken for a new root by a split of the root
};

// Puts the carried key and pointer in at entry e of a node, the entries from e on moving one place
// to the right; the key count goes up by one.
void put_entry(uint8_t* node, size_t e, const bt_carry& carry) {
    const size_t count = le_get16(node + ND_COUNT);
    uint8_t* entry = node + ND_ENTRIES + e * entry_size;
    std::memmove(entry + entry_size, entry, (count - e) * entry_size);
    std::memcpy(entry, carry.key.data(), key_length);
    le_put32(node + bt_pointer_offset(e + 1, key_length), carry.pointer);
    le_put16(node + ND_COUNT, static_cast<uint16_t>(count + 1));
}

// Splits the node in node_buffer, which holds max_keys + 1 entries; the median goes into the
// carry. Returns the parent to insert it into (now in node_buffer), or 0 after a split of the root.
uint32_t split_node(uint32_t n, bt_carry& carry) {
    const uint32_t new_node = alloc_node();
    bt_node right{};
    const size_t keep = (max_keys + 1u) / 2;
    const size_t moved = max_keys - keep;
    nd_set_pointer(right, 0, nd_pointer(node_buffer, keep + 1));
    std::memcpy(nd_entry(right, 0), nd_key(node_buffer, keep + 1), moved * entry_size);
    nd_put32(right, ND_RIGHT, nd_right(node_buffer));
    nd_put32(node_buffer, ND_RIGHT, new_node);
    nd_put32(right, ND_LEFT, n);
    nd_put16(right, ND_INTERIOR, nd_get16(node_buffer, ND_INTERIOR));
    std::memcpy(carry.key.data(), nd_key(node_buffer, keep), key_length);
    std::memset(nd_entry(node_buffer, keep), 0, (moved + 1) * entry_size);
    if (slot->header.last_leaf == n) slot->header.last_leaf = new_node;
    if (slot->cur_node == n && slot->cur_pos > keep) set_position(new_node, slot->cur_pos - (keep + 1));
    carry.pointer = new_node;
    carry.left_node = n;
    const uint32_t parent = nd_parent(node_buffer);
    if (parent != 0) {
        nd_put32(right, ND_PARENT, parent);
    } else {
        carry.root = alloc_node();
        nd_put32(node_buffer, ND_PARENT, carry.root);
        nd_put32(right, ND_PARENT, carry.root);
    }
    nd_put16(right, ND_COUNT, moved);
    nd_put16(node_buffer, ND_COUNT, keep);
    write_node(new_node, right);
    set_left_sibling(nd_right(right), new_node);
    if (nd_interior(right)) set_parent(right, 0, moved + 1, new_node);
    write_node(n, node_buffer);
    if (parent != 0) read_node(parent, node_buffer);
    return parent;
}

}  // namespace

int bt_insert(int handle, const void* key, uint32_t address, int unique, uint32_t hint) {
    if (!bt_begin(handle)) return -1;
    const pc_mapping_guard guard(bt_io_error);
    bt_carry carry{};
    std::memcpy(carry.key.data(), key, key_length);
    carry.pointer = address;
    if (slot->header.root_node != 0) {
        bt_cursor c{slot->header.root_node, 0};
        node_view at;
        const bool found = search_from_hint(hint, c, carry.key.data(), at)
                               ? key_compare(nd_key(at, c.entry), carry.key.data()) == 0
                               : search_tree(c, carry.key.data(), at);
        if (found) {
            if (unique != 0) return -1;
            // In front of the equal keys: before the first of them in a leaf, or just after an
            // equal separator, at the first entry of its right subtree's leftmost leaf.
            if (nd_interior(at)) {
                c.node = leftmost_leaf(nd_pointer(at, c.entry + 1), at);
                c.entry = 0;
            }
        }
        if (slot->map.mapped() && nd_count(at) < max_keys) {
            // The leaf has room: it changes where it lies, to the bytes that a copy, the
            // insertion and the write back would leave.
            put_entry(slot->map.data() + bt_node_offset(c.node), c.entry, carry);
            slot->held_node = 0;
            set_position(c.node, c.entry + 1);
            return 0;
        }
        hold_node(at, node_buffer);
        for (int steps = 0;;) {
            const size_t count = nd_count(node_buffer);
            put_entry(node_buffer.data(), c.entry, carry);
            if (!nd_interior(node_buffer)) set_position(c.node, c.entry + 1);
            if (count + 1 <= max_keys || pass_to_neighbour()) {
                write_node(c.node, node_buffer);
                return 0;
            }
            const uint32_t parent = split_node(c.node, carry);
            if (parent == 0) break;
            bt_depth_guard(steps);
            c = {parent, child_position(node_buffer, carry.left_node)};
        }
    }
    // A new root: above the two halves of a split root, or the first key of an empty index.
    const uint32_t root = carry.root != 0 ? carry.root : alloc_node();
    bt_node b{};
    nd_put16(b, ND_INTERIOR, carry.root != 0 ? 1 : 0);
    nd_put16(b, ND_COUNT, 1);
    nd_set_pointer(b, 0, carry.left_node);
    std::memcpy(nd_entry(b, 0), carry.key.data(), key_length);
    nd_set_pointer(b, 1, carry.pointer);
    write_node(root, b);
    slot->header.root_node = root;
    if (carry.root == 0) {
        slot->header.first_leaf = root;
        slot->header.last_leaf = root;
        set_position(root, 1);
    }
    return 0;
}
