/*
 * Keeps B-tree indexes in files of 512-byte nodes and inserts, finds, walks and deletes keys
 * through handles. A public call sets current_index, and the helpers then work on that slot and on
 * the one shared node buffer nb, so calls must run one at a time, even on distinct indexes. Keys
 * live in leaves and interior nodes alike, but record addresses stay in the leaves: pointer 0 of a
 * leaf belongs to the separator above it. Insertion and deletion change a leaf and carry splits or
 * merges upwards. Node changes are written at once, while the header stays in memory until
 * bt_close.
 */
#include "tests/btree/reference/ref_btree.h"

#include <array>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "platform/bytes.h"

namespace ref {
namespace {

constexpr size_t NODE = 512;
constexpr size_t HEADER = 26;
constexpr size_t ENTRIES = 20;  // the first entry of a node

struct header {
    // Node numbers, with 0 for none. free_node heads the chain of freed nodes and next_node is the
    // first number not yet used.
    uint32_t root_node, free_node, next_node, first_leaf, last_leaf;
    uint16_t key_length, max_keys, open_flag;
};

header header_decode(const uint8_t* b) {
    return {le_get32(b + 0),  le_get32(b + 8), le_get32(b + 12), le_get32(b + 18),
            le_get32(b + 22), le_get16(b + 4), le_get16(b + 6),  le_get16(b + 16)};
}
void header_encode(const header& h, uint8_t* b) {
    le_put32(b + 0, h.root_node);
    le_put16(b + 4, h.key_length);
    le_put16(b + 6, h.max_keys);
    le_put32(b + 8, h.free_node);
    le_put32(b + 12, h.next_node);
    le_put16(b + 16, h.open_flag);
    le_put32(b + 18, h.first_leaf);
    le_put32(b + 22, h.last_leaf);
}

struct index_slot {
    int file = 0;  // 0: the slot is free
    header h{};
    // 0 means not positioned. Otherwise this is a leaf, and cur_pos counts its entries from 1;
    // position 0 stands for the separator above the leaf, whose address is pointer 0.
    uint32_t cur_node = 0;
    uint16_t cur_pos = 0;
};

std::array<index_slot, 20> index_table{};
int current_index = 0;
// An insertion puts the new entry in before it looks for room, so the buffer holds one entry more
// than a node. With 76-byte keys seven entries end at 20 + 7 * 80 = 580, past the 512 of a node.
std::array<uint8_t, NODE + 80> node_buffer{};
uint8_t* const nb = node_buffer.data();

using block = std::array<uint8_t, NODE>;

index_slot& slot() { return index_table[static_cast<size_t>(current_index)]; }
header& hdr() { return slot().h; }
size_t kl() { return hdr().key_length; }
size_t es() { return kl() + 4; }
int max_keys() { return hdr().max_keys; }

// Node fields.
uint16_t interior(const uint8_t* b) { return le_get16(b + 0); }
uint32_t parent(const uint8_t* b) { return le_get32(b + 2); }
uint32_t left_sibling(const uint8_t* b) { return le_get32(b + 6); }
uint32_t right_sibling(const uint8_t* b) { return le_get32(b + 10); }
int key_count(const uint8_t* b) { return le_get16(b + 14); }
uint32_t pointer0(const uint8_t* b) { return le_get32(b + 16); }
// The pointer at position i (pointer0 for 0, else entry i's).
uint32_t pointer_at(const uint8_t* b, int i) { return le_get32(b + 16 + static_cast<size_t>(i) * es()); }
// Ordinals count from 1, and the one after the last gives the end of the entries. With 5-byte keys
// entry 3 begins at 20 + 2 * 9 = 38, and ordinal_of(38) gives 3 back.
size_t entry(int ordinal) { return ENTRIES + static_cast<size_t>(ordinal - 1) * es(); }
uint16_t ordinal_of(size_t loc) { return static_cast<uint16_t>((loc - ENTRIES) / es() + 1); }
size_t end_of(const uint8_t* b) { return entry(key_count(b) + 1); }

// Node n begins at byte (n - 1) * 512 + 512. A transfer is not checked: a short read leaves the
// rest of the buffer as it was.
off_t node_place(uint32_t n) { return static_cast<off_t>(n - 1) * static_cast<off_t>(NODE) + static_cast<off_t>(NODE); }
void read_node(uint32_t n, uint8_t* b) {
    [[maybe_unused]] const ssize_t got = ::pread(slot().file, b, NODE, node_place(n));
}
void write_node(uint32_t n, const uint8_t* b) {
    [[maybe_unused]] const ssize_t put = ::pwrite(slot().file, b, NODE, node_place(n));
}

// Takes the head of the free chain, whose next link lies where a used node has its parent, or else
// a new number at the end of the file. The node's old bytes stay on disk until the caller writes a
// whole block over them.
uint32_t alloc_node() {
    header& h = hdr();
    if (h.free_node != 0) {
        block b{};
        read_node(h.free_node, b.data());
        const uint32_t n = h.free_node;
        h.free_node = parent(b.data());
        return n;
    }
    return h.next_node++;
}

// Tells children that moved to another node who their parent is now; climb and the neighbour tests
// rely on that link. The pointers lie one entry size apart, so the caller passes the place of the
// first, be it pointer 0 or an entry's.
void set_parent(const uint8_t* first_pointer, int count, uint32_t parent_node) {
    for (int i = 0; i < count; ++i) {
        const uint32_t child = le_get32(first_pointer + static_cast<size_t>(i) * es());
        block b{};
        read_node(child, b.data());
        le_put32(b.data() + 2, parent_node);
        write_node(child, b.data());
    }
}

// The entry that follows the pointer naming the child (the first entry for pointer0).
size_t entry_after(const uint8_t* b, uint32_t child) {
    int i = 0;
    while (i < key_count(b) && pointer_at(b, i) != child) ++i;
    // A child at pointer i has i keys before it. The last pointer is not compared: for it the
    // result is the end of the entries.
    return entry(i + 1);
}

// Called with the left one of two neighbours, so the entry found holds the key between them and
// the pointer to the right one. The parent is left in b for the caller to change.
size_t find_separator(uint32_t child, uint32_t parent_node, uint8_t* b) {
    read_node(parent_node, b);
    return entry_after(b, child);
}

// Bytes compare as signed, so 0x80 (-128) sorts before 0 and before every letter.
int key_compare(const uint8_t* a, const uint8_t* b) {
    for (size_t i = 0; i < kl(); ++i) {
        if (a[i] != b[i]) return static_cast<int8_t>(a[i]) - static_cast<int8_t>(b[i]);
    }
    return 0;
}

// Leaves loc at the first entry not less than the key, or at the end of the entries. The child to
// descend into on a miss is therefore the pointer just before loc.
int scan_node(const uint8_t* key, size_t& loc) {
    for (loc = ENTRIES; loc < end_of(nb); loc += es()) {
        const int c = key_compare(key, nb + loc);
        if (c == 0) return 1;
        if (c < 0) return 0;
    }
    return 0;
}

// The address for an interior key is pointer 0 of the leftmost leaf below the entry's pointer. The
// node is read back afterwards, so that nb still matches node and loc for the caller.
uint32_t address_at(uint32_t node, size_t loc) {
    if (interior(nb) == 0) return le_get32(nb + loc + kl());
    uint32_t n = le_get32(nb + loc + kl());
    read_node(n, nb);
    while (interior(nb) != 0) {
        n = pointer0(nb);
        read_node(n, nb);
    }
    const uint32_t address = pointer0(nb);
    read_node(node, nb);
    return address;
}

// Gives the address as address_at does, but moves node and loc down to the leaf and leaves that in
// nb. After a failed search loc can be the end of the leaf; pos is then one past the key count and
// the value returned is no address, which find_key sorts out.
uint32_t position_address(uint32_t& node, size_t& loc, uint16_t& pos) {
    if (interior(nb) == 0) {
        pos = ordinal_of(loc);
        return le_get32(nb + loc + kl());
    }
    node = le_get32(nb + loc + kl());
    read_node(node, nb);
    while (interior(nb) != 0) {
        node = pointer0(nb);
        read_node(node, nb);
    }
    loc = ENTRIES;
    pos = 0;
    return pointer0(nb);
}

// nb must hold the node on entry. loc ends on the key that follows the child, which is the end of
// the entries when the child is the last one.
void climb(uint32_t& node, size_t& loc) {
    const uint32_t child = node;
    node = parent(nb);
    read_node(node, nb);
    loc = entry_after(nb, child);
}

// Moves to the next key in order. After an interior key that is the first key of the leftmost leaf
// to its right; after the last key of a leaf it is the first ancestor key to the right.
uint32_t step_forward(uint32_t& node, size_t& loc) {
    if (interior(nb) != 0) {
        node = le_get32(nb + loc + kl());
        read_node(node, nb);
        while (interior(nb) != 0) {
            node = pointer0(nb);
            read_node(node, nb);
        }
        loc = ENTRIES;
        return le_get32(nb + loc + kl());
    }
    loc += es();
    for (;;) {
        if (loc < end_of(nb)) return address_at(node, loc);
        // Without a right neighbour the node is the last of its level, so no ancestor has a
        // greater key either.
        if (parent(nb) == 0 || right_sibling(nb) == 0) return 0;
        climb(node, loc);
    }
}

// Mirror of step_forward. Climbing puts loc on the key after the child, so the next round steps
// one entry left, or climbs again if the child was the first. At the least key it returns 0 and
// leaves node and loc there.
uint32_t step_back(uint32_t& node, size_t& loc) {
    if (interior(nb) != 0) {
        node = le_get32(nb + loc - 4);
        read_node(node, nb);
        while (interior(nb) != 0) {
            node = pointer_at(nb, key_count(nb));
            read_node(node, nb);
        }
        loc = entry(key_count(nb));
        return le_get32(nb + loc + kl());
    }
    for (;;) {
        if (loc != ENTRIES) {
            loc -= es();
            return address_at(node, loc);
        }
        if (parent(nb) == 0 || left_sibling(nb) == 0) return 0;
        climb(node, loc);
    }
}

int search_tree(uint32_t& node, const uint8_t* key, size_t& loc) {
    for (;;) {
        if (scan_node(key, loc) != 0) {
            // Equal keys may also lie in the subtree left of the one found, so this goes back to a
            // smaller key and then one step forward. Among 5 7 7 9 a hit on either 7 steps back to
            // 5 and ends on the first 7. If the run begins the tree, the break leaves loc on its
            // first key.
            while (key_compare(nb + loc, key) == 0) {
                if (step_back(node, loc) == 0) break;
            }
            if (key_compare(nb + loc, key) != 0) step_forward(node, loc);
            return 1;
        }
        if (interior(nb) == 0) return 0;
        node = le_get32(nb + loc - 4);
        read_node(node, nb);
    }
}

bool handle_open(int handle) {
    return handle >= 0 && handle < 20 && index_table[static_cast<size_t>(handle)].file != 0;
}

uint32_t find_key(int handle, const void* key, bool at_or_after) {
    current_index = handle;
    if (hdr().root_node == 0) return 0;
    uint32_t node = hdr().root_node;
    read_node(node, nb);
    size_t loc = 0;
    const int found = search_tree(node, static_cast<const uint8_t*>(key), loc);
    uint16_t pos = 0;
    const uint32_t address = position_address(node, loc, pos);
    // The key is greater than all in this leaf, so the next greater one is the separator after it,
    // which is position 0 of the right neighbour. With a leaf of 10 to 60 and separator 70, a
    // search for 65 ends on 70. In the last leaf node becomes 0: not positioned.
    if (pos == key_count(nb) + 1) {
        pos = 0;
        node = right_sibling(nb);
    }
    slot().cur_node = node;
    slot().cur_pos = pos;
    if (!at_or_after) return found != 0 ? address : 0;
    if (node == 0) return 0;
    read_node(node, nb);
    return pointer_at(nb, pos);
}

// Evens out two neighbours under one parent through their separator; writes the parent.
void redistribute(uint8_t* left, uint8_t* right) {
    // Nodes do not store their own numbers, so these come from the links between the two.
    const uint32_t left_no = left_sibling(right);
    const uint32_t right_no = right_sibling(left);
    const int l = key_count(left);
    const int r = key_count(right);
    const int half = (l + r) / 2;
    // Already even, as with 3 and 3 keys; the parent stays as it is.
    if (l == half) return;
    block p{};
    const size_t sep = find_separator(left_no, parent(left), p.data());
    const bool leaves = interior(left) == 0;
    index_slot& s = slot();
    if (l < r) {
        // k keys pass left: the separator comes down behind the left keys, k - 1 entries follow,
        // and entry k of the right node goes up. For 10 20 30, separator 40 and 50 to 110, half is
        // 5 and k is 2: 40 and 50 move, 60 goes up.
        const int k = half - l;
        const size_t at = entry(l + 1);
        std::memcpy(left + at, p.data() + sep, kl());
        le_put32(left + at + kl(), pointer0(right));
        std::memcpy(left + at + es(), right + ENTRIES, static_cast<size_t>(k - 1) * es());
        if (!leaves) set_parent(left + at + kl(), k, left_no);
        const size_t ek = entry(k);
        std::memcpy(p.data() + sep, right + ek, kl());
        le_put32(right + 16, le_get32(right + ek + kl()));
        std::memmove(right + ENTRIES, right + ek + es(), static_cast<size_t>(r - k) * es());
        std::memset(right + entry(r - k + 1), 0, static_cast<size_t>(k) * es());
        // The position stays with its key. With l = 3 and k = 2, position 0 (the old separator)
        // becomes 4 and 1 becomes 5 on the left, while 2 is now the separator and so position 0.
        if (leaves && s.cur_node == right_no) {
            if (s.cur_pos < k) {
                s.cur_node = left_no;
                s.cur_pos = static_cast<uint16_t>(s.cur_pos + l + 1);
            } else {
                s.cur_pos = static_cast<uint16_t>(s.cur_pos - k);
            }
        }
    } else {
        const int k = l - half;
        // The move begins at pointer 0, which thus lands as the pointer of entry k, just behind
        // the place where the separator comes down.
        std::memmove(right + 16 + static_cast<size_t>(k) * es(), right + 16, 4 + static_cast<size_t>(r) * es());
        std::memcpy(right + entry(k), p.data() + sep, kl());
        const size_t eh = entry(half + 1);
        std::memcpy(p.data() + sep, left + eh, kl());
        le_put32(right + 16, le_get32(left + eh + kl()));
        std::memcpy(right + ENTRIES, left + eh + es(), static_cast<size_t>(k - 1) * es());
        std::memset(left + eh, 0, static_cast<size_t>(l - half) * es());
        if (!leaves) set_parent(right + 16, k, right_no);
        if (leaves && s.cur_node == left_no && s.cur_pos > half) {
            s.cur_node = right_no;
            s.cur_pos = static_cast<uint16_t>(s.cur_pos - (half + 1));
        } else if (leaves && s.cur_node == right_no) {
            s.cur_pos = static_cast<uint16_t>(s.cur_pos + k);
        }
    }
    le_put16(left + 14, static_cast<uint16_t>(half));
    le_put16(right + 14, static_cast<uint16_t>(l + r - half));
    // Both neighbours have changed in memory alone; the caller writes them.
    write_node(parent(left), p.data());
}

// Joins right and the separator to left and frees right. The caller makes sure that l + r is below
// max_keys, since the separator adds one key. All nodes touched are written here, the parent too,
// so bt_delete reads that again.
void merge_nodes(uint8_t* left, uint8_t* right) {
    header& h = hdr();
    index_slot& s = slot();
    const uint32_t left_no = left_sibling(right);
    const uint32_t right_no = right_sibling(left);
    const uint32_t par = parent(left);
    block p{};
    const size_t sep = find_separator(left_no, par, p.data());
    const int l = key_count(left);
    const int r = key_count(right);
    const size_t at = entry(l + 1);
    std::memcpy(left + at, p.data() + sep, kl());
    le_put32(left + at + kl(), pointer0(right));
    std::memcpy(left + at + es(), right + ENTRIES, static_cast<size_t>(r) * es());
    std::memset(p.data() + sep, 0, es());
    if (interior(left) != 0) set_parent(left + at + kl(), r + 1, left_no);
    if (s.cur_node == right_no) {
        s.cur_node = left_no;
        // The separator became entry l + 1, so the right node's position 0 maps to that.
        s.cur_pos = static_cast<uint16_t>(s.cur_pos + l + 1);
    }
    le_put16(left + 14, static_cast<uint16_t>(l + r + 1));
    const uint32_t beyond = right_sibling(right);
    // A freed node is zero except for the chain link in the parent field, where alloc_node looks
    // for it.
    std::memset(right, 0, NODE);
    le_put32(right + 2, h.free_node);
    h.free_node = right_no;
    if (h.last_leaf == right_no) h.last_leaf = left_no;
    le_put32(left + 10, beyond);
    // The next node on this level may have another parent, but its left link must name the merged
    // node all the same.
    if (beyond != 0) {
        block b{};
        read_node(beyond, b.data());
        le_put32(b.data() + 6, left_no);
        write_node(beyond, b.data());
    }
    const int remaining = key_count(p.data()) - 1;
    le_put16(p.data() + 14, static_cast<uint16_t>(remaining));
    if (remaining == 0) {
        // The parent has left as its one remaining child; bt_delete makes that the root, and a
        // root has parent 0.
        le_put32(left + 2, 0);
    } else {
        const size_t end = entry(remaining + 2);
        std::memmove(p.data() + sep, p.data() + sep + es(), end - sep - es());
        std::memset(p.data() + end - es(), 0, es());
    }
    write_node(left_no, left);
    write_node(right_no, right);
    write_node(par, p.data());
}

}  // namespace

void bt_create(const char* path, int key_length) {
    block b{};
    le_put16(b.data() + 4, static_cast<uint16_t>(key_length));
    // 492 is what the 20 bytes of node fields leave of 512: key length 5 gives 54 keys, 76 gives
    // 6.
    le_put16(b.data() + 6, static_cast<uint16_t>(492 / (key_length + 4)));
    le_put32(b.data() + 12, 1);
    ::unlink(path);
    int fd = ::open(path, O_CREAT | O_TRUNC | O_WRONLY, 0666);
    if (fd >= 0) ::close(fd);
    fd = ::open(path, O_RDWR);
    if (fd < 0) return;
    // The header takes a whole block, so node 1 begins at byte 512.
    [[maybe_unused]] const ssize_t put = ::write(fd, b.data(), NODE);
    ::close(fd);
}

// Takes the first free slot, and refuses when all are in use, the file does not open or its open
// flag is set. The flag goes to the file at once, so an index that was not closed is refused at
// the next open.
int bt_open(const char* path) {
    size_t i = 0;
    while (i < index_table.size() && index_table[i].file != 0) ++i;
    if (i == index_table.size()) return -1;
    const int fd = ::open(path, O_RDWR);
    if (fd < 0) return -1;
    std::array<uint8_t, HEADER> b{};
    ::lseek(fd, 0, SEEK_SET);
    [[maybe_unused]] const ssize_t got = ::read(fd, b.data(), HEADER);
    header h = header_decode(b.data());
    if (h.open_flag != 0) {
        ::close(fd);
        return -1;
    }
    h.open_flag = 1;
    header_encode(h, b.data());
    ::lseek(fd, 0, SEEK_SET);
    [[maybe_unused]] const ssize_t put = ::write(fd, b.data(), HEADER);
    index_table[i] = {fd, h, 0, 0};
    return static_cast<int>(i);
}

int bt_close(int handle) {
    if (!handle_open(handle)) return -1;
    index_slot& s = index_table[static_cast<size_t>(handle)];
    // Until this write the file has the header from the time of opening, without later changes of
    // the root, the free chain or the leaf ends.
    s.h.open_flag = 0;
    std::array<uint8_t, HEADER> b{};
    header_encode(s.h, b.data());
    ::lseek(s.file, 0, SEEK_SET);
    [[maybe_unused]] const ssize_t put = ::write(s.file, b.data(), HEADER);
    ::close(s.file);
    s.file = 0;
    return 0;
}

uint32_t bt_find(int handle, const void* key) { return find_key(handle, key, false); }
uint32_t bt_find_at_or_after(int handle, const void* key) { return find_key(handle, key, true); }

uint32_t bt_first(int handle) {
    current_index = handle;
    if (hdr().first_leaf == 0) return 0;
    read_node(hdr().first_leaf, nb);
    slot().cur_node = hdr().first_leaf;
    // Position 1, because pointer 0 of the first leaf has no key and is 0.
    slot().cur_pos = 1;
    return pointer_at(nb, 1);
}

uint32_t bt_last(int handle) {
    current_index = handle;
    if (hdr().last_leaf == 0) return 0;
    read_node(hdr().last_leaf, nb);
    slot().cur_node = hdr().last_leaf;
    slot().cur_pos = static_cast<uint16_t>(key_count(nb));
    return pointer_at(nb, slot().cur_pos);
}

// Walks along the leaves alone. After 30 in a leaf 10 20 30 comes position 0 of the next leaf, the
// address of separator 40, then its entry 1. At the end the position stays on the last key.
uint32_t bt_next(int handle) {
    current_index = handle;
    index_slot& s = slot();
    if (s.cur_node == 0) return bt_first(handle);
    read_node(s.cur_node, nb);
    if (s.cur_pos == key_count(nb)) {
        if (right_sibling(nb) == 0) return 0;
        s.cur_node = right_sibling(nb);
        s.cur_pos = 0;
        read_node(s.cur_node, nb);
    } else {
        ++s.cur_pos;
    }
    return pointer_at(nb, s.cur_pos);
}

uint32_t bt_prev(int handle) {
    current_index = handle;
    index_slot& s = slot();
    if (s.cur_node == 0) return bt_last(handle);
    read_node(s.cur_node, nb);
    if (s.cur_pos == 0) {
        if (left_sibling(nb) == 0) return 0;
        s.cur_node = left_sibling(nb);
        read_node(s.cur_node, nb);
        s.cur_pos = static_cast<uint16_t>(key_count(nb));
    } else {
        // In the first leaf this can reach position 0, whose pointer is 0: the walk has ended, and
        // bt_next gives the first key again.
        --s.cur_pos;
    }
    return pointer_at(nb, s.cur_pos);
}

uint32_t bt_current(int handle) {
    current_index = handle;
    if (slot().cur_node == 0) return 0;
    read_node(slot().cur_node, nb);
    return pointer_at(nb, slot().cur_pos);
}

void bt_current_key(int handle, void* buffer) {
    current_index = handle;
    const index_slot& s = slot();
    if (s.cur_node == 0) return;
    read_node(s.cur_node, nb);
    if (s.cur_pos >= 1) {
        std::memcpy(buffer, nb + entry(s.cur_pos), kl());
        return;
    }
    if (key_count(nb) == 0) return;
    // At position 0 the key is in an ancestor. The climb goes on while the child is a node's first
    // pointer; the first time it is not, the key before loc is the one. If the root is passed, the
    // position is in front of the first key and the buffer stays untouched.
    uint32_t node = s.cur_node;
    for (;;) {
        if (parent(nb) == 0) return;
        size_t loc = 0;
        climb(node, loc);
        if (loc != ENTRIES) {
            std::memcpy(buffer, nb + loc - es(), kl());
            return;
        }
    }
}

position bt_position(int handle) {
    const index_slot& s = index_table[static_cast<size_t>(handle)];
    return {s.cur_node, s.cur_pos};
}

// Puts the key into a leaf; while a node is overfull it evens out with a neighbour, which ends the
// work, or splits and goes on in the parent. key_buffer and pointer carry the entry to insert on
// each level.
int bt_insert(int handle, const void* key, uint32_t address, int unique) {
    if (!handle_open(handle)) return -1;
    current_index = handle;
    header& h = hdr();
    index_slot& s = slot();
    std::array<uint8_t, 80> key_buffer{};
    std::memcpy(key_buffer.data(), key, kl());
    uint32_t pointer = address;
    uint32_t left_node = 0;
    uint32_t new_root = 0;
    if (h.root_node != 0) {
        uint32_t node = h.root_node;
        read_node(node, nb);
        size_t loc = 0;
        const int found = search_tree(node, key_buffer.data(), loc);
        // Refused before anything is written or the position moves.
        if (found != 0 && unique != 0) return -1;
        if (found != 0) {
            uint16_t pos = 0;
            // An equal key in an interior node cannot take a record address beside it, so the new
            // one goes to the front of the leaf that follows that separator.
            position_address(node, loc, pos);
        }
        for (;;) {
            std::memmove(nb + loc + es(), nb + loc, end_of(nb) - loc);
            std::memcpy(nb + loc, key_buffer.data(), kl());
            le_put32(nb + loc + kl(), pointer);
            if (interior(nb) == 0) {
                s.cur_node = node;
                s.cur_pos = ordinal_of(loc);
            }
            le_put16(nb + 14, static_cast<uint16_t>(key_count(nb) + 1));
            if (key_count(nb) <= max_keys()) {
                write_node(node, nb);
                return 0;
            }
            bool evened = false;
            {
                block t{};
                if (left_sibling(nb) != 0) {
                    const uint32_t ls = left_sibling(nb);
                    read_node(ls, t.data());
                    // Evening out needs a common parent, as it passes keys through one separator.
                    // Seven keys and a neighbour with five make 6 and 6, so neither is overfull
                    // afterwards.
                    if (parent(t.data()) == parent(nb) && key_count(t.data()) < max_keys()) {
                        redistribute(t.data(), nb);
                        write_node(ls, t.data());
                        evened = true;
                    }
                }
                if (!evened && right_sibling(nb) != 0) {
                    const uint32_t rs = right_sibling(nb);
                    read_node(rs, t.data());
                    if (parent(t.data()) == parent(nb) && key_count(t.data()) < max_keys()) {
                        redistribute(nb, t.data());
                        write_node(rs, t.data());
                        evened = true;
                    }
                }
            }
            if (evened) {
                write_node(node, nb);
                return 0;
            }
            // Split.
            const uint32_t new_no = alloc_node();
            block fresh{};
            uint8_t* const nw = fresh.data();
            // The overfull node has max_keys + 1 keys: keep stay, one goes up, the rest move. With
            // 6 that is 3, 1 and 3; with 41 it is 21, 1 and 20.
            const int keep = (max_keys() + 1) / 2;
            const int moved = max_keys() - keep;
            const size_t median = entry(keep + 1);
            // In a leaf this keeps the address of the median key at leaf level; in an interior
            // node it is the child to the right of the median.
            le_put32(nw + 16, le_get32(nb + median + kl()));
            std::memcpy(nw + ENTRIES, nb + median + es(), static_cast<size_t>(moved) * es());
            le_put16(nw + 14, static_cast<uint16_t>(moved));
            le_put32(nw + 10, right_sibling(nb));
            le_put32(nb + 10, new_no);
            le_put32(nw + 6, node);
            le_put16(nw + 0, interior(nb));
            // Saved before the next line clears it. The entry inserted on this level is already in
            // the node, so the buffer is free for the next.
            std::memcpy(key_buffer.data(), nb + median, kl());
            std::memset(nb + median, 0, static_cast<size_t>(1 + moved) * es());
            le_put16(nb + 14, static_cast<uint16_t>(keep));
            if (h.last_leaf == node) h.last_leaf = new_no;
            if (s.cur_node == node && s.cur_pos > keep) {
                s.cur_node = new_no;
                s.cur_pos = static_cast<uint16_t>(s.cur_pos - (keep + 1));
            }
            pointer = new_no;
            left_node = node;
            const uint32_t par = parent(nb);
            if (par != 0) {
                le_put32(nw + 2, par);
            } else {
                // Taken after the new right half, so the first split of node 1 makes leaf 2 and
                // root 3.
                new_root = alloc_node();
                le_put32(nb + 2, new_root);
                le_put32(nw + 2, new_root);
            }
            write_node(new_no, nw);
            if (right_sibling(nw) != 0) {
                block b{};
                read_node(right_sibling(nw), b.data());
                le_put32(b.data() + 6, new_no);
                write_node(right_sibling(nw), b.data());
            }
            if (interior(nw) != 0) set_parent(nw + 16, moved + 1, new_no);
            write_node(node, nb);
            if (par == 0) break;
            node = par;
            read_node(node, nb);
            // The place follows from the child just split, not from the key, because equal
            // separators would leave a search by key ambiguous.
            loc = entry_after(nb, left_node);
        }
    }
    // New root.
    const bool empty = left_node == 0;
    // Reached with an empty tree, where the new root is a leaf with this one key and pointer 0 is
    // 0, or after a root split, where left_node and pointer are the two halves.
    if (empty) new_root = alloc_node();
    block r{};
    le_put16(r.data() + 0, empty ? 0 : 1);
    le_put16(r.data() + 14, 1);
    le_put32(r.data() + 16, left_node);
    std::memcpy(r.data() + ENTRIES, key_buffer.data(), kl());
    le_put32(r.data() + ENTRIES + kl(), pointer);
    write_node(new_root, r.data());
    h.root_node = new_root;
    if (empty) {
        h.first_leaf = new_root;
        h.last_leaf = new_root;
        s.cur_node = new_root;
        s.cur_pos = 1;
    }
    return 0;
}

// Removes the one key that has this address and returns 0 also when there is none. Nodes that get
// too small merge or even out with a neighbour, from the leaf upwards.
int bt_delete(int handle, const void* key, uint32_t address) {
    if (!handle_open(handle)) return -1;
    current_index = handle;
    header& h = hdr();
    index_slot& s = slot();
    if (h.root_node == 0) return 0;
    uint32_t node = h.root_node;
    read_node(node, nb);
    size_t loc = 0;
    const auto* k = static_cast<const uint8_t*>(key);
    if (search_tree(node, k, loc) == 0) return 0;
    uint32_t a = address_at(node, loc);
    // Equal keys are tried in order until the address fits. The test for 0 comes first because loc
    // is then past the last entry.
    while (a != address) {
        a = step_forward(node, loc);
        if (a == 0 || key_compare(nb + loc, k) != 0) return 0;
    }
    // An interior key cannot just go, as it parts two children. The first key of the leaf after it
    // takes its place, that key's address becomes pointer 0 of the leaf, and its old entry is the
    // one removed below.
    if (interior(nb) != 0) {
        block t{};
        uint32_t leaf = le_get32(nb + loc + kl());
        read_node(leaf, t.data());
        while (interior(t.data()) != 0) {
            leaf = pointer0(t.data());
            read_node(leaf, t.data());
        }
        std::memcpy(nb + loc, t.data() + ENTRIES, kl());
        write_node(node, nb);
        std::memcpy(nb, t.data(), NODE);
        node = leaf;
        le_put32(nb + 16, le_get32(nb + ENTRIES + kl()));
        loc = ENTRIES;
    }
    s.cur_node = node;
    // One before the removed entry, so bt_next goes on with the key that followed it.
    s.cur_pos = static_cast<uint16_t>(ordinal_of(loc) - 1);
    const size_t end = end_of(nb);
    std::memmove(nb + loc, nb + loc + es(), end - loc - es());
    std::memset(nb + end - es(), 0, es());
    le_put16(nb + 14, static_cast<uint16_t>(key_count(nb) - 1));

    while (node != h.root_node && key_count(nb) <= max_keys() / 2) {
        const uint32_t par = parent(nb);
        const uint32_t rs = right_sibling(nb);
        const uint32_t ls = left_sibling(nb);
        block right{};
        const bool right_same = rs != 0 && (read_node(rs, right.data()), parent(right.data()) == par);
        // Strictly less, since the separator comes down too: 2 and 3 keys make 6. A merge takes a
        // key from the parent, so the loop goes on there; evening out leaves the parent's count
        // alone and ends it.
        if (right_same && key_count(nb) + key_count(right.data()) < max_keys()) {
            merge_nodes(nb, right.data());
        } else {
            block left{};
            const bool left_same = ls != 0 && (read_node(ls, left.data()), parent(left.data()) == par);
            if (left_same && key_count(left.data()) + key_count(nb) < max_keys()) {
                merge_nodes(left.data(), nb);
            } else if (left_same) {
                redistribute(left.data(), nb);
                write_node(node, nb);
                write_node(ls, left.data());
                return 0;
            } else {
                // A node below the root shares its parent with at least one neighbour, so without
                // a left one the right one is there.
                redistribute(nb, right.data());
                write_node(rs, right.data());
                write_node(node, nb);
                return 0;
            }
        }
        node = par;
        read_node(node, nb);
    }
    // Here node is the root. An interior root without keys hands over to its one child; an empty
    // leaf has pointer 0 at 0, so the tree is empty. The node then heads the free chain.
    if (key_count(nb) == 0) {
        h.root_node = pointer0(nb);
        le_put16(nb + 0, 0);
        le_put32(nb + 16, 0);
        le_put32(nb + 2, h.free_node);
        h.free_node = node;
        if (h.root_node == 0) {
            h.first_leaf = 0;
            h.last_leaf = 0;
        }
    }
    write_node(node, nb);
    return 0;
}

}  // namespace ref
