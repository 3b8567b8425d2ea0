// Long random sequences of insert, delete, search, walk and reopen, checked after every step
// against a plain model of the keys and after every batch against the tree checker.
#include <map>
#include <random>
#include <set>

#include "bt_test_util.h"

namespace {

struct signed_less {
    bool operator()(const std::string& a, const std::string& b) const {
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const auto x = static_cast<int8_t>(a[i]), y = static_cast<int8_t>(b[i]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

using model_t = std::map<std::string, std::set<uint32_t>, signed_less>;

struct random_case {
    const char* name;
    size_t key_length;
    unsigned key_space;  // distinct keys drawn from
    int unique_percent;  // insertions made with the unique flag
    unsigned steps;
    unsigned batch;
};

class bt_random : public bt_dir, public ::testing::WithParamInterface<random_case> {
protected:
    std::mt19937 rng{12345};
    unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }

    // Keys spell the value in digits from an alphabet with bytes on both sides of 0x80.
    static std::string make_key(unsigned v, size_t length) {
        static constexpr char alphabet[] = {'\x80', '\xE9', '\0', ' ', 'A', 'z', '\x7F', '\xFF'};
        std::string k(length, 'k');
        for (size_t i = length; i-- > 0 && v != 0; v /= 8) k[i] = alphabet[v % 8];
        return k;
    }
};

TEST_P(bt_random, matches_the_model) {
    const random_case c = GetParam();
    const std::string file = path("r.x02");
    bt_create(file.c_str(), static_cast<int>(c.key_length));
    int h = bt_open(file.c_str());
    ASSERT_GE(h, 0);
    model_t model;
    size_t model_size = 0;
    uint32_t next_address = 1;
    std::string k(c.key_length, ' ');

    const auto current_key = [&] {
        bt_current_key(h, k.data());
        return k;
    };
    // Every key in model order with its address set; the walk must visit them in that order.
    const auto check_batch = [&] {
        ASSERT_EQ(bt_close(h), 0);
        const bt_check_result r = bt_check(file.c_str(), true);
        for (const auto& p : r.problems) ADD_FAILURE() << "node " << p.node << " " << p.field << ": " << p.message;
        ASSERT_TRUE(r.problems.empty());
        ASSERT_EQ(r.keys.size(), model_size);
        auto m = model.begin();
        std::set<uint32_t> run;
        size_t i = 0;
        while (i < r.keys.size()) {
            ASSERT_NE(m, model.end());
            run.clear();
            const size_t first = i;
            for (; i < r.keys.size() && r.keys[i].key == m->first; ++i) run.insert(r.keys[i].address);
            ASSERT_EQ(run, m->second) << "key run at " << first;
            ++m;
        }
        h = bt_open(file.c_str());
        ASSERT_GE(h, 0);
        EXPECT_EQ(bt_current(h), 0u);
        // The walks see exactly what the checker read, both ways; a search finds the first of
        // equal keys.
        size_t j = 0;
        for (uint32_t a = bt_first(h); a != 0; a = bt_next(h), ++j) {
            ASSERT_LT(j, r.keys.size());
            ASSERT_EQ(a, r.keys[j].address);
            ASSERT_EQ(current_key(), r.keys[j].key);
        }
        ASSERT_EQ(j, r.keys.size());
        for (uint32_t a = bt_last(h); a != 0; a = bt_prev(h)) {
            ASSERT_GT(j, 0u);
            ASSERT_EQ(a, r.keys[--j].address);
        }
        ASSERT_EQ(j, 0u);
        for (size_t x = 0; x < r.keys.size(); ++x) {
            if (x == 0 || r.keys[x].key != r.keys[x - 1].key) {
                ASSERT_EQ(bt_find(h, r.keys[x].key.data()), r.keys[x].address);
            }
        }
    };

    for (unsigned step = 1; step <= c.steps; ++step) {
        const unsigned op = below(100);
        const std::string key = make_key(below(c.key_space), c.key_length);
        const auto found = model.find(key);
        if (op < 50) {
            const int unique = static_cast<int>(below(100)) < c.unique_percent ? 1 : 0;
            const uint32_t address = next_address++;
            const int result = bt_insert(h, key.data(), address, unique);
            if (unique != 0 && found != model.end()) {
                ASSERT_EQ(result, -1) << "step " << step;
            } else {
                ASSERT_EQ(result, 0) << "step " << step;
                model[key].insert(address);
                ++model_size;
                ASSERT_EQ(bt_current(h), address) << "step " << step;
                ASSERT_EQ(current_key(), key);
            }
        } else if (op < 80) {
            if (found == model.end() || below(10) == 0) {
                // Not there, or there only under other addresses: nothing changes.
                ASSERT_EQ(bt_delete(h, key.data(), next_address + 7), 0);
                continue;
            }
            auto it = found->second.begin();
            std::advance(it, below(static_cast<unsigned>(found->second.size())));
            const uint32_t address = *it;
            ASSERT_EQ(bt_delete(h, key.data(), address), 0) << "step " << step;
            found->second.erase(it);
            if (found->second.empty()) model.erase(found);
            --model_size;
            // The position is on the key before the removed one, or, when a separator gave way,
            // on the key that replaced it: next goes on with a key not below the removed one.
            const uint32_t a = bt_next(h);
            if (a == 0) {
                ASSERT_TRUE(model.upper_bound(key) == model.end()) << "step " << step;
            } else {
                const std::string next_key = current_key();
                ASSERT_FALSE(signed_less{}(next_key, key)) << "step " << step;
                ASSERT_EQ(model.at(next_key).count(a), 1u) << "step " << step;
            }
        } else if (op < 90) {
            const uint32_t a = bt_find(h, key.data());
            if (found == model.end()) {
                ASSERT_EQ(a, 0u) << "step " << step;
            } else {
                ASSERT_EQ(found->second.count(a), 1u) << "step " << step;
                ASSERT_EQ(current_key(), key);
            }
        } else if (op < 95) {
            const uint32_t a = bt_find_at_or_after(h, key.data());
            const auto at = model.lower_bound(key);
            if (at == model.end()) {
                ASSERT_EQ(a, 0u) << "step " << step;
            } else {
                ASSERT_EQ(at->second.count(a), 1u) << "step " << step;
                ASSERT_EQ(current_key(), at->first);
            }
        } else if (op < 99) {
            // A few steps from wherever the position is: keys never go backwards.
            const bool forward = below(2) == 0;
            std::string last;
            for (int i = 0; i < 5; ++i) {
                const uint32_t a = forward ? bt_next(h) : bt_prev(h);
                if (a == 0) break;
                const std::string now = current_key();
                ASSERT_EQ(model.at(now).count(a), 1u) << "step " << step;
                if (!last.empty()) {
                    ASSERT_FALSE(forward ? signed_less{}(now, last) : signed_less{}(last, now));
                }
                last = now;
            }
        } else {
            ASSERT_EQ(bt_close(h), 0);
            h = bt_open(file.c_str());
            ASSERT_GE(h, 0);
        }
        if (step % c.batch == 0) check_batch();
        if (HasFatalFailure()) return;
    }
    check_batch();
    bt_close(h);
}

INSTANTIATE_TEST_SUITE_P(cases, bt_random,
                         ::testing::Values(random_case{"small_space_deep_tree", 76, 40, 20, 20000, 1000},
                                           random_case{"small_space_many_duplicates", 5, 30, 10, 40000, 4000},
                                           random_case{"large_space", 8, 1000000, 50, 100000, 10000},
                                           random_case{"primary_key_like", 5, 5000, 100, 30000, 3000}),
                         [](const ::testing::TestParamInfo<random_case>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
