#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

// The wrapped pc_exit (the linker sends every call of the engine and the programs' modules here).
extern "C" [[noreturn]] void __wrap__Z7pc_exiti(int status) { throw fuzz_end{status}; }

const std::string& fuzz_dir() {
    // Kept to the very end: the exit handler that removes the directory runs after static objects die.
    static const std::string* dir = [] {
        auto* pattern = new std::string((std::filesystem::temp_directory_path() / "suite-fuzz-XXXXXX").string());
        if (mkdtemp(pattern->data()) == nullptr) fuzz_fault("no scratch directory");
        std::atexit([] { std::filesystem::remove_all(*dir); });
        return pattern;
    }();
    return *dir;
}

std::string fuzz_put_file(const std::string& name, std::span<const uint8_t> bytes) {
    const std::string path = fuzz_dir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void fuzz_fault(const std::string& what) {
    std::fprintf(stderr, "fuzz oracle: %s\n", what.c_str());
    std::abort();
}
