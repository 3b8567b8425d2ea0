#pragma once
// The B-tree index manager. An index file is a sequence of 512-byte blocks: block 0 holds the
// header, block n (n >= 1) is node n. Each key (key_length bytes, compared as signed bytes) is
// paired with a 32-bit record address; 0 means "no record". An open index file is named by its
// index handle 0..19, the slot of index_table that bt_open filled.
//
// One operation at a time on an index: the manager keeps module-wide state (the open files) and
// each call runs to its end before the next begins. The working node is the calling thread's, so
// that distinct indexes can be used from distinct threads at once, one thread per index; opening
// and closing stay with one thread, before the others start and after they end. Every node that an operation changes has
// reached the file when the call returns; the header reaches it only at bt_open and bt_close.
//
// Damaged files never crash or hang the manager: a node or header that cannot be sound ends the
// program with code 7 "Index corrupted", a failed transfer with code 8 "Disk i/o error" (both
// through db_fatal_error).

#include <cstddef>
#include <cstdint>

constexpr int BT_MAX_INDEXES = 20;     // index handles 0..19
constexpr int BT_NODE_SIZE = 512;      // one node, one disk block
constexpr int BT_MAX_KEY_LENGTH = 76;  // one entry (key + pointer) fits the 80 bytes of overflow room

// Makes the file at the path an empty index with the given key length (1..76), replacing any file
// of that name. File errors are not reported: a file that could not be made fails bt_open later.
void bt_create(const char* path, int key_length);

// Opens an index file and marks it open on disk. Returns the index handle, or -1 when all 20
// handles are in use, the file cannot be opened, it is still marked open, its header is not a
// sound index header, or the file is shorter than its next_node nodes; the file is left unchanged
// in every failing case.
int bt_open(const char* path);

// Clears the open mark, writes the header back and frees the handle. 0, or -1 for a handle that
// is not open.
int bt_close(int handle);

// The key length of an open index (its header's key_length), or 0 for a handle that is not open.
int bt_key_length(int handle);

// Where the fatal ends of this thread's calls go (codes 7 and 8) instead of db_fatal_error: a
// thread other than the one that ends the program hands the code on; on_fatal must not return.
// nullptr: db_fatal_error again.
void bt_on_fatal(void (*on_fatal)(int code));

// Searches and walks. Each returns a record address, 0 for none, and moves the index's current
// position as described by each. Keys are key_length bytes; a NUL byte does not end one.
uint32_t bt_find(int handle, const void* key);              // first key equal to the key
uint32_t bt_find_at_or_after(int handle, const void* key);  // first key equal to or after it
uint32_t bt_first(int handle);
uint32_t bt_last(int handle);
uint32_t bt_next(int handle);     // not positioned: as bt_first
uint32_t bt_prev(int handle);     // not positioned: as bt_last
uint32_t bt_current(int handle);  // 0 when not positioned
// Copies the key at the current position (key_length bytes) into the buffer; nothing when not
// positioned or at the place before the first key.
void bt_current_key(int handle, void* buffer);

// Adds a key with its record address. With unique not 0 an equal key already present refuses the
// insertion: -1 and nothing changed. Otherwise an equal key goes in front of those already there.
// -1 also for a handle that is not open; 0 when added. The current position is then on the new key.
// A hint from bt_look_ahead spares the descent where the key still lies inside the leaf it names;
// the index comes out the same with any hint or none (0).
int bt_insert(int handle, const void* key, uint32_t address, int unique, uint32_t hint = 0);

// Looks ahead for an insertion to come: the leaf where a search for the key would end now, asked
// for without waiting, so that it is in the cache by the time of the insertion; 0 for none (a file
// that is not mapped, a node not yet checked). Nothing is changed. The look may be taken in two
// steps, further ahead: bt_look_above asks for the node above that leaf, and a later look for the
// same key goes on from it (`above`), which by then is in the cache. From a node that the tree
// has changed under since, the leaf may not be the key's: the insertion tells.
uint32_t bt_look_ahead(int handle, const void* key, uint32_t above = 0);
uint32_t bt_look_above(int handle, const void* key);

// A later look at a leaf that bt_look_ahead gave, by then in the cache: a full leaf passes keys to a
// neighbour or splits at its insertion, so its neighbours are asked for too. Nothing is changed.
void bt_look_around(int handle, uint32_t leaf);

// Removes the key that carries the given record address (equal keys may carry others). 0 both
// when removed and when there is no such pair; -1 for a handle that is not open.
int bt_delete(int handle, const void* key, uint32_t address);
