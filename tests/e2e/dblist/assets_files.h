#pragma once
// ASSETS files for the end-to-end tests of dblist and dbindex, written through the engine: records
// with their indexes as the programs keep them, or bare data files for dbindex to index.

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "tests/support/program_run.h"

namespace assets_files {

constexpr int ASSETS = 0;

// A blank ASSETS record with the values given (element number, value), each cut to its width.
inline std::string record(std::initializer_list<std::pair<int, std::string_view>> values) {
    std::string bytes(static_cast<size_t>(record_length(ASSETS)), '\0');
    clear_record(ASSETS, bytes.data());
    for (const auto& [element, value] : values)
        bytes.replace(static_cast<size_t>(element_offset(element, file_element_lists[ASSETS])),
                      std::min(value.size(), static_cast<size_t>(element_width(element))), value);
    return bytes;
}

// A record whose asset key and description come from a number: K0001, "Item 1".
inline std::string numbered(int n) {
    char key[16];
    std::snprintf(key, sizeof key, "K%04d", n);
    const std::string desc = "Item " + std::to_string(n);
    return record({{1, key}, {2, desc}});
}

// A data file holding the records in this order, and index files holding their keys, in dir; then
// the records whose asset keys are listed are deleted again, leaving freed records behind.
inline void write_database(const std::filesystem::path& dir, const std::vector<std::string>& records,
                           const std::vector<std::string_view>& deleted_keys = {}) {
    const std::string prefix = dir.string() + "/";
    create_data_file(data_file_name(prefix, ASSETS).c_str(), record_length(ASSETS));
    create_index_files(prefix, ASSETS);
    const int files[] = {ASSETS, -1};
    open_database(prefix, files);
    for (const std::string& r : records) add_record(ASSETS, r.c_str());
    std::string buffer(static_cast<size_t>(record_length(ASSETS)), '\0');
    for (std::string_view key : deleted_keys) {
        std::string k(key);
        k.resize(static_cast<size_t>(element_width(1)), ' ');
        if (find_record(ASSETS, 1, k.c_str(), buffer.data()) == 0) delete_record(ASSETS);
    }
    close_database();
}

// A data file alone, the records stored as they are (equal keys too), no index files.
inline void write_data_file(const std::filesystem::path& dir, const std::vector<std::string>& records) {
    const std::string name = data_file_name(dir.string() + "/", ASSETS);
    create_data_file(name.c_str(), record_length(ASSETS));
    const int slot = open_data_file(name.c_str());
    for (const std::string& r : records) new_data_record(slot, r.c_str());
    close_data_file(slot);
}

inline std::vector<std::string> numbered_records(int count) {
    std::vector<std::string> records;
    for (int n = 1; n <= count; ++n) records.push_back(numbered(n));
    return records;
}

}  // namespace assets_files
