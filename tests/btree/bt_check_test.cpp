// The checker names the node and field of each broken invariant, lists the keys in index order,
// and leaves the file as it found it.
#include <functional>

#include "bt_test_util.h"

namespace {

// Builds one sound index file in SetUp, keeps its bytes and header fields, and has bt_check judge
// that file and altered copies of it. Each damage case alters a fresh copy, writes it out and
// expects the given node and field among the reported problems. Nodes are blocks of 512 bytes, so
// node n starts at n * 512; block 0 is the header, and the cases that expect node 0 name a header
// field. After an altered copy is checked, the file is read back and must still hold the bytes
// written.
class bt_checker : public bt_dir {
protected:
    std::string file;
    std::vector<uint8_t> sound;
    raw_header hd{};

    // 300 keys of length 5 with a freed node: a root over several leaves and a free chain of one.
    void SetUp() override {
        bt_dir::SetUp();
        file = path("c.x01");
        bt_create(file.c_str(), 5);
        const int h = bt_open(file.c_str());
        ASSERT_GE(h, 0);
        for (unsigned v = 1; v <= 300; ++v) ASSERT_EQ(bt_insert(h, number_key(v, 5).c_str(), v, 0), 0);
        // Taking out the 120 lowest keys empties the left end of the tree until nodes merge, which
        // is what puts one on the free chain.
        for (unsigned v = 1; v <= 120; ++v) ASSERT_EQ(bt_delete(h, number_key(v, 5).c_str(), v), 0);
        ASSERT_EQ(bt_close(h), 0);
        sound = read_file(file);
        hd = header_of(sound);
        // The damage cases multiply these node numbers by 512: a free of 0 would send their writes
        // into the header, and with first equal to last there would be no second leaf.
        ASSERT_NE(hd.free, 0u);
        ASSERT_NE(hd.first, hd.last);
    }
};

TEST_F(bt_checker, sound_file_lists_its_keys_and_stays_unchanged) {
    const bt_check_result r = bt_check(file.c_str(), true);
    EXPECT_TRUE(r.readable);
    EXPECT_TRUE(r.problems.empty());
    ASSERT_EQ(r.keys.size(), 180u);
    // Key v went in with address v, so index 0 holds 00121 and index 179 holds 00300.
    for (unsigned v = 121; v <= 300; ++v) {
        EXPECT_EQ(r.keys[v - 121].key, number_key(v, 5));
        EXPECT_EQ(r.keys[v - 121].address, v);
    }
    // Marked open, as after a run that ended without closing: reported, and still not touched.
    auto marked = sound;
    file_put16(marked, 16, 1);
    write_file(file, marked);
    const bt_check_result m = bt_check(file.c_str());
    ASSERT_EQ(m.problems.size(), 1u);
    EXPECT_EQ(m.problems[0].field, "open_flag");
    EXPECT_EQ(read_file(file), marked);
}

TEST_F(bt_checker, each_broken_invariant_is_named) {
    struct case_t {
        const char* what;
        std::function<uint32_t(std::vector<uint8_t>&)> damage;  // gives the node to be named
        const char* field;
    };
    const auto second_leaf = [&](const std::vector<uint8_t>& b) { return file_get32(b, hd.first * 512u + 10); };
    const std::vector<case_t> cases = {
        {"leaf names another parent",
         [&](auto& b) {
             file_put32(b, hd.first * 512u + 2, hd.first);
             return hd.first;
         },
         "parent"},
        {"broken right link",
         [&](auto& b) {
             file_put32(b, hd.first * 512u + 10, 0);
             return hd.first;
         },
         "right_sibling"},
        {"broken left link",
         [&](auto& b) {
             const uint32_t n = second_leaf(b);
             file_put32(b, n * 512u + 6, 0);
             return n;
         },
         "left_sibling"},
        {"keys out of order",
         [&](auto& b) {
             // The lowest key, 00121, becomes 90121 and now stands before smaller ones.
             b[hd.first * 512u + 20] = '9';
             return hd.first;
         },
         "key"},
        {"a key sorting before 0x00 by its sign",
         [&](auto& b) {
             // Key bytes compare as signed, so 0x80 counts as -128 and this key drops below those
             // of the leaves before it.
             b[hd.last * 512u + 20] = '\x80';
             return hd.last;
         },
         "key"},
        {"leftmost leaf with an address before it",
         [&](auto& b) {
             file_put32(b, hd.first * 512u + 16, 5);
             return hd.first;
         },
         "pointer0"},
        {"record address 0",
         [&](auto& b) {
             // With 5-byte keys an entry takes 9 bytes, so 16 + 9 is the address behind the first
             // key.
             file_put32(b, hd.last * 512u + 16 + 9, 0);
             return hd.last;
         },
         "pointer"},
        {"bytes behind the entries",
         [&](auto& b) {
             // Even 54 entries of 9 bytes from offset 20 end at 506, so byte 511 belongs to no
             // entry.
             b[hd.last * 512u + 511] = 1;
             return hd.last;
         },
         "entries"},
        {"free chain cycle",
         [&](auto& b) {
             // A freed node keeps its link to the next free one at offset 2, where a live node has
             // its parent; hence the field name.
             file_put32(b, hd.free * 512u + 2, hd.free);
             return hd.free;
         },
         "parent"},
        {"freed node not cleared",
         [&](auto& b) {
             b[hd.free * 512u + 100] = 1;
             return hd.free;
         },
         "node"},
        {"node in neither tree nor chain",
         [&](auto& b) {
             file_put32(b, 8, 0);
             return hd.free;
         },
         "node"},
        {"first_leaf wrong",
         [&](auto& b) {
             file_put32(b, 18, hd.last);
             return 0u;
         },
         "first_leaf"},
        {"last_leaf wrong",
         [&](auto& b) {
             file_put32(b, 22, hd.first);
             return 0u;
         },
         "last_leaf"},
        {"key_count beyond max_keys",
         [&](auto& b) {
             file_put16(b, hd.last * 512u + 14, 60);
             return hd.last;
         },
         "key_count"},
        {"file cut short",
         [&](auto& b) {
             b.erase(b.end() - 512, b.end());
             return 0u;
         },
         "next_node"},
    };
    for (const auto& c : cases) {
        auto bytes = sound;
        const uint32_t node = c.damage(bytes);
        write_file(file, bytes);
        const bt_check_result r = bt_check(file.c_str());
        // One change can break several invariants at once, so further problems beside the expected
        // one are accepted.
        const bool named = std::any_of(r.problems.begin(), r.problems.end(),
                                       [&](const bt_problem& p) { return p.node == node && p.field == c.field; });
        EXPECT_TRUE(named) << c.what;
        EXPECT_EQ(read_file(file), bytes) << c.what;
    }
}

}  // namespace
