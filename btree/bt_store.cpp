// The node store: the table of open index files and the opening, closing and creating of them;
// node transfers through the mapping of each file or positioned reads and writes; every node
// checked once, then trusted; and the allocation of nodes from the free chain. The working state
// of each thread is defined here.

#include <algorithm>
#include <cstring>
#include <vector>

#include "btree/btree_internal.h"
#include "errors/db_error.h"
#include "platform/files.h"
#include "platform/mapping.h"
#include "platform/prefetch.h"

using namespace btree_internal;

namespace btree_internal {

std::array<bt_slot, BT_MAX_INDEXES> index_table;

constinit thread_local bt_node node_buffer{};
constinit thread_local bt_node view_buffer{};
constinit thread_local bt_slot* slot = nullptr;
constinit thread_local size_t key_length = 0;
constinit thread_local size_t entry_size = 0;
constinit thread_local uint16_t max_keys = 0;

}  // namespace btree_internal

namespace {

// Where this thread's fatal ends go instead of db_fatal_error (bt_on_fatal).
thread_local void (*thread_fatal)(int code) = nullptr;

bool test_bit(const std::vector<uint64_t>& bits, size_t i) {
    return i / 64 < bits.size() && (bits[i / 64] >> (i % 64) & 1) != 0;
}
void set_bit(std::vector<uint64_t>& bits, size_t i) {
    if (i / 64 >= bits.size()) bits.resize(i / 64 + 1);
    bits[i / 64] |= uint64_t{1} << (i % 64);
}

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

}  // namespace

namespace btree_internal {

[[noreturn]] void bt_fatal(int code) {
    if (thread_fatal != nullptr) thread_fatal(code);
    db_fatal_error(code);
}
[[noreturn]] void bt_corrupted() { bt_fatal(DB_INDEX_CORRUPTED); }
[[noreturn]] void bt_io_error() { bt_fatal(DB_DISK_IO_ERROR); }

bool bt_begin(int handle) {
    if (handle < 0 || handle >= BT_MAX_INDEXES || index_table[static_cast<size_t>(handle)].file == 0) return false;
    slot = &index_table[static_cast<size_t>(handle)];
    key_length = slot->header.key_length;
    entry_size = key_length + 4;
    max_keys = slot->header.max_keys;
    return true;
}

// Node n, checked the first time: in place in the mapping, or read into the buffer where the file
// is not mapped or the caller asks for a read. A node below next_node that lies past the end of
// the file: the file was cut short.
node_view node_at(uint32_t n, bt_node& buffer, bool in_place) {
    const int64_t offset = bt_node_offset(n);
    if (n == 0 || n >= slot->header.next_node || offset + BT_NODE_SIZE > slot->file_size) bt_corrupted();
    const uint8_t* bytes = buffer.data();
    if (in_place && slot->map.mapped()) {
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

// A node of the file that was checked or written by this run: node 0, the header, never is.
bool node_is_sound(uint32_t n) { return n != 0 && n < slot->header.next_node && test_bit(slot->sound, n); }

// A node that is only looked at; it stays valid until the next node is read or written.
node_view view_node(uint32_t n) { return node_at(n, view_buffer); }

// Copies a node that is to be changed into a buffer.
void hold_node(node_view node, bt_node& buffer) {
    if (node.data() != buffer.data()) std::memcpy(buffer.data(), node.data(), BT_NODE_SIZE);
    std::fill(buffer.begin() + BT_NODE_SIZE, buffer.end(), 0);
}

void read_node(uint32_t n, bt_node& buffer) { hold_node(node_at(n, buffer), buffer); }

void write_node(uint32_t n, const bt_node& buffer) {
    const int64_t offset = bt_node_offset(n);
    if (offset + BT_NODE_SIZE > slot->file_size) grow_file(offset + BT_NODE_SIZE);
    if (slot->map.mapped()) {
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

// Changes one four-byte field of node n: where it lies when the file is mapped, else through a
// copy of the node.
void set_node_field(uint32_t n, size_t field, uint32_t value) {
    bt_node buffer;
    const node_view node = node_at(n, buffer);
    if (slot->map.mapped()) {
        le_put32(slot->map.data() + bt_node_offset(n) + field, value);
        slot->held_node = 0;
        return;
    }
    hold_node(node, buffer);
    nd_put32(buffer, field, value);
    write_node(n, buffer);
}

// Makes `parent` the parent of the children at positions first .. first + count - 1 of a node.
// The children lie all over the file: each is asked for before the first is changed.
void set_parent(const bt_node& b, size_t first, size_t count, uint32_t parent) {
    if (slot->map.mapped())
        for (size_t i = 0; i < count; ++i)
            if (const uint32_t n = nd_pointer(b, first + i); node_is_sound(n))
                ask_for_bytes_to_change(slot->map.data() + bt_node_offset(n) + ND_PARENT, 4);
    for (size_t i = 0; i < count; ++i) set_node_field(nd_pointer(b, first + i), ND_PARENT, parent);
}

// Makes `left` the left sibling of node n, where there is a node n (not 0).
void set_left_sibling(uint32_t n, uint32_t left) {
    if (n != 0) set_node_field(n, ND_LEFT, left);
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

}  // namespace btree_internal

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
    const auto free_slot =
        std::find_if(index_table.begin(), index_table.end(), [](const bt_slot& s) { return s.file == 0; });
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
    slot->map.unmap();
    pc_close(slot->file);
    slot->file = 0;
    return 0;
}

int bt_key_length(int handle) { return bt_begin(handle) ? static_cast<int>(key_length) : 0; }

void bt_on_fatal(void (*on_fatal)(int code)) { thread_fatal = on_fatal; }
