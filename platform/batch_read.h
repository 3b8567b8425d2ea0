#pragma once
// Many positioned reads of one binary handle at once: on Linux through one io_uring ring per
// process (set up at the first call, released at the exit), as many reads per host call as the
// ring holds; one pc_read_at per request where the ring cannot be had.

#include <cstddef>
#include <cstdint>
#include <span>

struct pc_read_request {
    void* buffer;
    size_t count;
    int64_t offset;
};

// 0 when every request got its whole count, -1 otherwise (a failure, or a read short at the end
// of the file). Every buffer may have been written either way.
int pc_read_many(int handle, std::span<const pc_read_request> requests);

// true makes pc_read_many read one request at a time, as where the host has no ring (tests).
void pc_batch_read_force_plain(bool plain);
