#pragma once
// What the source files of the index manager share, and only they: nothing outside btree/ includes
// this. The table of open index files, the calling thread's working state, node field access, and
// the steps that the node store, search, insertion and deletion take from one another.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "btree/bt_format.h"
#include "btree/btree.h"
#include "platform/mapping.h"

namespace btree_internal {

// Slots used from distinct threads share no cache line.
struct alignas(64) bt_slot {
    int file = 0;  // host handle; 0 while the slot is free
    bt_header header;
    uint32_t cur_node = 0;  // leaf of the current position; 0 when not positioned
    uint16_t cur_pos = 0;
    int64_t leaf_run = 0;   // leaves entered by bt_next (+) or bt_prev (-) in a row
    int leaf_depth = 0;     // interior nodes above the leaf that the last search from the root ended on
    int64_t file_size = 0;  // of the index: the nodes up to next_node and no more
    int64_t room = 0;       // the size of the file while open, a step ahead where it is mapped
    // A shared mapping of the file: searches and walks read nodes where they lie, a node moves
    // with a memory copy, and a copy into the mapping is in the file at once. Empty where the
    // host cannot map the file; nodes then move with one positioned read or write each.
    pc_mapping map;
    // Nodes checked once, or written by this run: trusted on every later read. A bit per node.
    std::vector<uint64_t> sound;
    // The leaf that a walk stands on, copied (0: none). bt_next and bt_prev step through its
    // entries without reaching the file, and a walk enters each leaf with one positioned read
    // rather than through the mapping: a listing in key order visits every leaf once and would
    // otherwise leave them all resident. Every write to the file drops it.
    uint32_t held_node = 0;
    bt_node held{};
};

extern std::array<bt_slot, BT_MAX_INDEXES> index_table;

// What an operation works with is the calling thread's own, so that distinct indexes can be used
// from distinct threads at once.
// The working node of every operation; the 80 bytes behind the image take the entry by which an
// insertion overflows a full node.
extern constinit thread_local bt_node node_buffer;
// Where a node that is only looked at is read when the file is not mapped.
extern constinit thread_local bt_node view_buffer;

// The index of the operation in progress, set by bt_begin, and what follows from its header.
extern constinit thread_local bt_slot* slot;
extern constinit thread_local size_t key_length;
extern constinit thread_local size_t entry_size;
extern constinit thread_local uint16_t max_keys;

// No sound tree is deeper than this (every interior node has at least two children and node
// numbers are 32-bit); a longer descent or climb can only follow a loop in a damaged file.
constexpr int BT_MAX_DEPTH = 64;

[[noreturn]] void bt_fatal(int code);
[[noreturn]] void bt_corrupted();
[[noreturn]] void bt_io_error();

inline void bt_depth_guard(int& steps) {
    if (++steps > BT_MAX_DEPTH) bt_corrupted();
}

// ---- node fields ----

// A node's bytes as they are read: the working buffers, or a node in place in the mapping.
using node_view = std::span<const uint8_t>;

inline uint16_t nd_get16(node_view b, size_t off) { return le_get16(b.data() + off); }
inline uint32_t nd_get32(node_view b, size_t off) { return le_get32(b.data() + off); }
inline void nd_put16(bt_node& b, size_t off, size_t v) { le_put16(b.data() + off, static_cast<uint16_t>(v)); }
inline void nd_put32(bt_node& b, size_t off, uint32_t v) { le_put32(b.data() + off, v); }

inline bool nd_interior(node_view b) { return nd_get16(b, ND_INTERIOR) != 0; }
inline uint16_t nd_count(node_view b) { return nd_get16(b, ND_COUNT); }
inline uint32_t nd_parent(node_view b) { return nd_get32(b, ND_PARENT); }
inline uint32_t nd_left(node_view b) { return nd_get32(b, ND_LEFT); }
inline uint32_t nd_right(node_view b) { return nd_get32(b, ND_RIGHT); }

// Entry i counts from 0 here; position p (pointer0 for 0, entry p's pointer for p >= 1) from 1.
inline uint8_t* nd_entry(bt_node& b, size_t i) { return b.data() + ND_ENTRIES + i * entry_size; }
inline const uint8_t* nd_key(node_view b, size_t i) { return b.data() + ND_ENTRIES + i * entry_size; }
inline uint32_t nd_pointer(node_view b, size_t position) {
    return nd_get32(b, bt_pointer_offset(position, key_length));
}
inline void nd_set_pointer(bt_node& b, size_t position, uint32_t v) {
    nd_put32(b, bt_pointer_offset(position, key_length), v);
}

inline int key_compare(const uint8_t* a, const uint8_t* b) { return bt_key_compare(a, b, key_length); }

// ---- node store (bt_store.cpp) ----

bool bt_begin(int handle);
node_view node_at(uint32_t n, bt_node& buffer, bool in_place = true);
node_view view_node(uint32_t n);
bool node_is_sound(uint32_t n);
void hold_node(node_view node, bt_node& buffer);
void read_node(uint32_t n, bt_node& buffer);
void write_node(uint32_t n, const bt_node& buffer);
uint32_t alloc_node();
void set_parent(const bt_node& b, size_t first, size_t count, uint32_t parent);
void set_left_sibling(uint32_t n, uint32_t left);
size_t child_position(node_view b, uint32_t child);
size_t find_separator(uint32_t child, uint32_t parent, bt_node& buffer);
uint32_t leftmost_leaf(uint32_t n, node_view& at);
uint32_t descend_to_leaf(uint32_t n, bt_node& buffer);

// ---- search (bt_search.cpp) ----

// An entry of the node held by node_buffer; it may be one past the node's last entry.
struct bt_cursor {
    uint32_t node;
    size_t entry;
};

bool search_tree(bt_cursor& c, const uint8_t* key, node_view& at);
bool search_into_buffer(bt_cursor& c, const uint8_t* key);
bool search_from_hint(uint32_t hint, bt_cursor& c, const uint8_t* key, node_view& at);
uint32_t address_at(const bt_cursor& c);
uint32_t step_forward(bt_cursor& c);
void set_position(uint32_t node, size_t position);

// ---- insertion (bt_insert.cpp) ----

void redistribute(bt_node& left, bt_node& right);

}  // namespace btree_internal
