// Deletion: the key with the given record address leaves its leaf (a separator gives way to the
// next key in order first); a node left with too few keys merges with a neighbour under the same
// parent or evens out with it, merges climbing to the root, which gives way to its only child when
// it is left without keys. Freed nodes head the free chain.

#include <cstring>

#include "btree/btree_internal.h"

using namespace btree_internal;

namespace {

// Makes a freed node of the buffer: zero but the link to the free chain, which it now heads.
void free_node(uint32_t n, bt_node& b) {
    b.fill(0);
    nd_put32(b, ND_PARENT, slot->header.free_node);
    slot->header.free_node = n;
}

// Moves the separator and every entry of the right node into the left one and frees the right
// node; writes the left node, the freed node, the node right of it and the parent.
void merge_nodes(bt_node& left, bt_node& right) {
    const uint32_t left_node = nd_left(right);
    const uint32_t right_node = nd_right(left);
    bt_node parent;
    const uint32_t parent_node = nd_parent(left);
    const size_t s = find_separator(left_node, parent_node, parent);
    if (s >= nd_count(parent)) bt_corrupted();
    const size_t lc = nd_count(left);
    const size_t rc = nd_count(right);
    std::memcpy(nd_entry(left, lc), nd_key(parent, s), key_length);
    nd_set_pointer(left, lc + 1, nd_pointer(right, 0));
    std::memcpy(nd_entry(left, lc + 1), nd_key(right, 0), rc * entry_size);
    std::memset(nd_entry(parent, s), 0, entry_size);
    if (nd_interior(left)) set_parent(left, lc + 1, rc + 1, left_node);
    if (slot->cur_node == right_node) set_position(left_node, slot->cur_pos + lc + 1);
    nd_put16(left, ND_COUNT, lc + rc + 1);
    const uint32_t beyond = nd_right(right);
    free_node(right_node, right);
    if (slot->header.last_leaf == right_node) slot->header.last_leaf = left_node;
    nd_put32(left, ND_RIGHT, beyond);
    set_left_sibling(beyond, left_node);
    const size_t pc = nd_count(parent) - 1u;
    nd_put16(parent, ND_COUNT, pc);
    if (pc == 0) {
        nd_put32(left, ND_PARENT, 0);  // the root is about to give way to this node
    } else {
        std::memmove(nd_entry(parent, s), nd_key(parent, s + 1), (pc - s) * entry_size);
        std::memset(nd_entry(parent, pc), 0, entry_size);
    }
    write_node(left_node, left);
    write_node(right_node, right);
    write_node(parent_node, parent);
}

}  // namespace

int bt_delete(int handle, const void* key, uint32_t address) {
    if (!bt_begin(handle)) return -1;
    const pc_mapping_guard guard(bt_io_error);
    if (slot->header.root_node == 0) return 0;
    const auto* k = static_cast<const uint8_t*>(key);
    bt_cursor c{slot->header.root_node, 0};
    if (!search_into_buffer(c, k)) return 0;
    // Equal keys are not ordered by address: walk them until the one with this address.
    const uint64_t step_limit = static_cast<uint64_t>(slot->header.next_node) * (max_keys + 1u);
    uint64_t steps = 0;
    for (uint32_t a = address_at(c); a != address;) {
        if (++steps > step_limit) bt_corrupted();
        a = step_forward(c);
        if (a == 0 || key_compare(nd_key(node_buffer, c.entry), k) != 0) return 0;
    }
    if (nd_interior(node_buffer)) {
        // A separator gives way to the next key in order, which leaves its leaf instead.
        bt_node leaf;
        const uint32_t leaf_node = descend_to_leaf(nd_pointer(node_buffer, c.entry + 1), leaf);
        if (nd_count(leaf) == 0) bt_corrupted();
        std::memcpy(nd_entry(node_buffer, c.entry), nd_key(leaf, 0), key_length);
        write_node(c.node, node_buffer);
        node_buffer = leaf;
        nd_set_pointer(node_buffer, 0, nd_pointer(node_buffer, 1));
        c = {leaf_node, 0};
    }
    set_position(c.node, c.entry);
    const size_t count = nd_count(node_buffer);
    std::memmove(nd_entry(node_buffer, c.entry), nd_key(node_buffer, c.entry + 1), (count - 1 - c.entry) * entry_size);
    std::memset(nd_entry(node_buffer, count - 1), 0, entry_size);
    nd_put16(node_buffer, ND_COUNT, count - 1);

    uint32_t n = c.node;
    bool changed = true;  // node_buffer differs from the file
    for (int levels = 0; n != slot->header.root_node && nd_count(node_buffer) <= max_keys / 2;) {
        bt_depth_guard(levels);
        const uint32_t parent = nd_parent(node_buffer);
        const size_t count_here = nd_count(node_buffer);
        bt_node right;
        bool right_near = false;
        if (const uint32_t r = nd_right(node_buffer); r != 0) {
            read_node(r, right);
            right_near = nd_parent(right) == parent;
            if (right_near && count_here + nd_count(right) < max_keys) {
                merge_nodes(node_buffer, right);
                n = parent;
                read_node(n, node_buffer);
                changed = false;
                continue;
            }
        }
        if (const uint32_t l = nd_left(node_buffer); l != 0) {
            bt_node left;
            read_node(l, left);
            if (nd_parent(left) == parent) {
                if (count_here + nd_count(left) < max_keys) {
                    merge_nodes(left, node_buffer);
                    n = parent;
                    read_node(n, node_buffer);
                    changed = false;
                    continue;
                }
                redistribute(left, node_buffer);
                write_node(n, node_buffer);
                write_node(l, left);
                return 0;
            }
        }
        if (!right_near) bt_corrupted();  // a node with no neighbour under its parent
        redistribute(node_buffer, right);
        write_node(nd_right(node_buffer), right);
        write_node(n, node_buffer);
        return 0;
    }
    if (nd_count(node_buffer) == 0) {
        // The root has given way to its only child; a leaf root leaves the index empty.
        slot->header.root_node = nd_pointer(node_buffer, 0);
        free_node(n, node_buffer);
        if (slot->header.root_node == 0) {
            slot->header.first_leaf = 0;
            slot->header.last_leaf = 0;
        }
        changed = true;
    }
    if (changed) write_node(n, node_buffer);
    return 0;
}
