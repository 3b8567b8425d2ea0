#pragma once
// A read-only check of every invariant of one index file: the header, the tree (ordering of keys
// as signed bytes, key counts, parents, the sibling lists of every level, first and last leaf,
// where record addresses live) and the free-node chain. The file is opened for reading only and
// no byte of it changes; the index manager's open files and state are not touched.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct bt_problem {
    uint32_t node;  // 0 for the header or the file as a whole
    std::string field;
    std::string message;
};

struct bt_key_entry {
    std::string key;  // key_length bytes
    uint32_t address;
};

struct bt_check_result {
    bool readable = false;  // the file could be opened and its header read
    std::vector<bt_problem> problems;
    std::vector<bt_key_entry> keys;  // every (key, record address) in index order, when asked for
};

// Given each key of a walk in index order (its key_length bytes, valid during the call) with its
// record address.
using bt_key_visitor = std::function<void(std::span<const uint8_t> key, uint32_t address)>;

// Checks the index file open for reading on the handle (-1: the file could not be opened). With a
// visitor, gives it every key in index order, as far as the tree could be followed; the result's
// keys stay empty. Memory stays small whatever the size of the file, so that several indexes can
// be checked side by side, one thread each.
bt_check_result bt_check_handle(int handle, const bt_key_visitor& each);

// Checks the index file at the path. With want_keys, also lists its keys in index order (as far
// as the tree could be followed).
bt_check_result bt_check(const char* path, bool want_keys = false);
