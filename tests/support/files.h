#pragma once
// Whole files as bytes, for the tests that make their fixtures and read back what a run wrote.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace e2e
