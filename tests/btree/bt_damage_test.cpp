// Damaged index files: a header that cannot be sound is refused by bt_open with the file left as
// it was; a damaged node ends the program with code 7 (exit status 1), never a crash or a hang.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include "bt_test_util.h"
#include "errors/db_error.h"

namespace {

// Damages copies of one sound index and checks how the index manager gives up on them. A bad
// header must make bt_open return -1 in the test process itself. Damage that shows only once nodes
// are used ends the program, so those cases open the index and run their operation in a child
// process under EXPECT_EXIT, with report_code hooked in to print the code the parent matches. In
// the child, exit status 9 means the open failed and 0 means the operation came back, so neither
// can pass for the expected status 1. Parent and child work on the same file on disk, which is why
// it is written anew for each case.
class bt_damage : public bt_dir {
protected:
    std::string file;
    std::vector<uint8_t> sound;
    raw_header hd{};

    // 200 keys of length 5: a root over four leaves.
    void SetUp() override {
        bt_dir::SetUp();
        file = path("d.x01");
        bt_create(file.c_str(), 5);
        const int h = bt_open(file.c_str());
        ASSERT_GE(h, 0);
        for (unsigned v = 1; v <= 200; ++v) ASSERT_EQ(bt_insert(h, number_key(v, 5).c_str(), v, 1), 0);
        ASSERT_EQ(bt_close(h), 0);
        sound = read_file(file);
        hd = header_of(sound);
        ASSERT_EQ(node_of(sound, hd.root).interior(), 1);
    }
};

// The fatal end names its code on standard error, whatever the message line shows.
void report_code() { std::fprintf(stderr, "fatal code %d\n", db_error); }

// Each header here must be turned down before bt_open writes its open mark, or the file would no
// longer equal the bytes written. The checker must find a problem in the same bytes, so the two
// agree on what is unsound.
TEST_F(bt_damage, unsound_headers_are_refused_unchanged) {
    struct case_t {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const std::vector<case_t> cases = {
        {"key_length 0", [](auto& b) { file_put16(b, 4, 0); }},
        {"key_length 77",
         [](auto& b) {
             file_put16(b, 4, 77);
             // The 492 bytes from offset 20 hold 6 entries of 77 + 4 bytes, so max_keys agrees
             // with the key length and only the length itself can be the reason for the refusal.
             file_put16(b, 6, 6);
         }},
        {"max_keys not from key_length", [](auto& b) { file_put16(b, 6, 55); }},
        {"free_node at next_node", [&](auto& b) { file_put32(b, 8, hd.next); }},
        {"root beyond next_node", [&](auto& b) { file_put32(b, 0, hd.next + 3); }},
        {"next_node 0", [](auto& b) { file_put32(b, 12, 0); }},
        {"short header", [](auto& b) { b.resize(20); }},
        {"file cut short of next_node", [](auto& b) { b.resize(512 * 2 + 100); }},
        {"next_node far beyond the file", [](auto& b) { file_put32(b, 12, 0x7FFFFFF0); }},
    };
    for (const auto& c : cases) {
        auto bytes = sound;
        c.damage(bytes);
        write_file(file, bytes);
        EXPECT_EQ(bt_open(file.c_str()), -1) << c.what;
        EXPECT_EQ(read_file(file), bytes) << c.what;
        const bt_check_result r = bt_check(file.c_str());
        EXPECT_FALSE(r.problems.empty()) << c.what;
    }
}

// The headers stay acceptable to bt_open, so the damage is met only by the operation paired with
// it, which must touch the altered bytes. A new case needs an operation that surely gets there;
// otherwise the child exits with 0 and the case fails.
TEST_F(bt_damage, damaged_nodes_end_with_index_corrupted) {
    const size_t root = hd.root * 512u;
    const size_t leaf = hd.first * 512u;
    struct case_t {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::function<void(int)> operation;
    };
    // A search starts at the root, so it meets damage there whatever the key.
    const auto find_high = [](int h) { bt_find(h, "00190"); };
    const std::vector<case_t> cases = {
        {"huge key_count", [&](auto& b) { file_put16(b, root + 14, 60000); }, find_high},
        {"leaf key_count beyond max_keys", [&](auto& b) { file_put16(b, leaf + 14, 55); }, [](int h) { bt_first(h); }},
        {"interior 2", [&](auto& b) { file_put16(b, root, 2); }, find_high},
        {"child at next_node", [&](auto& b) { file_put32(b, root + 16, hd.next); }, [](int h) { bt_find(h, "00001"); }},
        {"child pointer 0", [&](auto& b) { file_put32(b, root + 16, 0); }, [](int h) { bt_find(h, "00001"); }},
        {"child loop", [&](auto& b) { file_put32(b, root + 16, hd.root); }, [](int h) { bt_find(h, "00001"); }},
        {"sibling beyond next_node", [&](auto& b) { file_put32(b, leaf + 10, hd.next + 1); },
         [](int h) { bt_first(h); }},
        {"parent loop", [&](auto& b) { file_put32(b, root + 2, hd.root); },
         [](int h) {
             std::string k(5, ' ');
             // The first key has no predecessor in its leaf, so the step back must look beyond it,
             // and the root's parent link now leads back to the root.
             bt_first(h);
             bt_prev(h);
             bt_current_key(h, k.data());
         }},
        {"sibling loop",
         [&](auto& b) {
             const uint32_t second = file_get32(b, leaf + 10);
             // The last leaf's right link and the second leaf's left link now name each other, so
             // that joint looks matched from both sides while the chain has become a ring.
             file_put32(b, hd.last * 512u + 10, second);
             file_put32(b, second * 512u + 6, hd.last);
         },
         [](int h) {
             // Only address 0 stops this walk; in an undetected ring it would go round for ever.
             for (uint32_t a = bt_first(h); a != 0; a = bt_next(h)) {}
         }},
        {"leaf link to an interior node", [&](auto& b) { file_put32(b, leaf + 10, hd.root); },
         [](int h) {
             for (uint32_t a = bt_first(h); a != 0; a = bt_next(h)) {}
         }},
        {"free chain names a live node", [&](auto& b) { file_put32(b, 8, hd.first); },
         [](int h) {
             // These 100 keys sort after all present ones and a leaf takes at most 54, so a node
             // must split and a new one be fetched from the free chain.
             for (unsigned v = 300; v < 400; ++v) bt_insert(h, number_key(v, 5).c_str(), v, 0);
         }},
        {"free chain loops on itself",
         [&](auto& b) {
             b.resize(b.size() + 512, 0);
             // The appended zero block gets the number hd.next, and its chain link at offset 2
             // names itself.
             file_put32(b, b.size() - 512 + 2, hd.next);
             file_put32(b, 8, hd.next);
             // Raising next_node makes the appended block part of the file; a free_node equal to
             // next_node would already be refused at the open.
             file_put32(b, 12, hd.next + 1);
         },
         [](int h) {
             for (unsigned v = 300; v < 400; ++v) bt_insert(h, number_key(v, 5).c_str(), v, 0);
         }},
    };
    for (const auto& c : cases) {
        auto bytes = sound;
        c.damage(bytes);
        write_file(file, bytes);
        EXPECT_EXIT(
            {
                db_fatal_end_hook = report_code;
                const int h = bt_open(file.c_str());
                if (h < 0) std::exit(9);
                c.operation(h);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), "fatal code 7")
            << c.what;
        EXPECT_FALSE(bt_check(file.c_str()).problems.empty()) << c.what;
    }
}

}  // namespace

namespace {

// Files may not grow past the size: the host's limit stands in for a full disk.
void limit_file_size(size_t size) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    // The hard limit goes down too and an ordinary process cannot raise it again, so this may run
    // only in a child that is about to end. With SIGXFSZ ignored, growing past the limit fails
    // with an error instead of killing the process.
    limit.rlim_cur = limit.rlim_max = size;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// A handler installed after the index was opened, as the terminal layer's is: it puts its things
// back, restores the handler before it and raises the signal again.
struct sigaction before_later_handler {};
// The earlier handler goes back before the raise; the other way round the signal would come
// straight back here.
void later_handler(int sig) {
    ::sigaction(sig, &before_later_handler, nullptr);
    ::raise(sig);
}

// A file cut short under an open index: the nodes it no longer holds cannot be read.
TEST_F(bt_damage, file_cut_short_while_open_ends_with_disk_io_error) {
    for (const bool later : {false, true}) {
        // The child cuts the real file to 0 bytes, so the second round needs it restored.
        write_file(file, sound);
        EXPECT_EXIT(
            {
                db_fatal_end_hook = report_code;
                const int h = bt_open(file.c_str());
                if (h < 0) std::exit(9);
                if (later) {
                    // Set up after bt_open, so that before_later_handler receives the handler in
                    // force while the index is open and the raised signal goes on to it.
                    struct sigaction action {};
                    action.sa_handler = later_handler;
                    // Leaves SIGBUS unblocked inside the handler, so the raise is delivered at
                    // once and not held until the handler returns.
                    action.sa_flags = SA_NODEFER;
                    ::sigaction(SIGBUS, &action, &before_later_handler);
                }
                std::filesystem::resize_file(file, 0);
                bt_first(h);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), "fatal code 8")
            << (later ? "with a later handler" : "alone");
    }
}

// The 1700 new keys need at least 31 more nodes at 54 keys each, while the limit allows none
// beyond the present size. Opening still works, because the open mark is written inside the
// existing bytes.
TEST_F(bt_damage, failed_growth_ends_with_disk_io_error) {
    EXPECT_EXIT(
        {
            db_fatal_end_hook = report_code;
            limit_file_size(sound.size());
            const int h = bt_open(file.c_str());
            if (h < 0) std::exit(9);
            for (unsigned v = 300; v < 2000; ++v) bt_insert(h, number_key(v, 5).c_str(), v, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "fatal code 8");
}

}  // namespace
