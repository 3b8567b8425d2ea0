#pragma once
// What the fuzz targets share: a scratch directory, the bytes of an input taken apart field by
// field, and fatal ends that come back to the target instead of ending the process.
//
// Every program ends through pc_exit. The targets are linked with pc_exit wrapped (see
// CMakeLists.txt): there it throws fuzz_end, which the target catches, so a fatal end of the
// engine ("Index corrupted", "Disk i/o error", a damaged data file) is an outcome of the input,
// and only a crash, a hang or a sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct fuzz_end {
    int status;
};

// A directory of this process's own, made once; files of one input are written there and
// replaced by the next.
const std::string& fuzz_dir();
// Writes the bytes as the file dir/name and returns its full path.
std::string fuzz_put_file(const std::string& name, std::span<const uint8_t> bytes);

// Runs the step and tells whether it ended through pc_exit.
template <typename Step>
bool fuzz_ended(Step&& step) {
    try {
        step();
        return false;
    } catch (const fuzz_end&) {
        return true;
    }
}

// The input taken from the front: small numbers first, whatever is left last.
struct fuzz_input {
    std::span<const uint8_t> bytes;
    uint8_t byte() {
        if (bytes.empty()) return 0;
        const uint8_t b = bytes.front();
        bytes = bytes.subspan(1);
        return b;
    }
    std::span<const uint8_t> take(size_t count) {
        const size_t n = count < bytes.size() ? count : bytes.size();
        const auto part = bytes.first(n);
        bytes = bytes.subspan(n);
        return part;
    }
    std::string_view rest_text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// Stops the run with a message on standard error: an oracle of a target has found a fault.
[[noreturn]] void fuzz_fault(const std::string& what);
