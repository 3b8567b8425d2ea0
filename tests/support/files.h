#pragma once
// Whole files as bytes, for the tests that make their fixtures and read back what a run wrote.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/bytes.h"

namespace e2e {

// The file's bytes; "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Little-endian fields of a file image held as bytes (a std::string or a std::vector<uint8_t>);
// an offset past the end throws, so that a short file fails its test instead of reading beyond.
template <class Bytes>
const uint8_t* file_bytes_at(const Bytes& bytes, size_t at, size_t size) {
    if (at + size > bytes.size()) throw std::out_of_range("file field past the end");
    return reinterpret_cast<const uint8_t*>(bytes.data()) + at;
}
template <class Bytes>
uint8_t* file_bytes_at(Bytes& bytes, size_t at, size_t size) {
    if (at + size > bytes.size()) throw std::out_of_range("file field past the end");
    return reinterpret_cast<uint8_t*>(bytes.data()) + at;
}
template <class Bytes>
uint16_t file_get16(const Bytes& bytes, size_t at) {
    return le_get16(file_bytes_at(bytes, at, 2));
}
template <class Bytes>
uint32_t file_get32(const Bytes& bytes, size_t at) {
    return le_get32(file_bytes_at(bytes, at, 4));
}
template <class Bytes>
void file_put16(Bytes& bytes, size_t at, uint16_t v) {
    le_put16(file_bytes_at(bytes, at, 2), v);
}
template <class Bytes>
void file_put32(Bytes& bytes, size_t at, uint32_t v) {
    le_put32(file_bytes_at(bytes, at, 4), v);
}

// The open flag of an index file (the word at offset 16): 1 while a program has it open, and after
// a run that never closed it; -1 when the file is too short to hold one.
inline int open_flag(const std::filesystem::path& index_file) {
    const std::string bytes = read_file(index_file);
    return bytes.size() < 18 ? -1 : file_get16(bytes, 16);
}

}  // namespace e2e
