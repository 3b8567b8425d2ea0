#pragma once
// The database: opening and closing the data and index files of database files under a path
// prefix, the sequential read, keyed reading through the indexes, and record updates that keep
// every index of a file in step with its data file. Failures return -1 (or address 0) with the
// code in db_error; the fatal codes end the program.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "errors/db_error.h"
#include "db/record_file.h"
#include "dict/dictionary.h"

struct db_file_state {
    int data_slot = -1;                                                   // -1: not open
    std::array<int, MAX_FILE_INDEXES> index_handles{-1, -1, -1, -1, -1};  // index number k at entry k - 1
    int32_t current_address = 0;                                          // the current record, 0 for none
};

extern std::array<db_file_state, MAX_DATABASE_FILES> db_files;
extern std::string db_path;  // the prefix of the latest open_database
extern int db_initialised;

// File names: the prefix unchanged, the first 8 characters of the file's name, ".dat" or ".xNN".
std::string data_file_name(std::string_view path_prefix, int file);
std::string index_file_name(std::string_view path_prefix, int file, int index_number);

// Takes the lock of the file's data file that shows other programs that this one uses the
// database (see lock_data_file). A database that another program holds ends the program with
// status 1 after "\nNAME.dat is in use by another program"; what this run had opened is closed
// properly first. open_database claims each file itself; dbindex claims them before it replaces
// the index files.
void claim_data_file(std::string_view path_prefix, int file);

// Opens the data and index files of the files listed (file numbers ended by -1). A data file that
// cannot be opened or whose record size is not its file's record length, or an index file that
// cannot be opened, ends the program with status 1 after a message that names the file; what this
// run had opened is closed properly first. So does a database that another program holds.
void open_database(std::string_view path_prefix, const int* file_list);
void close_database();

// Replaces every index file of the file with an empty index of its key length.
void create_index_files(std::string_view path_prefix, int file);
void open_index_files(std::string_view path_prefix, int file);
void close_index_files(int file);
int index_handle(int file, int index_number);
// The file's data file slot, and the address of its current record (0 for none).
int data_file_slot(int file);
int32_t current_address(int file);

// Reads the record at the address and makes it current; 0.
int fetch_record(int file, int32_t address, char* buffer);
// The guarded read of one address: -1 with 3 past the end, -1 with 1 for a freed record.
int read_record_at(int file, int32_t address, char* buffer);
// The next live record after the current one in address order; -1 with 3 at the end.
int read_stored_record(int file, char* buffer);

// Keyed reading. A key holds the index's key length in characters, each value blank-filled.
int find_record(int file, int index_number, const char* key, char* buffer);
int find_record_at_or_after(int file, int index_number, const char* key, char* buffer);
int key_exists(int file, int index_number, const char* key);
int first_record(int file, int index_number, char* buffer);
int last_record(int file, int index_number, char* buffer);
int next_record(int file, int index_number, char* buffer);
int prev_record(int file, int index_number, char* buffer);
int current_record(int file, int index_number, char* buffer);
// The records after the current one in the index's order, to the end, each given to each as
// next_record would have read it, where it lies: the records of many keys are read together, the
// next ones while each is given these. each must not change the file. Ends with code 3, as the
// walk of next_record does. With a last key (the index's key length), the walk ends after the last
// key that does not sort after it: no record of a later key is read.
void for_each_next_record(int file, int index_number, const std::function<void(const char*)>& each,
                          const char* last_key = nullptr);
// The same for the live records after the current one in address order, as read_stored_record
// would give them: ends with code 3 and the current record where read_stored_record leaves it.
void for_each_stored_record(int file, const std::function<void(const char*)>& each);
// Every record from address 1 up to last, freed ones too, in address order, a batch at a time
// (its addresses, its records end to end), read as those walks read: the caller may look ahead
// inside a batch. A batch that cannot be read is read again a record at a time, each record
// then a batch of its own, so that a failure ends the walk at the record that fails.
void for_each_record_batch(int file, int32_t last,
                           const std::function<void(std::span<const int32_t>, const char*)>& each);

// Record updates. Keys are built in an area of KEY_AREA_SIZE bytes.
inline constexpr int KEY_AREA_SIZE = 80;
void build_key(int file, int index_number, const char* record, char* key_area);
int index_record(int file, const char* record, int32_t address);
void unindex_record(int file, int32_t address);
int check_references(int file, const char* record);
int add_record(int file, const char* record);
int update_record(int file, const char* record);
int delete_record(int file);
