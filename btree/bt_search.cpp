// Search and walks: the descent that finds a key or the place where it belongs, the cursor steps
// over the keys in index order that deletion also takes, and the current position with bt_next
// and bt_prev, which step through a held copy of the leaf they stand on.

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "btree/btree_internal.h"
#include "platform/prefetch.h"

using namespace btree_internal;

namespace {

// A key that a search looks for. Keys of 4 to 8 bytes compare as one word: the word of a key in a
// node runs on into the pointer behind it (never past the node) and is cut to the key.
struct search_key {
    const uint8_t* bytes;
    bool by_word;
    uint64_t cut = 0;
    uint64_t word = 0;
};

search_key make_search_key(const uint8_t* key) {
    search_key k{key, key_length >= 4 && key_length <= 8};
    if (k.by_word) {
        // The key's bytes as a load of eight would give them, zeros behind, and the mask of
        // those bytes: put together in registers, as a word copied into memory and loaded back
        // just after the key itself was written would wait for those stores to be forwarded.
        uint64_t loaded = 0;
        for (size_t i = 0; i < key_length; ++i) {
            const size_t shift = std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
            loaded |= uint64_t{key[i]} << shift;
            k.cut |= uint64_t{0xFF} << shift;
        }
        k.word = bt_ordered_word(loaded);
    }
    return k;
}

// The first entry whose key is not below the key, or the count: where a linear scan stops.
size_t lower_bound(node_view b, const search_key& key) {
    const size_t count = nd_count(b);
    if (key.by_word) {
        // Two rounds of looks that do not wait on one another, with no branch on the keys: every
        // eighth key first, which tells the run of eight keys the place lies in, then the keys of
        // that run. The keys of a rebuild come in no order, so that a branch on them would be
        // guessed wrong every other time, and a halving waits on each look before the next.
        const auto below = [&](size_t i) -> size_t {
            uint64_t word;
            std::memcpy(&word, nd_key(b, i), 8);
            return bt_ordered_word(word & key.cut) < key.word ? 1 : 0;
        };
        size_t eighths = 0;
        for (size_t i = 7; i < count; i += 8) eighths += below(i);
        // The keys are in order, so those below come first: their count is the place.
        const size_t first = eighths * 8;
        size_t place = first;
        for (size_t i = first; i < std::min(first + 8, count); ++i) place += below(i);
        return place;
    }
    size_t lo = 0;
    size_t hi = count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (key_compare(nd_key(b, mid), key.bytes) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace

namespace btree_internal {

// Goes down from c.node. Finds the first key equal to the key in index order and returns true,
// c naming its entry (in an interior node or a leaf) and `at` viewing that node; or returns false
// with c on the place in a leaf where the key belongs. Equal keys left of an equal separator
// all lie in its left subtree, so the descent keeps going left and remembers the last equal entry
// met: one node per level, and the same entry that stepping back over the equal keys reaches. The
// nodes are read where they lie.
bool search_tree(bt_cursor& c, const uint8_t* key, node_view& at) {
    bool found = false;
    bt_cursor first{0, 0};
    const search_key wanted = make_search_key(key);
    for (int steps = 0;;) {
        at = view_node(c.node);
        // The probes of the search depend on each other: every line of the node is asked for at
        // once, so that they come in side by side.
        ask_for_bytes(at.data(), BT_NODE_SIZE);
        const size_t e = lower_bound(at, wanted);
        const bool equal = e < nd_count(at) && key_compare(nd_key(at, e), key) == 0;
        if (!nd_interior(at)) {
            slot->leaf_depth = steps;
            if (equal || !found) {
                c.entry = e;
                return equal;
            }
            c = first;
            at = view_node(c.node);
            return true;
        }
        if (equal) {
            found = true;
            first = {c.node, e};
        }
        bt_depth_guard(steps);
        c.node = nd_pointer(at, e);
    }
}

// A search that starts from the leaf of a look ahead, where the key lies between two of that
// leaf's keys. Then the key belongs in that leaf, whatever insertions came after the look ahead,
// and no equal key lies outside it: a search from the root would end on the same entry. c and
// `at` are then as search_tree leaves them, and its result is whether the key is there.
bool search_from_hint(uint32_t hint, bt_cursor& c, const uint8_t* key, node_view& at) {
    if (!node_is_sound(hint) || !slot->map.mapped()) return false;
    at = view_node(hint);
    const size_t count = nd_count(at);
    if (nd_interior(at) || count < 2 || key_compare(nd_key(at, 0), key) >= 0 ||
        key_compare(nd_key(at, count - 1), key) <= 0)
        return false;
    c = {hint, lower_bound(at, make_search_key(key))};
    return true;
}

// search_tree with the node it ends on copied into node_buffer.
bool search_into_buffer(bt_cursor& c, const uint8_t* key) {
    node_view at;
    const bool found = search_tree(c, key, at);
    hold_node(at, node_buffer);
    return found;
}

// The record address of the entry's key: beside it in a leaf; for a separator, in pointer0 of the
// leftmost leaf of its right subtree.
uint32_t address_at(const bt_cursor& c) {
    if (!nd_interior(node_buffer)) return nd_pointer(node_buffer, c.entry + 1);
    bt_node leaf;
    descend_to_leaf(nd_pointer(node_buffer, c.entry + 1), leaf);
    return nd_pointer(leaf, 0);
}

// Moves the cursor to the next key in index order; its address, or 0 when there is none.
uint32_t step_forward(bt_cursor& c) {
    if (nd_interior(node_buffer)) {
        c.node = descend_to_leaf(nd_pointer(node_buffer, c.entry + 1), node_buffer);
        c.entry = 0;
        return nd_pointer(node_buffer, 1);
    }
    ++c.entry;
    for (int steps = 0;;) {
        if (c.entry < nd_count(node_buffer)) return address_at(c);
        if (nd_parent(node_buffer) == 0 || nd_right(node_buffer) == 0) return 0;
        bt_depth_guard(steps);
        const uint32_t child = c.node;
        c.node = nd_parent(node_buffer);
        read_node(c.node, node_buffer);
        c.entry = child_position(node_buffer, child);
    }
}

void set_position(uint32_t node, size_t position) {
    slot->cur_node = node;
    slot->cur_pos = static_cast<uint16_t>(position);
    slot->leaf_run = 0;
}

}  // namespace btree_internal

namespace {

// Turns the entry into a leaf place: the address, with the position that stands for it. A
// separator becomes position 0 of the leftmost leaf of its right subtree.
uint32_t position_address(bt_cursor& c, uint16_t& position) {
    if (!nd_interior(node_buffer)) {
        position = static_cast<uint16_t>(c.entry + 1);
        return c.entry < nd_count(node_buffer) ? nd_pointer(node_buffer, c.entry + 1) : 0;
    }
    c.node = descend_to_leaf(nd_pointer(node_buffer, c.entry + 1), node_buffer);
    c.entry = 0;
    position = 0;
    return nd_pointer(node_buffer, 0);
}

// The leaf of a position or of a walk, held; anything else is a damaged link.
node_view view_leaf(uint32_t n) {
    if (slot->held_node != n) {
        slot->held_node = 0;
        if (nd_interior(node_at(n, slot->held, false))) bt_corrupted();
        slot->held_node = n;
    }
    return {slot->held.data(), BT_NODE_SIZE};
}

// A walk in one direction enters fewer leaves than the file has nodes; more can only be a loop
// of sibling links in a damaged file, which would keep the caller's walk going for ever.
node_view walk_to_leaf(uint32_t n, int direction) {
    const int64_t run = slot->leaf_run;
    const node_view leaf = view_leaf(n);
    slot->cur_node = n;
    slot->leaf_run = direction > 0 ? std::max<int64_t>(run, 0) + 1 : std::min<int64_t>(run, 0) - 1;
    if (std::abs(slot->leaf_run) >= static_cast<int64_t>(slot->header.next_node)) bt_corrupted();
    return leaf;
}

uint32_t bt_search(int handle, const void* key, bool at_or_after) {
    if (!bt_begin(handle) || slot->header.root_node == 0) return 0;
    const pc_mapping_guard guard(bt_io_error);
    const auto* k = static_cast<const uint8_t*>(key);
    bt_cursor c{slot->header.root_node, 0};
    const bool found = search_into_buffer(c, k);
    uint16_t position = 0;
    uint32_t address = position_address(c, position);
    if (position == nd_count(node_buffer) + 1) {
        // Past the last key of the leaf: position 0 of the next leaf is the next key in order.
        position = 0;
        c.node = nd_right(node_buffer);
        if (c.node != 0 && at_or_after) {
            read_node(c.node, node_buffer);
            address = nd_pointer(node_buffer, 0);
        }
    }
    set_position(c.node, position);
    if (at_or_after) return c.node == 0 ? 0 : address;
    return found ? address : 0;
}

}  // namespace

// ---- search and traversal ----

uint32_t bt_find(int handle, const void* key) { return bt_search(handle, key, false); }
uint32_t bt_find_at_or_after(int handle, const void* key) { return bt_search(handle, key, true); }

uint32_t bt_first(int handle) {
    if (!bt_begin(handle) || slot->header.first_leaf == 0) return 0;
    const pc_mapping_guard guard(bt_io_error);
    const node_view leaf = view_leaf(slot->header.first_leaf);
    set_position(slot->header.first_leaf, 1);
    return nd_pointer(leaf, 1);
}

uint32_t bt_last(int handle) {
    if (!bt_begin(handle) || slot->header.last_leaf == 0) return 0;
    const pc_mapping_guard guard(bt_io_error);
    const node_view leaf = view_leaf(slot->header.last_leaf);
    set_position(slot->header.last_leaf, nd_count(leaf));
    return nd_pointer(leaf, slot->cur_pos);
}

uint32_t bt_next(int handle) {
    if (!bt_begin(handle)) return 0;
    if (slot->cur_node == 0) return bt_first(handle);
    const pc_mapping_guard guard(bt_io_error);
    node_view leaf = view_leaf(slot->cur_node);
    if (slot->cur_pos >= nd_count(leaf)) {
        const uint32_t right = nd_right(leaf);
        if (right == 0) return 0;
        leaf = walk_to_leaf(right, 1);
        slot->cur_pos = 0;
    } else {
        ++slot->cur_pos;
    }
    return nd_pointer(leaf, slot->cur_pos);
}

uint32_t bt_prev(int handle) {
    if (!bt_begin(handle)) return 0;
    if (slot->cur_node == 0) return bt_last(handle);
    const pc_mapping_guard guard(bt_io_error);
    node_view leaf = view_leaf(slot->cur_node);
    if (slot->cur_pos == 0) {
        const uint32_t left = nd_left(leaf);
        if (left == 0) return 0;
        leaf = walk_to_leaf(left, -1);
        slot->cur_pos = nd_count(leaf);
    } else {
        --slot->cur_pos;
    }
    return nd_pointer(leaf, slot->cur_pos);
}

uint32_t bt_current(int handle) {
    if (!bt_begin(handle) || slot->cur_node == 0) return 0;
    const pc_mapping_guard guard(bt_io_error);
    const node_view leaf = view_leaf(slot->cur_node);
    return nd_pointer(leaf, std::min<uint16_t>(slot->cur_pos, nd_count(leaf)));
}

void bt_current_key(int handle, void* buffer) {
    if (!bt_begin(handle) || slot->cur_node == 0) return;
    const pc_mapping_guard guard(bt_io_error);
    uint32_t n = slot->cur_node;
    node_view node = view_leaf(n);
    // A leaf without keys is the freed root that the last deletion leaves the position on: its
    // parent field is the link of the free chain, no way up to a key.
    if (nd_count(node) == 0) return;
    size_t i = std::min<size_t>(slot->cur_pos, nd_count(node));
    // Position 0 stands for the separator in the nearest ancestor that is not reached through
    // pointer0; in the leftmost leaf there is none, and nothing is copied.
    for (int steps = 0; i == 0;) {
        const uint32_t parent = nd_parent(node);
        if (parent == 0) return;
        bt_depth_guard(steps);
        node = view_node(parent);
        i = child_position(node, n);
        n = parent;
    }
    std::memcpy(buffer, nd_key(node, i - 1), key_length);
}

namespace {

// The descent of a search over the interior nodes where they lie, from node n at the given level
// to the node at level `to`, which is only asked for: to be changed where it is a leaf. The levels
// are those of the last search from the root. A node not yet checked ends it with no node, so that
// a damaged node never ends the program here.
uint32_t look_down(uint32_t n, int level, int to, const void* key) {
    const pc_mapping_guard guard(bt_io_error);
    const search_key wanted = make_search_key(static_cast<const uint8_t*>(key));
    for (;; ++level) {
        if (!node_is_sound(n)) return 0;
        const uint8_t* bytes = slot->map.data() + bt_node_offset(n);
        if (level == to) {
            if (to == slot->leaf_depth)
                ask_for_bytes_to_change(bytes, BT_NODE_SIZE);
            else
                ask_for_bytes(bytes, BT_NODE_SIZE);
            return n;
        }
        ask_for_bytes(bytes, BT_NODE_SIZE);  // as in search_tree
        const node_view at(bytes, BT_NODE_SIZE);
        if (!nd_interior(at)) return 0;
        n = nd_pointer(at, lower_bound(at, wanted));
    }
}

}  // namespace

uint32_t bt_look_above(int handle, const void* key) {
    if (!bt_begin(handle) || !slot->map.mapped() || slot->leaf_depth == 0) return 0;
    return look_down(slot->header.root_node, 0, slot->leaf_depth - 1, key);
}

uint32_t bt_look_ahead(int handle, const void* key, uint32_t above) {
    if (!bt_begin(handle) || !slot->map.mapped()) return 0;
    if (above != 0 && slot->leaf_depth != 0) return look_down(above, slot->leaf_depth - 1, slot->leaf_depth, key);
    return look_down(slot->header.root_node, 0, slot->leaf_depth, key);
}

void bt_look_around(int handle, uint32_t leaf) {
    if (!bt_begin(handle) || !slot->map.mapped() || !node_is_sound(leaf)) return;
    const pc_mapping_guard guard(bt_io_error);
    const node_view at(slot->map.data() + bt_node_offset(leaf), BT_NODE_SIZE);
    if (nd_interior(at) || nd_count(at) < max_keys) return;
    for (const uint32_t n : {nd_left(at), nd_right(at)})
        if (node_is_sound(n)) ask_for_bytes_to_change(slot->map.data() + bt_node_offset(n), BT_NODE_SIZE);
}
