/*
 * Checks an index file by walking its tree depth first from the root, left to right, so that keys
 * come out in index order. The walk marks the nodes it reaches, compares each key with the one
 * before it and checks sibling links per level. The free chain is followed afterwards against the
 * same marks, and a last sweep reports nodes that neither pass reached. Problems are collected in
 * the result rather than ending the check, but a faulty header or node stops the descent at that
 * point. bt_check opens a path and gathers keys on top of bt_check_handle, which works on an open
 * handle.
 */
#include "btree/bt_check.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "btree/bt_format.h"
#include "platform/files.h"

namespace {

// Bounds the recursion of visit: the node marks stop cycles, but a long chain of distinct nodes
// would still go ever deeper. The root is at depth 0, so 64 levels pass.
constexpr int CHECK_MAX_DEPTH = 64;

// A level of the tree as the walk, left to right, has met it so far: its sibling links are
// checked node by node, and their problems kept to follow the tree's in level order.
struct level_walk {
    // 0 means that no node has been met on this level yet.
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t last_right = 0;  // right_sibling of the last node
    std::vector<bt_problem> problems;
};

// Node states while checking.
enum : uint8_t { UNSEEN = 0, IN_TREE = 1, IN_FREE_CHAIN = 2 };

struct checker {
    int file = -1;
    bt_header h;
    bt_check_result& out;
    // Borrowed from the caller for the length of one check; null when no keys are wanted.
    const bt_key_visitor* each = nullptr;
    size_t key_length = 0;
    size_t entry_size = 0;
    std::vector<uint8_t> state;  // one per node below next_node that the file holds
    std::vector<level_walk> levels;
    // A copy, because the node buffer a key came from is gone once its visit returns.
    std::array<uint8_t, BT_MAX_KEY_LENGTH> last_key{};
    bool have_last = false;
    bool seen_leaf = false;
    int leaf_depth = -1;
    std::array<uint8_t, BT_MAX_KEY_LENGTH> separator{};  // the separator whose address the next leaf holds
    // Set before the right subtree of a separator is visited and cleared by the first leaf reached
    // there.
    bool separator_pending = false;

    explicit checker(bt_check_result& result) : out(result) {}

    void problem(uint32_t node, std::string field, std::string message) {
        out.problems.push_back({node, std::move(field), std::move(message)});
    }

    // A short read counts as a failure, so a partly read node is not interpreted.
    bool read(uint32_t n, bt_node& b) {
        b.fill(0);
        if (pc_read_at(file, b.data(), BT_NODE_SIZE, bt_node_offset(n)) != BT_NODE_SIZE) {
            problem(n, "node", "cannot be read");
            return false;
        }
        return true;
    }

    // A node with count keys has count + 1 pointers: position 0 precedes the entries, and position
    // i + 1 belongs to key i.
    uint32_t pointer(const bt_node& b, size_t position) const {
        return le_get32(b.data() + bt_pointer_offset(position, key_length));
    }
    const uint8_t* key(const bt_node& b, size_t i) const { return b.data() + ND_ENTRIES + i * entry_size; }

    // Equal keys pass, as duplicates are allowed. The key is remembered even when out of order, so
    // each one is compared with its direct predecessor: 5, 3, 4 gives one problem, at 3.
    void emit(uint32_t node, const uint8_t* k, uint32_t address) {
        if (have_last && bt_key_compare(k, last_key.data(), key_length) < 0)
            problem(node, "key", "key sorts before the key preceding it in index order");
        if (address == 0) problem(node, "pointer", "record address 0");
        if (each != nullptr) (*each)(std::span(k, key_length), address);
        std::memcpy(last_key.data(), k, key_length);
        have_last = true;
    }

    // The node at the depth is the next one to the right on its level.
    void walk_level(int depth, uint32_t n, const bt_node& b) {
        // Resizing comes before the reference is taken, since growth may move the levels.
        if (static_cast<size_t>(depth) >= levels.size()) levels.resize(static_cast<size_t>(depth) + 1);
        level_walk& level = levels[static_cast<size_t>(depth)];
        if (level.last != 0 && level.last_right != n)
            level.problems.push_back({level.last, "right_sibling", "right_sibling is not " + std::to_string(n)});
        // For the first node of a level last is still 0, so its left_sibling must be 0.
        if (le_get32(b.data() + ND_LEFT) != level.last)
            level.problems.push_back({n, "left_sibling", "left_sibling is not " + std::to_string(level.last)});
        if (level.first == 0) level.first = n;
        level.last = n;
        level.last_right = le_get32(b.data() + ND_RIGHT);
    }

    void visit(uint32_t n, uint32_t parent, int depth) {
        if (depth >= CHECK_MAX_DEPTH) {
            problem(n, "parent", "tree deeper than any sound tree");
            return;
        }
        // The bad number is reported on the parent that holds it; for the root that is 0, the
        // header.
        if (n == 0 || n >= state.size()) {
            problem(parent, "pointer", "child " + std::to_string(n) + " outside the file");
            return;
        }
        if (state[n] != UNSEEN) {
            problem(n, "pointer", "node reached twice");
            return;
        }
        // Marked before the read, so that a node that is unreadable or faulty is not reported
        // again by the sweep in run.
        state[n] = IN_TREE;
        bt_node b;
        if (!read(n, b)) return;
        // The count and pointers of a faulty node are not used, so its subtree stays unvisited and
        // its nodes may also turn up in the sweep.
        if (const bt_fault f = bt_node_fault(b, h); f.field != nullptr) {
            problem(n, f.field, f.message);
            return;
        }
        const uint16_t count = le_get16(b.data() + ND_COUNT);
        const bool interior = le_get16(b.data() + ND_INTERIOR) != 0;
        if (le_get32(b.data() + ND_PARENT) != parent) problem(n, "parent", "parent is not " + std::to_string(parent));
        if (count == 0) problem(n, "key_count", "node without keys");
        // With 10-byte keys an entry takes 14 bytes, so 3 keys use 42 bytes after ND_ENTRIES.
        const size_t used = ND_ENTRIES + count * entry_size;
        if (!std::all_of(b.begin() + static_cast<long>(used), b.begin() + BT_NODE_SIZE,
                         [](uint8_t v) { return v == 0; }))
            problem(n, "entries", "bytes behind the entries are not zero");
        walk_level(depth, n, b);

        if (!interior) {
            // The first leaf reached sets the depth that the others are held to.
            if (leaf_depth < 0) leaf_depth = depth;
            if (depth != leaf_depth) problem(n, "interior", "leaf on another level than the others");
            const uint32_t pointer0 = pointer(b, 0);
            // The pending separator sorts between the previous leaf and this one, so it is emitted
            // before this leaf's own keys. Only the leftmost leaf has none before it.
            if (separator_pending) {
                emit(n, separator.data(), pointer0);
                separator_pending = false;
            } else if (seen_leaf) {
                problem(n, "pointer0", "leaf with no separator before it");
            } else if (pointer0 != 0) {
                problem(n, "pointer0", "pointer0 of the leftmost leaf is not 0");
            }
            seen_leaf = true;
            for (size_t i = 0; i < count; ++i) emit(n, key(b, i), pointer(b, i + 1));
            return;
        }
        if (leaf_depth >= 0 && depth >= leaf_depth) problem(n, "interior", "interior node at leaf level");
        // A separator pending from an ancestor passes down through this first child to the leaf
        // that holds its address.
        visit(pointer(b, 0), n, depth + 1);
        for (size_t i = 0; i < count; ++i) {
            // The separator's address is pointer0 of the first leaf of its right subtree.
            std::memcpy(separator.data(), key(b, i), key_length);
            separator_pending = true;
            visit(pointer(b, i + 1), n, depth + 1);
            // Cleared here so that a later leaf does not take this separator for its own.
            if (separator_pending) {
                problem(n, "pointer", "separator with no leaf to hold its record address");
                separator_pending = false;
            }
        }
    }

    void check_levels() {
        for (level_walk& level : levels) {
            if (level.last_right != 0)
                level.problems.push_back({level.last, "right_sibling", "right_sibling is not 0"});
            for (bt_problem& p : level.problems) out.problems.push_back(std::move(p));
        }
        // The deepest level is the last one, which holds the leaves in a tree of even depth; an
        // empty tree expects 0 for both.
        const uint32_t first = levels.empty() ? 0 : levels.back().first;
        const uint32_t last = levels.empty() ? 0 : levels.back().last;
        if (h.first_leaf != first) problem(0, "first_leaf", "first_leaf is not " + std::to_string(first));
        if (h.last_leaf != last) problem(0, "last_leaf", "last_leaf is not " + std::to_string(last));
    }

    // Must run after the tree walk, whose marks show when the chain strays into the tree. Freed
    // nodes are linked through their parent field.
    void check_free_chain() {
        uint32_t n = h.free_node;
        for (size_t steps = 0; n != 0; ++steps) {
            if (n >= state.size()) {
                problem(0, "free_node", "free chain names node " + std::to_string(n) + " outside the file");
                return;
            }
            if (state[n] == IN_FREE_CHAIN || steps > state.size()) {
                problem(n, "parent", "free chain runs in a cycle");
                return;
            }
            // The walk ends here because the parent field of a tree node leads up the tree, not
            // along the chain.
            if (state[n] == IN_TREE) {
                problem(n, "parent", "free chain names a node of the tree");
                return;
            }
            state[n] = IN_FREE_CHAIN;
            bt_node b;
            if (!read(n, b)) return;
            if (!bt_is_freed_form(b)) problem(n, "node", "freed node is not zero but its link");
            n = le_get32(b.data() + ND_PARENT);
        }
    }

    void run(int64_t size) {
        const int64_t whole_nodes = size / BT_NODE_SIZE;
        // The offset of next_node is where the file should end: next_node 5 calls for 2560 bytes.
        if (size != bt_node_offset(h.next_node))
            problem(0, "next_node", "file holds " + std::to_string(size) + " bytes, not next_node x 512");
        // Limited to what the file holds, so a wrong next_node cannot size the marks: next_node 9
        // in a file of 2560 bytes gives 5 marks, for numbers 0 to 4.
        state.assign(static_cast<size_t>(std::min<int64_t>(h.next_node, whole_nodes)), UNSEEN);
        if (h.root_node != 0) visit(h.root_node, 0, 0);
        check_levels();
        check_free_chain();
        // Starts at 1 because block 0 holds the header.
        for (size_t n = 1; n < state.size(); ++n) {
            if (state[n] == UNSEEN)
                problem(static_cast<uint32_t>(n), "node", "neither in the tree nor in the free chain");
        }
    }
};

}  // namespace

// The handle stays open and remains the caller's to close.
bt_check_result bt_check_handle(int handle, const bt_key_visitor& each) {
    bt_check_result result;
    checker c(result);
    c.each = each ? &each : nullptr;
    c.file = handle;
    if (c.file < 0) {
        c.problem(0, "file", "cannot be opened");
        return result;
    }
    // Zeroed so that bytes a short file does not supply count as zero in the test behind the
    // header.
    std::array<uint8_t, BT_NODE_SIZE> block{};
    const int64_t got = pc_read_at(c.file, block.data(), block.size(), 0);
    const int64_t size = pc_file_size(c.file);
    if (got < static_cast<int64_t>(BT_HEADER_SIZE)) {
        c.problem(0, "header", "header shorter than 26 bytes");
    } else {
        result.readable = true;
        c.h = bt_header_decode(std::span(block).first<BT_HEADER_SIZE>());
        if (!std::all_of(block.begin() + BT_HEADER_SIZE, block.end(), [](uint8_t v) { return v == 0; }))
            c.problem(0, "header", "bytes behind the header are not zero");
        // The open mark is reported, but the check goes on.
        if (c.h.open_flag != 0) c.problem(0, "open_flag", "file is marked open");
        if (const char* fault = bt_header_fault(c.h); fault != nullptr) {
            c.problem(0, "header", fault);
        } else {
            // Set only once the header has passed, as every position within a node is worked out
            // from these two sizes.
            c.key_length = c.h.key_length;
            c.entry_size = c.key_length + 4;
            c.run(size);
        }
    }
    return result;
}

// A failed open is not handled here: the negative handle goes on to bt_check_handle, which reports
// it.
bt_check_result bt_check(const char* path, bool want_keys) {
    const int handle = pc_open(path, PC_READ);
    // Gathered apart from the result, which does not exist until bt_check_handle returns, and
    // moved into it afterwards.
    std::vector<bt_key_entry> keys;
    bt_check_result result = bt_check_handle(
        handle, want_keys ? bt_key_visitor([&](std::span<const uint8_t> key, uint32_t address) {
            keys.push_back({std::string(reinterpret_cast<const char*>(key.data()), key.size()), address});
        })
                          : bt_key_visitor());
    result.keys = std::move(keys);
    if (handle >= 0) pc_close(handle);
    return result;
}
