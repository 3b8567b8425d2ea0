#include "db/database.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <span>

#include "btree/bt_format.h"
#include "btree/btree.h"
#include "db/scratch.h"
#include "platform/batch_read.h"
#include "platform/prefetch.h"
#include "platform/files.h"
#include "platform/streams.h"

namespace {

const int16_t* elements_of(int file) { return file_element_lists[static_cast<size_t>(file)]; }
db_file_state& state_of(int file) { return db_files[static_cast<size_t>(file)]; }
const data_file_entry& data_file_of(int file) { return data_file_table[static_cast<size_t>(state_of(file).data_slot)]; }

std::string file_name(std::string_view path_prefix, int file, std::string_view extension) {
    std::string name(path_prefix);
    name.append(std::string_view(database_files[static_cast<size_t>(file)]).substr(0, 8));
    name.append(extension);
    return name;
}

// A file of the list that cannot be used: what this run opened is closed properly first, so that
// only the file at fault needs attention afterwards.
[[noreturn]] void data_file_unusable(const std::string& message) {
    close_database();
    pc_put(PC_STDERR, message);
    db_fatal_end();
}

// An index file that bt_open refuses: its name, then code 7, after closing what this run opened.
[[noreturn]] void index_unopenable(const std::string& name) {
    close_database();
    pc_printf(PC_STDOUT, "\n%s", name.c_str());
    db_fatal_error(DB_INDEX_CORRUPTED);
}

// The current record when it is a live record of the file; the stored bytes are left in the
// buffer. Past the end of the sequential read, or where a damaged index named a freed record,
// there is none.
bool read_live_current(int file, char* stored) {
    const int32_t address = state_of(file).current_address;
    if (read_data_record(state_of(file).data_slot, address, stored) != 0 || is_freed_record(stored)) {
        db_error = DB_NO_PRIOR_RECORD;
        return false;
    }
    return true;
}

void remove_keys(int file, const char* record, int32_t address) {
    char key[KEY_AREA_SIZE];
    for (int k = 1; k <= index_count(file); ++k) {
        build_key(file, k, record, key);
        bt_delete(index_handle(file, k), key, static_cast<uint32_t>(address));
    }
}

// After leading blanks, something other than the NUL, within the value's width: a record read
// from disk need not hold the NUL there.
bool is_nonblank(const char* value, size_t width) {
    size_t i = 0;
    while (i < width && value[i] == ' ') ++i;
    return i < width && value[i] != '\0';
}

// Reads the record that an index named. An address outside the data file is no record at all:
// the index is damaged, and a stale buffer must not pass for a record. Like every read, it is a
// safe point for a stop: no change is half-made.
int fetch_named(int file, uint32_t address, char* buffer) {
    pc_stop_point();
    if (address < 1 || address >= static_cast<uint32_t>(data_file_of(file).next_address))
        db_fatal_error(DB_INDEX_CORRUPTED);
    return fetch_record(file, static_cast<int32_t>(address), buffer);
}

// Reads the record that an index call named, or leaves the code for "none".
int read_named(int file, uint32_t address, int code_for_none, char* buffer) {
    if (address == 0) {
        db_error = code_for_none;
        return -1;
    }
    return fetch_named(file, address, buffer);
}

}  // namespace

std::array<db_file_state, MAX_DATABASE_FILES> db_files;
std::string db_path;
int db_initialised = 0;

std::string data_file_name(std::string_view path_prefix, int file) { return file_name(path_prefix, file, ".dat"); }

void claim_data_file(std::string_view path_prefix, int file) {
    const std::string name = data_file_name(path_prefix, file);
    if (lock_data_file(name.c_str()) != 0) data_file_unusable("\n" + name + " is in use by another program");
}

std::string index_file_name(std::string_view path_prefix, int file, int index_number) {
    const char extension[] = {'.', 'x', static_cast<char>('0' + index_number / 10 % 10),
                              static_cast<char>('0' + index_number % 10)};
    return file_name(path_prefix, file, std::string_view(extension, sizeof extension));
}

void open_database(std::string_view path_prefix, const int* file_list) {
    // A stop (Ctrl-C, SIGTERM, a hang-up) closes the database as a normal end does, unless the
    // program has a stop of its own.
    if (pc_stop_hook() == nullptr) pc_set_stop_hook(close_database);
    if (db_initialised == 0) {
        for (db_file_state& state : db_files) state.data_slot = -1;
        db_initialised = 1;
    }
    db_path = path_prefix;
    data_file_damage_hook = close_database;
    for (; *file_list != -1; ++file_list) {
        const int file = *file_list;
        // Named again while open: its index files are marked open by this very run, and a second
        // data slot would write back a stale header.
        if (state_of(file).data_slot != -1) index_unopenable(index_file_name(path_prefix, file, 1));
        claim_data_file(path_prefix, file);
        const std::string name = data_file_name(path_prefix, file);
        const int slot = open_data_file(name.c_str());
        if (slot < 0)
            data_file_unusable("\nCannot open data file " + name +
                               (errno == PC_NOT_A_FILE ? ": it is not a regular file" : ""));
        const int size = data_file_table[static_cast<size_t>(slot)].record_size;
        if (size != record_length(file)) {
            close_data_file(slot);
            data_file_unusable("\nData file " + name + " holds records of " + std::to_string(size) + " bytes, not " +
                               std::to_string(record_length(file)));
        }
        state_of(file).data_slot = slot;
        open_index_files(path_prefix, file);
    }
}

void close_database() {
    for (int file = 0; file < MAX_DATABASE_FILES; ++file) {
        db_file_state& state = state_of(file);
        if (state.data_slot == -1) continue;
        const int slot = state.data_slot;
        state.data_slot = -1;
        // The index files first: closing the data file gives up its lock, and a program that takes
        // the lock then must find every index file marked closed.
        close_index_files(file);
        close_data_file(slot);
    }
    db_initialised = 0;
}

void create_index_files(std::string_view path_prefix, int file) {
    for (int k = 1; k <= index_count(file); ++k)
        bt_create(index_file_name(path_prefix, file, k).c_str(), index_key_length(file, k));
}

void open_index_files(std::string_view path_prefix, int file) {
    for (int k = 1; k <= index_count(file); ++k) {
        const std::string name = index_file_name(path_prefix, file, k);
        const int handle = bt_open(name.c_str());
        state_of(file).index_handles[static_cast<size_t>(k - 1)] = handle;
        if (handle == -1) index_unopenable(name);
    }
}

void close_index_files(int file) {
    // A closed handle is forgotten, so that a later failing open never closes another file's.
    for (int& handle : state_of(file).index_handles) {
        if (handle != -1) bt_close(handle);
        handle = -1;
    }
}

int index_handle(int file, int index_number) {
    return state_of(file).index_handles[static_cast<size_t>(index_number - 1)];
}

int data_file_slot(int file) { return state_of(file).data_slot; }

int32_t current_address(int file) { return state_of(file).current_address; }

int fetch_record(int file, int32_t address, char* buffer) {
    read_data_record(state_of(file).data_slot, address, buffer);
    state_of(file).current_address = address;
    return 0;
}

int read_record_at(int file, int32_t address, char* buffer) {
    db_error = DB_OK;
    if (address >= data_file_of(file).next_address) {
        db_error = DB_END_OF_FILE;
        return -1;
    }
    fetch_record(file, address, buffer);
    if (is_freed_record(buffer)) {
        db_error = DB_RECORD_NOT_FOUND;
        return -1;
    }
    return 0;
}

int read_stored_record(int file, char* buffer) {
    pc_stop_point();
    int32_t& address = state_of(file).current_address;
    int result;
    do {
        // Past the end too each further call moves one further, as far as an address goes.
        if (address == INT32_MAX) {
            db_error = DB_END_OF_FILE;
            return -1;
        }
        ++address;
        result = read_record_at(file, address, buffer);
    } while (db_error == DB_RECORD_NOT_FOUND);
    return result;
}

int find_record(int file, int index_number, const char* key, char* buffer) {
    return read_named(file, bt_find(index_handle(file, index_number), key), DB_RECORD_NOT_FOUND, buffer);
}

int find_record_at_or_after(int file, int index_number, const char* key, char* buffer) {
    const uint32_t address = bt_find_at_or_after(index_handle(file, index_number), key);
    if (address == 0) return last_record(file, index_number, buffer);
    return fetch_named(file, address, buffer);
}

int key_exists(int file, int index_number, const char* key) {
    pc_stop_point();
    if (bt_find(index_handle(file, index_number), key) != 0) return 0;
    db_error = DB_RECORD_NOT_FOUND;
    return -1;
}

int first_record(int file, int index_number, char* buffer) {
    return read_named(file, bt_first(index_handle(file, index_number)), DB_END_OF_FILE, buffer);
}

int last_record(int file, int index_number, char* buffer) {
    return read_named(file, bt_last(index_handle(file, index_number)), DB_BEGINNING_OF_FILE, buffer);
}

int next_record(int file, int index_number, char* buffer) {
    return read_named(file, bt_next(index_handle(file, index_number)), DB_END_OF_FILE, buffer);
}

int prev_record(int file, int index_number, char* buffer) {
    return read_named(file, bt_prev(index_handle(file, index_number)), DB_BEGINNING_OF_FILE, buffer);
}

int current_record(int file, int index_number, char* buffer) {
    return read_named(file, bt_current(index_handle(file, index_number)), DB_RECORD_NOT_FOUND, buffer);
}

namespace {

// The walks read a batch of records while the caller is given the batch before: big enough that
// the reader threads, once woken, are well ahead of the caller.
constexpr size_t WALK_BATCH_BYTES = 1024 * 1024;
constexpr size_t PREFETCH_DISTANCE = 8;  // records

// Walks the file in batches: next fills the addresses of the next batch, a whole batch until the
// walk ends, and each is given the addresses of every batch read with its records end to end. A
// batch that fails is read again a record at a time, each record then given as a batch of its
// own, so that a failure ends the walk at the record that fails, after the ones before it.
void walk_batches(int file, const std::function<size_t(std::span<int32_t>)>& next,
                  const std::function<void(std::span<const int32_t>, const char*)>& each) {
    const auto size = static_cast<size_t>(record_length(file));
    const size_t walk_batch = std::max<size_t>(WALK_BATCH_BYTES / size, 1);
    const int slot = state_of(file).data_slot;
    std::array<std::unique_ptr<char[]>, 2> records = {db_scratch(size * walk_batch), db_scratch(size * walk_batch)};
    std::array<std::unique_ptr<int32_t[]>, 2> addresses = {db_scratch<int32_t>(walk_batch),
                                                           db_scratch<int32_t>(walk_batch)};
    const pc_reader_threads readers;  // ended before the buffers they read into go
    std::array<size_t, 2> counts{};
    const auto start = [&](size_t which) {
        counts[which] = next(std::span(addresses[which].get(), walk_batch));
        start_data_records(slot, std::span(addresses[which].get(), counts[which]), records[which].get());
    };
    start(0);
    for (size_t now = 0;; now ^= 1) {
        const bool read = finish_data_records() == 0;
        const bool more = counts[now] == walk_batch;
        if (more && read) start(now ^ 1);
        const std::span<const int32_t> batch(addresses[now].get(), counts[now]);
        if (read) {
            each(batch, records[now].get());
        } else {
            for (size_t i = 0; i < batch.size(); ++i) {
                char* record = records[now].get() + i * size;
                fetch_record(file, batch[i], record);
                each(batch.subspan(i, 1), record);
            }
        }
        if (!more) return;
        if (!read) start(now ^ 1);
    }
}

// walk_batches with each record given to each as the reads of one record at a time would have
// left it, made current first; freed records are passed over where skip_freed says so.
void walk_records(int file, const std::function<size_t(std::span<int32_t>)>& next, bool skip_freed,
                  const std::function<void(const char*)>& each) {
    const auto size = static_cast<size_t>(record_length(file));
    walk_batches(file, next, [&](std::span<const int32_t> addresses, const char* records) {
        for (size_t i = 0; i < addresses.size(); ++i) {
            const char* record = records + i * size;
            // The reader threads left the records in their own caches: the ones a few places on
            // are asked for now, so that they are here when their turn comes.
            if (i + PREFETCH_DISTANCE < addresses.size()) ask_for_bytes(record + PREFETCH_DISTANCE * size, size);
            state_of(file).current_address = addresses[i];
            if (!skip_freed || !is_freed_record(record)) each(record);
        }
    });
}

}  // namespace

void for_each_next_record(int file, int index_number, const std::function<void(const char*)>& each,
                          const char* last_key) {
    const int handle = index_handle(file, index_number);
    const auto end = static_cast<uint32_t>(data_file_of(file).next_address);
    const auto key_length = static_cast<size_t>(index_key_length(file, index_number));
    uint32_t outside = 0;  // an address past the file that ended the walk
    bool past_last = false;
    char key[KEY_AREA_SIZE];
    walk_records(
        file,
        [&](std::span<int32_t> addresses) {
            size_t count = 0;
            while (count < addresses.size() && outside == 0 && !past_last) {
                const uint32_t address = bt_next(handle);
                if (address == 0) break;
                if (last_key != nullptr) {
                    bt_current_key(handle, key);
                    past_last = bt_key_compare(reinterpret_cast<const uint8_t*>(key),
                                               reinterpret_cast<const uint8_t*>(last_key), key_length) > 0;
                    if (past_last) break;
                }
                if (address >= end)
                    outside = address;
                else
                    addresses[count++] = static_cast<int32_t>(address);
            }
            return count;
        },
        false, each);
    if (outside != 0) db_fatal_error(DB_INDEX_CORRUPTED);  // the index names no record
    db_error = DB_END_OF_FILE;
}

void for_each_stored_record(int file, const std::function<void(const char*)>& each) {
    int32_t& current = state_of(file).current_address;
    const int32_t end = data_file_of(file).next_address;
    db_error = DB_OK;
    if (current >= end) {
        // Past the end each further walk moves one further, as read_stored_record does.
        if (current != INT32_MAX) ++current;
    } else {
        int32_t address = current;
        walk_records(
            file,
            [&](std::span<int32_t> addresses) {
                size_t count = 0;
                while (count < addresses.size() && address + 1 < end) addresses[count++] = ++address;
                return count;
            },
            true, each);
        current = end;
    }
    db_error = DB_END_OF_FILE;
}

void for_each_record_batch(int file, int32_t last,
                           const std::function<void(std::span<const int32_t>, const char*)>& each) {
    int32_t address = 0;
    walk_batches(
        file,
        [&](std::span<int32_t> addresses) {
            size_t count = 0;
            while (count < addresses.size() && address < last) addresses[count++] = ++address;
            return count;
        },
        each);
}

void build_key(int file, int index_number, const char* record, char* key_area) {
    // Every stored value has its full width, so the key is exactly the index's key length.
    for (const key_part* part = index_key_parts(file, index_number); part->width != 0; ++part) {
        std::memcpy(key_area, record + part->offset, static_cast<size_t>(part->width));
        key_area += part->width;
    }
}

int index_record(int file, const char* record, int32_t address) {
    char key[KEY_AREA_SIZE];
    for (int k = 1; k <= index_count(file); ++k) {
        build_key(file, k, record, key);
        // Only the primary key refuses, so a refusal leaves every index as it was.
        if (bt_insert(index_handle(file, k), key, static_cast<uint32_t>(address), k == 1 ? 1 : 0) == -1) return -1;
    }
    return 0;
}

void unindex_record(int file, int32_t address) {
    auto stored = db_scratch(static_cast<size_t>(record_length(file)));
    read_data_record(state_of(file).data_slot, address, stored.get());
    remove_keys(file, stored.get(), address);
}

int check_references(int file, const char* record) {
    pc_stop_point();  // an add or an update begins here, before anything is changed
    for (int other = 0; database_files[static_cast<size_t>(other)] != nullptr; ++other) {
        if (other == file) continue;
        const int16_t* primary = index_elements(other, 1);
        if (primary[0] == 0 || primary[1] != 0) continue;
        const int16_t* list = elements_of(file);
        bool shared = false;
        for (const int16_t* e = list; *e != 0 && !shared; ++e) shared = *e == primary[0];
        if (!shared) continue;
        const char* value = record + element_offset(primary[0], list);
        if (!is_nonblank(value, static_cast<size_t>(element_width(primary[0])))) continue;
        if (state_of(other).data_slot == -1) {
            const int files[] = {other, -1};
            open_database(db_path, files);
        }
        if (key_exists(other, 1, value) == -1) return -1;
    }
    return 0;
}

int add_record(int file, const char* record) {
    if (check_references(file, record) == -1) return -1;
    const int slot = state_of(file).data_slot;
    // The indexes take the keys before the record is written: a refused record never reaches the
    // data file, where a crash before it was freed again would leave it for the next rebuild to
    // index in place of the record that holds its key. The calls and the bytes they leave are
    // those of a record stored first; in between, a crash leaves index files that dbindex rebuilds.
    const int32_t address = next_data_address(slot);
    if (index_record(file, record, address) == -1) {
        db_error = DB_RECORD_EXISTS;
        place_refused_record(slot);
        return -1;
    }
    new_data_record(slot, record);
    return 0;
}

int update_record(int file, const char* record) {
    auto stored = db_scratch(static_cast<size_t>(record_length(file)));
    if (!read_live_current(file, stored.get())) return -1;
    if (check_references(file, record) == -1) return -1;
    const int32_t address = state_of(file).current_address;
    // The stored keys leave first, so that a record may keep its own primary key.
    remove_keys(file, stored.get(), address);
    if (index_record(file, record, address) == 0) {
        write_data_record(state_of(file).data_slot, address, record);
        return 0;
    }
    // The new primary key belongs to another record: the stored version's keys go back.
    db_error = DB_RECORD_EXISTS;
    index_record(file, stored.get(), address);
    return -1;
}

int delete_record(int file) {
    auto stored = db_scratch(static_cast<size_t>(record_length(file)));
    if (!read_live_current(file, stored.get())) return -1;
    const int32_t address = state_of(file).current_address;
    remove_keys(file, stored.get(), address);
    free_data_record(state_of(file).data_slot, address);
    state_of(file).current_address = 0;
    return 0;
}
