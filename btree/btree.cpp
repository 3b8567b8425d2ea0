#include "btree/btree.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "btree/bt_format.h"
#include "db/db_error.h"
#include "platform/files.h"
#include "platform/mapping.h"

namespace {

// A bound on the stretches of mapped pages held, with the clock hand that gives them back: a
// slot and a stretch of its mapping.
struct bt_bound {
    size_t limit = 0;  // bytes
    size_t held = 0;
    size_t borrowed = 0;  // of the limit, from the spare room
    size_t hand_slot = 0;
    size_t hand_stretch = 0;
};

// Slots used from distinct threads share no cache line.
struct alignas(64) bt_slot {
    int file = 0;  // host handle; 0 while the slot is free
    bt_header header;
    uint32_t cur_node = 0;  // leaf of the current position; 0 when not positioned
    uint16_t cur_pos = 0;
    int64_t leaf_run = 0;  // leaves entered by bt_next (+) or bt_prev (-) in a row
    int64_t file_size = 0;  // of the index: the nodes up to next_node and no more
    int64_t room = 0;       // the size of the file while open, a step ahead where it is mapped
    // A shared mapping of the file: searches and walks read nodes where they lie, a node moves
    // with a memory copy, and a copy into the mapping is in the file at once. Empty where the
    // host cannot map the file; nodes then move with one positioned read or write each.
    pc_mapping map;
    // Nodes checked once, or written by this run: trusted on every later read. A bit per node.
    std::vector<uint64_t> sound;
    // Per stretch of the mapping: never held, given back, or held and whether touched since the
    // clock hand last passed it.
    std::vector<uint8_t> stretches;
    int stretch_shift = 0;  // a stretch is 1 << stretch_shift bytes; set by bt_open
    // The bound its held stretches count against: the common one, or its own (bt_own_bound).
    bt_bound* bound = nullptr;
    bt_bound own{};
    // The leaf that a walk stands on, copied (0: none). bt_next and bt_prev step through its
    // entries without reaching the file, and a walk enters each leaf with one positioned read
    // rather than through the mapping: a listing in key order visits every leaf once and would
    // otherwise leave them all resident. Every write to the file drops it.
    uint32_t held_node = 0;
    bt_node held{};
};

std::array<bt_slot, BT_MAX_INDEXES> index_table;

size_t stretch_bytes(const bt_slot& s) { return size_t{1} << s.stretch_shift; }

// What an operation works with is the calling thread's own, so that distinct indexes can be used
// from distinct threads at once.
// The working node of every operation; the 80 bytes behind the image take the entry by which an
// insertion overflows a full node.
thread_local bt_node node_buffer{};
// Where a node that is only looked at is read when the file is not mapped.
thread_local bt_node view_buffer{};

// The index of the operation in progress, set by bt_begin, and what follows from its header.
thread_local bt_slot* slot = nullptr;
thread_local size_t key_length = 0;
thread_local size_t entry_size = 0;
thread_local uint16_t max_keys = 0;

// Where this thread's fatal ends go instead of db_fatal_error (bt_on_fatal).
thread_local void (*thread_fatal)(int code) = nullptr;

// No sound tree is deeper than this (every interior node has at least two children and node
// numbers are 32-bit); a longer descent or climb can only follow a loop in a damaged file.
constexpr int BT_MAX_DEPTH = 64;

// The pages of the mapped index files that this process holds, all files together, stay below
// this: a rebuild touches every node of every file, and the mappings would otherwise hold them
// all. Past it the stretches not touched for longest are given back, a clock over all of them:
// the upper levels of the trees and the leaves where runs of equal keys begin stay, the nodes
// that a split left behind go. An index with a bound of its own (bt_own_bound) has its share
// taken out of the common bound and a clock over its own stretches alone. A bound whose index
// touches a stretch again that it gave back is short of what the index works on: it takes a
// stretch of the spare room (bt_spare_room), while there is any, instead of giving back another.
constexpr size_t BT_RESIDENT_LIMIT = size_t{24} << 20;
// The stretches of an index with a bound of its own are single pages: each is first reached by a
// write (of the byte that is there), which brings in that page alone, where a read brings in its
// neighbours too. Such an index is being written by a rebuild, which writes nearly every page.
constexpr size_t BT_PAGE_BYTES = 4096;
constexpr uint8_t STRETCH_ABSENT = 0;
constexpr uint8_t STRETCH_GIVEN_BACK = 1;
constexpr uint8_t STRETCH_HELD = 2;
constexpr uint8_t STRETCH_TOUCHED = 3;
constexpr int TOUCH_SHIFT = std::countr_zero(PC_MAPPING_TOUCH_BYTES);
constexpr int PAGE_SHIFT = std::countr_zero(BT_PAGE_BYTES);
bool is_held(uint8_t state) { return state >= STRETCH_HELD; }
bt_bound common_bound{BT_RESIDENT_LIMIT};
// Bytes that any bound may take (bt_spare_room), from whichever thread uses it.
std::atomic<size_t> spare_room{0};

bool take_spare(size_t bytes) {
    size_t spare = spare_room.load(std::memory_order_relaxed);
    while (spare >= bytes)
        if (spare_room.compare_exchange_weak(spare, spare - bytes, std::memory_order_relaxed)) return true;
    return false;
}

[[noreturn]] void bt_fatal(int code) {
    if (thread_fatal != nullptr) thread_fatal(code);
    db_fatal_error(code);
}
[[noreturn]] void bt_corrupted() { bt_fatal(DB_INDEX_CORRUPTED); }
[[noreturn]] void bt_io_error() { bt_fatal(DB_DISK_IO_ERROR); }

void bt_depth_guard(int& steps) {
    if (++steps > BT_MAX_DEPTH) bt_corrupted();
}

bool test_bit(const std::vector<uint64_t>& bits, size_t i) {
    return i / 64 < bits.size() && (bits[i / 64] >> (i % 64) & 1) != 0;
}
void set_bit(std::vector<uint64_t>& bits, size_t i) {
    if (i / 64 >= bits.size()) bits.resize(i / 64 + 1);
    bits[i / 64] |= uint64_t{1} << (i % 64);
}

// ---- node fields ----

// A node's bytes as they are read: the working buffers, or a node in place in the mapping.
using node_view = std::span<const uint8_t>;

uint16_t nd_get16(node_view b, size_t off) { return le_get16(b.data() + off); }
uint32_t nd_get32(node_view b, size_t off) { return le_get32(b.data() + off); }
void nd_put16(bt_node& b, size_t off, size_t v) { le_put16(b.data() + off, static_cast<uint16_t>(v)); }
void nd_put32(bt_node& b, size_t off, uint32_t v) { le_put32(b.data() + off, v); }

bool nd_interior(node_view b) { return nd_get16(b, ND_INTERIOR) != 0; }
uint16_t nd_count(node_view b) { return nd_get16(b, ND_COUNT); }
uint32_t nd_parent(node_view b) { return nd_get32(b, ND_PARENT); }
uint32_t nd_left(node_view b) { return nd_get32(b, ND_LEFT); }
uint32_t nd_right(node_view b) { return nd_get32(b, ND_RIGHT); }

// Entry i counts from 0 here; position p (pointer0 for 0, entry p's pointer for p >= 1) from 1.
uint8_t* nd_entry(bt_node& b, size_t i) { return b.data() + ND_ENTRIES + i * entry_size; }
const uint8_t* nd_key(node_view b, size_t i) { return b.data() + ND_ENTRIES + i * entry_size; }
uint32_t nd_pointer(node_view b, size_t position) {
    return nd_get32(b, bt_pointer_offset(position, key_length));
}
void nd_set_pointer(bt_node& b, size_t position, uint32_t v) {
    nd_put32(b, bt_pointer_offset(position, key_length), v);
}

int key_compare(const uint8_t* a, const uint8_t* b) { return bt_key_compare(a, b, key_length); }

// ---- node store ----

bool bt_begin(int handle) {
    if (handle < 0 || handle >= BT_MAX_INDEXES || index_table[static_cast<size_t>(handle)].file == 0)
        return false;
    slot = &index_table[static_cast<size_t>(handle)];
    key_length = slot->header.key_length;
    entry_size = key_length + 4;
    max_keys = slot->header.max_keys;
    return true;
}

// Gives back stretches of the bound's slots until an eighth of it is free: each one the hand finds
// touched gets another round, the others go. Neighbouring stretches go with one host call.
void give_back_stretches(bt_bound& bound) {
    bt_slot* run_slot = nullptr;
    size_t run_first = 0;
    size_t run_end = 0;
    const auto drop_run = [&] {
        if (run_slot != nullptr)
            run_slot->map.drop_resident(run_first << run_slot->stretch_shift, (run_end - run_first) << run_slot->stretch_shift);
        run_slot = nullptr;
    };
    while (bound.held > bound.limit - bound.limit / 8) {
        bt_slot& s = index_table[bound.hand_slot];
        // Another bound's slot is not looked into: another thread may be using it.
        if (s.bound != &bound || bound.hand_stretch >= s.stretches.size()) {
            if (&bound == &common_bound) bound.hand_slot = (bound.hand_slot + 1) % index_table.size();
            bound.hand_stretch = 0;
            continue;
        }
        uint8_t& state = s.stretches[bound.hand_stretch];
        if (state == STRETCH_TOUCHED) {
            state = STRETCH_HELD;
        } else if (state == STRETCH_HELD) {
            if (run_slot != &s || run_end != bound.hand_stretch) {
                drop_run();
                run_slot = &s;
                run_first = bound.hand_stretch;
            }
            run_end = bound.hand_stretch + 1;
            state = STRETCH_GIVEN_BACK;
            bound.held -= stretch_bytes(s);
        }
        ++bound.hand_stretch;
    }
    drop_run();
}

size_t held_bytes(const bt_slot& s) {
    return static_cast<size_t>(std::count_if(s.stretches.begin(), s.stretches.end(), is_held)) << s.stretch_shift;
}

// Marks the stretch of the mapping that a node at the offset lies in as touched.
void mark_stretch(size_t stretch) {
    if (stretch >= slot->stretches.size()) slot->stretches.resize(stretch + 1, STRETCH_ABSENT);
    uint8_t& state = slot->stretches[stretch];
    bt_bound& bound = *slot->bound;
    if (!is_held(state)) {
        const size_t bytes = stretch_bytes(*slot);
        if (state == STRETCH_GIVEN_BACK && take_spare(bytes)) {
            bound.limit += bytes;
            bound.borrowed += bytes;
        }
        bound.held += bytes;
        if (bytes < PC_MAPPING_TOUCH_BYTES)
            __atomic_fetch_or(slot->map.data() + (stretch << slot->stretch_shift), uint8_t{0}, __ATOMIC_RELAXED);
    }
    state = STRETCH_TOUCHED;
    if (bound.held > bound.limit) give_back_stretches(bound);
}

// Counts a touch of the node at the offset in the mapping.
inline void touch(int64_t offset) {
    const auto stretch = static_cast<size_t>(offset) >> slot->stretch_shift;
    if (stretch >= slot->stretches.size() || slot->stretches[stretch] != STRETCH_TOUCHED)
        mark_stretch(stretch);
}

// Node n, checked the first time: in place in the mapping, or read into the buffer where the file
// is not mapped or the caller asks for a read. A node below next_node that lies past the end of
// the file: the file was cut short.
node_view node_at(uint32_t n, bt_node& buffer, bool in_place = true) {
    const int64_t offset = bt_node_offset(n);
    if (n == 0 || n >= slot->header.next_node || offset + BT_NODE_SIZE > slot->file_size) bt_corrupted();
    const uint8_t* bytes = buffer.data();
    if (in_place && slot->map.mapped()) {
        touch(offset);
        bytes = slot->map.data() + offset;
    } else {
        // The node lies inside the file as it was: a short read is the file cut short underneath,
        // a failed transfer as it is under the mapping.
        if (pc_read_at(slot->file, buffer.data(), BT_NODE_SIZE, offset) != BT_NODE_SIZE) bt_io_error();
    }
    const node_view node(bytes, BT_NODE_SIZE);
    if (!test_bit(slot->sound, n)) {
        if (bt_node_fault(node, slot->header).field != nullptr) bt_corrupted();
        set_bit(slot->sound, n);
    }
    return node;
}

// A node that is only looked at; it stays valid until the next node is read or written.
node_view view_node(uint32_t n) { return node_at(n, view_buffer); }

// Copies a node that is to be changed into a buffer.
void hold_node(node_view node, bt_node& buffer) {
    if (node.data() != buffer.data()) std::memcpy(buffer.data(), node.data(), BT_NODE_SIZE);
    std::fill(buffer.begin() + BT_NODE_SIZE, buffer.end(), 0);
}

void read_node(uint32_t n, bt_node& buffer) { hold_node(node_at(n, buffer), buffer); }

// The file grows by the node written past its end. Under a mapping it grows a step ahead, cut
// back at bt_close, so that a file that grows node by node does not make a host call for each;
// and the node's room is taken from the disk first, so that a full disk is an error here and not
// a fault on a later copy. Where the step does not fit, exactly the node's room.
constexpr int64_t BT_GROWTH_STEP = int64_t{64} << 10;

void grow_file(int64_t size) {
    if (slot->map.mapped() && size > slot->room) {
        const int64_t step = (size + BT_GROWTH_STEP - 1) / BT_GROWTH_STEP * BT_GROWTH_STEP;
        if (slot->map.grow(slot->room, step))
            slot->room = step;
        else if (slot->map.grow(slot->room, size))
            slot->room = size;
        else
            bt_io_error();
    }
    slot->file_size = size;
    slot->room = std::max(slot->room, size);
}

void write_node(uint32_t n, const bt_node& buffer) {
    const int64_t offset = bt_node_offset(n);
    if (offset + BT_NODE_SIZE > slot->file_size) grow_file(offset + BT_NODE_SIZE);
    if (slot->map.mapped()) {
        touch(offset);
        std::memcpy(slot->map.data() + offset, buffer.data(), BT_NODE_SIZE);
    } else if (pc_write_at(slot->file, buffer.data(), BT_NODE_SIZE, offset) != BT_NODE_SIZE) {
        bt_io_error();
    }
    set_bit(slot->sound, n);
    slot->held_node = 0;
}

// Freed nodes are reused before the file grows, the most recently freed first.
uint32_t alloc_node() {
    bt_header& h = slot->header;
    if (h.free_node == 0) return h.next_node++;
    bt_node freed;
    const uint32_t n = h.free_node;
    read_node(n, freed);
    // Anything but a freed node here would be handed out while still in use.
    if (!bt_is_freed_form(freed) || nd_parent(freed) == n) bt_corrupted();
    h.free_node = nd_parent(freed);
    return n;
}

// Makes `parent` the parent of the children at positions first .. first + count - 1 of a node.
void set_parent(const bt_node& b, size_t first, size_t count, uint32_t parent) {
    bt_node child;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t n = nd_pointer(b, first + i);
        read_node(n, child);
        nd_put32(child, ND_PARENT, parent);
        write_node(n, child);
    }
}

// The position of the pointer to `child` in node b, which is also the entry (from 0) that follows
// that pointer.
size_t child_position(node_view b, uint32_t child) {
    const size_t count = nd_count(b);
    for (size_t p = 0; p <= count; ++p) {
        if (nd_pointer(b, p) == child) return p;
    }
    bt_corrupted();  // a parent that does not name its child
}

// Reads the parent into the buffer; the entry that separates the child from its right neighbour.
size_t find_separator(uint32_t child, uint32_t parent, bt_node& buffer) {
    read_node(parent, buffer);
    return child_position(buffer, child);
}

// Goes down from node n to the leftmost leaf under it, through pointer0 of each node, reading
// the nodes where they lie; returns the leaf's number, `at` viewing it.
uint32_t leftmost_leaf(uint32_t n, node_view& at) {
    at = view_node(n);
    for (int steps = 0; nd_interior(at);) {
        bt_depth_guard(steps);
        n = nd_pointer(at, 0);
        at = view_node(n);
    }
    return n;
}

// As leftmost_leaf, the leaf copied into the buffer.
uint32_t descend_to_leaf(uint32_t n, bt_node& buffer) {
    node_view at;
    n = leftmost_leaf(n, at);
    hold_node(at, buffer);
    return n;
}

// ---- search ----

// An entry of the node held by node_buffer; it may be one past the node's last entry.
struct bt_cursor {
    uint32_t node;
    size_t entry;
};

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
        std::memset(&k.cut, 0xFF, key_length);
        std::memcpy(&k.word, key, key_length);
        k.word = bt_ordered_word(k.word);
    }
    return k;
}

// The first entry whose key is not below the key, or the count: where a linear scan stops.
size_t lower_bound(node_view b, const search_key& key) {
    size_t lo = 0;
    size_t hi = nd_count(b);
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        bool below;
        if (key.by_word) {
            uint64_t word;
            std::memcpy(&word, nd_key(b, mid), 8);
            below = bt_ordered_word(word & key.cut) < key.word;
        } else {
            below = key_compare(nd_key(b, mid), key.bytes) < 0;
        }
        if (below)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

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
        for (size_t line = 64; line < BT_NODE_SIZE; line += 64) __builtin_prefetch(at.data() + line);
        const size_t e = lower_bound(at, wanted);
        const bool equal = e < nd_count(at) && key_compare(nd_key(at, e), key) == 0;
        if (!nd_interior(at)) {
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

// ---- redistribution and merging ----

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
    if (beyond != 0) {
        bt_node next;
        read_node(beyond, next);
        nd_put32(next, ND_LEFT, left_node);
        write_node(beyond, next);
    }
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

// ---- insertion ----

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
    if (const uint32_t beyond = nd_right(right); beyond != 0) {
        bt_node next;
        read_node(beyond, next);
        nd_put32(next, ND_LEFT, new_node);
        write_node(beyond, next);
    }
    if (nd_interior(right)) set_parent(right, 0, moved + 1, new_node);
    write_node(n, node_buffer);
    if (parent != 0) read_node(parent, node_buffer);
    return parent;
}

}  // namespace

// ---- index files ----

void bt_create(const char* path, int key_length_wanted) {
    std::array<uint8_t, BT_NODE_SIZE> block{};
    bt_header h;
    h.key_length = static_cast<uint16_t>(key_length_wanted);
    h.max_keys = bt_max_keys_for(key_length_wanted);
    h.next_node = 1;
    bt_header_encode(h, std::span(block).first<BT_HEADER_SIZE>());
    pc_delete(path);
    const int file = pc_create(path, PC_READ_WRITE);
    if (file < 0) return;
    pc_write_at(file, block.data(), block.size(), 0);
    pc_close(file);
}

int bt_open(const char* path) {
    const auto free_slot = std::find_if(index_table.begin(), index_table.end(),
                                        [](const bt_slot& s) { return s.file == 0; });
    if (free_slot == index_table.end()) return -1;
    const int file = pc_open(path, PC_READ_WRITE);
    if (file < 0) return -1;
    std::array<uint8_t, BT_HEADER_SIZE> bytes{};
    const int64_t got = pc_read_at(file, bytes.data(), bytes.size(), 0);
    if (got < 0) bt_io_error();
    const bt_header h = bt_header_decode(bytes);
    const int64_t size = pc_file_size(file);
    if (size < 0) bt_io_error();
    // A short or unsound header, a file cut short of its next_node nodes, or one still marked
    // open is refused before anything is written.
    if (got != BT_HEADER_SIZE || bt_header_fault(h) != nullptr || size < bt_node_offset(h.next_node) ||
        h.open_flag != 0) {
        pc_close(file);
        return -1;
    }
    bt_slot& s = *free_slot;
    s.file = file;
    s.header = h;
    s.header.open_flag = 1;
    s.cur_node = 0;
    s.cur_pos = 0;
    s.file_size = size;
    s.room = size;
    s.sound.clear();
    s.stretches.clear();
    s.stretch_shift = TOUCH_SHIFT;
    s.bound = &common_bound;
    s.held_node = 0;
    bt_header_encode(s.header, bytes);
    if (pc_write_at(file, bytes.data(), bytes.size(), 0) != BT_HEADER_SIZE) bt_io_error();
    s.map.map(file, size);
    return static_cast<int>(free_slot - index_table.begin());
}

int bt_close(int handle) {
    if (!bt_begin(handle)) return -1;
    if (slot->room > slot->file_size && !slot->map.grow(slot->room, slot->file_size)) bt_io_error();
    slot->header.open_flag = 0;
    std::array<uint8_t, BT_HEADER_SIZE> bytes{};
    bt_header_encode(slot->header, bytes);
    if (pc_write_at(slot->file, bytes.data(), bytes.size(), 0) != BT_HEADER_SIZE) bt_io_error();
    // Its pages go with its mapping, and a bound of its own back where it came from.
    slot->bound->held -= held_bytes(*slot);
    if (slot->bound != &common_bound) {
        common_bound.limit += slot->own.limit - slot->own.borrowed;
        spare_room += slot->own.borrowed;
    }
    slot->bound = &common_bound;
    slot->stretches.clear();
    slot->stretch_shift = TOUCH_SHIFT;
    slot->map.unmap();
    pc_close(slot->file);
    slot->file = 0;
    return 0;
}

int bt_key_length(int handle) { return bt_begin(handle) ? static_cast<int>(key_length) : 0; }

void bt_own_bound(int handle, size_t bytes) {
    if (!bt_begin(handle) || slot->bound != &common_bound) return;
    // The common bound keeps a stretch at least.
    if (common_bound.limit < PC_MAPPING_TOUCH_BYTES + BT_PAGE_BYTES) return;
    const size_t limit = std::min(std::max(bytes, BT_PAGE_BYTES), common_bound.limit - PC_MAPPING_TOUCH_BYTES);
    // What the index holds goes, to be counted again by pages.
    common_bound.held -= held_bytes(*slot);
    slot->map.drop_resident(0, slot->stretches.size() << slot->stretch_shift);
    slot->stretches.clear();
    slot->stretch_shift = PAGE_SHIFT;
    common_bound.limit -= limit;
    slot->own = {limit, 0, 0, static_cast<size_t>(handle), 0};
    slot->bound = &slot->own;
    if (common_bound.held > common_bound.limit) give_back_stretches(common_bound);
}

void bt_spare_room(size_t bytes) { spare_room += bytes; }

void bt_on_fatal(void (*on_fatal)(int code)) { thread_fatal = on_fatal; }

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

// ---- insertion ----

int bt_insert(int handle, const void* key, uint32_t address, int unique) {
    if (!bt_begin(handle)) return -1;
    const pc_mapping_guard guard(bt_io_error);
    bt_carry carry{};
    std::memcpy(carry.key.data(), key, key_length);
    carry.pointer = address;
    if (slot->header.root_node != 0) {
        bt_cursor c{slot->header.root_node, 0};
        node_view at;
        if (search_tree(c, carry.key.data(), at)) {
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

// ---- deletion ----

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
    std::memmove(nd_entry(node_buffer, c.entry), nd_key(node_buffer, c.entry + 1),
                 (count - 1 - c.entry) * entry_size);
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
