// dbcheck: a read-only check of a database file's data file and index files. Every file is opened
// for reading only, so not a byte changes, not even an index file's open flag, and a database that
// a crashed run left behind can be looked at as it is.

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "btree/bt_check.h"
#include "btree/bt_format.h"
#include "db/database.h"
#include "platform/files.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "screen/console.h"
#include "cli/cli.h"

namespace {

constexpr const char* USAGE_TEXT = "Usage: dbcheck [NAME|all [PATH]]\n"
                                   "Checks the data file and the index files of the database file NAME (default\n"
                                   "ASSETS), or of every database file with all, without changing a byte: one line\n"
                                   "per problem, then a summary.\n"
                                   "Exit status 0 when everything holds, 1 when a problem was found or another\n"
                                   "program has the database open.\n"
                                   "  PATH  put in front of the file names (a directory, with or without its /)\n";

constexpr size_t READ_CHUNK = 1 << 20;

// The keys of an index are compared with the live records' keys by digests: per bucket, the sum
// of a hash of each (key, record address) pair, on both sides. Equal sums mean equal multisets of
// pairs, but for a collision of 64-bit hashes, which can only hide a fault; a bucket whose sums
// differ is looked at again, its pairs listed and merged, so that only what that merge confirms
// is reported.
constexpr int DIGEST_BITS = 12;
constexpr size_t DIGEST_BUCKETS = size_t{1} << DIGEST_BITS;
// The most pairs, of both sides together, listed at once by the second look; more buckets to
// look at take more rounds, each a walk of the index and a pass over the data file.
constexpr size_t LISTED_PAIRS_AT_ONCE = size_t{1} << 18;

struct key_digest {
    std::vector<uint64_t> sums = std::vector<uint64_t>(DIGEST_BUCKETS, 0);
    std::vector<uint32_t> counts = std::vector<uint32_t>(DIGEST_BUCKETS, 0);
};

uint64_t mixed(uint64_t x) {
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93u;
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93u;
    return x ^ (x >> 32);
}

uint64_t key_hash(const uint8_t* key, size_t length) {
    uint64_t h = 0x9E3779B97F4A7C15u ^ length;
    for (size_t i = 0; i < length; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, key + i, std::min<size_t>(8, length - i));
        h = mixed(h ^ word);
    }
    return h;
}

uint64_t pair_hash(uint64_t key, uint32_t address) {
    return mixed(key + 0x9E3779B97F4A7C15u * (uint64_t{address} + 1));
}

// The bucket of a pair: by key alone in the primary index, so that the records sharing a key
// meet in one; by the pair in the others, where many records share each key.
size_t bucket_of(int index_number, uint64_t key, uint64_t pair) {
    return static_cast<size_t>((index_number == 1 ? key : pair) >> (64 - DIGEST_BITS));
}

size_t bucket_of(int index_number, const uint8_t* key, size_t length, uint32_t address) {
    const uint64_t hash = key_hash(key, length);
    return bucket_of(index_number, hash, pair_hash(hash, address));
}

void add_pair(key_digest& d, int index_number, const uint8_t* key, size_t length, uint32_t address) {
    const uint64_t hash = key_hash(key, length);
    const uint64_t pair = pair_hash(hash, address);
    const size_t b = bucket_of(index_number, hash, pair);
    d.sums[b] += pair;
    ++d.counts[b];
}

struct handle_closer {
    int handle;
    ~handle_closer() {
        if (handle >= 0) pc_close(handle);
    }
};

struct file_check {
    int file = 0;
    std::string path;
    std::string data_name;
    int data_handle = -1;
    int length = 0;              // record length
    int32_t records = 0;         // addresses 1 .. records are in the file
    bool data_readable = false;  // the records can be read and keyed
    bool records_known = true;   // the header says which records the file holds
    std::vector<bool> freed;     // per address (entry 0 unused): a freed record
    std::vector<bool> chained;   // a freed record that the free chain reaches (or dbindex puts back)
    std::array<key_digest, MAX_FILE_INDEXES> record_keys;  // the live records' keys, per index
    long data_problems = 0;                                // in the data file, beyond what dbindex mends
    long mended_problems = 0;                              // in the data file, mended by dbindex
    long index_problems = 0;
    long live = 0;
};

void data_problem(file_check& c, const std::string& where, const std::string& message) {
    pc_printf(PC_STDOUT, "%s: %s: %s\n", c.data_name.c_str(), where.c_str(), message.c_str());
    ++c.data_problems;
}

// A fault that a crash leaves in the data file and dbindex mends as it rebuilds.
void mended_problem(file_check& c, const std::string& where, const std::string& message, const char* mending) {
    pc_printf(PC_STDOUT, "%s: %s: %s; dbindex %s\n", c.data_name.c_str(), where.c_str(), message.c_str(), mending);
    ++c.mended_problems;
}

void index_problem(file_check& c, const std::string& name, const std::string& where, const std::string& message) {
    pc_printf(PC_STDOUT, "%s: %s: %s\n", name.c_str(), where.c_str(), message.c_str());
    ++c.index_problems;
}

std::string record_at(int32_t address) { return "record " + std::to_string(address); }

bool is_live(const file_check& c, int32_t address) { return !c.freed[static_cast<size_t>(address)]; }

// Calls each(address, record) for every record of the data file, in address order.
template <typename F>
void for_each_record(const file_check& c, F each) {
    const size_t per_chunk = std::max<size_t>(1, READ_CHUNK / c.length);
    auto buffer = std::make_unique<char[]>(per_chunk * c.length);
    for (int32_t first = 1; first <= c.records;) {
        const size_t count = std::min<size_t>(per_chunk, static_cast<size_t>(c.records - first + 1));
        const int64_t offset = DATA_HEADER_SIZE + static_cast<int64_t>(first - 1) * c.length;
        if (pc_read_at(c.data_handle, buffer.get(), count * c.length, offset) != static_cast<int64_t>(count * c.length))
            return;  // the size was checked; a file shrinking under us ends the walk
        for (size_t i = 0; i < count; ++i) each(first + static_cast<int32_t>(i), buffer.get() + i * c.length);
        first += static_cast<int32_t>(count);
    }
}

// The free link of a freed record, read where it lies: the chain is followed once, so only the
// bits of which records are freed are kept.
int32_t free_link(const file_check& c, int32_t address) {
    uint8_t link[4] = {};
    const int64_t offset = DATA_HEADER_SIZE + static_cast<int64_t>(address - 1) * c.length + 4;
    if (pc_read_at(c.data_handle, link, sizeof link, offset) != static_cast<int64_t>(sizeof link)) return 0;
    return static_cast<int32_t>(le_get32(link));
}

// The header, the records' values and the free chain, and the digests of the live records' keys.
void check_data_file(file_check& c) {
    if (c.data_handle < 0) {
        data_problem(c, "file", "cannot be opened");
        return;
    }
    std::array<uint8_t, DATA_HEADER_SIZE> header{};
    const int64_t size = pc_file_size(c.data_handle);
    if (pc_read_at(c.data_handle, header.data(), header.size(), 0) != static_cast<int64_t>(header.size())) {
        data_problem(c, "header", "the file is shorter than its 10-byte header");
        return;
    }
    const data_file_header decoded = data_header_decode(header);
    const int32_t free_head = decoded.free_head, next_address = decoded.next_address;
    const int16_t record_size = decoded.record_size;
    if (record_size != c.length) {
        data_problem(c, "header, record_size",
                     std::to_string(record_size) + ", not the record length " + std::to_string(c.length));
        return;
    }
    if (next_address < 1) {
        data_problem(c, "header, next_address", std::to_string(next_address) + " is below 1");
        return;
    }
    const int64_t held = (size - DATA_HEADER_SIZE) / c.length;
    c.records = next_address - 1;
    if (held < c.records) {
        mended_problem(c, "header, next_address",
                       std::to_string(next_address) + ", but the file holds " + std::to_string(held) + " records",
                       "gives up the rest");
        c.records = static_cast<int32_t>(held);
    } else if (held > c.records + 1) {
        // An add cut short by a crash or a full disk leaves at most one record's bytes behind the
        // last record, unclaimed by the header; the next add writes over them. Whole records more
        // mean a damaged next_address: which records are live is not known, so the keys are not
        // compared (each would be a line of its own for the one field).
        data_problem(c, "header, next_address",
                     std::to_string(next_address) + ", but the file holds " + std::to_string(held) + " records");
        c.records_known = false;
    } else if (size - DATA_HEADER_SIZE - int64_t{c.records} * c.length > c.length) {
        data_problem(c, "file",
                     std::to_string(size - DATA_HEADER_SIZE - int64_t{c.records} * c.length) +
                         " bytes behind the last record");
    }
    c.data_readable = true;
    c.freed.assign(static_cast<size_t>(c.records) + 1, false);
    c.chained.assign(static_cast<size_t>(c.records) + 1, false);
    const int16_t* elements = file_element_lists[c.file];
    const int indexes = index_count(c.file);
    std::array<int, MAX_FILE_INDEXES> key_lengths{};
    for (int k = 1; k <= indexes; ++k) key_lengths[k - 1] = index_key_length(c.file, k);
    for_each_record(c, [&](int32_t address, const char* record) {
        if (is_freed_record(record)) {
            c.freed[static_cast<size_t>(address)] = true;
            if (static_cast<uint8_t>(record[2]) != 0xFF || static_cast<uint8_t>(record[3]) != 0xFF ||
                std::any_of(record + 8, record + c.length, [](char b) { return b != 0; }))
                data_problem(c, record_at(address), "a freed record, but not all FF FF FF FF, link, zeros");
            return;
        }
        ++c.live;
        for (const int16_t* e = elements; *e; ++e) {
            const char* slot = record + element_offset(*e, elements);
            const int width = element_width(*e);
            if (slot[width] != '\0' || std::memchr(slot, '\0', width) != nullptr)
                data_problem(c, record_at(address) + ", " + element_name(*e),
                             "not " + std::to_string(width) + " characters and a NUL");
        }
        for (int k = 1; k <= indexes; ++k) {
            char key[KEY_AREA_SIZE];
            build_key(c.file, k, record, key);
            add_pair(c.record_keys[k - 1], k, reinterpret_cast<const uint8_t*>(key),
                     static_cast<size_t>(key_lengths[k - 1]), static_cast<uint32_t>(address));
        }
    });
    // The free chain must reach every freed record once and end with 0.
    const char* const cut_there = "cuts the chain there";
    int32_t previous = 0;
    std::string where = "header, free_head";
    for (int32_t at = free_head; at != 0; previous = at, at = free_link(c, at)) {
        if (previous != 0) where = record_at(previous) + ", free link";
        if (at < 0 || at > c.records) {
            mended_problem(c, where, std::to_string(at) + " is not a record of the file", cut_there);
            break;
        }
        if (c.chained[static_cast<size_t>(at)]) {
            mended_problem(c, where, std::to_string(at) + " is on the free chain already: a cycle", cut_there);
            break;
        }
        if (!c.freed[static_cast<size_t>(at)]) {
            mended_problem(c, where, std::to_string(at) + " is a live record", cut_there);
            break;
        }
        c.chained[static_cast<size_t>(at)] = true;
    }
    for (int32_t address = 1; address <= c.records; ++address)
        if (c.freed[static_cast<size_t>(address)] && !c.chained[static_cast<size_t>(address)]) {
            mended_problem(c, record_at(address), "freed, but not on the free chain", "puts it back on it");
            c.chained[static_cast<size_t>(address)] = true;
        }
}

// Keys in one order for both sides: by key, then by record address.
bool key_before(const bt_key_entry& a, const bt_key_entry& b) {
    return a.key != b.key ? a.key < b.key : a.address < b.address;
}

bool same_key(const bt_key_entry& a, const bt_key_entry& b) { return a.key == b.key && a.address == b.address; }

// Every live record's key in the index once, with its address, and no key besides, for the keys
// whose pairs are listed: those of whole buckets, so that records sharing a key are all there.
// The primary index takes only the first record stored with a key, as a rebuild would.
void merge_index_keys(file_check& c, int index_number, const std::string& name, std::vector<bt_key_entry>& wanted,
                      std::vector<bt_key_entry>& held) {
    const int16_t* elements = file_element_lists[c.file];
    std::sort(wanted.begin(), wanted.end(), key_before);
    if (index_number == 1) {
        // Sorted by key and then address: the first of equal keys is the one stored first.
        auto kept = wanted.begin();
        for (auto it = wanted.begin(); it != wanted.end(); ++it) {
            if (kept != wanted.begin() && std::prev(kept)->key == it->key) {
                data_problem(c, record_at(static_cast<int32_t>(it->address)) + ", " + element_name(elements[0]),
                             "key \"" + escaped_bytes(it->key) + "\" is the primary key of record " +
                                 std::to_string(std::prev(kept)->address) + " too: it cannot be indexed");
                continue;
            }
            if (kept != it) *kept = std::move(*it);
            ++kept;
        }
        wanted.erase(kept, wanted.end());
    }
    std::sort(held.begin(), held.end(), key_before);

    auto w = wanted.begin();
    auto i = held.begin();
    while (w != wanted.end() || i != held.end()) {
        if (i != held.end() && i + 1 != held.end() && same_key(*i, *(i + 1))) {
            index_problem(c, name, record_at(static_cast<int32_t>(i->address)),
                          "key \"" + escaped_bytes(i->key) + "\" stands in the index more than once");
            ++i;
        } else if (w != wanted.end() && i != held.end() && same_key(*w, *i)) {
            ++w;
            ++i;
        } else if (i == held.end() || (w != wanted.end() && key_before(*w, *i))) {
            index_problem(c, name, record_at(static_cast<int32_t>(w->address)),
                          "key \"" + escaped_bytes(w->key) + "\" is missing from the index");
            ++w;
        } else {
            const bool live = i->address >= 1 && i->address <= static_cast<uint32_t>(c.records) &&
                              is_live(c, static_cast<int32_t>(i->address));
            index_problem(c, name, record_at(static_cast<int32_t>(i->address)),
                          "key \"" + escaped_bytes(i->key) + "\" in the index, but " +
                              (live ? "the record has another key" : "there is no live record there"));
            ++i;
        }
    }
}

// What the walk of one index found, on a thread of its own.
struct index_walk {
    std::string name;
    int handle = -1;
    bool key_length_wrong = false;  // the header's key length, when it is not the index's
    uint16_t header_key_length = 0;
    bool header_sound = true;  // the header leads to a tree
    bt_check_result result;
    key_digest keys;
    std::vector<bool> suspect;  // buckets where the primary index holds one key twice
};

void walk_index(const file_check& c, int index_number, index_walk& walk) {
    const int key_length = index_key_length(c.file, index_number);
    std::array<uint8_t, BT_HEADER_SIZE> bytes{};
    if (walk.handle >= 0 &&
        pc_read_at(walk.handle, bytes.data(), bytes.size(), 0) == static_cast<int64_t>(bytes.size())) {
        const bt_header header = bt_header_decode(bytes);
        if (header.key_length != key_length) {
            walk.key_length_wrong = true;
            walk.header_key_length = header.key_length;
            return;
        }
        walk.header_sound = bt_header_fault(header) == nullptr;
    }
    walk.suspect.assign(DIGEST_BUCKETS, false);
    std::array<uint8_t, BT_MAX_KEY_LENGTH> previous{};
    bool first = true;
    walk.result = bt_check_handle(walk.handle, [&](std::span<const uint8_t> key, uint32_t address) {
        add_pair(walk.keys, index_number, key.data(), key.size(), address);
        // The primary index's merge tells apart records that share a key, which the sums of
        // equal multisets of pairs do not. Keys in order hold equal keys side by side; keys out
        // of order may hold them anywhere, so every bucket is looked at again.
        if (index_number == 1) {
            const int order = first ? 1 : bt_key_compare(key.data(), previous.data(), key.size());
            if (order == 0) walk.suspect[bucket_of(1, key.data(), key.size(), address)] = true;
            if (order < 0) std::fill(walk.suspect.begin(), walk.suspect.end(), true);
            std::memcpy(previous.data(), key.data(), key.size());
            first = false;
        }
    });
}

// The buckets whose pairs differ, looked at in rounds of at most listed_pairs_at_once pairs.
void look_again(file_check& c, int index_number, index_walk& walk) {
    const key_digest& stored = c.record_keys[index_number - 1];
    const int key_length = index_key_length(c.file, index_number);
    std::vector<bool> in_round(DIGEST_BUCKETS, false);
    for (size_t next = 0; next < DIGEST_BUCKETS;) {
        std::fill(in_round.begin(), in_round.end(), false);
        size_t pairs = 0;
        bool any = false;
        for (; next < DIGEST_BUCKETS && (!any || pairs < LISTED_PAIRS_AT_ONCE); ++next) {
            if (stored.sums[next] == walk.keys.sums[next] && stored.counts[next] == walk.keys.counts[next] &&
                !walk.suspect[next])
                continue;
            in_round[next] = true;
            any = true;
            pairs += stored.counts[next] + walk.keys.counts[next];
        }
        if (!any) return;
        std::vector<bt_key_entry> held;
        bt_check_handle(walk.handle, [&](std::span<const uint8_t> key, uint32_t address) {
            if (in_round[bucket_of(index_number, key.data(), key.size(), address)])
                held.push_back({std::string(reinterpret_cast<const char*>(key.data()), key.size()), address});
        });
        std::vector<bt_key_entry> wanted;
        for_each_record(c, [&](int32_t address, const char* record) {
            if (!is_live(c, address)) return;
            char key[KEY_AREA_SIZE];
            build_key(c.file, index_number, record, key);
            if (in_round[bucket_of(index_number, reinterpret_cast<const uint8_t*>(key), static_cast<size_t>(key_length),
                                   static_cast<uint32_t>(address))])
                wanted.push_back({std::string(key, key_length), static_cast<uint32_t>(address)});
        });
        merge_index_keys(c, index_number, walk.name, wanted, held);
    }
}

void report_index_file(file_check& c, int index_number, index_walk& walk) {
    if (walk.key_length_wrong) {
        index_problem(c, walk.name, "header, key_length",
                      std::to_string(walk.header_key_length) + ", not the key length " +
                          std::to_string(index_key_length(c.file, index_number)));
        return;
    }
    for (const bt_problem& p : walk.result.problems)
        index_problem(c, walk.name,
                      (p.node ? "node " + std::to_string(p.node) : std::string("header")) + ", " + p.field, p.message);
    // A header that leads to no tree gives no keys: every record would be reported missing, a
    // line each, for the one damaged field.
    if (walk.result.readable && walk.header_sound && c.data_readable && c.records_known)
        look_again(c, index_number, walk);
}

// The data file on this thread while each index is walked on one of its own; the reports follow
// in the order of the files.
void check_files(file_check& c) {
    const int indexes = index_count(c.file);
    std::vector<index_walk> walks(static_cast<size_t>(indexes));
    // Every file is opened here, before the threads start: opening is not for several threads.
    handle_closer data{pc_open(c.data_name.c_str(), PC_READ)};
    c.data_handle = data.handle;
    for (int k = 1; k <= indexes; ++k) {
        index_walk& walk = walks[static_cast<size_t>(k - 1)];
        walk.name = index_file_name(c.path, c.file, k);
        walk.handle = pc_open(walk.name.c_str(), PC_READ);
    }
    {
        std::vector<std::jthread> threads;
        for (int k = 1; k <= indexes; ++k)
            threads.emplace_back([&c, &walks, k] { walk_index(c, k, walks[static_cast<size_t>(k - 1)]); });
        check_data_file(c);
    }
    for (int k = 1; k <= indexes; ++k) report_index_file(c, k, walks[static_cast<size_t>(k - 1)]);
    for (const index_walk& walk : walks)
        if (walk.handle >= 0) pc_close(walk.handle);
}

// One line for the file: all holds, or how many problems and what dbindex would do about them.
void summarise(const file_check& c) {
    const char* file_name = database_files[c.file];
    const long problems = c.data_problems + c.mended_problems + c.index_problems;
    if (problems == 0) {
        pc_printf(PC_STDOUT, "%s: all holds: %ld record%s, %d indexes\n", file_name, c.live, c.live == 1 ? "" : "s",
                  index_count(c.file));
        return;
    }
    std::string repair = "dbindex " + std::string(file_name) + (c.path.empty() ? "" : " " + c.path);
    pc_printf(PC_STDOUT, "%s: %ld problem%s: ", file_name, problems, problems == 1 ? "" : "s");
    if (c.data_problems == 0 && c.mended_problems == 0)
        pc_printf(PC_STDOUT, "all in the index files; %s would repair them\n", repair.c_str());
    else if (c.data_problems == 0)
        pc_printf(PC_STDOUT, "%s would repair them all\n", repair.c_str());
    else if (c.index_problems + c.mended_problems == 0)
        pc_printf(PC_STDOUT, "all in the data file, which dbindex does not repair\n");
    else if (c.data_readable)
        pc_printf(PC_STDOUT, "%ld in the data file, which dbindex does not repair; %s would %s\n", c.data_problems,
                  repair.c_str(), c.mended_problems == 0 ? "rebuild the index files" : "repair the rest");
    else
        pc_printf(PC_STDOUT, "the data file cannot be read, so dbindex cannot rebuild the index files from it\n");
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    const int first = tool_options(argc, argv, {"dbcheck", USAGE_TEXT});
    show_db_messages_on_message_line();
    const named_database named = database_arguments(argc, argv, first, USAGE_TEXT, true);
    std::vector<int> files;
    if (named.file == EVERY_DATABASE_FILE) {
        for (int f = 0; database_files[f]; ++f) files.push_back(f);
    } else {
        files.push_back(named.file);
    }
    bool all_hold = true;
    for (int f : files) {
        file_check c;
        c.file = f;
        c.path = named.path;
        c.data_name = data_file_name(c.path, f);
        c.length = record_length(f);
        // A live program's index files are marked open as a crashed run's are: only the lock
        // tells them apart. Held from here to the end, it also keeps writers out during the check.
        if (lock_data_file(c.data_name.c_str()) != 0) {
            pc_printf(PC_STDOUT, "%s: %s is in use by another program: check it once that program has ended\n",
                      database_files[f], c.data_name.c_str());
            all_hold = false;
            continue;
        }
        check_files(c);
        summarise(c);
        all_hold = all_hold && c.data_problems + c.mended_problems + c.index_problems == 0;
    }
    pc_exit(all_hold ? 0 : 1);
}
