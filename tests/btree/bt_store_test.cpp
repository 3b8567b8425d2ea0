// Index files: the bytes of a new file, the open mark, the table of 20 handles.
#include <algorithm>

#include "bt_test_util.h"

namespace {

// Checks what creating, opening and closing an index leave in the file, and which handle numbers
// the calls accept. The tests compare raw bytes read from disk between the calls, so they also fix
// when something is written: the open mark at bt_open, a node during the insert, the rest of the
// header at bt_close. Each test has its own scratch directory and closes the handles it opened,
// since the handle tests count on numbers being free.
class bt_store : public bt_dir {};

TEST_F(bt_store, new_file_is_one_header_block) {
    struct case_t {
        int key_length;
        uint16_t max_keys;
    };
    // A block of 512 bytes has 492 left from offset 20, and an entry is the key plus a 4-byte
    // address: 492 / 9 gives 54, 492 / 80 gives 6.
    for (const case_t c : {case_t{5, 54}, case_t{8, 41}, case_t{76, 6}, case_t{1, 98}}) {
        const std::string p = path("new.x01");
        bt_create(p.c_str(), c.key_length);
        std::vector<uint8_t> expected(512, 0);
        file_put16(expected, 4, static_cast<uint16_t>(c.key_length));
        file_put16(expected, 6, c.max_keys);
        // The next node to hand out is 1, because block 0 is the header itself.
        file_put32(expected, 12, 1);
        EXPECT_EQ(read_file(p), expected) << "key length " << c.key_length;
    }
}

TEST_F(bt_store, create_replaces_a_file_and_first_node_is_node_1) {
    const std::string p = path("a.x01");
    bt_create(p.c_str(), 5);
    int h = bt_open(p.c_str());
    ASSERT_GE(h, 0);
    ASSERT_EQ(bt_insert(h, "AAAAA", 7, 1), 0);
    EXPECT_EQ(bt_current(h), 7u);
    // The node is in the file as soon as the call returns; the header only at the close. While
    // open the file may run a step ahead of its nodes, in zeros; the close cuts it to them.
    const auto open_bytes = read_file(p);
    ASSERT_GE(open_bytes.size(), 1024u);
    EXPECT_TRUE(std::all_of(open_bytes.begin() + 1024, open_bytes.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(node_of(open_bytes, 1).key(0), "AAAAA");
    EXPECT_EQ(header_of(open_bytes).root, 0u);
    ASSERT_EQ(bt_close(h), 0);
    auto bytes = read_file(p);
    ASSERT_EQ(bytes.size(), 1024u);
    const raw_header hd = header_of(bytes);
    EXPECT_EQ(hd.root, 1u);
    EXPECT_EQ(hd.first, 1u);
    EXPECT_EQ(hd.last, 1u);
    EXPECT_EQ(hd.next, 2u);
    EXPECT_EQ(hd.open_flag, 0);
    const raw_node n1 = node_of(bytes, 1);
    EXPECT_EQ(n1.count(), 1);
    EXPECT_EQ(n1.key(0), "AAAAA");
    // In a leaf, pointer i + 1 is the address of key i; pointer 0 has no key before it and stays
    // 0.
    EXPECT_EQ(n1.pointer(1), 7u);
    EXPECT_EQ(n1.pointer(0), 0u);

    bt_create(p.c_str(), 8);
    EXPECT_EQ(read_file(p).size(), 512u);
    EXPECT_EQ(header_of(read_file(p)).key_length, 8);
}

TEST_F(bt_store, open_mark_keeps_a_second_opener_out) {
    const std::string p = path("a.x01");
    bt_create(p.c_str(), 5);
    const int h = bt_open(p.c_str());
    ASSERT_GE(h, 0);
    EXPECT_EQ(header_of(read_file(p)).open_flag, 1);
    const auto marked = read_file(p);
    EXPECT_EQ(bt_open(p.c_str()), -1);
    // The refused open must leave the mark alone, as it belongs to the handle still open.
    EXPECT_EQ(read_file(p), marked);
    EXPECT_EQ(bt_close(h), 0);
    EXPECT_EQ(bt_close(h), -1);
    EXPECT_EQ(bt_close(-1), -1);
    // Handles run from 0 to 19, so 20 is the first number past the table.
    EXPECT_EQ(bt_close(20), -1);
    EXPECT_EQ(header_of(read_file(p)).open_flag, 0);
    const int again = bt_open(p.c_str());
    EXPECT_GE(again, 0);
    EXPECT_EQ(bt_close(again), 0);
    EXPECT_EQ(bt_open(path("missing.x01").c_str()), -1);
}

TEST_F(bt_store, twenty_handles_then_refusal) {
    std::vector<int> handles;
    for (int i = 0; i < 21; ++i) {
        const std::string p = path("f" + std::to_string(i));
        bt_create(p.c_str(), 5);
        handles.push_back(bt_open(p.c_str()));
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(handles[static_cast<size_t>(i)], i);
    EXPECT_EQ(handles[20], -1);
    // The open refused for want of a handle must not leave its file marked, or nobody could open
    // it later.
    EXPECT_EQ(header_of(read_file(path("f20"))).open_flag, 0);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(bt_close(i), 0);
}

// Handle 3 is in range but not open, while 25 and -2 lie outside the table. Changes answer -1;
// searches answer 0, which is no record address.
TEST_F(bt_store, calls_on_a_handle_not_open_do_nothing) {
    EXPECT_EQ(bt_insert(3, "AAAAA", 1, 0), -1);
    EXPECT_EQ(bt_delete(3, "AAAAA", 1), -1);
    EXPECT_EQ(bt_delete(25, "AAAAA", 1), -1);
    EXPECT_EQ(bt_find(3, "AAAAA"), 0u);
    EXPECT_EQ(bt_first(-2), 0u);
    EXPECT_EQ(bt_key_length(3), 0);
}

}  // namespace
