#pragma once
// Data files: a 10-byte header (free_head, next_address, record_size, little-endian) and records of
// one fixed length addressed from 1. Freed records begin FF FF FF FF and carry the free chain's
// next link in bytes 4 to 7. While a file is open its header lives in data_file_table and is
// written through to the disk whenever it changes (for gathered appends, with each batch).

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/bytes.h"

inline constexpr int DATA_FILE_SLOTS = 11;
inline constexpr int DATA_HEADER_SIZE = 10;

// The header's fields, as the file holds them: bytes 0 to 3, 4 to 7 and 8 to 9.
struct data_file_header {
    int32_t free_head = 0;
    int32_t next_address = 0;
    int16_t record_size = 0;
};
data_file_header data_header_decode(std::span<const uint8_t, DATA_HEADER_SIZE> bytes);
void data_header_encode(const data_file_header& header, std::span<uint8_t, DATA_HEADER_SIZE> bytes);

struct data_file_entry {
    int handle = 0;  // 0: the slot is free
    int32_t free_head = 0;
    int32_t next_address = 0;
    int16_t record_size = 0;
    std::string name;  // for the messages about a damaged or failing file
};

extern std::array<data_file_entry, DATA_FILE_SLOTS> data_file_table;

// Run once before the end of a damaged data file. Damage is found before the operation that
// meets it writes anything, so what the program has open is sound and is closed there properly:
// only the file at fault needs attention afterwards.
extern void (*data_file_damage_hook)();

// Takes the advisory lock of the data file that another program holds while it has the file
// open, and keeps it until close_data_file of the file. 0 when taken (or already held here, or
// there is no such file), -1 when another program holds it.
int lock_data_file(const char* name);

// Replaces any file of the name with an empty data file.
void create_data_file(const char* name, int record_length);

// The slot of the opened file, or -1 when no slot is free or the file cannot be opened. A header
// shorter than 10 bytes or one that cannot hold records (a record size below 8, next_address
// below 1) ends the program with a message that names the file.
int open_data_file(const char* name);

// Writes the header back and frees the slot.
void close_data_file(int slot);

// Writes the header copies of every open data file back, leaving them open: the fatal end's hook.
void write_data_file_headers();

// From now until the file is closed, records appended to it are written a batch of 64 KiB at a
// time, each batch behind the header that counts it, and a reused place leaves the header to the
// next batch: a kill loses the adds since the last batch, never a record that the file holds
// whole. For a run whose adds are confirmed only at its end (dbimport). Every other call on the
// file writes what is gathered first. A file with bytes behind its last record keeps writing
// each add through.
void gather_data_appends(int slot);

// The address at which the record was stored: the last freed record, or a new one at the end.
int32_t new_data_record(int slot, const char* record);
// The address that the next new_data_record takes; nothing is written. A free chain that names
// what is not a freed record of the file ends the program, here as there, with the file's name.
int32_t next_data_address(int slot);
// The highest address ever handed out, next_address - 1: addresses 1 to it are the file's
// records, live or freed; 0 for an empty file.
int32_t last_data_address(int slot);
// What an add that the primary index refused leaves, written directly, without the record: the
// address that new_data_record would have taken holds a freed record at the head of the free
// chain, as if the record had been stored and freed again.
void place_refused_record(int slot);

// 0, or -1 when the address is not a record of the file (below 1, or not below next_address).
int read_data_record(int slot, int32_t address, char* record);
// Begins reading the records at the addresses, each a record of the file, into records one after
// the other; they are read side by side while the caller goes on, records that follow each other
// in the file with one transfer. finish_data_records waits for them: 0, or -1 when any of them
// could not be read whole (what was read is then unknown). One read at a time; the addresses
// and the records stay as they are until it is finished.
void start_data_records(int slot, std::span<const int32_t> addresses, char* records);
int finish_data_records();
int write_data_record(int slot, int32_t address, const char* record);
int free_data_record(int slot, int32_t address);

// The first two bytes of a freed record.
inline bool is_freed_record(const char* record) {
    return static_cast<unsigned char>(record[0]) == 0xFF && static_cast<unsigned char>(record[1]) == 0xFF;
}
// The free chain's next link in a freed record, bytes 4 to 7.
inline int32_t freed_record_link(const char* record) {
    return static_cast<int32_t>(le_get32(reinterpret_cast<const uint8_t*>(record) + 4));
}

// The records that the file holds whole: those below next_address that its size covers. A crash
// of the host or a copy cut off can leave it shorter than its header says.
int32_t whole_data_records(int slot);

struct freed_data_record {
    int32_t address;
    int32_t link;
};
struct data_file_mending {
    int32_t given_up = 0;  // records past the whole ones that next_address no longer counts
    int32_t cut_at = 0;    // the address where the free chain was cut, 0 when it was not
    int32_t put_back = 0;  // freed records put on the free chain
};
// What a rebuild mends once it has read the file's whole records, which a crash may have left in
// these states: the records after the whole ones are given up (next_address counts the whole ones;
// the bytes stay behind the last record, where the next add writes); the free chain is cut where
// a link names no freed record among them or one that the chain has reached already; and every
// freed record that the chain does not reach is put on it, from the lowest address up. freed lists
// every freed record among the whole ones, in address order, with its link. A sound file is left
// as it is, byte for byte.
data_file_mending mend_data_file(int slot, int32_t whole, std::span<const freed_data_record> freed);
