#pragma once
// Shared mappings of files: a copy into one is in the file at once, and its pages come in on the
// first touch. Handles are those of platform/files.h.

#include <cstddef>
#include <cstdint>

class pc_mapping {
public:
    pc_mapping() = default;
    ~pc_mapping() { unmap(); }
    pc_mapping(const pc_mapping&) = delete;
    pc_mapping& operator=(const pc_mapping&) = delete;

    // Maps the file of the handle, readable and writable, with room for it to grow; false when
    // the host cannot map it (the mapping then stays empty).
    bool map(int handle, int64_t size);
    void unmap();
    bool mapped() const { return bytes_ != nullptr; }
    uint8_t* data() const { return bytes_; }

    // Makes the file size bytes long. The room from old_size on is taken from the disk first (a
    // megabyte ahead where it can be, given back at unmap), so that a full disk is an error here
    // and not a fault on a later copy; the mapping follows and may move. false on any failure.
    bool grow(int64_t old_size, int64_t size);

private:
    bool reserve(int64_t old_size, int64_t size);

    uint8_t* bytes_ = nullptr;
    size_t length_ = 0;
    int handle_ = -1;
    int64_t size_ = 0;      // of the file
    int64_t reserved_ = 0;  // room taken on the disk, from 0
};

// While a guard lives, a page of a mapping that the host cannot read or write (an I/O error, the
// file cut short underneath) calls on_fault, which must not return. The guard, not the fault
// address, tells, so that a fault that another handler caught first and raised again is still
// the guard's. Other bus errors go to the handler installed before the first mapping.
class pc_mapping_guard {
public:
    explicit pc_mapping_guard(void (*on_fault)());
    ~pc_mapping_guard();
    pc_mapping_guard(const pc_mapping_guard&) = delete;
    pc_mapping_guard& operator=(const pc_mapping_guard&) = delete;

private:
    void (*outer_)();
};
