#pragma once
// Many positioned reads of one binary handle at once. While a pc_reader_threads lives, they are
// spread over its few threads: records at addresses in no order come from memory much faster
// side by side than one after the other. The caller's thread reads too, and reads alone when no
// reader threads live.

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

// The same in two halves: the reads go on on the reader threads while the caller works, and the
// end waits for them and gives the result. One batch at a time, of fewer than 2^32 requests; the
// requests and their buffers must stay as they are until the end.
void pc_read_many_begin(int handle, std::span<const pc_read_request> requests);
int pc_read_many_end();

// The reader threads, from construction to destruction (one at a time; an inner one adds none).
// A program that ends while they live ends them first, whatever batch is in flight.
class pc_reader_threads {
public:
    pc_reader_threads();
    ~pc_reader_threads();
    pc_reader_threads(const pc_reader_threads&) = delete;
    pc_reader_threads& operator=(const pc_reader_threads&) = delete;

private:
    bool started_;
};
