#include "db/record_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "errors/db_error.h"
#include "db/scratch.h"
#include "platform/batch_read.h"
#include "platform/files.h"
#include "platform/streams.h"

std::array<data_file_entry, DATA_FILE_SLOTS> data_file_table;
void (*data_file_damage_hook)() = nullptr;

data_file_header data_header_decode(std::span<const uint8_t, DATA_HEADER_SIZE> bytes) {
    return {static_cast<int32_t>(le_get32(&bytes[0])), static_cast<int32_t>(le_get32(&bytes[4])),
            static_cast<int16_t>(le_get16(&bytes[8]))};
}

void data_header_encode(const data_file_header& header, std::span<uint8_t, DATA_HEADER_SIZE> bytes) {
    le_put32(&bytes[0], static_cast<uint32_t>(header.free_head));
    le_put32(&bytes[4], static_cast<uint32_t>(header.next_address));
    le_put16(&bytes[8], static_cast<uint16_t>(header.record_size));
}

namespace {

std::array<uint8_t, DATA_HEADER_SIZE> header_bytes(const data_file_entry& entry) {
    std::array<uint8_t, DATA_HEADER_SIZE> bytes{};
    data_header_encode({entry.free_head, entry.next_address, entry.record_size}, bytes);
    return bytes;
}

bool write_header(const data_file_entry& entry) {
    const auto bytes = header_bytes(entry);
    return pc_write_at(entry.handle, bytes.data(), bytes.size(), 0) == static_cast<int64_t>(bytes.size());
}

// The header on disk follows every change of the copy, so that a run killed at any point leaves
// a header that counts every record whose add has returned. Its bytes at close stay the same.
void write_header_through(const data_file_entry& entry) {
    if (!write_header(entry)) db_fatal_error(DB_DISK_IO_ERROR);
}

// Advisory locks: a program holds one on each data file it has open, through a handle of its own,
// from before the open to the close. The host drops it when the process ends, however it ends, so
// another program can tell a live user of the database from a run that ended without closing it.
struct data_file_lock {
    std::string name;
    int handle = 0;  // 0: the entry is free
};
std::array<data_file_lock, DATA_FILE_SLOTS> data_file_locks;

void unlock_data_file(const std::string& name) {
    for (data_file_lock& lock : data_file_locks) {
        if (lock.handle != 0 && lock.name == name) {
            pc_close(lock.handle);
            lock.handle = 0;
        }
    }
}

// A file that cannot be sound: what the hook closes, then its name and what is wrong, then the
// fatal end.
[[noreturn]] void data_file_damaged(const std::string& file_name, const std::string& what) {
    const std::string name = file_name;  // the hook may close the file whose name this is
    if (auto hook = data_file_damage_hook) {
        data_file_damage_hook = nullptr;
        hook();
    }
    pc_printf(PC_STDERR, "\nData file %s is damaged: %s", name.c_str(), what.c_str());
    db_fatal_end();
}

// Offsets in 64 bits: a file past 4 GiB must not wrap onto its first records.
int64_t record_offset(const data_file_entry& entry, int32_t address) {
    return DATA_HEADER_SIZE + static_cast<int64_t>(address - 1) * entry.record_size;
}

data_file_entry* open_entry(int slot) {
    if (slot < 0 || slot >= DATA_FILE_SLOTS || data_file_table[static_cast<size_t>(slot)].handle == 0) return nullptr;
    return &data_file_table[static_cast<size_t>(slot)];
}

bool is_record(const data_file_entry& entry, int32_t address) { return address >= 1 && address < entry.next_address; }

// A record that should be there and cannot be written whole is a failing disk.
void check_transfer(const data_file_entry& entry, int64_t done) {
    if (done != entry.record_size) db_fatal_error(DB_DISK_IO_ERROR);
}

// A record that the header counts but the file does not hold whole: a host crash or a copy cut
// off, which dbindex mends; a failed read is a failing disk.
void check_read(const data_file_entry& entry, int32_t address, int64_t got) {
    if (got < 0) db_fatal_error(DB_DISK_IO_ERROR);
    if (got < entry.record_size)
        data_file_damaged(entry.name, "record " + std::to_string(address) + " is not there whole");
}

// Reading ahead: a read at the address after the one read last (the sequential read, a rebuild)
// brings in the records that follow it in one transfer, and the next reads are served from there;
// any other read moves one record. Every write drops what was read ahead, so no read can return
// bytes older than the file's.
constexpr size_t READ_AHEAD_SIZE = 64 * 1024;
struct read_ahead {
    std::unique_ptr<char[]> bytes;
    int32_t first = 0;  // address of the first record held
    int32_t count = 0;
    int32_t last_read = 0;
};
std::array<read_ahead, DATA_FILE_SLOTS> read_aheads;

read_ahead& read_ahead_of(const data_file_entry& entry) {
    return read_aheads[static_cast<size_t>(&entry - data_file_table.data())];
}

void read_record_bytes(const data_file_entry& entry, int32_t address, void* record) {
    read_ahead& ahead = read_ahead_of(entry);
    const auto size = static_cast<size_t>(entry.record_size);
    const bool held = address >= ahead.first && address < ahead.first + ahead.count;
    const bool next = address == ahead.last_read + 1;
    ahead.last_read = address;
    if (!held && !next) {
        check_read(entry, address, pc_read_at(entry.handle, record, size, record_offset(entry, address)));
        return;
    }
    if (!held) {
        if (!ahead.bytes) ahead.bytes = db_scratch(std::max(READ_AHEAD_SIZE, size));
        const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(std::max<size_t>(READ_AHEAD_SIZE / size, 1)),
                                                 entry.next_address - address);
        const int64_t got = pc_read_at(entry.handle, ahead.bytes.get(), static_cast<size_t>(wanted) * size,
                                       record_offset(entry, address));
        ahead.first = address;
        ahead.count = got < 0 ? 0 : static_cast<int32_t>(got / static_cast<int64_t>(size));
        if (ahead.count == 0) check_read(entry, address, got);
    }
    std::memcpy(record, ahead.bytes.get() + static_cast<size_t>(address - ahead.first) * size, size);
}

// The transfers of the batch read in flight; the room of the largest batch stays, so a walk takes
// it once. Records that follow each other in the file move as one transfer of at most
// most_per_transfer bytes.
std::vector<pc_read_request> batch_transfers;
constexpr size_t MOST_PER_TRANSFER = 64 * 1024;

void write_record_bytes(const data_file_entry& entry, int32_t address, const void* record) {
    read_ahead_of(entry).count = 0;
    check_transfer(entry, pc_write_at(entry.handle, record, static_cast<size_t>(entry.record_size),
                                      record_offset(entry, address)));
}

// Appends gathered (gather_data_appends): the records appended since the last batch went out,
// held in address order from first on, the file ending at the record before first.
constexpr size_t GATHERED_SIZE = 64 * 1024;
struct gathered_appends {
    std::unique_ptr<char[]> bytes;  // null: each record is written as it is added
    int32_t first = 0;
    int32_t count = 0;
    int32_t room = 0;            // records
    bool header_behind = false;  // a reused place has left the chain since the header went out
};
std::array<gathered_appends, DATA_FILE_SLOTS> gathered;

gathered_appends& gathered_of(const data_file_entry& entry) {
    return gathered[static_cast<size_t>(&entry - data_file_table.data())];
}

// The header that counts the batch goes first, then the batch in one transfer: a run killed in
// between leaves records that the header counts and the file does not hold whole, which dbindex
// gives up, and every record on disk is counted. The batch leaves the buffer before it is
// written, so that the fatal end of a failed write does not write it again.
void write_gathered(const data_file_entry& entry) {
    gathered_appends& held = gathered_of(entry);
    const int32_t count = held.count;
    if (count == 0 && !held.header_behind) return;
    held.count = 0;
    held.header_behind = false;
    write_header_through(entry);
    if (count == 0) return;
    read_ahead_of(entry).count = 0;
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(entry.record_size);
    if (pc_write_at(entry.handle, held.bytes.get(), bytes, record_offset(entry, held.first)) !=
        static_cast<int64_t>(bytes))
        db_fatal_error(DB_DISK_IO_ERROR);
}

// An open file, with the appends gathered for it on disk: every call but an add reads or changes
// the file as it stands.
data_file_entry* settled_entry(int slot) {
    data_file_entry* entry = open_entry(slot);
    if (entry != nullptr) write_gathered(*entry);
    return entry;
}

}  // namespace

void create_data_file(const char* name, int record_length) {
    pc_delete(name);
    const int created = pc_create(name);
    if (created < 0) return;  // nothing to report here: the open of the missing file says so
    pc_close(created);
    data_file_entry entry;
    entry.handle = pc_open(name, PC_READ_WRITE);
    if (entry.handle < 0) return;
    entry.next_address = 1;
    entry.record_size = static_cast<int16_t>(record_length);
    const bool written = write_header(entry);
    if (pc_close(entry.handle) != 0 || !written) db_fatal_error(DB_DISK_IO_ERROR);
}

int open_data_file(const char* name) {
    size_t slot = 0;
    while (slot < data_file_table.size() && data_file_table[slot].handle != 0) ++slot;
    if (slot == data_file_table.size()) return -1;
    const int handle = pc_open(name, PC_READ_WRITE);
    if (handle < 0) return -1;
    std::array<uint8_t, DATA_HEADER_SIZE> bytes{};
    const int64_t got = pc_read_at(handle, bytes.data(), bytes.size(), 0);
    const data_file_header header = data_header_decode(bytes);
    const int16_t record_size = header.record_size;
    const int32_t next_address = header.next_address;
    // A freed record carries the free chain in its first 8 bytes; a smaller size cannot be a record.
    // Addresses count from 1: below that, no reader or writer could tell where the records end.
    if (got != static_cast<int64_t>(bytes.size()) || record_size < 8 || next_address < 1) {
        pc_close(handle);
        if (got < 0) db_fatal_error(DB_DISK_IO_ERROR);
        data_file_damaged(name, got != static_cast<int64_t>(bytes.size())
                                    ? "its header is " + std::to_string(got) + " bytes long, not 10"
                                : record_size < 8 ? "its record size is " + std::to_string(record_size)
                                                  : "its next record address is " + std::to_string(next_address));
    }
    data_file_entry& entry = data_file_table[slot];
    entry.handle = handle;
    entry.name = name;
    entry.free_head = header.free_head;
    entry.next_address = next_address;
    entry.record_size = record_size;
    db_fatal_end_hook = write_data_file_headers;
    return static_cast<int>(slot);
}

int lock_data_file(const char* name) {
    data_file_lock* free_entry = nullptr;
    for (data_file_lock& lock : data_file_locks) {
        if (lock.handle != 0 && lock.name == name) return 0;
        if (lock.handle == 0 && free_entry == nullptr) free_entry = &lock;
    }
    const int handle = pc_open(name, PC_READ);
    // No file, nothing to hold: the open that follows says what is wrong. No free entry cannot
    // happen while each lock belongs to a data file the program opens.
    if (handle < 0 || free_entry == nullptr) {
        if (handle >= 0) pc_close(handle);
        return 0;
    }
    if (pc_lock(handle) != 0) {
        pc_close(handle);
        return -1;
    }
    free_entry->name = name;
    free_entry->handle = handle;
    return 0;
}

void close_data_file(int slot) {
    data_file_entry* entry = settled_entry(slot);
    if (entry == nullptr) return;
    gathered[static_cast<size_t>(slot)] = {};
    const bool written = write_header(*entry);
    const int closed = pc_close(entry->handle);
    entry->handle = 0;
    unlock_data_file(entry->name);
    read_aheads[static_cast<size_t>(slot)] = {};  // the slot's next file starts with nothing read
    if (!written || closed != 0) db_fatal_error(DB_DISK_IO_ERROR);
}

void write_data_file_headers() {
    // The program is ending already: a header that cannot be written has no one left to tell.
    // Gathered appends go out behind their header; a failure there ends here again, with nothing
    // gathered left to write.
    for (const data_file_entry& entry : data_file_table) {
        if (entry.handle == 0) continue;
        write_gathered(entry);
        write_header(entry);
    }
}

void gather_data_appends(int slot) {
    data_file_entry* entry = open_entry(slot);
    if (entry == nullptr || gathered[static_cast<size_t>(slot)].bytes) return;
    // Bytes behind the last record (an add killed before its header counted it) would be counted
    // by a header that goes ahead of its batch: such a file keeps writing each record through.
    const int64_t size = pc_file_size(entry->handle);
    if (size < 0) db_fatal_error(DB_DISK_IO_ERROR);
    if (size != record_offset(*entry, entry->next_address)) return;
    gathered_appends& held = gathered[static_cast<size_t>(slot)];
    held.room = static_cast<int32_t>(std::max<size_t>(GATHERED_SIZE / static_cast<size_t>(entry->record_size), 1));
    held.bytes = db_scratch(static_cast<size_t>(held.room) * static_cast<size_t>(entry->record_size));
    held.count = 0;
}

namespace {

// Where the next new record goes: the head of the free chain, or the end. The chain is checked
// before anything is written, as a wild link would write anywhere.
struct data_place {
    int32_t address;
    int32_t link;  // the free chain after the place leaves it, when it is reused
    bool reused;
};

data_place next_place(const data_file_entry& entry) {
    const int32_t reused = entry.free_head;
    if (reused == 0) {
        if (entry.next_address == INT32_MAX)
            data_file_damaged(entry.name, "its next record address is " + std::to_string(entry.next_address));
        return {entry.next_address, 0, false};
    }
    if (!is_record(entry, reused))
        data_file_damaged(entry.name, "its free chain names record " + std::to_string(reused) + ", outside the file");
    auto freed = db_scratch(static_cast<size_t>(entry.record_size));
    read_record_bytes(entry, reused, freed.get());
    const int32_t link = freed_record_link(freed.get());
    if (le_get32(reinterpret_cast<const uint8_t*>(freed.get())) != 0xFFFFFFFFu)
        data_file_damaged(entry.name, "its free chain names record " + std::to_string(reused) + ", which is not free");
    if (link != 0 && !is_record(entry, link))
        data_file_damaged(entry.name, "its free chain names record " + std::to_string(link) + ", outside the file");
    return {reused, link, true};
}

// A freed record at the address: FF FF FF FF, the link, zeros.
void write_freed_record(const data_file_entry& entry, int32_t address, int32_t link) {
    auto freed = db_scratch(static_cast<size_t>(entry.record_size));
    std::memset(freed.get(), 0, static_cast<size_t>(entry.record_size));
    auto* bytes = reinterpret_cast<uint8_t*>(freed.get());
    le_put32(bytes, 0xFFFFFFFFu);
    le_put32(bytes + 4, static_cast<uint32_t>(link));
    write_record_bytes(entry, address, freed.get());
}

}  // namespace

int32_t next_data_address(int slot) {
    const data_file_entry* entry = open_entry(slot);
    return entry == nullptr ? 0 : next_place(*entry).address;
}

int32_t last_data_address(int slot) {
    const data_file_entry* entry = open_entry(slot);
    return entry == nullptr ? 0 : entry->next_address - 1;
}

int32_t new_data_record(int slot, const char* record) {
    data_file_entry* entry = open_entry(slot);
    if (entry == nullptr) return 0;
    const data_place place = next_place(*entry);
    // Neither a kill nor a fatal end between the two writes may leave a header that names what is
    // not there: a reused place leaves the chain before the record goes into it (in between, it is
    // a freed record outside the chain, which dbindex puts back), and next_address counts an
    // appended record only once it is on disk (in between, its bytes lie behind the last record).
    gathered_appends& held = gathered_of(*entry);
    if (place.reused) {
        entry->free_head = place.link;
        // Gathered: the header follows with the next batch. A kill before it leaves the chain
        // headed by a live record, where dbindex cuts it and puts the freed records back on it.
        if (held.bytes)
            held.header_behind = true;
        else
            write_header_through(*entry);
        write_record_bytes(*entry, place.address, record);
        return place.address;
    }
    if (held.bytes) {
        if (held.count == held.room) write_gathered(*entry);
        if (held.count == 0) held.first = place.address;
        std::memcpy(held.bytes.get() + static_cast<size_t>(held.count) * static_cast<size_t>(entry->record_size),
                    record, static_cast<size_t>(entry->record_size));
        ++held.count;
        ++entry->next_address;
        return place.address;
    }
    write_record_bytes(*entry, place.address, record);
    ++entry->next_address;
    write_header_through(*entry);
    return place.address;
}

void place_refused_record(int slot) {
    data_file_entry* entry = settled_entry(slot);
    if (entry == nullptr) return;
    const data_place place = next_place(*entry);
    // A reused place stays the head of the chain, written again in its freed form with its link;
    // a new one is freed at the end, and counted with the header that names it.
    write_freed_record(*entry, place.address, place.reused ? place.link : entry->free_head);
    if (!place.reused) {
        entry->free_head = place.address;
        ++entry->next_address;
        write_header_through(*entry);
    }
}

int read_data_record(int slot, int32_t address, char* record) {
    data_file_entry* entry = settled_entry(slot);
    if (entry == nullptr || !is_record(*entry, address)) return -1;
    read_record_bytes(*entry, address, record);
    return 0;
}

void start_data_records(int slot, std::span<const int32_t> addresses, char* records) {
    const data_file_entry& entry = *settled_entry(slot);
    const auto size = static_cast<size_t>(entry.record_size);
    finish_data_records();  // the transfers of a read still in flight stay until it ends
    batch_transfers.clear();
    try {
        batch_transfers.reserve(addresses.size());
    } catch (const std::bad_alloc&) {
        db_fatal_error(DB_NO_MEMORY);
    }
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0 && addresses[i] == addresses[i - 1] + 1 && batch_transfers.back().count + size <= MOST_PER_TRANSFER)
            batch_transfers.back().count += size;
        else
            batch_transfers.push_back({records + i * size, size, record_offset(entry, addresses[i])});
    }
    pc_read_many_begin(entry.handle, batch_transfers);
}

int finish_data_records() { return pc_read_many_end(); }

int write_data_record(int slot, int32_t address, const char* record) {
    data_file_entry* entry = settled_entry(slot);
    if (entry == nullptr || !is_record(*entry, address)) return -1;
    write_record_bytes(*entry, address, record);
    return 0;
}

int free_data_record(int slot, int32_t address) {
    data_file_entry* entry = settled_entry(slot);
    if (entry == nullptr || !is_record(*entry, address)) return -1;
    write_freed_record(*entry, address, entry->free_head);
    entry->free_head = address;
    write_header_through(*entry);
    return 0;
}

int32_t whole_data_records(int slot) {
    const data_file_entry* entry = settled_entry(slot);
    if (entry == nullptr) return 0;
    const int64_t size = pc_file_size(entry->handle);
    if (size < 0) db_fatal_error(DB_DISK_IO_ERROR);
    const int64_t held = (size - DATA_HEADER_SIZE) / entry->record_size;
    return static_cast<int32_t>(std::clamp<int64_t>(held, 0, entry->next_address - 1));
}

data_file_mending mend_data_file(int slot, int32_t whole, std::span<const freed_data_record> freed) {
    data_file_entry* entry = settled_entry(slot);
    data_file_mending mended;
    if (entry == nullptr) return mended;
    // Each change is one write that leaves a file the next rebuild mends the same way: the count
    // first, so that no link can name a record given up; a cut link next; then each freed record
    // takes the chain's head as its link before the head names it.
    if (whole + 1 < entry->next_address) {
        mended.given_up = entry->next_address - 1 - whole;
        entry->next_address = whole + 1;
        write_header_through(*entry);
    }
    const auto index_of = [&](int32_t address) -> size_t {
        const auto it = std::lower_bound(freed.begin(), freed.end(), address,
                                         [](const freed_data_record& r, int32_t a) { return r.address < a; });
        return it != freed.end() && it->address == address ? static_cast<size_t>(it - freed.begin()) : freed.size();
    };
    std::vector<bool> on_chain(freed.size(), false);
    int32_t previous = 0;  // the freed record whose link names `at`; 0: the header
    for (int32_t at = entry->free_head; at != 0;) {
        const size_t i = index_of(at);
        if (i == freed.size() || on_chain[i]) {
            mended.cut_at = at;
            if (previous == 0) {
                entry->free_head = 0;
                write_header_through(*entry);
            } else {
                write_freed_record(*entry, previous, 0);
            }
            break;
        }
        on_chain[i] = true;
        previous = at;
        at = freed[i].link;
    }
    for (size_t i = 0; i < freed.size(); ++i) {
        if (on_chain[i]) continue;
        write_freed_record(*entry, freed[i].address, entry->free_head);
        entry->free_head = freed[i].address;
        write_header_through(*entry);
        ++mended.put_back;
    }
    return mended;
}
