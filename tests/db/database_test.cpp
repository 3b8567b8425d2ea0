#include <random>
#include <sstream>

#include "btree/btree.h"
#include "db_fixture.h"

namespace {

class database : public db_fixture {
protected:
    std::string buffer = std::string(246, '\0');

    uint16_t open_flag(int k) const { return e2e::file_get16(e2e::read_file(index_path(k)), 16); }
    int32_t add(const std::string& key, const std::string& type = "", const std::string& location = "",
                const std::string& user = "") {
        const std::string record = make_record(key, type, location, user);
        EXPECT_EQ(add_record(ASSETS, record.data()), 0) << key;
        return data_file_table[static_cast<size_t>(db_files[ASSETS].data_slot)].next_address - 1;
    }
    // The asset keys of an index in its order.
    std::vector<std::string> walk(int k) {
        std::vector<std::string> keys;
        for (int r = first_record(ASSETS, k, buffer.data()); r == 0; r = next_record(ASSETS, k, buffer.data()))
            keys.push_back(value_of(buffer, 1));
        return keys;
    }
};

TEST_F(database, file_names_take_the_prefix_and_eight_characters) {
    EXPECT_EQ(data_file_name("", 0), "ASSETS.dat");
    EXPECT_EQ(index_file_name("", 0, 1), "ASSETS.x01");
    EXPECT_EQ(index_file_name("C:\\DATA\\", 0, 4), "C:\\DATA\\ASSETS.x04");
}

TEST_F(database, create_index_files_replaces_them_with_empty_ones) {
    e2e::write_file(index_path(2), "not an index at all");
    create_index_files(prefix, ASSETS);
    const std::array<int, 4> key_lengths = {5, 8, 8, 8};
    for (int k = 1; k <= 4; ++k) {
        const std::string bytes = e2e::read_file(index_path(k));
        ASSERT_EQ(bytes.size(), 512u) << k;
        EXPECT_EQ(e2e::file_get16(bytes, 4), key_lengths[static_cast<size_t>(k - 1)]) << k;
        EXPECT_EQ(e2e::file_get16(bytes, 16), 0) << k;  // not opened
    }
}

TEST_F(database, open_marks_indexes_and_close_writes_everything_back) {
    create_assets();
    open_assets();
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(open_flag(k), 1) << k;
    add("00001");
    add("00002");
    EXPECT_EQ(e2e::file_get32(e2e::read_file(data_path()), 4), 3u);  // the header on disk follows every add
    close_database();
    EXPECT_EQ(db_initialised, 0);
    EXPECT_EQ(e2e::file_get32(e2e::read_file(data_path()), 4), 3u);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(open_flag(k), 0) << k;
    EXPECT_EQ(current(), 0);

    // Open again: the current record survives a close, as the sequential read relies on.
    open_assets();
    ASSERT_EQ(find_record(ASSETS, 1, "00002", buffer.data()), 0);
    close_database();
    open_assets();
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(read_stored_record(ASSETS, buffer.data()), -1);
    EXPECT_EQ(db_error, DB_END_OF_FILE);
}

TEST_F(database, prefixes_of_any_length) {
    const std::string deep = prefix + std::string(60, 'd') + "/" + std::string(70, 'e') + "/";
    std::filesystem::create_directories(deep);
    create_assets(deep);
    open_database(deep, ASSETS_ONLY);
    add("00007", "LAMP");
    close_database();
    open_database(deep, ASSETS_ONLY);
    ASSERT_EQ(find_record(ASSETS, 2, key_of(2, "LAMP").data(), buffer.data()), 0);
    EXPECT_EQ(value_of(buffer, 1), "00007");
}

TEST_F(database, missing_index_ends_the_run_and_closes_what_it_opened) {
    create_assets();
    std::filesystem::remove(index_path(3));
    const std::string header_before = e2e::read_file(data_path());
    const child_result child = run_in_child(dir, [&] { open_assets(); });
    EXPECT_EQ(child.status, 1);
    // The file's name after a line feed, then the message line's "Index corrupted".
    EXPECT_EQ(child.out.substr(0, index_path(3).size() + 2), dos_text("\n" + index_path(3)));
    EXPECT_NE(child.out.find("Index corrupted"), std::string::npos);
    // Only the file at fault needs attention: the others are not left marked open.
    EXPECT_EQ(open_flag(1), 0);
    EXPECT_EQ(open_flag(2), 0);
    EXPECT_EQ(open_flag(4), 0);
    EXPECT_EQ(e2e::read_file(data_path()), header_before);

    // An index still marked open by an earlier run is refused alike.
    create_index_files(prefix, ASSETS);
    const int handle = bt_open(index_path(2).c_str());  // marks it open, never closed
    ASSERT_GE(handle, 0);
    const child_result marked = run_in_child(dir, [&] { open_assets(); });
    EXPECT_EQ(marked.status, 1);
    EXPECT_EQ(marked.out.substr(0, index_path(2).size() + 2), dos_text("\n" + index_path(2)));
    EXPECT_NE(marked.out.find("Index corrupted"), std::string::npos);
    EXPECT_EQ(open_flag(1), 0);
    bt_close(handle);
}

// Naming an open file again is refused as its marked index is; what the run changed is kept.
TEST_F(database, opening_an_open_file_again_ends_the_run) {
    create_assets();
    const child_result child = run_in_child(dir, [&] {
        open_assets();
        add("00001");
        open_assets();
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.out.substr(0, index_path(1).size() + 2), dos_text("\n" + index_path(1)));
    EXPECT_EQ(e2e::file_get32(e2e::read_file(data_path()), 4), 2u);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(open_flag(k), 0) << k;
}

TEST_F(database, unusable_data_files_end_with_their_name) {
    create_index_files(prefix, ASSETS);
    const child_result missing = run_in_child(dir, [&] { open_assets(); });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, dos_text("\nCannot open data file " + data_path()));

    create_data_file(data_path().c_str(), 100);
    const child_result wrong = run_in_child(dir, [&] { open_assets(); });
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, dos_text("\nData file " + data_path() + " holds records of 100 bytes, not 246"));
    EXPECT_EQ(e2e::read_file(data_path()), std::string("\0\0\0\0\x01\0\0\0\x64\0", 10));
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(open_flag(k), 0) << k;
}

// A fatal end skips close_database: the data file header is written back all the same, the index
// files stay marked open (they may be half-changed).
TEST_F(database, fatal_end_keeps_appended_records) {
    create_assets();
    const child_result child = run_in_child(dir, [&] {
        open_assets();
        add("00001");
        add("00002");
        add("00003");
        db_fatal_error(DB_DISK_IO_ERROR);
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(e2e::file_get32(e2e::read_file(data_path()), 4), 4u);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(open_flag(k), 1) << k;
}

TEST_F(database, sequential_read_skips_freed_records) {
    create_assets();
    open_assets();
    add("00001");
    add("00002");
    add("00003");
    ASSERT_EQ(find_record(ASSETS, 1, "00002", buffer.data()), 0);
    ASSERT_EQ(delete_record(ASSETS), 0);
    EXPECT_EQ(current(), 0);
    ASSERT_EQ(read_stored_record(ASSETS, buffer.data()), 0);
    EXPECT_EQ(value_of(buffer, 1), "00001");
    ASSERT_EQ(read_stored_record(ASSETS, buffer.data()), 0);
    EXPECT_EQ(value_of(buffer, 1), "00003");
    EXPECT_EQ(current(), 3);
    EXPECT_EQ(read_stored_record(ASSETS, buffer.data()), -1);
    EXPECT_EQ(db_error, DB_END_OF_FILE);
    EXPECT_EQ(current(), 4);
    EXPECT_EQ(read_stored_record(ASSETS, buffer.data()), -1);
    EXPECT_EQ(current(), 5);

    EXPECT_EQ(read_record_at(ASSETS, 2, buffer.data()), -1);
    EXPECT_EQ(db_error, DB_RECORD_NOT_FOUND);
    EXPECT_EQ(current(), 2);
}

TEST_F(database, keyed_reading) {
    create_assets();
    open_assets();
    EXPECT_EQ(first_record(ASSETS, 1, buffer.data()), -1);
    EXPECT_EQ(db_error, DB_END_OF_FILE);
    EXPECT_EQ(last_record(ASSETS, 1, buffer.data()), -1);
    EXPECT_EQ(db_error, DB_BEGINNING_OF_FILE);
    EXPECT_EQ(find_record_at_or_after(ASSETS, 1, "00001", buffer.data()), -1);
    EXPECT_EQ(db_error, DB_BEGINNING_OF_FILE);

    add("00010", "CHAIR");
    add("00020", "DESK");
    add("00030", "CHAIR");
    db_error = DB_OK;

    ASSERT_EQ(find_record(ASSETS, 1, "00020", buffer.data()), 0);
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(db_error, DB_OK);
    const std::string found = buffer;
    EXPECT_EQ(find_record(ASSETS, 1, "00025", buffer.data()), -1);
    EXPECT_EQ(db_error, DB_RECORD_NOT_FOUND);
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(buffer, found);

    ASSERT_EQ(find_record_at_or_after(ASSETS, 1, "00011", buffer.data()), 0);
    EXPECT_EQ(value_of(buffer, 1), "00020");
    ASSERT_EQ(find_record_at_or_after(ASSETS, 1, "99999", buffer.data()), 0);
    EXPECT_EQ(value_of(buffer, 1), "00030");

    ASSERT_EQ(last_record(ASSETS, 1, buffer.data()), 0);
    EXPECT_EQ(next_record(ASSETS, 1, buffer.data()), -1);
    EXPECT_EQ(db_error, DB_END_OF_FILE);
    ASSERT_EQ(first_record(ASSETS, 1, buffer.data()), 0);
    EXPECT_EQ(prev_record(ASSETS, 1, buffer.data()), -1);
    EXPECT_EQ(db_error, DB_BEGINNING_OF_FILE);

    // Equal keys: find gives one, next the other.
    ASSERT_EQ(find_record(ASSETS, 2, key_of(2, "CHAIR").data(), buffer.data()), 0);
    const std::string one = value_of(buffer, 1);
    ASSERT_EQ(next_record(ASSETS, 2, buffer.data()), 0);
    const std::string other = value_of(buffer, 1);
    EXPECT_NE(one, other);
    EXPECT_TRUE((one == "00010" && other == "00030") || (one == "00030" && other == "00010"));
    ASSERT_EQ(current_record(ASSETS, 2, buffer.data()), 0);
    EXPECT_EQ(value_of(buffer, 1), other);

    // key_exists reads nothing and leaves the current record.
    ASSERT_EQ(find_record(ASSETS, 1, "00010", buffer.data()), 0);
    const std::string before = buffer;
    EXPECT_EQ(key_exists(ASSETS, 1, "00030"), 0);
    EXPECT_EQ(key_exists(ASSETS, 1, "00031"), -1);
    EXPECT_EQ(db_error, DB_RECORD_NOT_FOUND);
    EXPECT_EQ(current(), 1);
    EXPECT_EQ(buffer, before);

    // Not positioned after a reopen.
    close_database();
    open_assets();
    EXPECT_EQ(current_record(ASSETS, 3, buffer.data()), -1);
    EXPECT_EQ(db_error, DB_RECORD_NOT_FOUND);
}

TEST_F(database, add_refuses_an_existing_primary_key) {
    create_assets();
    open_assets();
    add("00001", "CHAIR");
    const std::string record = make_record("00001", "TABLE", "HALL", "ME");
    EXPECT_EQ(add_record(ASSETS, record.data()), -1);
    EXPECT_EQ(db_error, DB_RECORD_EXISTS);
    // The refused record stands freed at the address it was given; no index holds it.
    EXPECT_EQ(data_file_table[0].free_head, 2);
    EXPECT_EQ(walk(2), std::vector<std::string>{"00001"});
    EXPECT_EQ(find_record(ASSETS, 2, key_of(2, "TABLE").data(), buffer.data()), -1);
    EXPECT_EQ(find_record(ASSETS, 3, key_of(3, "HALL").data(), buffer.data()), -1);
    close_database();
    const std::string bytes = e2e::read_file(data_path());
    EXPECT_EQ(bytes.substr(10 + 246, 8), std::string("\xFF\xFF\xFF\xFF\0\0\0\0", 8));
    EXPECT_EQ(bytes.substr(10 + 246 + 8), std::string(238, '\0'));
    open_assets();
    EXPECT_EQ(add("00002"), 2);  // the place is reused
}

// add_record asks the indexes before it writes the record, and writes a refused one straight in
// its freed form; the files it leaves are those of the record stored first and freed again when
// refused. A twin database in a directory of its own is changed that way, call by call through
// the record file and the index manager, and the two are held to the same bytes.
TEST_F(database, adds_leave_the_bytes_of_a_record_stored_first_and_freed_when_refused) {
    const std::string twin = prefix + "twin/";
    ASSERT_TRUE(std::filesystem::create_directory(twin));
    create_assets();
    create_assets(twin);
    std::mt19937 random(5);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    int refused = 0;
    for (int round = 0; round < 4; ++round) {
        open_assets();
        const int twin_slot = open_data_file(data_file_name(twin, ASSETS).c_str());
        std::array<int, 4> twin_handles{};
        for (int k = 1; k <= 4; ++k)
            twin_handles[static_cast<size_t>(k - 1)] = bt_open(index_file_name(twin, ASSETS, k).c_str());
        const auto twin_keys = [&](const std::string& record, int32_t address, bool insert) {
            char key[KEY_AREA_SIZE];
            for (int k = 1; k <= 4; ++k) {
                build_key(ASSETS, k, record.data(), key);
                const int handle = twin_handles[static_cast<size_t>(k - 1)];
                if (!insert)
                    bt_delete(handle, key, static_cast<uint32_t>(address));
                else if (bt_insert(handle, key, static_cast<uint32_t>(address), k == 1 ? 1 : 0) == -1)
                    return false;
            }
            return true;
        };
        for (int step = 0; step < 500; ++step) {
            const std::string key = std::to_string(10000 + pick(40));
            if (pick(3) != 0) {
                const std::string record =
                    make_record(key, "T" + std::to_string(pick(3)), "L", "U" + std::to_string(step));
                const int result = add_record(ASSETS, record.data());
                const int32_t address = new_data_record(twin_slot, record.data());
                if (!twin_keys(record, address, true)) {
                    free_data_record(twin_slot, address);
                    ++refused;
                    ASSERT_EQ(result, -1) << step;
                    ASSERT_EQ(db_error, DB_RECORD_EXISTS);
                } else {
                    ASSERT_EQ(result, 0) << step;
                }
            } else if (find_record(ASSETS, 1, key.data(), buffer.data()) == 0) {
                const int32_t address = current();
                ASSERT_EQ(delete_record(ASSETS), 0);
                std::string stored(246, '\0');
                read_data_record(twin_slot, address, stored.data());
                twin_keys(stored, address, false);
                free_data_record(twin_slot, address);
            }
        }
        close_database();
        close_data_file(twin_slot);
        for (const int handle : twin_handles) bt_close(handle);
        EXPECT_EQ(e2e::read_file(data_path()), e2e::read_file(data_file_name(twin, ASSETS))) << "round " << round;
        for (int k = 1; k <= 4; ++k)
            EXPECT_TRUE(e2e::read_file(index_path(k)) == e2e::read_file(index_file_name(twin, ASSETS, k)))
                << "round " << round << " index " << k;
    }
    EXPECT_GT(refused, 300);
}

TEST_F(database, update_and_delete_need_a_live_current_record) {
    create_assets();
    open_assets();
    const std::string record = make_record("00009");
    EXPECT_EQ(update_record(ASSETS, record.data()), -1);
    EXPECT_EQ(db_error, DB_NO_PRIOR_RECORD);
    EXPECT_EQ(delete_record(ASSETS), -1);
    EXPECT_EQ(db_error, DB_NO_PRIOR_RECORD);

    add("00001", "CHAIR");
    add("00002", "DESK");
    ASSERT_EQ(find_record(ASSETS, 1, "00001", buffer.data()), 0);
    ASSERT_EQ(delete_record(ASSETS), 0);
    EXPECT_EQ(delete_record(ASSETS), -1);
    EXPECT_EQ(db_error, DB_NO_PRIOR_RECORD);

    // Past the end of the sequential read there is no record to change.
    while (read_stored_record(ASSETS, buffer.data()) == 0) {}
    const std::string before = e2e::read_file(data_path());
    EXPECT_EQ(update_record(ASSETS, record.data()), -1);
    EXPECT_EQ(db_error, DB_NO_PRIOR_RECORD);
    EXPECT_EQ(delete_record(ASSETS), -1);
    EXPECT_EQ(db_error, DB_NO_PRIOR_RECORD);
    EXPECT_EQ(e2e::read_file(data_path()), before);
    EXPECT_EQ(walk(1), std::vector<std::string>{"00002"});

    // A freed record that a damaged index still names is not freed twice.
    ASSERT_EQ(find_record(ASSETS, 1, "00002", buffer.data()), 0);
    ASSERT_EQ(free_data_record(db_files[ASSETS].data_slot, 2), 0);  // behind the indexes' back
    ASSERT_EQ(find_record(ASSETS, 1, "00002", buffer.data()), 0);
    EXPECT_EQ(delete_record(ASSETS), -1);
    EXPECT_EQ(db_error, DB_NO_PRIOR_RECORD);
    EXPECT_EQ(update_record(ASSETS, record.data()), -1);
    EXPECT_EQ(data_file_table[0].free_head, 2);
    EXPECT_EQ(walk(1).size(), 1u);
}

// An index that names an address beyond the data file is damaged: fatal "Index corrupted", never a
// stale buffer passed off as the record.
TEST_F(database, index_naming_no_record_is_corrupted) {
    create_assets();
    open_assets();
    add("00001");
    add("00002");
    close_database();
    std::string x01 = e2e::read_file(index_path(1));
    x01[512 + 20 + 5 + 4 + 5] = '\x63';  // the second entry's record address: 99
    e2e::write_file(index_path(1), x01);
    const child_result child = run_in_child(dir, [&] {
        open_assets();
        first_record(ASSETS, 1, buffer.data());
        std::fprintf(stderr, "first read\n");
        next_record(ASSETS, 1, buffer.data());
        std::fprintf(stderr, "next read\n");
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err, "first read\n");
    EXPECT_NE(child.out.find("Index corrupted"), std::string::npos) << child.out;
}

TEST_F(database, update_replaces_keys) {
    create_assets();
    open_assets();
    add("00001", "CHAIR", "HALL");
    add("00002", "DESK", "HALL");
    ASSERT_EQ(find_record(ASSETS, 1, "00001", buffer.data()), 0);

    // The record keeps its own primary key; its TYPE moves.
    const std::string changed = make_record("00001", "TABLE", "HALL");
    ASSERT_EQ(update_record(ASSETS, changed.data()), 0);
    EXPECT_EQ(current(), 1);
    EXPECT_EQ(find_record(ASSETS, 2, key_of(2, "CHAIR").data(), buffer.data()), -1);
    ASSERT_EQ(find_record(ASSETS, 2, key_of(2, "TABLE").data(), buffer.data()), 0);
    EXPECT_EQ(buffer, changed);
    EXPECT_EQ(walk(3), (std::vector<std::string>{"00001", "00002"}));  // re-inserted in front of its equal

    // Taking another record's primary key: refused, everything as it was.
    ASSERT_EQ(find_record(ASSETS, 1, "00001", buffer.data()), 0);
    const std::string data_before = e2e::read_file(data_path());
    const std::string clash = make_record("00002", "LAMP", "ROOF");
    EXPECT_EQ(update_record(ASSETS, clash.data()), -1);
    EXPECT_EQ(db_error, DB_RECORD_EXISTS);
    EXPECT_EQ(e2e::read_file(data_path()), data_before);
    ASSERT_EQ(find_record(ASSETS, 1, "00001", buffer.data()), 0);
    EXPECT_EQ(buffer, changed);
    EXPECT_EQ(find_record(ASSETS, 2, key_of(2, "LAMP").data(), buffer.data()), -1);
    EXPECT_EQ(find_record(ASSETS, 3, key_of(3, "ROOF").data(), buffer.data()), -1);
    EXPECT_EQ(walk(1), (std::vector<std::string>{"00001", "00002"}));
    EXPECT_EQ(walk(2), (std::vector<std::string>{"00002", "00001"}));
    EXPECT_EQ(walk(3).size(), 2u);

    // Deleting removes the keys from every index and frees the address for the next addition.
    ASSERT_EQ(find_record(ASSETS, 1, "00002", buffer.data()), 0);
    ASSERT_EQ(delete_record(ASSETS), 0);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(walk(k), std::vector<std::string>{"00001"}) << k;
    EXPECT_EQ(add("00003"), 2);
}

}  // namespace

namespace {

// Many records in no key order, every fourth deleted again, then some added into the freed
// places: walks of more than one batch, over freed places and reused ones.
class walks : public database {
protected:
    static constexpr int count = 9000;
    void SetUp() override {
        database::SetUp();
        create_assets();
        open_assets();
        for (int i = 0; i < count; ++i) add(std::to_string(10000 + i * 7919 % count), i % 3 ? "DESK" : "CHAIR");
        for (int i = 0; i < count; i += 4) {
            ASSERT_EQ(find_record(ASSETS, 1, key_of(1, std::to_string(10000 + i)).data(), buffer.data()), 0);
            ASSERT_EQ(delete_record(ASSETS), 0);
        }
        for (int i = 0; i < 20; ++i) add(std::to_string(20000 + i));
    }
    using seen = std::vector<std::pair<std::string, int32_t>>;  // each record with the address current then
    seen walked(const std::function<void(const std::function<void(const char*)>&)>& walk_with) {
        seen records;
        walk_with([&](const char* record) { records.emplace_back(std::string(record, buffer.size()), current()); });
        return records;
    }
};

// The batched walk gives what next_record gives, record for record, with the same current
// address after each and the same end.
TEST_F(walks, key_order_gives_what_next_record_gives) {
    for (int k = 1; k <= 2; ++k) {
        seen one_by_one;
        ASSERT_EQ(first_record(ASSETS, k, buffer.data()), 0);
        while (next_record(ASSETS, k, buffer.data()) == 0) one_by_one.emplace_back(buffer, current());
        ASSERT_EQ(db_error, DB_END_OF_FILE);
        const int32_t last = current();
        ASSERT_EQ(first_record(ASSETS, k, buffer.data()), 0);
        db_error = DB_OK;
        const seen batched = walked([&](const auto& each) { for_each_next_record(ASSETS, k, each); });
        EXPECT_EQ(db_error, DB_END_OF_FILE);
        EXPECT_EQ(current(), last);
        ASSERT_EQ(batched.size(), count - count / 4 + 20u - 1u);
        EXPECT_TRUE(batched == one_by_one) << "index " << k;
        // Left at the end, as next_record leaves it.
        EXPECT_EQ(next_record(ASSETS, k, buffer.data()), -1);
    }
}

// With a last key the walk ends after the last key that does not sort after it, more than a batch
// on or within the first.
TEST_F(walks, a_walk_to_a_last_key_ends_after_it) {
    struct {
        int index;
        std::string from, last;
    } cases[] = {
        {1, "10000", "16543"}, {1, "10000", "10002"}, {1, "12000", "11000"}, {2, "CHAIR", "CHAIR"}, {2, "CHAIR", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + ".." + c.last);
        const std::string last = key_of(c.index, c.last);
        seen one_by_one;
        ASSERT_EQ(find_record_at_or_after(ASSETS, c.index, key_of(c.index, c.from).data(), buffer.data()), 0);
        char key[KEY_AREA_SIZE];
        while (next_record(ASSETS, c.index, buffer.data()) == 0) {
            build_key(ASSETS, c.index, buffer.data(), key);
            if (std::memcmp(key, last.data(), last.size()) > 0) break;
            one_by_one.emplace_back(buffer, current());
        }
        ASSERT_EQ(find_record_at_or_after(ASSETS, c.index, key_of(c.index, c.from).data(), buffer.data()), 0);
        const seen batched =
            walked([&](const auto& each) { for_each_next_record(ASSETS, c.index, each, last.data()); });
        EXPECT_EQ(db_error, DB_END_OF_FILE);
        EXPECT_EQ(batched.size(), one_by_one.size());
        EXPECT_TRUE(batched == one_by_one);
    }
}

// The storage walk gives what read_stored_record gives from wherever the current record is: from
// the start, after a record that a keyed read made current, and past the end.
TEST_F(walks, storage_order_gives_what_read_stored_record_gives) {
    const int32_t next_address = data_file_table[static_cast<size_t>(db_files[ASSETS].data_slot)].next_address;
    ASSERT_EQ(find_record(ASSETS, 1, key_of(1, std::to_string(10000 + 4001)).data(), buffer.data()), 0);
    for (const int32_t from : {0, current(), next_address - 1, next_address, next_address + 5}) {
        db_files[ASSETS].current_address = from;
        seen one_by_one;
        db_error = DB_OK;
        while (db_error != DB_END_OF_FILE)
            if (read_stored_record(ASSETS, buffer.data()) == 0) one_by_one.emplace_back(buffer, current());
        const int32_t end = current();
        db_files[ASSETS].current_address = from;
        db_error = DB_RECORD_NOT_FOUND;
        const seen batched = walked([](const auto& each) { for_each_stored_record(ASSETS, each); });
        EXPECT_EQ(db_error, DB_END_OF_FILE) << from;
        EXPECT_EQ(current(), end) << from;
        EXPECT_TRUE(batched == one_by_one) << from;
        if (from == 0) {
            EXPECT_EQ(batched.size(), count - count / 4 + 20u);
        }
    }
}

// A data file cut short under a walk: the records before the cut are given, in order, then the
// walk ends the program, naming the first record that is not there whole, in both orders.
TEST_F(walks, a_file_cut_short_ends_the_walk_at_the_cut) {
    constexpr int32_t cut = 6000;
    std::vector<int32_t> key_order, storage_order;
    int r = first_record(ASSETS, 1, buffer.data());
    for (; r == 0 && current() < cut; r = next_record(ASSETS, 1, buffer.data())) key_order.push_back(current());
    const int32_t key_order_cut = current();  // the first record in key order that the cut takes
    db_files[ASSETS].current_address = 0;
    while (read_stored_record(ASSETS, buffer.data()) == 0)
        if (current() < cut) storage_order.push_back(current());
    const std::string given_path = dir + "/given";
    for (const bool in_key_order : {true, false}) {
        const child_result child = run_in_child(dir, [&] {
            ASSERT_EQ(truncate(data_path().c_str(), 10 + (cut - 1) * 246 + 100), 0);
            FILE* given = std::fopen(given_path.c_str(), "w");
            std::setvbuf(given, nullptr, _IONBF, 0);
            const auto each = [&](const char*) { std::fprintf(given, "%d\n", current()); };
            if (in_key_order) {
                ASSERT_EQ(first_record(ASSETS, 1, buffer.data()), 0);
                each(nullptr);
                for_each_next_record(ASSETS, 1, each);
            } else {
                db_files[ASSETS].current_address = 0;
                for_each_stored_record(ASSETS, each);
            }
        });
        EXPECT_EQ(child.status, 1);
        EXPECT_EQ(child.err, dos_text("\nData file " + data_path() + " is damaged: record " +
                                      std::to_string(in_key_order ? key_order_cut : cut) + " is not there whole"));
        std::vector<int32_t> given;
        std::istringstream lines(e2e::read_file(given_path));
        for (std::string line; std::getline(lines, line);) given.push_back(std::stoi(line));
        EXPECT_EQ(given, in_key_order ? key_order : storage_order) << in_key_order;
    }
}

// Records before an address outside the data file are given, then the run ends with code 7.
TEST_F(database, batched_walk_ends_at_an_index_naming_no_record) {
    create_assets();
    open_assets();
    add("00001");
    add("00002");
    add("00003");
    close_database();
    std::string x01 = e2e::read_file(index_path(1));
    x01[512 + 20 + 2 * (5 + 4) + 5] = '\x63';  // the third entry's record address: 99
    e2e::write_file(index_path(1), x01);
    const child_result child = run_in_child(dir, [&] {
        open_assets();
        first_record(ASSETS, 1, buffer.data());
        for_each_next_record(ASSETS, 1, [&](const char* record) {
            std::fprintf(stderr, "%s\n", value_of(std::string(record, buffer.size()), 1).c_str());
        });
        std::fprintf(stderr, "walked\n");
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.err, "00002\n");
    EXPECT_NE(child.out.find("Index corrupted"), std::string::npos) << child.out;
}

}  // namespace
