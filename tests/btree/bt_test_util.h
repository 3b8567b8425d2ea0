#pragma once
// Helpers of the index manager tests: a scratch directory, keys, and the raw bytes of index files.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "btree/bt_check.h"
#include "btree/btree.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

struct raw_node {
    std::vector<uint8_t> bytes;
    size_t key_length;
    uint16_t get16(size_t off) const { return e2e::file_get16(bytes, off); }
    uint32_t get32(size_t off) const { return e2e::file_get32(bytes, off); }
    uint16_t interior() const { return get16(0); }
    uint32_t parent() const { return get32(2); }
    uint32_t left() const { return get32(6); }
    uint32_t right() const { return get32(10); }
    uint16_t count() const { return get16(14); }
    uint32_t pointer(size_t position) const { return get32(16 + position * (key_length + 4)); }
    std::string key(size_t i) const {
        return {reinterpret_cast<const char*>(bytes.data() + 20 + i * (key_length + 4)), key_length};
    }
};

// Index files as byte vectors, through the tests' whole-file helpers.
inline std::vector<uint8_t> read_file(const std::string& path) {
    const std::string bytes = e2e::read_file(path);
    return {bytes.begin(), bytes.end()};
}
inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    e2e::write_file(path, std::string(bytes.begin(), bytes.end()));
}
using e2e::file_get16;
using e2e::file_get32;
using e2e::file_put16;
using e2e::file_put32;

// Header fields of a file image.
struct raw_header {
    uint32_t root, free, next, first, last;
    uint16_t key_length, max_keys, open_flag;
};
inline raw_header header_of(const std::vector<uint8_t>& b) {
    return {file_get32(b, 0),  file_get32(b, 8), file_get32(b, 12), file_get32(b, 18),
            file_get32(b, 22), file_get16(b, 4), file_get16(b, 6),  file_get16(b, 16)};
}

inline raw_node node_of(const std::vector<uint8_t>& file, uint32_t n) {
    const size_t kl = file_get16(file, 4);
    return {std::vector<uint8_t>(file.begin() + n * 512, file.begin() + (n + 1) * 512), kl};
}

// A key of the given length: the number in decimal, zero-padded, so keys sort as numbers.
inline std::string number_key(unsigned value, size_t length) {
    std::string s = std::to_string(value);
    return std::string(length > s.size() ? length - s.size() : 0, '0') + s;
}

class bt_dir : public ::testing::Test {
protected:
    e2e::temp_dir scratch;
    std::filesystem::path dir = scratch.path;
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Every invariant holds; the problems are shown when one does not.
    static void expect_sound(const std::string& file) {
        const bt_check_result r = bt_check(file.c_str());
        EXPECT_TRUE(r.readable);
        for (const auto& p : r.problems) ADD_FAILURE() << "node " << p.node << " " << p.field << ": " << p.message;
    }
};
