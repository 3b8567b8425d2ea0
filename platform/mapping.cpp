#include "platform/mapping.h"

#include <algorithm>
#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

struct sigaction previous_bus_action {};
// A fault is the faulting thread's: each thread has guards of its own.
thread_local void (*volatile guarded_fault)() = nullptr;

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

// Maps length bytes of the file; null when the host cannot map it.
uint8_t* map_file(int handle, size_t length) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

}  // namespace

bool pc_mapping::map(int handle, int64_t size) {
    unmap();
    // Address room is cheap: a file rarely outgrows its first mapping.
    constexpr size_t least = size_t{256} << 20;
    const size_t length = std::max(least, 2 * static_cast<size_t>(size));
    uint8_t* p = map_file(handle, length);
    if (p == nullptr) return false;
    install_bus_handler();
    bytes_ = p;
    length_ = length;
    handle_ = handle;
    size_ = size;
    reserved_ = size;
    return true;
}

void pc_mapping::unmap() {
    if (bytes_ != nullptr) ::munmap(bytes_, length_);
    // The room taken ahead and not used goes back to the disk, by a hole where the file system
    // punches one past the end, else by cutting the file at the size it has; its size and bytes
    // are those it had either way.
    if (reserved_ > size_) {
        ::fallocate(handle_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, size_, reserved_ - size_);
        // A cut that fails leaves the room taken until the file is next cut or deleted; nothing
        // of the file is lost.
        [[maybe_unused]] const int cut = ::ftruncate(handle_, size_);
    }
    bytes_ = nullptr;
    length_ = 0;
    handle_ = -1;
    size_ = 0;
    reserved_ = 0;
}

// Room on the disk is taken a megabyte ahead of the file's end, past its size, so that a file that
// grows node by node does not make two host calls for each; where the file system cannot, or the
// disk has not much more left than that for each file that may be growing beside this one (the
// indexes of a rebuild grow together, and room one took ahead must not leave another short),
// exactly the room asked for.
bool pc_mapping::reserve(int64_t old_size, int64_t size) {
    if (size <= reserved_) return true;
    constexpr int64_t ahead = int64_t{1} << 20;
    constexpr int64_t room_for_others = 64 * ahead;
    const int64_t end = (size + ahead - 1) / ahead * ahead;
    const int64_t from = std::max(old_size, reserved_);
    struct statvfs disk {};
    const bool plenty = ::fstatvfs(handle_, &disk) == 0 &&
                        static_cast<int64_t>(disk.f_bavail) * static_cast<int64_t>(disk.f_frsize) > room_for_others;
    if (plenty && ::fallocate(handle_, FALLOC_FL_KEEP_SIZE, from, end - from) == 0) {
        reserved_ = end;
        return true;
    }
    if (::posix_fallocate(handle_, old_size, size - old_size) != 0) return false;
    reserved_ = size;
    return true;
}

bool pc_mapping::grow(int64_t old_size, int64_t size) {
    if (!reserve(old_size, size) || ::ftruncate(handle_, size) != 0) return false;
    size_ = size;
    if (static_cast<size_t>(size) > length_) {
        // A new mapping twice the size; the pages held go with the old one.
        const size_t length = std::max(static_cast<size_t>(size), 2 * length_);
        uint8_t* moved = map_file(handle_, length);
        if (moved == nullptr) return false;
        ::munmap(bytes_, length_);
        bytes_ = moved;
        length_ = length;
    }
    return true;
}

pc_mapping_guard::pc_mapping_guard(void (*on_fault)()) : outer_(guarded_fault) {
    guarded_fault = on_fault;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

pc_mapping_guard::~pc_mapping_guard() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guarded_fault = outer_;
}
