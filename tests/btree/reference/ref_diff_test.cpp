// The index manager against the plain reference of tests/btree/reference/ref_btree.cpp: the same
// calls on two files, and after every call the same results, the same current position and the
// same file, byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "btree/bt_check.h"
#include "btree/btree.h"
#include "errors/db_error.h"
#include "tests/btree/reference/ref_btree.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {

// Neither manager sets the error code on any path that returns: it must stay as it was.
constexpr int UNTOUCHED = 99;

// The whole file into the string, whose room is kept from call to call: the files are compared
// after every call, so this is most of the test's work.
void load(int fd, std::string& into) {
    struct stat st {};
    into.resize(::fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0);
    const ssize_t got = ::pread(fd, into.data(), into.size(), 0);
    into.resize(got > 0 ? static_cast<size_t>(got) : 0);
}

std::string read_whole(const std::string& path) {
    std::string bytes;
    if (const int fd = ::open(path.c_str(), O_RDONLY); fd >= 0) {
        load(fd, bytes);
        ::close(fd);
    }
    return bytes;
}

// Where two file images part, as block and byte.
std::string difference(const std::string& real, const std::string& ref) {
    if (real == ref) return {};
    std::ostringstream out;
    if (real.size() != ref.size()) out << "size " << real.size() << " against " << ref.size() << "; ";
    size_t i = 0;
    while (i < real.size() && i < ref.size() && real[i] == ref[i]) ++i;
    if (i < real.size() && i < ref.size()) {
        out << "block " << i / 512 << " byte " << i % 512 << ": " << int(static_cast<uint8_t>(real[i])) << " against "
            << int(static_cast<uint8_t>(ref[i]));
    }
    return out.str();
}

// A key of the given length for a number: a fixed filler with a NUL and high bytes, then up to
// six digits written with bytes whose signed order differs from their unsigned one.
std::string make_key(unsigned value, int length) {
    static constexpr std::array<char, 10> DIGITS = {'\x80', '\xE9', '\xFF', '\0', ' ', '0', 'A', 'z', '\x7F', '\x01'};
    static constexpr std::string_view FILLER{"AS\0\xE9 T", 6};
    std::string key(static_cast<size_t>(length), ' ');
    for (size_t i = 0; i < key.size(); ++i) key[i] = FILLER[i % FILLER.size()];
    for (size_t j = 0; j < key.size() && j < 6; ++j) {
        key[key.size() - 1 - j] = DIGITS[value % 10];
        value /= 10;
    }
    return key;
}

// A key that sorts as its number: zero-padded decimal.
std::string number_key(unsigned value, int length) {
    std::string digits = std::to_string(value);
    return std::string(static_cast<size_t>(length) - digits.size(), '0') + digits;
}

struct twin_index {
    std::string real_path, ref_path;
    int key_length = 0;
    int real = -1, ref = -1;            // handles; -1 while closed
    int real_read = -1, ref_read = -1;  // the files held open for comparing them, from their creation
};

class twin : public ::testing::Test {
protected:
    e2e::temp_dir scratch;
    std::filesystem::path dir = scratch.path;
    std::vector<twin_index> indexes;
    std::deque<std::string> recent;
    std::string real_image, ref_image;
    bool files_every_call = true;  // else only through same_files

    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        db_error = UNTOUCHED;
    }

    void TearDown() override {
        for (auto& x : indexes) {
            if (x.real >= 0) bt_close(x.real);
            if (x.ref >= 0) ref::bt_close(x.ref);
            forget_files(x);
        }
    }

    size_t add_index(int key_length) {
        const size_t i = indexes.size();
        const std::string base = (dir / ("i" + std::to_string(i))).string();
        indexes.push_back({base + ".real", base + ".ref", key_length, -1, -1});
        create(i);
        open(i);
        return i;
    }

    void create(size_t i) {
        twin_index& x = indexes[i];
        bt_create(x.real_path.c_str(), x.key_length);
        ref::bt_create(x.ref_path.c_str(), x.key_length);
        forget_files(x);
        x.real_read = ::open(x.real_path.c_str(), O_RDONLY);
        x.ref_read = ::open(x.ref_path.c_str(), O_RDONLY);
        agree(i, "create " + std::to_string(x.key_length), 0, 0);
    }

    void open(size_t i) {
        twin_index& x = indexes[i];
        x.real = bt_open(x.real_path.c_str());
        x.ref = ref::bt_open(x.ref_path.c_str());
        agree(i, "open", x.real, x.ref);
        ASSERT_GE(x.ref, 0);
        // A second opener is kept out while the file is marked open.
        agree(i, "open again", bt_open(x.real_path.c_str()), ref::bt_open(x.ref_path.c_str()));
    }

    using pairs = std::vector<std::pair<std::string, uint32_t>>;

    // Closes index i on both sides. The closed file must pass the tree checker and, when the
    // pairs it must hold are given, hold exactly those.
    void close(size_t i, const pairs* held = nullptr) {
        twin_index& x = indexes[i];
        const int a = bt_close(x.real);
        const int b = ref::bt_close(x.ref);
        x.real = x.ref = -1;
        agree(i, "close", a, b);
        agree(i, "close again", bt_close(BT_MAX_INDEXES), ref::bt_close(20));
        if (HasFailure()) return;
        const bt_check_result r = bt_check(x.ref_path.c_str(), held != nullptr);
        ASSERT_TRUE(r.readable);
        for (const auto& p : r.problems) ADD_FAILURE() << "node " << p.node << " " << p.field << ": " << p.message;
        if (held == nullptr) return;
        pairs stored;
        for (const auto& e : r.keys) stored.emplace_back(e.key, e.address);
        pairs wanted = *held;
        std::sort(stored.begin(), stored.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_TRUE(stored == wanted) << stored.size() << " pairs stored, " << wanted.size() << " wanted";
    }

    // A hint for an insertion, which must change nothing it does: none, a look ahead just taken
    // (from the root, or in two steps), one taken from the node above that an earlier look gave
    // for the same key or from any node at all, the one last taken for the same key (calls before:
    // the tree may have changed under them), or any node number, beyond the file's too. Each
    // hint is looked around at first, which must change nothing either.
    std::mt19937 hint_rng{5};
    std::map<std::pair<size_t, std::string>, uint32_t> looked_ahead;
    std::map<std::pair<size_t, std::string>, uint32_t> looked_above;

    uint32_t any_node(size_t i) {
        struct stat st {};
        ::fstat(indexes[i].real_read, &st);
        return static_cast<uint32_t>(hint_rng() % (static_cast<size_t>(st.st_size) / 512 + 8));
    }

    uint32_t hint_for(size_t i, const std::string& key) {
        const int real = indexes[i].real;
        const auto earlier = [&](const auto& looks) {
            const auto it = looks.find({i, key});
            return it == looks.end() ? 0 : it->second;
        };
        uint32_t hint = 0;
        switch (hint_rng() % 7) {
        case 0: break;
        case 1: hint = looked_ahead[{i, key}] = bt_look_ahead(real, key.data()); break;
        case 2: hint = bt_look_ahead(real, key.data(), looked_above[{i, key}] = bt_look_above(real, key.data())); break;
        case 3: hint = bt_look_ahead(real, key.data(), earlier(looked_above)); break;
        case 4: hint = bt_look_ahead(real, key.data(), any_node(i)); break;
        case 5: hint = earlier(looked_ahead); break;
        default: hint = any_node(i); break;
        }
        bt_look_around(real, hint);
        return hint;
    }

    int insert(size_t i, const std::string& key, uint32_t address, int unique) {
        if (HasFailure()) return 0;  // a failed open leaves no handle to call with
        const twin_index& x = indexes[i];
        const int a = bt_insert(x.real, key.data(), address, unique, hint_for(i, key));
        const int b = ref::bt_insert(x.ref, key.data(), address, unique);
        agree(i, "insert " + shown(key) + " @" + std::to_string(address) + (unique != 0 ? " unique" : ""), a, b);
        return b;
    }

    int remove(size_t i, const std::string& key, uint32_t address) {
        if (HasFailure()) return 0;  // a failed open leaves no handle to call with
        const twin_index& x = indexes[i];
        const int a = bt_delete(x.real, key.data(), address);
        const int b = ref::bt_delete(x.ref, key.data(), address);
        agree(i, "delete " + shown(key) + " @" + std::to_string(address), a, b);
        return b;
    }

    uint32_t find(size_t i, const std::string& key, bool at_or_after) {
        if (HasFailure()) return 0;  // a failed open leaves no handle to call with
        const twin_index& x = indexes[i];
        looked_ahead[{i, key}] = bt_look_ahead(x.real, key.data());
        looked_above[{i, key}] = bt_look_above(x.real, key.data());
        const uint32_t a = at_or_after ? bt_find_at_or_after(x.real, key.data()) : bt_find(x.real, key.data());
        const uint32_t b = at_or_after ? ref::bt_find_at_or_after(x.ref, key.data()) : ref::bt_find(x.ref, key.data());
        agree(i, std::string(at_or_after ? "findge " : "find ") + shown(key), a, b);
        return b;
    }

    // One of the walks: 'f'irst, 'l'ast, 'n'ext, 'p'rev.
    uint32_t walk(size_t i, char how) {
        if (HasFailure()) return 0;  // a failed open leaves no handle to call with
        const twin_index& x = indexes[i];
        uint32_t a = 0, b = 0;
        switch (how) {
        case 'f': a = bt_first(x.real), b = ref::bt_first(x.ref); break;
        case 'l': a = bt_last(x.real), b = ref::bt_last(x.ref); break;
        case 'n': a = bt_next(x.real), b = ref::bt_next(x.ref); break;
        default: a = bt_prev(x.real), b = ref::bt_prev(x.ref); break;
        }
        agree(i, std::string("walk ") + how, a, b);
        return b;
    }

    void same_files(size_t i) {
        if (!HasFailure()) report("the calls before", file_difference(i));
    }

    // The reference's file as it stands (the real one was found equal to it).
    std::string file(size_t i) const { return read_whole(indexes[i].ref_path); }

    static std::string shown(const std::string& key) {
        std::ostringstream out;
        for (const char ch : key) {
            const auto u = static_cast<uint8_t>(ch);
            if (u >= 0x21 && u < 0x7F)
                out << ch;
            else
                out << "\\x" << std::hex << int(u) << std::dec;
        }
        return out.str();
    }

private:
    void agree(size_t i, const std::string& call, int64_t real_result, int64_t ref_result) {
        recent.push_back("[" + std::to_string(i) + "] " + call);
        if (recent.size() > 24) recent.pop_front();
        if (HasFailure()) return;  // one report per test: the first disagreement is the one to read
        const twin_index& x = indexes[i];
        std::string problem;
        if (real_result != ref_result) {
            problem = "result " + std::to_string(real_result) + " against " + std::to_string(ref_result);
        } else if (db_error != UNTOUCHED) {
            problem = "db_error " + std::to_string(db_error);
        }
        // The positions are compared through what they name: every pair has an address of its
        // own here, so the address at a position tells the position.
        if (problem.empty() && x.ref >= 0) {
            const uint32_t a = bt_current(x.real);
            const uint32_t b = ref::bt_current(x.ref);
            const ref::position p = ref::bt_position(x.ref);
            if (a != b) {
                problem = "current " + std::to_string(a) + " against " + std::to_string(b) + " (reference at node " +
                          std::to_string(p.node) + " position " + std::to_string(p.pos) + ")";
            } else {
                // Where no key stands for the position, neither side copies anything.
                std::string ka(static_cast<size_t>(x.key_length), '?');
                std::string kb = ka;
                bt_current_key(x.real, ka.data());
                ref::bt_current_key(x.ref, kb.data());
                if (ka != kb) problem = "current key " + shown(ka) + " against " + shown(kb);
            }
        }
        if (problem.empty() && files_every_call) problem = file_difference(i);
        report(call, problem);
    }

    // While the index is open its file may run ahead of its nodes, by less than a growth step
    // of 64 KB, in zeros; once closed it is cut to them.
    std::string file_difference(size_t i) {
        load(indexes[i].real_read, real_image);
        load(indexes[i].ref_read, ref_image);
        if (indexes[i].real >= 0 && real_image.size() > ref_image.size() &&
            real_image.size() - ref_image.size() < (size_t{64} << 10) &&
            std::all_of(real_image.begin() + static_cast<std::ptrdiff_t>(ref_image.size()), real_image.end(),
                        [](char c) { return c == 0; }))
            real_image.resize(ref_image.size());
        return difference(real_image, ref_image);
    }

    static void forget_files(twin_index& x) {
        if (x.real_read >= 0) ::close(x.real_read);
        if (x.ref_read >= 0) ::close(x.ref_read);
        x.real_read = x.ref_read = -1;
    }

    void report(const std::string& call, const std::string& problem) {
        if (problem.empty()) return;
        std::string calls;
        for (const auto& c : recent) calls += "  " + c + "\n";
        ADD_FAILURE() << "after " << call << ": " << problem << "\nlast calls:\n" << calls;
    }
};

// ---- Directed cases ----------------------------------------------------------------------------

struct node_view {
    std::string b;
    uint16_t interior() const { return e2e::file_get16(b, 0); }
    uint32_t parent() const { return e2e::file_get32(b, 2); }
    uint32_t left() const { return e2e::file_get32(b, 6); }
    uint32_t right() const { return e2e::file_get32(b, 10); }
    uint16_t count() const { return e2e::file_get16(b, 14); }
    uint32_t pointer0() const { return e2e::file_get32(b, 16); }
};
node_view node_in(const std::string& file, uint32_t n) { return {file.substr(n * 512, 512)}; }

struct split_case {
    int key_length;
    unsigned keys;         // the last of them splits the root leaf
    uint16_t left, right;  // keys left in the two halves
};

class twin_split : public twin, public ::testing::WithParamInterface<split_case> {};

TEST_P(twin_split, the_key_past_a_full_root_leaf_splits_it_under_a_new_root) {
    const split_case c = GetParam();
    const size_t i = add_index(c.key_length);
    for (unsigned k = 0; k < c.keys; ++k) insert(i, number_key(k, c.key_length), 100 + k, 1);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(ref::bt_current(indexes[i].ref), 100 + c.keys - 1);
    close(i);
    const std::string f = file(i);
    ASSERT_EQ(f.size(), 4u * 512);
    EXPECT_EQ(e2e::file_get32(f, 0), 3u);   // root
    EXPECT_EQ(e2e::file_get32(f, 12), 4u);  // next_node
    EXPECT_EQ(e2e::file_get32(f, 18), 1u);  // first leaf
    EXPECT_EQ(e2e::file_get32(f, 22), 2u);  // last leaf
    const node_view left = node_in(f, 1), right = node_in(f, 2), root = node_in(f, 3);
    EXPECT_EQ(left.count(), c.left);
    EXPECT_EQ(right.count(), c.right);
    EXPECT_EQ(root.count(), 1);
    EXPECT_EQ(root.interior(), 1);
    EXPECT_EQ(root.pointer0(), 1u);
    EXPECT_EQ(e2e::file_get32(root.b, 20 + static_cast<size_t>(c.key_length)), 2u);
    EXPECT_EQ(root.b.substr(20, static_cast<size_t>(c.key_length)), number_key(c.left, c.key_length));
    // The separator's record address lives in pointer0 of the leaf to its right.
    EXPECT_EQ(right.pointer0(), 100 + c.left);
    EXPECT_EQ(left.parent(), 3u);
    EXPECT_EQ(right.parent(), 3u);
    EXPECT_EQ(left.right(), 2u);
    EXPECT_EQ(right.left(), 1u);
}

INSTANTIATE_TEST_SUITE_P(key_lengths, twin_split,
                         ::testing::Values(split_case{5, 55, 27, 27}, split_case{8, 42, 21, 20},
                                           split_case{76, 7, 3, 3}));

TEST_F(twin, a_full_leaf_evens_out_with_its_left_then_its_right_neighbour) {
    const size_t i = add_index(5);
    // Even numbers 0..108: leaves of 27 and 27 under one separator.
    for (unsigned k = 0; k <= 108; k += 2) insert(i, number_key(k, 5), 1000 + k, 0);
    // 28 keys beyond the last overflow the right leaf: the left one takes keys, no node is added.
    for (unsigned k = 110; k <= 164; k += 2) insert(i, number_key(k, 5), 1000 + k, 0);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(ref::bt_current(indexes[i].ref), 1164u);
    EXPECT_EQ(walk(i, 'n'), 0u);
    EXPECT_EQ(walk(i, 'p'), 1162u);
    // 14 odd keys into the left leaf (41 keys): no left neighbour, so the right one takes keys.
    for (unsigned k = 1; k <= 27; k += 2) insert(i, number_key(k, 5), 1000 + k, 0);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(ref::bt_current(indexes[i].ref), 1027u);
    EXPECT_EQ(walk(i, 'n'), 1028u);
    close(i);
    const std::string f = file(i);
    EXPECT_EQ(e2e::file_get32(f, 12), 4u);
    EXPECT_EQ(node_in(f, 1).count(), 48);
    EXPECT_EQ(node_in(f, 2).count(), 48);
    EXPECT_EQ(node_in(f, 3).count(), 1);
}

TEST_F(twin, merges_collapse_the_root_and_freed_nodes_come_back_first) {
    const size_t i = add_index(5);
    for (unsigned k = 0; k < 55; ++k) insert(i, number_key(k, 5), 100 + k, 1);
    // The separator (key 27) leaves the root: key 28 takes its place, the right leaf falls to 26
    // and merges into its left neighbour; the root gives way to the merged leaf.
    remove(i, number_key(27, 5), 127);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(find(i, number_key(28, 5), false), 128u);
    close(i);
    std::string f = file(i);
    EXPECT_EQ(e2e::file_get32(f, 0), 1u);   // root: the merged leaf
    EXPECT_EQ(e2e::file_get32(f, 8), 3u);   // free chain: the old root, then the right leaf
    EXPECT_EQ(e2e::file_get32(f, 22), 1u);  // last leaf
    EXPECT_EQ(f.substr(3 * 512), std::string("\0\0\2", 3) + std::string(509, '\0'));
    EXPECT_EQ(f.substr(2 * 512, 512), std::string(512, '\0'));
    EXPECT_EQ(node_in(f, 1).count(), 54);
    EXPECT_EQ(node_in(f, 1).parent(), 0u);
    open(i);
    // One more key splits the root leaf again, into the freed nodes: the new leaf is 3, the root 2.
    insert(i, number_key(27, 5), 127, 1);
    close(i);
    f = file(i);
    EXPECT_EQ(e2e::file_get32(f, 0), 2u);
    EXPECT_EQ(e2e::file_get32(f, 8), 0u);
    EXPECT_EQ(e2e::file_get32(f, 12), 4u);
    EXPECT_EQ(node_in(f, 1).right(), 3u);
    open(i);
    // Deleting the first key leaves the position before the next one.
    remove(i, number_key(0, 5), 100);
    EXPECT_EQ(walk(i, 'n'), 101u);
    for (unsigned k = 1; k < 55; ++k) remove(i, number_key(k, 5), 100 + k);
    // The position stays on the freed root: the walks find nothing, and no key is copied for it
    // (its parent field is the free chain's link, not a way up).
    EXPECT_EQ(walk(i, 'n'), 0u);
    EXPECT_EQ(walk(i, 'p'), 0u);
    ASSERT_FALSE(HasFailure());
    close(i);
    f = file(i);
    const uint32_t freed_root = e2e::file_get32(f, 8);
    EXPECT_EQ(e2e::file_get32(f, 0), 0u);
    EXPECT_EQ(e2e::file_get32(f, 18), 0u);
    EXPECT_EQ(e2e::file_get32(f, 22), 0u);
    EXPECT_NE(freed_root, 0u);
    open(i);
    insert(i, number_key(7, 5), 7, 1);
    close(i);
    EXPECT_EQ(e2e::file_get32(file(i), 0), freed_root);
}

// ---- Random sequences --------------------------------------------------------------------------

struct random_index {
    int key_length;
    unsigned key_space;  // keys are drawn from this many values: few values make long runs of equals
    size_t high;         // grow to this many keys, then shrink to none, and again
};

struct random_case {
    const char* name;
    uint32_t seed;
    unsigned steps;
    std::vector<random_index> indexes;
};
void PrintTo(const random_case& c, std::ostream* out) { *out << c.name; }

class twin_random : public twin, public ::testing::WithParamInterface<random_case> {};

TEST_P(twin_random, every_call_leaves_the_same_results_positions_and_files) {
    const random_case& c = GetParam();
    std::mt19937 rng(c.seed);
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };

    struct state {
        pairs held;
        uint32_t next_address = 1;
        bool growing = true;
    };
    std::vector<state> st(c.indexes.size());
    for (const auto& x : c.indexes) add_index(x.key_length);

    for (unsigned step = 0; step < c.steps && !HasFailure(); ++step) {
        const size_t i = below(c.indexes.size());
        const random_index& x = c.indexes[i];
        state& s = st[i];
        if (s.held.empty()) s.growing = true;
        if (s.growing && s.held.size() >= x.high) {
            s.growing = false;
            // Now and then a full index is made empty again instead of shrinking key by key.
            if (below(3) == 0) {
                close(i);
                create(i);
                open(i);
                s.held.clear();
                s.growing = true;
                continue;
            }
        }
        auto any_key = [&] { return make_key(static_cast<unsigned>(below(x.key_space)), x.key_length); };
        auto held_key = [&] { return s.held.empty() ? any_key() : s.held[below(s.held.size())].first; };

        const size_t r = below(1000);
        const size_t inserts = s.growing ? 600 : 120;
        const size_t deletes = s.growing ? 100 : 600;
        if (r < inserts) {
            // A new key, or one equal to a held key; now and then with the unique flag.
            const std::string key = below(4) == 0 ? held_key() : any_key();
            const uint32_t address = s.next_address++;
            if (insert(i, key, address, below(4) == 0 ? 1 : 0) == 0) s.held.emplace_back(key, address);
        } else if (r < inserts + deletes) {
            if (!s.held.empty() && below(8) != 0) {
                const size_t k = below(s.held.size());
                const auto [key, address] = s.held[k];
                remove(i, key, address);
                s.held[k] = s.held.back();
                s.held.pop_back();
                // As a record update does: the address goes straight back in, under a new key or
                // the same one.
                if (below(3) == 0) {
                    const std::string again = below(2) == 0 ? key : any_key();
                    if (insert(i, again, address, below(4) == 0 ? 1 : 0) == 0) s.held.emplace_back(again, address);
                }
            } else {
                // Not held: a held key under another address, or any key.
                remove(i, below(2) == 0 ? held_key() : any_key(), s.next_address + 7);
            }
        } else if (r < 850) {
            find(i, below(2) == 0 ? held_key() : any_key(), below(3) == 0);
        } else if (r < 970) {
            const size_t n = 1 + below(40);
            const char bias = below(2) == 0 ? 'n' : 'p';
            for (size_t k = 0; k < n && !HasFailure(); ++k) {
                const size_t w = below(20);
                walk(i, w == 0 ? 'f' : w == 1 ? 'l' : w < 15 ? bias : (bias == 'n' ? 'p' : 'n'));
            }
        } else {
            close(i, &s.held);
            open(i);
        }
    }
    for (size_t i = 0; i < c.indexes.size() && !HasFailure(); ++i) close(i, &st[i].held);
}

// A run of thousands of equal keys, like one TYPE value in a large file: whole interior nodes of
// equal separators. The files are compared every few hundred calls, the rest after every call.
TEST_F(twin, runs_of_thousands_of_equal_keys_in_a_deep_tree) {
    files_every_call = false;
    std::mt19937 rng(67);
    const size_t i = add_index(5);
    pairs held;
    uint32_t address = 0;
    for (unsigned k = 0; k < 12000 && !HasFailure(); ++k) {
        const std::string key = number_key(static_cast<unsigned>(rng() % 12), 5);
        insert(i, key, ++address, 0);
        held.emplace_back(key, address);
        if (k % 16 == 0) find(i, key, false);
        if (k % 300 == 0) same_files(i);
    }
    std::shuffle(held.begin(), held.end(), rng);
    while (held.size() > 2000 && !HasFailure()) {
        remove(i, held.back().first, held.back().second);
        held.pop_back();
        if (held.size() % 16 == 0) walk(i, 'n');
        if (held.size() % 300 == 0) same_files(i);
    }
    same_files(i);
    close(i, &held);
}

INSTANTIATE_TEST_SUITE_P(
    sequences, twin_random,
    ::testing::Values(random_case{"few_keys_long_runs", 11, 14000, {{5, 3, 700}, {8, 6, 500}}},
                      random_case{"many_keys_deep_trees", 23, 24000, {{5, 100000, 3500}, {8, 100000, 2200}}},
                      random_case{"long_keys", 37, 9000, {{76, 12, 160}, {76, 100000, 450}}},
                      random_case{"three_at_once", 41, 14000, {{5, 40, 1300}, {8, 400, 900}, {76, 100, 200}}},
                      random_case{"four_like_a_database",
                                  53,
                                  16000,
                                  {{5, 100000, 1500}, {5, 12, 1500}, {8, 30, 1500}, {8, 200, 1500}}}),
    [](const ::testing::TestParamInfo<random_case>& p) { return std::string(p.param.name); });

}  // namespace
