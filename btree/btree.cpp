#include "btree/btree.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "btree/bt_format.h"
#include "db/db_error.h"
#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct bt_slot {
    int file = 0;  // host handle; 0 while the slot is free
    bt_header header;
    uint32_t cur_node = 0;  // leaf of the current position; 0 when not positioned
    uint16_t cur_pos = 0;
    int64_t leaf_run = 0;  // leaves entered by bt_next (+) or bt_prev (-) in a row
    int64_t file_size = 0;
    // A shared mapping of the file: a node moves with a memory copy, and a copy into the mapping
    // is in the file at once. Null where the host cannot map the file; nodes then move with one
    // positioned read or write each.
    uint8_t* map = nullptr;
    size_t map_length = 0;
};

std::array<bt_slot, BT_MAX_INDEXES> index_table;

// The working node of every operation; the 80 bytes behind the image take the entry by which an
// insertion overflows a full node.
bt_node node_buffer{};

// The index of the operation in progress, set by bt_begin, and what follows from its header.
bt_slot* slot = nullptr;
size_t key_length = 0;
size_t entry_size = 0;
uint16_t max_keys = 0;

// No sound tree is deeper than this (every interior node has at least two children and node
// numbers are 32-bit); a longer descent or climb can only follow a loop in a damaged file.
constexpr int BT_MAX_DEPTH = 64;

[[noreturn]] void bt_corrupted() { db_fatal_error(DB_INDEX_CORRUPTED); }
[[noreturn]] void bt_io_error() { db_fatal_error(DB_DISK_IO_ERROR); }

void bt_depth_guard(int& steps) {
    if (++steps > BT_MAX_DEPTH) bt_corrupted();
}

// ---- node fields ----

uint16_t nd_get16(const bt_node& b, size_t off) { return le_get16(b.data() + off); }
uint32_t nd_get32(const bt_node& b, size_t off) { return le_get32(b.data() + off); }
void nd_put16(bt_node& b, size_t off, size_t v) { le_put16(b.data() + off, static_cast<uint16_t>(v)); }
void nd_put32(bt_node& b, size_t off, uint32_t v) { le_put32(b.data() + off, v); }

bool nd_interior(const bt_node& b) { return nd_get16(b, ND_INTERIOR) != 0; }
uint16_t nd_count(const bt_node& b) { return nd_get16(b, ND_COUNT); }
uint32_t nd_parent(const bt_node& b) { return nd_get32(b, ND_PARENT); }
uint32_t nd_left(const bt_node& b) { return nd_get32(b, ND_LEFT); }
uint32_t nd_right(const bt_node& b) { return nd_get32(b, ND_RIGHT); }

// Entry i counts from 0 here; position p (pointer0 for 0, entry p's pointer for p >= 1) from 1.
uint8_t* nd_entry(bt_node& b, size_t i) { return b.data() + ND_ENTRIES + i * entry_size; }
const uint8_t* nd_key(const bt_node& b, size_t i) { return b.data() + ND_ENTRIES + i * entry_size; }
uint32_t nd_pointer(const bt_node& b, size_t position) {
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

struct sigaction previous_bus_action {};
volatile sig_atomic_t copying_mapped_node = 0;

// A page of a mapped index that the host cannot read or write (an I/O error, or the file cut
// short under the manager) faults in the middle of a node copy: a failed transfer like any other.
// The flag, not the fault address, tells, so that a fault that another handler caught first and
// raised again is still ours. Other faults go to whoever handled them before, by the fault
// recurring under their handler.
void on_bus_error(int) {
    if (copying_mapped_node != 0) bt_io_error();
    ::sigaction(SIGBUS, &previous_bus_action, nullptr);
}

void copy_mapped_node(void* to, const void* from) {
    copying_mapped_node = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, BT_NODE_SIZE);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copying_mapped_node = 0;
}

void read_node(uint32_t n, bt_node& buffer) {
    const int64_t offset = bt_node_offset(n);
    // A node below next_node that lies past the end of the file: the file was cut short.
    if (n == 0 || n >= slot->header.next_node || offset + BT_NODE_SIZE > slot->file_size) bt_corrupted();
    if (slot->map != nullptr) {
        copy_mapped_node(buffer.data(), slot->map + offset);
    } else {
        const int64_t got = pc_read_at(slot->file, buffer.data(), BT_NODE_SIZE, offset);
        if (got < 0) bt_io_error();
        if (got != BT_NODE_SIZE) bt_corrupted();
    }
    std::fill(buffer.begin() + BT_NODE_SIZE, buffer.end(), 0);
    if (bt_node_fault(buffer, slot->header).field != nullptr) bt_corrupted();
}

// The file grows by exactly the node written past its end. Under a mapping the node's room is
// taken from the disk first, so that a full disk is an error here and not a fault on a later copy.
void grow_file(int64_t size) {
    if (slot->map != nullptr) {
        if (::ftruncate(slot->file, size) != 0 ||
            ::posix_fallocate(slot->file, size - BT_NODE_SIZE, BT_NODE_SIZE) != 0)
            bt_io_error();
        if (static_cast<size_t>(size) > slot->map_length) {
            const size_t length = std::max(static_cast<size_t>(size), 2 * slot->map_length);
            void* moved = ::mremap(slot->map, slot->map_length, length, MREMAP_MAYMOVE);
            if (moved == MAP_FAILED) bt_io_error();
            slot->map = static_cast<uint8_t*>(moved);
            slot->map_length = length;
        }
    }
    slot->file_size = size;
}

void write_node(uint32_t n, const bt_node& buffer) {
    const int64_t offset = bt_node_offset(n);
    if (offset + BT_NODE_SIZE > slot->file_size) grow_file(offset + BT_NODE_SIZE);
    if (slot->map != nullptr) {
        copy_mapped_node(slot->map + offset, buffer.data());
    } else if (pc_write_at(slot->file, buffer.data(), BT_NODE_SIZE, offset) != BT_NODE_SIZE) {
        bt_io_error();
    }
}

// Maps the file of an opened slot, with room to grow; host handles are POSIX descriptors.
void map_file(bt_slot& s) {
    constexpr size_t least = size_t{1} << 20;
    s.map_length = std::max(least, 2 * static_cast<size_t>(s.file_size));
    void* p = ::mmap(nullptr, s.map_length, PROT_READ | PROT_WRITE, MAP_SHARED, s.file, 0);
    s.map = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    static bool handler_installed = false;
    if (s.map != nullptr && !handler_installed) {
        handler_installed = true;
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = on_bus_error;
        action.sa_flags = SA_NODEFER;
        ::sigaction(SIGBUS, &action, &previous_bus_action);
    }
}

void unmap_file(bt_slot& s) {
    if (s.map != nullptr) ::munmap(s.map, s.map_length);
    s.map = nullptr;
    s.map_length = 0;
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
size_t child_position(const bt_node& b, uint32_t child) {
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

// Reads node n into the buffer and goes down to a leaf, through pointer0 or through the last
// pointer of each node; returns the leaf's number.
uint32_t descend_to_leaf(uint32_t n, bt_node& buffer) {
    read_node(n, buffer);
    for (int steps = 0; nd_interior(buffer);) {
        bt_depth_guard(steps);
        n = nd_pointer(buffer, 0);
        read_node(n, buffer);
    }
    return n;
}

// ---- search ----

// An entry of the node held by node_buffer; it may be one past the node's last entry.
struct bt_cursor {
    uint32_t node;
    size_t entry;
};

// The first entry whose key is not below the key, or the count: where a linear scan stops.
size_t lower_bound(const bt_node& b, const uint8_t* key) {
    size_t lo = 0;
    size_t hi = nd_count(b);
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (key_compare(nd_key(b, mid), key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// node_buffer holds c.node. Finds the first key equal to the key in index order and returns true,
// c naming its entry (in an interior node or a leaf) and node_buffer holding that node; or returns
// false with c on the place in a leaf where the key belongs. Equal keys left of an equal separator
// all lie in its left subtree, so the descent keeps going left and remembers the last equal entry
// met: one node per level, and the same entry that stepping back over the equal keys reaches.
bool search_tree(bt_cursor& c, const uint8_t* key) {
    bool found = false;
    bt_cursor first{0, 0};
    for (int steps = 0;;) {
        const size_t e = lower_bound(node_buffer, key);
        const bool equal = e < nd_count(node_buffer) && key_compare(nd_key(node_buffer, e), key) == 0;
        if (!nd_interior(node_buffer)) {
            if (equal || !found) {
                c.entry = e;
                return equal;
            }
            c = first;
            read_node(c.node, node_buffer);
            return true;
        }
        if (equal) {
            found = true;
            first = {c.node, e};
        }
        bt_depth_guard(steps);
        c.node = nd_pointer(node_buffer, e);
        read_node(c.node, node_buffer);
    }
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

// The leaf of a position or of a walk; anything else is a damaged link.
void read_leaf(uint32_t n, bt_node& buffer) {
    read_node(n, buffer);
    if (nd_interior(buffer)) bt_corrupted();
}

// A walk in one direction enters fewer leaves than the file has nodes; more can only be a loop
// of sibling links in a damaged file, which would keep the caller's walk going for ever.
void walk_to_leaf(uint32_t n, int direction) {
    const int64_t run = slot->leaf_run;
    read_leaf(n, node_buffer);
    slot->cur_node = n;
    slot->leaf_run = direction > 0 ? std::max<int64_t>(run, 0) + 1 : std::min<int64_t>(run, 0) - 1;
    if (std::abs(slot->leaf_run) >= static_cast<int64_t>(slot->header.next_node)) bt_corrupted();
}

uint32_t bt_search(int handle, const void* key, bool at_or_after) {
    if (!bt_begin(handle) || slot->header.root_node == 0) return 0;
    const auto* k = static_cast<const uint8_t*>(key);
    bt_cursor c{slot->header.root_node, 0};
    read_node(c.node, node_buffer);
    const bool found = search_tree(c, k);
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
    if (const uint32_t left = nd_left(node_buffer); left != 0) {
        read_node(left, sibling);
        if (nd_parent(sibling) == parent && nd_count(sibling) < max_keys) {
            redistribute(sibling, node_buffer);
            write_node(left, sibling);
            return true;
        }
    }
    if (const uint32_t right = nd_right(node_buffer); right != 0) {
        read_node(right, sibling);
        if (nd_parent(sibling) == parent && nd_count(sibling) < max_keys) {
            redistribute(node_buffer, sibling);
            write_node(right, sibling);
            return true;
        }
    }
    return false;
}

struct bt_carry {
    std::array<uint8_t, BT_ENTRY_ROOM> key;  // the key that goes in, then the one that moves up
    uint32_t pointer;                        // its record address, then the new right node
    uint32_t left_node = 0;                  // left half of the last split: pointer0 of a new root
    uint32_t root = 0;                       // number taken for a new root by a split of the root
};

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
    bt_header_encode(s.header, bytes);
    if (pc_write_at(file, bytes.data(), bytes.size(), 0) != BT_HEADER_SIZE) bt_io_error();
    map_file(s);
    return static_cast<int>(free_slot - index_table.begin());
}

int bt_close(int handle) {
    if (!bt_begin(handle)) return -1;
    slot->header.open_flag = 0;
    std::array<uint8_t, BT_HEADER_SIZE> bytes{};
    bt_header_encode(slot->header, bytes);
    if (pc_write_at(slot->file, bytes.data(), bytes.size(), 0) != BT_HEADER_SIZE) bt_io_error();
    unmap_file(*slot);
    pc_close(slot->file);
    slot->file = 0;
    return 0;
}

int bt_key_length(int handle) { return bt_begin(handle) ? static_cast<int>(key_length) : 0; }

// ---- search and traversal ----

uint32_t bt_find(int handle, const void* key) { return bt_search(handle, key, false); }
uint32_t bt_find_at_or_after(int handle, const void* key) { return bt_search(handle, key, true); }

uint32_t bt_first(int handle) {
    if (!bt_begin(handle) || slot->header.first_leaf == 0) return 0;
    read_leaf(slot->header.first_leaf, node_buffer);
    set_position(slot->header.first_leaf, 1);
    return nd_pointer(node_buffer, 1);
}

uint32_t bt_last(int handle) {
    if (!bt_begin(handle) || slot->header.last_leaf == 0) return 0;
    read_leaf(slot->header.last_leaf, node_buffer);
    set_position(slot->header.last_leaf, nd_count(node_buffer));
    return nd_pointer(node_buffer, slot->cur_pos);
}

uint32_t bt_next(int handle) {
    if (!bt_begin(handle)) return 0;
    if (slot->cur_node == 0) return bt_first(handle);
    read_leaf(slot->cur_node, node_buffer);
    if (slot->cur_pos >= nd_count(node_buffer)) {
        const uint32_t right = nd_right(node_buffer);
        if (right == 0) return 0;
        walk_to_leaf(right, 1);
        slot->cur_pos = 0;
    } else {
        ++slot->cur_pos;
    }
    return nd_pointer(node_buffer, slot->cur_pos);
}

uint32_t bt_prev(int handle) {
    if (!bt_begin(handle)) return 0;
    if (slot->cur_node == 0) return bt_last(handle);
    read_leaf(slot->cur_node, node_buffer);
    if (slot->cur_pos == 0) {
        const uint32_t left = nd_left(node_buffer);
        if (left == 0) return 0;
        walk_to_leaf(left, -1);
        slot->cur_pos = nd_count(node_buffer);
    } else {
        --slot->cur_pos;
    }
    return nd_pointer(node_buffer, slot->cur_pos);
}

uint32_t bt_current(int handle) {
    if (!bt_begin(handle) || slot->cur_node == 0) return 0;
    read_leaf(slot->cur_node, node_buffer);
    return nd_pointer(node_buffer, std::min<uint16_t>(slot->cur_pos, nd_count(node_buffer)));
}

void bt_current_key(int handle, void* buffer) {
    if (!bt_begin(handle) || slot->cur_node == 0) return;
    uint32_t n = slot->cur_node;
    read_leaf(n, node_buffer);
    // A leaf without keys is the freed root that the last deletion leaves the position on: its
    // parent field is the link of the free chain, no way up to a key.
    if (nd_count(node_buffer) == 0) return;
    size_t i = std::min<size_t>(slot->cur_pos, nd_count(node_buffer));
    // Position 0 stands for the separator in the nearest ancestor that is not reached through
    // pointer0; in the leftmost leaf there is none, and nothing is copied.
    for (int steps = 0; i == 0;) {
        const uint32_t parent = nd_parent(node_buffer);
        if (parent == 0) return;
        bt_depth_guard(steps);
        read_node(parent, node_buffer);
        i = child_position(node_buffer, n);
        n = parent;
    }
    std::memcpy(buffer, nd_key(node_buffer, i - 1), key_length);
}

// ---- insertion ----

int bt_insert(int handle, const void* key, uint32_t address, int unique) {
    if (!bt_begin(handle)) return -1;
    bt_carry carry{};
    std::memcpy(carry.key.data(), key, key_length);
    carry.pointer = address;
    if (slot->header.root_node != 0) {
        bt_cursor c{slot->header.root_node, 0};
        read_node(c.node, node_buffer);
        if (search_tree(c, carry.key.data())) {
            if (unique != 0) return -1;
            // In front of the equal keys: before the first of them in a leaf, or just after an
            // equal separator, at the first entry of its right subtree's leftmost leaf.
            uint16_t position = 0;
            position_address(c, position);
        }
        for (int steps = 0;;) {
            const size_t count = nd_count(node_buffer);
            std::memmove(nd_entry(node_buffer, c.entry + 1), nd_key(node_buffer, c.entry),
                         (count - c.entry) * entry_size);
            std::memcpy(nd_entry(node_buffer, c.entry), carry.key.data(), key_length);
            nd_set_pointer(node_buffer, c.entry + 1, carry.pointer);
            if (!nd_interior(node_buffer)) set_position(c.node, c.entry + 1);
            nd_put16(node_buffer, ND_COUNT, count + 1);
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
    if (slot->header.root_node == 0) return 0;
    const auto* k = static_cast<const uint8_t*>(key);
    bt_cursor c{slot->header.root_node, 0};
    read_node(c.node, node_buffer);
    if (!search_tree(c, k)) return 0;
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
