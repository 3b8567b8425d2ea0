// Long random runs of adds, updates, deletes, finds, walks and reopens, each step checked against a
// plain model of what the data file and every index must hold and return; at every reopen the
// files themselves are checked: the data file byte for byte, each index by the tree checker.

#include <algorithm>
#include <map>
#include <optional>
#include <random>

#include "btree/bt_check.h"
#include "btree/btree.h"
#include "db_fixture.h"

namespace {

// Keys sort as signed bytes: 80h to FFh before 00h to 7Fh.
bool key_less(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<signed char>(x) < static_cast<signed char>(y);
    });
}

struct entry {
    std::string key;
    int32_t address;
    bool operator==(const entry&) const = default;
};

// Where a walk of an index stands, as far as the model knows it.
struct position {
    enum kind_t { unknown, not_positioned, at } kind = not_positioned;
    long at_entry = 0;  // -1: the place before the first key
};

struct model {
    std::map<int32_t, std::string> live;
    std::vector<int32_t> free_stack;  // the head of the free chain at the back
    int32_t next_address = 1;
    std::array<std::vector<entry>, 4> indexes;
    std::array<position, 4> positions;
    int32_t current = 0;

    std::string key(int k, const std::string& record) const {
        char area[KEY_AREA_SIZE];
        build_key(ASSETS, k, record.data(), area);
        return std::string(area, static_cast<size_t>(index_key_length(ASSETS, k)));
    }
    long lower(int k, const std::string& key) const {
        const auto& index = indexes[static_cast<size_t>(k - 1)];
        return std::partition_point(index.begin(), index.end(), [&](const entry& e) { return key_less(e.key, key); }) -
               index.begin();
    }
    // A new key goes in front of the keys equal to it, or right after the first of them when that
    // one is a separator in an interior node: the tree's shape decides. The index itself tells which,
    // by the key before the new one (its walk stands on the new key); the walk is left there.
    void insert_keys(const std::string& record, int32_t address) {
        for (int k = 1; k <= 4; ++k) {
            const std::string kk = key(k, record);
            long at = lower(k, kk);
            auto& index = indexes[static_cast<size_t>(k - 1)];
            const bool run = at < static_cast<long>(index.size()) && index[static_cast<size_t>(at)].key == kk;
            const uint32_t before = bt_prev(index_handle(ASSETS, k));
            if (run && before == static_cast<uint32_t>(index[static_cast<size_t>(at)].address)) {
                ++at;
            } else {
                ASSERT_EQ(before, at == 0 ? 0u : static_cast<uint32_t>(index[static_cast<size_t>(at - 1)].address))
                    << "index " << k << ": the new key is not where it belongs";
            }
            index.insert(index.begin() + at, entry{kk, address});
            positions[static_cast<size_t>(k - 1)] = {position::at, at - 1};
        }
    }
    void remove_keys(const std::string& record, int32_t address) {
        for (int k = 1; k <= 4; ++k) {
            auto& index = indexes[static_cast<size_t>(k - 1)];
            const std::string kk = key(k, record);
            const auto it = std::find(index.begin() + lower(k, kk), index.end(), entry{kk, address});
            ASSERT_NE(it, index.end());
            index.erase(it);
            positions[static_cast<size_t>(k - 1)].kind = position::unknown;
        }
    }
    bool primary_taken(const std::string& record, int32_t by_other_than) const {
        const std::string kk = key(1, record);
        const long at = lower(1, kk);
        return at < static_cast<long>(indexes[0].size()) && indexes[0][static_cast<size_t>(at)].key == kk &&
               indexes[0][static_cast<size_t>(at)].address != by_other_than;
    }
};

struct key_space {
    const char* name;
    int asset_keys;
    int types, locations, users;
    int steps;
    int reopen_every;
};

class randomized : public db_fixture {
protected:
    model m;
    std::mt19937 random{1};
    key_space space{};
    std::string buffer = std::string(246, '\0');
    long step = 0;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    std::string value(const char* stem, int n) {
        // One value of each key space begins with a byte above 7Fh, which sorts first.
        const int v = pick(n);
        return v == 0 ? std::string("\x82") + stem : stem + std::to_string(v);
    }
    std::string random_asset_key() {
        char text[8];
        std::snprintf(text, sizeof text, "%05d", pick(space.asset_keys));
        return text;
    }
    std::string random_record(const std::string& asset_key) {
        return make_record(asset_key, value("T", space.types), value("L", space.locations), value("U", space.users),
                           "step " + std::to_string(step));
    }
    // A key of index k: mostly one that is there, sometimes any.
    std::string probe_key(int k) {
        const auto& index = m.indexes[static_cast<size_t>(k - 1)];
        if (!index.empty() && pick(4) != 0) return index[static_cast<size_t>(pick(static_cast<int>(index.size())))].key;
        const std::string record = random_record(random_asset_key());
        return m.key(k, record);
    }

    // A record read through index k at model entry i: the right address, bytes and current record.
    void expect_read(int result, int k, long i) {
        const auto& index = m.indexes[static_cast<size_t>(k - 1)];
        ASSERT_EQ(result, 0) << "step " << step << " err " << db_error;
        const int32_t address = index[static_cast<size_t>(i)].address;
        ASSERT_EQ(current(), address) << "step " << step;
        ASSERT_EQ(buffer, m.live.at(address)) << "step " << step;
        m.current = address;
        m.positions[static_cast<size_t>(k - 1)] = {position::at, i};
    }
    void expect_failure(int result, int code) {
        ASSERT_EQ(result, -1) << "step " << step;
        ASSERT_EQ(db_error, code) << "step " << step;
        ASSERT_EQ(current(), m.current) << "step " << step;
    }

    bool current_is_live() const { return m.live.count(m.current) != 0; }

    void do_add() {
        const std::string record = random_record(random_asset_key());
        const bool refused = m.primary_taken(record, 0);
        int32_t address;
        if (!m.free_stack.empty()) {
            address = m.free_stack.back();
            m.free_stack.pop_back();
        } else {
            address = m.next_address++;
        }
        const int result = add_record(ASSETS, record.data());
        if (refused) {
            expect_failure(result, DB_RECORD_EXISTS);
            m.free_stack.push_back(address);
            m.positions[0].kind = position::unknown;
            return;
        }
        ASSERT_EQ(result, 0) << "step " << step;
        m.live[address] = record;
        m.insert_keys(record, address);
        ASSERT_EQ(current(), m.current);
    }

    void do_update() {
        if (!current_is_live()) {
            const std::string record = random_record(random_asset_key());
            expect_failure(update_record(ASSETS, record.data()), DB_NO_PRIOR_RECORD);
            return;
        }
        const std::string stored = m.live.at(m.current);
        // Keep the key, take another record's, or a random one.
        const int how = pick(3);
        const std::string asset_key =
            how == 0 ? value_of(stored, 1)
            : how == 1 && !m.indexes[0].empty()
                ? m.live.at(m.indexes[0][static_cast<size_t>(pick(static_cast<int>(m.indexes[0].size())))].address)
                      .substr(0, 5)
                : random_asset_key();
        const std::string record = random_record(asset_key);
        const int result = update_record(ASSETS, record.data());
        m.remove_keys(stored, m.current);
        if (m.primary_taken(record, m.current)) {
            expect_failure(result, DB_RECORD_EXISTS);
            m.insert_keys(stored, m.current);
            return;
        }
        ASSERT_EQ(result, 0) << "step " << step;
        m.insert_keys(record, m.current);
        m.live[m.current] = record;
    }

    void do_delete() {
        if (!current_is_live()) {
            expect_failure(delete_record(ASSETS), DB_NO_PRIOR_RECORD);
            return;
        }
        ASSERT_EQ(delete_record(ASSETS), 0) << "step " << step;
        m.remove_keys(m.live.at(m.current), m.current);
        m.live.erase(m.current);
        m.free_stack.push_back(m.current);
        m.current = 0;
        ASSERT_EQ(current(), 0);
    }

    void do_find(int k, int how) {
        const auto& index = m.indexes[static_cast<size_t>(k - 1)];
        const std::string key = probe_key(k);
        const long at = m.lower(k, key);
        const bool found = at < static_cast<long>(index.size()) && index[static_cast<size_t>(at)].key == key;
        position& pos = m.positions[static_cast<size_t>(k - 1)];
        if (how == 1) {  // findge
            const int result = find_record_at_or_after(ASSETS, k, key.data(), buffer.data());
            if (at < static_cast<long>(index.size())) return expect_read(result, k, at);
            if (!index.empty()) return expect_read(result, k, static_cast<long>(index.size()) - 1);
            pos.kind = position::unknown;
            return expect_failure(result, DB_BEGINNING_OF_FILE);
        }
        const int result =
            how == 0 ? find_record(ASSETS, k, key.data(), buffer.data()) : key_exists(ASSETS, k, key.data());
        if (found && how == 0) return expect_read(result, k, at);
        if (found) {
            ASSERT_EQ(result, 0) << "step " << step;
            ASSERT_EQ(current(), m.current);
            pos = {position::at, at};
            return;
        }
        // Not there: the walk stands on the greater key, or nowhere after the last.
        pos = at < static_cast<long>(index.size()) ? position{position::at, at} : position{position::not_positioned, 0};
        expect_failure(result, DB_RECORD_NOT_FOUND);
    }

    void do_walk(int k, int how) {
        const auto& index = m.indexes[static_cast<size_t>(k - 1)];
        const long n = static_cast<long>(index.size());
        position& pos = m.positions[static_cast<size_t>(k - 1)];
        if (pos.kind == position::unknown && (how == 2 || how == 3 || how == 4)) how = pick(2);
        if (how == 2 && pos.kind == position::not_positioned) how = 0;  // next: from the first
        if (how == 3 && pos.kind == position::not_positioned) how = 1;  // prev: from the last
        switch (how) {
        case 0: {
            const int result = first_record(ASSETS, k, buffer.data());
            if (n == 0) {
                pos.kind = position::unknown;
                return expect_failure(result, DB_END_OF_FILE);
            }
            return expect_read(result, k, 0);
        }
        case 1: {
            const int result = last_record(ASSETS, k, buffer.data());
            if (n == 0) {
                pos.kind = position::unknown;
                return expect_failure(result, DB_BEGINNING_OF_FILE);
            }
            return expect_read(result, k, n - 1);
        }
        case 2: {  // at the last key next gives nothing and stays
            const int result = next_record(ASSETS, k, buffer.data());
            if (pos.at_entry + 1 < n) return expect_read(result, k, pos.at_entry + 1);
            return expect_failure(result, DB_END_OF_FILE);
        }
        case 3: {  // before the first key prev gives nothing, and the walk stands before it
            const int result = prev_record(ASSETS, k, buffer.data());
            if (pos.at_entry - 1 >= 0) return expect_read(result, k, pos.at_entry - 1);
            pos.at_entry = -1;
            return expect_failure(result, DB_BEGINNING_OF_FILE);
        }
        default: {
            const int result = current_record(ASSETS, k, buffer.data());
            if (pos.kind == position::at && pos.at_entry >= 0) return expect_read(result, k, pos.at_entry);
            return expect_failure(result, DB_RECORD_NOT_FOUND);
        }
        }
    }

    void do_stored() {
        int32_t address = m.current + 1;
        while (address < m.next_address && m.live.count(address) == 0) ++address;
        const int result = read_stored_record(ASSETS, buffer.data());
        if (address >= m.next_address) {
            m.current = address;
            return expect_failure(result, DB_END_OF_FILE);
        }
        ASSERT_EQ(result, 0) << "step " << step;
        ASSERT_EQ(current(), address);
        ASSERT_EQ(buffer, m.live.at(address));
        m.current = address;
    }

    // Everything on disk, with the files closed: the data file byte for byte, each index by the checker.
    void check_files() {
        close_database();
        const std::string bytes = e2e::read_file(data_path());
        ASSERT_EQ(bytes.size(), 10 + static_cast<size_t>(m.next_address - 1) * 246);
        ASSERT_EQ(e2e::file_get32(bytes, 0), m.free_stack.empty() ? 0u : static_cast<uint32_t>(m.free_stack.back()));
        ASSERT_EQ(e2e::file_get32(bytes, 4), static_cast<uint32_t>(m.next_address));
        for (const auto& [address, record] : m.live)
            ASSERT_EQ(bytes.substr(10 + static_cast<size_t>(address - 1) * 246, 246), record) << address;
        for (size_t i = 0; i < m.free_stack.size(); ++i) {
            const std::string freed = bytes.substr(10 + static_cast<size_t>(m.free_stack[i] - 1) * 246, 246);
            ASSERT_EQ(e2e::file_get32(freed, 0), 0xFFFFFFFFu);
            ASSERT_EQ(e2e::file_get32(freed, 4), i == 0 ? 0u : static_cast<uint32_t>(m.free_stack[i - 1]));
            ASSERT_EQ(freed.substr(8), std::string(238, '\0'));
        }
        for (int k = 1; k <= 4; ++k) {
            const bt_check_result check = bt_check(index_path(k).c_str(), true);
            ASSERT_TRUE(check.readable) << k;
            for (const bt_problem& p : check.problems)
                ADD_FAILURE() << "index " << k << " node " << p.node << " " << p.field << ": " << p.message;
            ASSERT_TRUE(check.problems.empty()) << "step " << step;
            const auto& index = m.indexes[static_cast<size_t>(k - 1)];
            ASSERT_EQ(check.keys.size(), index.size()) << "index " << k;
            for (size_t i = 0; i < index.size(); ++i) {
                ASSERT_EQ(check.keys[i].key, index[i].key) << "index " << k << " entry " << i;
                ASSERT_EQ(check.keys[i].address, static_cast<uint32_t>(index[i].address))
                    << "index " << k << " entry " << i << " step " << step;
            }
        }
        open_assets();
        for (position& pos : m.positions) pos.kind = position::not_positioned;
    }

    void run(const key_space& s, unsigned seed) {
        space = s;
        random.seed(seed);
        create_assets();
        open_assets();
        for (step = 1; step <= space.steps; ++step) {
            const int k = 1 + pick(4);
            const int op = pick(100);
            if (op < 30)
                do_add();
            else if (op < 40)
                do_update();
            else if (op < 52)
                do_delete();
            else if (op < 70)
                do_find(k, pick(3));
            else if (op < 95)
                do_walk(k, pick(5));
            else
                do_stored();
            if (testing::Test::HasFatalFailure()) return;
            if (step % space.reopen_every == 0) check_files();
            if (testing::Test::HasFatalFailure()) return;
        }
        check_files();
    }
};

// Few keys, long runs of equal ones: every step meets a duplicate or a refusal.
TEST_F(randomized, small_key_space) { run({"small", 60, 3, 2, 4, 6000, 150}, 7); }

// Many records: trees of several levels, splits, evening out, merges and root changes.
TEST_F(randomized, large_key_space) { run({"large", 100000, 12, 30, 200, 40000, 4000}, 11); }

}  // namespace
