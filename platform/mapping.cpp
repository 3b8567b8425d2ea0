#include "platform/mapping.h"

#include <algorithm>
#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct sigaction previous_bus_action {};
void (*volatile guarded_fault)() = nullptr;

void on_bus_error(int) {
    if (guarded_fault != nullptr) guarded_fault();
    ::sigaction(SIGBUS, &previous_bus_action, nullptr);
}

void install_bus_handler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_bus_error;
    action.sa_flags = SA_NODEFER;
    ::sigaction(SIGBUS, &action, &previous_bus_action);
}

}  // namespace

bool pc_mapping::map(int handle, int64_t size) {
    unmap();
    constexpr size_t least = size_t{1} << 20;
    const size_t length = std::max(least, 2 * static_cast<size_t>(size));
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
    if (p == MAP_FAILED) return false;
    install_bus_handler();
    bytes_ = static_cast<uint8_t*>(p);
    length_ = length;
    handle_ = handle;
    return true;
}

void pc_mapping::unmap() {
    if (bytes_ != nullptr) ::munmap(bytes_, length_);
    bytes_ = nullptr;
    length_ = 0;
    handle_ = -1;
}

bool pc_mapping::grow(int64_t old_size, int64_t size) {
    if (::ftruncate(handle_, size) != 0 || ::posix_fallocate(handle_, old_size, size - old_size) != 0) return false;
    if (static_cast<size_t>(size) > length_) {
        // Doubling keeps the moves few while a file grows node by node.
        const size_t length = std::max(static_cast<size_t>(size), 2 * length_);
        void* moved = ::mremap(bytes_, length_, length, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) return false;
        bytes_ = static_cast<uint8_t*>(moved);
        length_ = length;
    }
    return true;
}

void pc_mapping::drop_resident(size_t offset, size_t length) {
    // On a shared mapping of a file this loses nothing: changed pages are the file's already.
    if (bytes_ == nullptr || offset >= length_) return;
    ::madvise(bytes_ + offset, std::min(length, length_ - offset), MADV_DONTNEED);
}

pc_mapping_guard::pc_mapping_guard(void (*on_fault)()) : outer_(guarded_fault) {
    guarded_fault = on_fault;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

pc_mapping_guard::~pc_mapping_guard() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guarded_fault = outer_;
}
