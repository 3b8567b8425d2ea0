// The node store: the table of open index files and the opening, closing and creating of them;
// node transfers through the mapping of each file or positioned reads and writes; every node
// checked once, then trusted; the allocation of nodes from the free chain; and the bound on mapped
// pages with its clock, which the node transfers count against. The working state of each thread
// is defined here.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "btree/btree_internal.h"
#include "errors/db_error.h"
#include "platform/files.h"
#include "platform/mapping.h"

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

size_t stretch_bytes(const bt_slot& s) { return size_t{1} << s.stretch_shift; }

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
// A stretch is counted by shifts, and a node lies inside one: touch counts the stretch of its
// first byte.
static_assert(std::has_single_bit(PC_MAPPING_TOUCH_BYTES) && std::has_single_bit(BT_PAGE_BYTES));
static_assert(PC_MAPPING_TOUCH_BYTES % BT_NODE_SIZE == 0 && BT_PAGE_BYTES % BT_NODE_SIZE == 0);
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

bool test_bit(const std::vector<uint64_t>& bits, size_t i) {
    return i / 64 < bits.size() && (bits[i / 64] >> (i % 64) & 1) != 0;
}
void set_bit(std::vector<uint64_t>& bits, size_t i) {
    if (i / 64 >= bits.size()) bits.resize(i / 64 + 1);
    bits[i / 64] |= uint64_t{1} << (i % 64);
}

// Gives back stretches of the bound's slots until an eighth of it is free: each one the hand finds
// touched gets another round, the others go. Neighbouring stretches go with one host call.
void give_back_stretches(bt_bound& bound) {
    bt_slot* run_slot = nullptr;
    size_t run_first = 0;
    size_t run_end = 0;
    const auto drop_run = [&] {
        if (run_slot != nullptr)
            run_slot->map.drop_resident(run_first << run_slot->stretch_shift, (run_end - run_first)
                                                                                  << run_slot->stretch_shift);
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
    if (stretch >= slot->stretches.size() || slot->stretches[stretch] != STRETCH_TOUCHED) mark_stretch(stretch);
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

// Makes `left` the left sibling of node n, where there is a node n (not 0).
void set_left_sibling(uint32_t n, uint32_t left) {
    if (n == 0) return;
    bt_node next;
    read_node(n, next);
    nd_put32(next, ND_LEFT, left);
    write_node(n, next);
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
