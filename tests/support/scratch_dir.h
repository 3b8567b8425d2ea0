#pragma once
// A fresh empty directory under the system's temporary directory for one test, removed with
// everything in it at the end.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace e2e {

struct temp_dir {
    std::filesystem::path path;
    temp_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "suite-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~temp_dir() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
};

}  // namespace e2e
