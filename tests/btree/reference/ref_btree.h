#pragma once
// A plain second index manager, for tests only: every step of the node store, search, insertion
// and deletion done the long way (linear scans, stepping back key by key over equal keys, a read
// or a write for every node touched, no cache). It keeps its own open files and working node, so
// that it runs beside the real manager in one program and the two can be held to the same bytes.

#include <cstdint>

namespace ref {

void bt_create(const char* path, int key_length);
int bt_open(const char* path);
int bt_close(int handle);

uint32_t bt_find(int handle, const void* key);
uint32_t bt_find_at_or_after(int handle, const void* key);
uint32_t bt_first(int handle);
uint32_t bt_last(int handle);
uint32_t bt_next(int handle);
uint32_t bt_prev(int handle);
uint32_t bt_current(int handle);
// Nothing is copied when not positioned or when no key stands for the position (the place before
// the first key, or a freed root).
void bt_current_key(int handle, void* buffer);

int bt_insert(int handle, const void* key, uint32_t address, int unique);
int bt_delete(int handle, const void* key, uint32_t address);

// The current position of an open index: its leaf and the position in it (node 0: none).
struct position {
    uint32_t node;
    uint16_t pos;
};
position bt_position(int handle);

}  // namespace ref
