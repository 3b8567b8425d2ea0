// dbcheck: a read-only check of a database file's data file and index files. Every file is opened
// for reading only, so not a byte changes, not even an index file's open flag, and a database that
// a crashed run left behind can be looked at as it is.

#include <algorithm>
#include <array>
#include <memory>
#include <string>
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

constexpr const char* usage_text = "Usage: dbcheck [NAME|all [PATH]]\n"
                                   "Checks the data file and the index files of the database file NAME (default\n"
                                   "ASSETS), or of every database file with all, without changing a byte: one line\n"
                                   "per problem, then a summary.\n"
                                   "Exit status 0 when everything holds, 1 when a problem was found or another\n"
                                   "program has the database open.\n"
                                   "  PATH  put in front of the file names (a directory, with or without its /)\n";

constexpr size_t read_chunk = 1 << 20;

// Record states found by the pass over the data file.
enum : uint8_t { RECORD_LIVE, RECORD_FREED, RECORD_CHAINED };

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
    int length = 0;              // record length
    int32_t records = 0;         // addresses 1 .. records are in the file
    bool data_readable = false;  // the records can be read and keyed
    bool records_known = true;   // the header says which records the file holds
    std::vector<uint8_t> state;  // per address (entry 0 unused)
    std::vector<int32_t> link;   // free link of each freed record
    long data_problems = 0;      // in the data file, beyond what dbindex mends
    long mended_problems = 0;    // in the data file, mended by dbindex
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

// Calls each(address, record) for every record of the data file, in address order.
template <typename F>
void for_each_record(const file_check& c, F each) {
    handle_closer h{pc_open(c.data_name.c_str(), PC_READ)};
    const size_t per_chunk = std::max<size_t>(1, read_chunk / c.length);
    auto buffer = std::make_unique<char[]>(per_chunk * c.length);
    for (int32_t first = 1; first <= c.records;) {
        const size_t count = std::min<size_t>(per_chunk, static_cast<size_t>(c.records - first + 1));
        const int64_t offset = data_header_size + static_cast<int64_t>(first - 1) * c.length;
        if (pc_read_at(h.handle, buffer.get(), count * c.length, offset) != static_cast<int64_t>(count * c.length))
            return;  // the size was checked; a file shrinking under us ends the walk
        for (size_t i = 0; i < count; ++i) each(first + static_cast<int32_t>(i), buffer.get() + i * c.length);
        first += static_cast<int32_t>(count);
    }
}

// The header, the records' values and the free chain.
void check_data_file(file_check& c) {
    handle_closer h{pc_open(c.data_name.c_str(), PC_READ)};
    if (h.handle < 0) {
        data_problem(c, "file", "cannot be opened");
        return;
    }
    std::array<uint8_t, data_header_size> header{};
    const int64_t size = pc_file_size(h.handle);
    if (pc_read_at(h.handle, header.data(), header.size(), 0) != static_cast<int64_t>(header.size())) {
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
    const int64_t held = (size - data_header_size) / c.length;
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
    } else if (size - data_header_size - int64_t{c.records} * c.length > c.length) {
        data_problem(c, "file",
                     std::to_string(size - data_header_size - int64_t{c.records} * c.length) +
                         " bytes behind the last record");
    }
    c.data_readable = true;
    c.state.assign(static_cast<size_t>(c.records) + 1, RECORD_LIVE);
    c.link.assign(static_cast<size_t>(c.records) + 1, 0);
    const int16_t* elements = file_element_lists[c.file];
    for_each_record(c, [&](int32_t address, const char* record) {
        if (is_freed_record(record)) {
            c.state[address] = RECORD_FREED;
            c.link[address] = freed_record_link(record);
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
    });
    // The free chain must reach every freed record once and end with 0.
    const char* const cut_there = "cuts the chain there";
    int32_t previous = 0;
    std::string where = "header, free_head";
    for (int32_t at = free_head; at != 0; previous = at, at = c.link[at]) {
        if (previous != 0) where = record_at(previous) + ", free link";
        if (at < 0 || at > c.records) {
            mended_problem(c, where, std::to_string(at) + " is not a record of the file", cut_there);
            break;
        }
        if (c.state[at] == RECORD_CHAINED) {
            mended_problem(c, where, std::to_string(at) + " is on the free chain already: a cycle", cut_there);
            break;
        }
        if (c.state[at] != RECORD_FREED) {
            mended_problem(c, where, std::to_string(at) + " is a live record", cut_there);
            break;
        }
        c.state[at] = RECORD_CHAINED;
    }
    for (int32_t address = 1; address <= c.records; ++address)
        if (c.state[address] == RECORD_FREED) {
            mended_problem(c, record_at(address), "freed, but not on the free chain", "puts it back on it");
            c.state[address] = RECORD_CHAINED;
        }
}

// Keys in one order for both sides: by key, then by record address.
bool key_before(const bt_key_entry& a, const bt_key_entry& b) {
    return a.key != b.key ? a.key < b.key : a.address < b.address;
}

bool same_key(const bt_key_entry& a, const bt_key_entry& b) { return a.key == b.key && a.address == b.address; }

// Every live record's key in the index once, with its address, and no key besides. The primary
// index takes only the first record stored with a key, as a rebuild would.
void check_index_keys(file_check& c, int index_number, const std::string& name, std::vector<bt_key_entry>& held) {
    const int16_t* elements = file_element_lists[c.file];
    const int key_length = index_key_length(c.file, index_number);
    std::vector<bt_key_entry> wanted;
    wanted.reserve(static_cast<size_t>(c.live));
    for_each_record(c, [&](int32_t address, const char* record) {
        if (c.state[address] != RECORD_LIVE) return;
        char key[key_area_size];
        build_key(c.file, index_number, record, key);
        wanted.push_back({std::string(key, key_length), static_cast<uint32_t>(address)});
    });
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
            const bool live =
                i->address >= 1 && i->address <= static_cast<uint32_t>(c.records) && c.state[i->address] == RECORD_LIVE;
            index_problem(c, name, record_at(static_cast<int32_t>(i->address)),
                          "key \"" + escaped_bytes(i->key) + "\" in the index, but " +
                              (live ? "the record has another key" : "there is no live record there"));
            ++i;
        }
    }
}

void check_index_file(file_check& c, int index_number) {
    const std::string name = index_file_name(c.path, c.file, index_number);
    const int key_length = index_key_length(c.file, index_number);
    bool compare_keys = c.data_readable && c.records_known;
    {
        handle_closer h{pc_open(name.c_str(), PC_READ)};
        std::array<uint8_t, BT_HEADER_SIZE> bytes{};
        if (h.handle >= 0 &&
            pc_read_at(h.handle, bytes.data(), bytes.size(), 0) == static_cast<int64_t>(bytes.size())) {
            const bt_header header = bt_header_decode(bytes);
            if (header.key_length != key_length) {
                index_problem(c, name, "header, key_length",
                              std::to_string(header.key_length) + ", not the key length " + std::to_string(key_length));
                return;
            }
            // A header that leads to no tree gives no keys: every record would be reported
            // missing, a line each, for the one damaged field.
            if (bt_header_fault(header) != nullptr) compare_keys = false;
        }
    }
    bt_check_result result = bt_check(name.c_str(), compare_keys);
    for (const bt_problem& p : result.problems)
        index_problem(c, name, (p.node ? "node " + std::to_string(p.node) : std::string("header")) + ", " + p.field,
                      p.message);
    if (result.readable && compare_keys) check_index_keys(c, index_number, name, result.keys);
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
    const int first = tool_options(argc, argv, {"dbcheck", usage_text});
    show_db_messages_on_message_line();
    const named_database named = database_arguments(argc, argv, first, usage_text, true);
    std::vector<int> files;
    if (named.file == every_database_file) {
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
        check_data_file(c);
        for (int k = 1; k <= index_count(f); ++k) check_index_file(c, k);
        summarise(c);
        all_hold = all_hold && c.data_problems + c.mended_problems + c.index_problems == 0;
    }
    pc_exit(all_hold ? 0 : 1);
}
