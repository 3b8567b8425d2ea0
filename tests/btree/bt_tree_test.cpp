// Insertion, search, walks and deletion on small trees whose every node the test can name.
// Key length 76 gives max_keys 6, so a handful of keys shows splits, evening out and merges.
#include "bt_test_util.h"

namespace {

// Fixture with one index open at a time, under handle h, with keys of kl bytes. TearDown closes
// whatever h still names, so a test that closes by hand sets h to -1 and no handle is closed
// twice. image and check_sound close and reopen the index, so both drop the position that the last
// call left.
class bt_tree : public bt_dir {
protected:
    std::string file;
    int h = -1;
    size_t kl = 76;

    // The handle is overwritten here, so a caller that loops closes the previous index first.
    void open_new(size_t key_length) {
        kl = key_length;
        file = path("t.x01");
        bt_create(file.c_str(), static_cast<int>(kl));
        h = bt_open(file.c_str());
        ASSERT_GE(h, 0);
    }
    void TearDown() override {
        if (h >= 0) bt_close(h);
    }
    std::string key(unsigned v) const { return number_key(v, kl); }
    // A key's record address is its number unless given.
    int ins(unsigned v, uint32_t address = 0, int unique = 0) {
        // Address 0 is what a search gives for no key; no test stores it, so it can stand for the
        // default: ins(30) stores address 30.
        return bt_insert(h, key(v).data(), address != 0 ? address : v, unique);
    }
    int del(unsigned v, uint32_t address = 0) { return bt_delete(h, key(v).data(), address != 0 ? address : v); }
    std::string current_key() {
        // Filled beforehand, so a call that leaves the buffer alone gives question marks and not
        // an old key. The string has exactly kl bytes, as keys carry no terminator.
        std::string k(kl, '?');
        bt_current_key(h, k.data());
        return k;
    }
    // The file as it stands after a close (the header is written only then); the index is open
    // again afterwards, not positioned.
    std::vector<uint8_t> image() {
        EXPECT_EQ(bt_close(h), 0);
        auto bytes = read_file(file);
        h = bt_open(file.c_str());
        EXPECT_GE(h, 0);
        return bytes;
    }
    // Every invariant holds in the file as closed; the index is open again afterwards.
    void check_sound() {
        ASSERT_EQ(bt_close(h), 0);
        expect_sound(file);
        h = bt_open(file.c_str());
    }
    std::vector<uint32_t> walk() {
        std::vector<uint32_t> out;
        // 0 marks the end of the walk, so a stored address of 0 would cut it short.
        for (uint32_t a = bt_first(h); a != 0; a = bt_next(h)) out.push_back(a);
        return out;
    }
    static std::vector<uint32_t> range(unsigned from, unsigned to, unsigned step) {
        std::vector<uint32_t> v;
        for (unsigned i = from; i <= to; i += step) v.push_back(i);
        return v;
    }
};

// One key more than a node holds splits the root leaf. Entries have 492 bytes and each takes the
// key length plus 4: 492 / 9 = 54 keys for length 5, 492 / 12 = 41 for length 8. The middle key
// goes up, so 55 keys part into 27, 1 and 27, and 42 into 21, 1 and 20.
TEST_F(bt_tree, first_split_of_a_root_leaf) {
    struct case_t {
        size_t key_length;
        unsigned keys, left, right;
    };
    for (const case_t c : {case_t{5, 55, 27, 27}, case_t{8, 42, 21, 20}}) {
        open_new(c.key_length);
        for (unsigned v = 1; v < c.keys; ++v) ASSERT_EQ(ins(v), 0);
        EXPECT_EQ(header_of(image()).next, 2u) << "a full root leaf is one node";
        ASSERT_EQ(ins(c.keys), 0);
        // The new key was the last of the overfull leaf, so the position has to follow it into the
        // new right leaf. This is asked before image drops the position.
        EXPECT_EQ(bt_current(h), c.keys);
        const auto bytes = image();
        const raw_header hd = header_of(bytes);
        // Numbers go out in order of need: 1 for the first leaf, 2 for its right half, 3 for the
        // new root, which leaves 4 as the next.
        EXPECT_EQ(hd.root, 3u);
        EXPECT_EQ(hd.first, 1u);
        EXPECT_EQ(hd.last, 2u);
        EXPECT_EQ(hd.next, 4u);
        const raw_node left = node_of(bytes, 1), right = node_of(bytes, 2), root = node_of(bytes, 3);
        EXPECT_EQ(left.count(), c.left);
        EXPECT_EQ(right.count(), c.right);
        EXPECT_EQ(root.count(), 1);
        EXPECT_EQ(root.interior(), 1);
        EXPECT_EQ(root.parent(), 0u);
        EXPECT_EQ(root.key(0), key(c.left + 1));
        EXPECT_EQ(root.pointer(0), 1u);
        EXPECT_EQ(root.pointer(1), 2u);
        EXPECT_EQ(left.parent(), 3u);
        EXPECT_EQ(right.parent(), 3u);
        EXPECT_EQ(left.right(), 2u);
        EXPECT_EQ(right.left(), 1u);
        EXPECT_EQ(right.pointer(0), c.left + 1) << "the median's address stays in the leaves";
        EXPECT_EQ(right.key(0), key(c.left + 2));
        check_sound();
        EXPECT_EQ(walk(), range(1, c.keys, 1));
        bt_close(h);
        h = -1;
    }
}

// Seven keys overfill a node of six. At 70 the only leaf splits into 10 20 30 and 50 60 70 around
// 40. At 110 the right leaf has seven keys, 50 to 110, beside three on the left, so 40 and 50 move
// left and 60 goes up.
TEST_F(bt_tree, full_leaf_evens_out_with_left_then_right_neighbour) {
    open_new(76);
    for (unsigned v = 10; v <= 110; v += 10) ASSERT_EQ(ins(v), 0);
    // The right leaf overflowed next to a left one with room: 5 and 5 through separator 60.
    auto bytes = image();
    EXPECT_EQ(header_of(bytes).next, 4u);
    EXPECT_EQ(node_of(bytes, 1).count(), 5);
    EXPECT_EQ(node_of(bytes, 2).count(), 5);
    EXPECT_EQ(node_of(bytes, 3).key(0), key(60));
    EXPECT_EQ(node_of(bytes, 2).pointer(0), 60u);

    // The leftmost leaf has no left neighbour: it evens out with the right one.
    ASSERT_EQ(ins(15), 0);
    // The left leaf was full with 10 15 20 30 40 50. The new key makes seven against five, so one
    // key goes through the separator: 50 up, 60 down, six on each side.
    ASSERT_EQ(ins(25), 0);
    EXPECT_EQ(bt_current(h), 25u);
    EXPECT_EQ(bt_next(h), 30u);
    bytes = image();
    EXPECT_EQ(header_of(bytes).next, 4u);
    EXPECT_EQ(node_of(bytes, 1).count(), 6);
    EXPECT_EQ(node_of(bytes, 2).count(), 6);
    EXPECT_EQ(node_of(bytes, 3).key(0), key(50));
    EXPECT_EQ(node_of(bytes, 2).pointer(0), 50u);

    // Both full: the right leaf splits (node 4), then overflows with a full left neighbour and
    // evens out with its right one.
    ASSERT_EQ(ins(105), 0);
    // The split at 105 parted 60 70 80 from 100 105 110 around 90, so three more keys fill node 2
    // again.
    for (unsigned v : {85u, 86u, 87u}) ASSERT_EQ(ins(v), 0);
    // Node 2 now has seven keys, 60 to 88, beside three in node 4. Ten keys halve to five each,
    // and 87 goes up in place of 90. The new key crosses to entry 1 of node 4, and position 0
    // before it stands for 87.
    ASSERT_EQ(ins(88), 0);
    EXPECT_EQ(bt_current(h), 88u);
    EXPECT_EQ(bt_prev(h), 87u);
    bytes = image();
    EXPECT_EQ(header_of(bytes).next, 5u);
    const raw_node root = node_of(bytes, 3);
    EXPECT_EQ(root.count(), 2);
    EXPECT_EQ(root.key(0), key(50));
    EXPECT_EQ(root.key(1), key(87));
    EXPECT_EQ(node_of(bytes, 1).count(), 6);
    EXPECT_EQ(node_of(bytes, 2).count(), 5);
    EXPECT_EQ(node_of(bytes, 4).count(), 5);
    EXPECT_EQ(node_of(bytes, 4).pointer(0), 87u);
    EXPECT_EQ(node_of(bytes, 4).key(0), key(88));
    check_sound();
    EXPECT_EQ(walk(),
              (std::vector<uint32_t>{10, 15, 20, 25, 30, 40, 50, 60, 70, 80, 85, 86, 87, 88, 90, 100, 105, 110}));
}

TEST_F(bt_tree, refused_duplicate_changes_nothing) {
    open_new(76);
    for (unsigned v = 10; v <= 200; v += 10) ASSERT_EQ(ins(v), 0);
    // Sets a position, to show that a refused insertion leaves that alone too.
    ASSERT_EQ(bt_find(h, key(30).data()), 30u);
    const auto before = read_file(file);
    // The address differs from the stored one, so overwriting instead of refusing would show in
    // the file comparison.
    EXPECT_EQ(ins(30, 999, 1), -1);
    EXPECT_EQ(ins(40, 998, 1), -1);  // 40 is a separator
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(bt_current(h), 30u);
    EXPECT_EQ(ins(35, 35, 1), 0);
}

TEST_F(bt_tree, equal_keys_are_found_first_and_walked_in_order) {
    open_new(5);
    ASSERT_EQ(bt_insert(h, "MMMMM", 1, 0), 0);
    ASSERT_EQ(bt_insert(h, "MMMMM", 2, 0), 0);
    EXPECT_EQ(bt_find(h, "MMMMM"), 2u) << "a new equal key goes in front of those in a leaf";
    EXPECT_EQ(bt_next(h), 1u);

    // A long run across many leaves, among other keys, with equal separators above it.
    for (unsigned i = 0; i < 400; ++i) {
        // Digits sort before M and Z after it, so the run grows in the middle of the tree with
        // neighbours on both sides.
        ASSERT_EQ(bt_insert(h, "MMMMM", 100 + i, 0), 0);
        EXPECT_EQ(bt_current(h), 100 + i);
        ASSERT_EQ(bt_insert(h, number_key(i, 5).c_str(), 1000 + i, 0), 0);
        ASSERT_EQ(bt_insert(h, ("Z" + number_key(i, 4)).c_str(), 2000 + i, 0), 0);
    }
    ASSERT_EQ(bt_close(h), 0);
    const bt_check_result r = bt_check(file.c_str(), true);
    h = bt_open(file.c_str());
    // The order of the run is read from the file, not predicted: a new equal key goes in front of
    // those in its own leaf, but once equal keys are separators too, that need not be the front of
    // the whole run.
    std::vector<uint32_t> equal_in_order;
    for (const auto& e : r.keys) {
        if (e.key == "MMMMM") equal_in_order.push_back(e.address);
    }
    ASSERT_EQ(equal_in_order.size(), 402u);
    EXPECT_TRUE(r.problems.empty());
    EXPECT_EQ(bt_find(h, "MMMMM"), equal_in_order.front());
    std::string k(5, ' ');
    for (size_t i = 1; i < equal_in_order.size(); ++i) {
        EXPECT_EQ(bt_next(h), equal_in_order[i]);
        bt_current_key(h, k.data());
        EXPECT_EQ(k, "MMMMM");
    }
    EXPECT_EQ(bt_next(h), 2000u);
    // MMMMA is not stored; it sorts above the digits and just below the run.
    EXPECT_EQ(bt_find_at_or_after(h, "MMMMA"), equal_in_order.front());
    bt_close(h);
    h = -1;
    expect_sound(file);
}

TEST_F(bt_tree, search_and_walk_ends) {
    open_new(5);
    EXPECT_EQ(bt_find(h, "AAAAA"), 0u);
    EXPECT_EQ(bt_find_at_or_after(h, "AAAAA"), 0u);
    EXPECT_EQ(bt_first(h), 0u);
    EXPECT_EQ(bt_last(h), 0u);
    EXPECT_EQ(bt_current(h), 0u);
    for (unsigned v = 1; v <= 200; ++v) ASSERT_EQ(ins(v * 2), 0);  // 2, 4, ..., 400
    // Reopening drops the position that the last insertion left.
    ASSERT_EQ(bt_close(h), 0);
    h = bt_open(file.c_str());
    EXPECT_EQ(bt_current(h), 0u);
    EXPECT_EQ(bt_next(h), 2u) << "not positioned: next is the first";
    ASSERT_EQ(bt_close(h), 0);
    h = bt_open(file.c_str());
    EXPECT_EQ(bt_prev(h), 400u) << "not positioned: prev is the last";

    EXPECT_EQ(bt_find(h, key(999).data()), 0u);
    EXPECT_EQ(bt_current(h), 0u) << "past every key: not positioned";
    EXPECT_EQ(bt_next(h), 2u);
    // Searched again because the step above has set a position.
    EXPECT_EQ(bt_find(h, key(999).data()), 0u);
    EXPECT_EQ(bt_prev(h), 400u);
    EXPECT_EQ(bt_find_at_or_after(h, key(999).data()), 0u);

    EXPECT_EQ(bt_find(h, key(101).data()), 0u);
    EXPECT_EQ(bt_current(h), 102u) << "a failed search stops on the next greater key";
    // Every odd key sorts between two stored ones, also across leaf boundaries.
    for (unsigned v = 1; v < 400; v += 2) EXPECT_EQ(bt_find_at_or_after(h, key(v).data()), v + 1);

    EXPECT_EQ(bt_first(h), 2u);
    // Going back from the first key rests in front of it, so a step forward gives 2 again. At the
    // other end the position stays on the last key, so going back from there gives 398, not 400.
    EXPECT_EQ(bt_prev(h), 0u);
    EXPECT_EQ(bt_prev(h), 0u);
    EXPECT_EQ(bt_next(h), 2u);
    EXPECT_EQ(bt_last(h), 400u);
    EXPECT_EQ(bt_next(h), 0u);
    EXPECT_EQ(bt_next(h), 0u);
    EXPECT_EQ(bt_prev(h), 398u);
    std::vector<uint32_t> back;
    for (uint32_t a = bt_last(h); a != 0; a = bt_prev(h)) back.push_back(a);
    EXPECT_EQ(back, [] {
        std::vector<uint32_t> v;
        for (unsigned i = 400; i >= 2; i -= 2) v.push_back(i);
        return v;
    }());
    EXPECT_EQ(bt_find(h, key(100).data()), 100u);
    EXPECT_EQ(current_key(), key(100));
}

// As signed bytes 0x80 is -128, 0xE9 is -23, the zero byte 0 and e 101, hence the order 3, 2, 4,
// 1. Unsigned bytes would give 4, 1, 3, 2.
TEST_F(bt_tree, keys_compare_as_signed_bytes) {
    open_new(5);
    ASSERT_EQ(bt_insert(h, "e0000", 1, 1), 0);
    // The literal is split because a hex escape takes in every hex digit that follows it, zeros
    // included.
    ASSERT_EQ(bt_insert(h,
                        "\xE9"
                        "0000",
                        2, 1),
              0);
    ASSERT_EQ(bt_insert(h,
                        "\x80"
                        "0000",
                        3, 1),
              0);
    // The explicit length keeps the bytes after the leading zero byte, where a C string would end.
    ASSERT_EQ(bt_insert(h,
                        std::string("\0"
                                    "0000",
                                    5)
                            .data(),
                        4, 1),
              0);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{3, 2, 4, 1}));
}

TEST_F(bt_tree, delete_from_leaves_and_interior_nodes) {
    open_new(5);
    for (unsigned v = 1; v <= 300; ++v) ASSERT_EQ(ins(v), 0);
    // From a leaf: next continues with the key after it.
    ASSERT_EQ(del(150), 0);
    EXPECT_EQ(bt_next(h), 151u);
    EXPECT_EQ(bt_find(h, key(150).data()), 0u);
    // A key that is not there, or only under another address, changes nothing.
    const auto before = read_file(file);
    // Deleting what is not there is no failure: the result is 0 all the same.
    EXPECT_EQ(del(150), 0);
    EXPECT_EQ(del(151, 9999), 0);
    EXPECT_EQ(read_file(file), before);
    // From an interior node: the next key moves up into its place and is still found.
    auto bytes = image();
    const raw_node root = node_of(bytes, header_of(bytes).root);
    ASSERT_EQ(root.interior(), 1);
    // Which key is up here depends on how the leaves filled, so the test reads it instead of
    // naming it.
    const std::string separator = root.key(0);
    const unsigned value = static_cast<unsigned>(std::stoul(separator));
    ASSERT_EQ(del(value), 0);
    EXPECT_EQ(bt_current(h), value + 1) << "position 0 of the leaf stands for the key moved up";
    EXPECT_EQ(bt_next(h), value + 2);
    bytes = image();
    EXPECT_EQ(node_of(bytes, header_of(bytes).root).key(0), key(value + 1));
    EXPECT_EQ(bt_find(h, key(value + 1).data()), value + 1);
    std::vector<uint32_t> expected;
    for (unsigned v = 1; v <= 300; ++v) {
        if (v != 150 && v != value) expected.push_back(v);
    }
    EXPECT_EQ(walk(), expected);
    // Of equal keys only the one with the given address goes.
    for (uint32_t a = 1; a <= 100; ++a) ASSERT_EQ(bt_insert(h, key(500).data(), 1000 + a, 0), 0);
    // 1050 lies inside the run of 1001 to 1100, so the deletion has to pass equal keys with other
    // addresses.
    ASSERT_EQ(del(500, 1050), 0);
    std::vector<uint32_t> left;
    // 500 is the greatest key, so a walk to the end covers the run and nothing else.
    for (uint32_t a = bt_find(h, key(500).data()); a != 0; a = bt_next(h)) left.push_back(a);
    EXPECT_EQ(left.size(), 99u);
    EXPECT_EQ(std::count(left.begin(), left.end(), 1050u), 0);
    bt_close(h);
    h = -1;
    expect_sound(file);
}

// Deleting 10 leaves two keys in leaf 1. With the separator 40 and the three keys of leaf 2 they
// make six, which fit one node. The root thereby loses its one key and is freed, and leaf 1
// becomes the root.
TEST_F(bt_tree, merge_collapses_the_root_and_freed_nodes_are_reused) {
    open_new(76);
    for (unsigned v = 10; v <= 70; v += 10) ASSERT_EQ(ins(v), 0);  // 1: 10 20 30, 3: 40, 2: 50 60 70
    ASSERT_EQ(del(10), 0);
    EXPECT_EQ(bt_next(h), 20u);
    auto bytes = image();
    raw_header hd = header_of(bytes);
    EXPECT_EQ(hd.root, 1u);
    EXPECT_EQ(hd.first, 1u);
    EXPECT_EQ(hd.last, 1u);
    EXPECT_EQ(hd.free, 3u) << "the old root heads the free chain, the merged-away leaf after it";
    EXPECT_EQ(node_of(bytes, 1).count(), 6);
    EXPECT_EQ(node_of(bytes, 1).parent(), 0u);
    // A freed node is zero except for the link to the next free node, at byte 2. Node 2 was freed
    // first and ends the chain with link 0; node 3 links to it.
    std::vector<uint8_t> freed(512, 0);
    EXPECT_EQ(node_of(bytes, 2).bytes, freed);
    file_put32(freed, 2, 2);
    EXPECT_EQ(node_of(bytes, 3).bytes, freed);
    check_sound();

    ASSERT_EQ(ins(80), 0);  // splits the root leaf: the new leaf is 3, the new root 2
    bytes = image();
    hd = header_of(bytes);
    EXPECT_EQ(hd.root, 2u);
    EXPECT_EQ(hd.last, 3u);
    EXPECT_EQ(hd.free, 0u);
    // Both nodes came off the free chain, so the file did not grow.
    EXPECT_EQ(hd.next, 4u);
    check_sound();
}

TEST_F(bt_tree, merge_under_a_root_that_stays) {
    open_new(76);
    for (unsigned v = 10; v <= 140; v += 10) ASSERT_EQ(ins(v), 0);
    // 1: 10..60, 3: 70 110, 2: 80 90 100, 4: 120 130 140
    ASSERT_EQ(del(80), 0);
    // Leaf 2 kept 90 and 100, and took in the separator 110 and 120 130 140 from node 4. Its
    // position 0 stands for the separator 70, the key before the deleted one.
    EXPECT_EQ(bt_current(h), 70u);
    EXPECT_EQ(bt_next(h), 90u);
    auto bytes = image();
    EXPECT_EQ(header_of(bytes).free, 4u);
    EXPECT_EQ(header_of(bytes).last, 2u);
    EXPECT_EQ(node_of(bytes, 3).count(), 1);
    EXPECT_EQ(node_of(bytes, 2).count(), 6);
    EXPECT_EQ(node_of(bytes, 2).right(), 0u);
    check_sound();
    ASSERT_EQ(ins(150), 0);  // the full leaf splits into the freed node
    bytes = image();
    EXPECT_EQ(header_of(bytes).free, 0u);
    EXPECT_EQ(header_of(bytes).next, 5u);
    EXPECT_EQ(header_of(bytes).last, 4u);
    check_sound();
}

// The first two deletions leave five and four keys, which is enough. The third leaves three, too
// many to merge with six on the left, so nine keys halve to four and five: 50 goes up, 60 and the
// old separator 70 come down.
TEST_F(bt_tree, underfull_leaf_takes_keys_from_a_full_neighbour) {
    open_new(76);
    for (unsigned v = 10; v <= 130; v += 10) ASSERT_EQ(ins(v), 0);  // 1: 10..60, 3: 70, 2: 80..130
    for (unsigned v : {80u, 90u, 100u}) ASSERT_EQ(del(v), 0);
    // 70 was position 0 of the leaf and is now its second entry; the position moves with it.
    EXPECT_EQ(bt_current(h), 70u);
    EXPECT_EQ(bt_next(h), 110u);
    const auto bytes = image();
    const raw_node root = node_of(bytes, 3);
    EXPECT_EQ(root.count(), 1);
    EXPECT_EQ(root.key(0), key(50));
    EXPECT_EQ(node_of(bytes, 1).count(), 4);
    EXPECT_EQ(node_of(bytes, 2).count(), 5);
    EXPECT_EQ(node_of(bytes, 2).pointer(0), 50u);
    EXPECT_EQ(header_of(bytes).free, 0u);
    check_sound();
}

TEST_F(bt_tree, deleting_the_only_key_frees_the_root) {
    open_new(5);
    ASSERT_EQ(bt_insert(h, "AAAAA", 5, 0), 0);
    ASSERT_EQ(bt_delete(h, "AAAAA", 5), 0);
    EXPECT_EQ(bt_current(h), 0u);
    EXPECT_EQ(bt_next(h), 0u);
    EXPECT_EQ(bt_prev(h), 0u);
    auto bytes = image();
    raw_header hd = header_of(bytes);
    EXPECT_EQ(hd.root, 0u);
    EXPECT_EQ(hd.first, 0u);
    EXPECT_EQ(hd.last, 0u);
    EXPECT_EQ(hd.free, 1u);
    EXPECT_EQ(node_of(bytes, 1).bytes, std::vector<uint8_t>(512, 0));
    check_sound();
    ASSERT_EQ(bt_insert(h, "BBBBB", 6, 0), 0);
    bytes = image();
    hd = header_of(bytes);
    // The insertion takes node 1 back from the free chain, so the next unused number stays 2.
    EXPECT_EQ(hd.root, 1u);
    EXPECT_EQ(hd.free, 0u);
    EXPECT_EQ(hd.next, 2u);
    EXPECT_EQ(bt_first(h), 6u);
}

}  // namespace
