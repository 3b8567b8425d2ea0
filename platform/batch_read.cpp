#include "platform/batch_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace {

// A few threads take the host's memory latency side by side; more would only crowd the machine.
unsigned reader_thread_count() { return std::min(std::max(std::thread::hardware_concurrency(), 1u) - 1, 7u); }

// A thread takes about this many bytes of requests at a time: enough that taking them costs
// little beside the reads, few enough that the threads finish a batch together.
constexpr size_t BYTES_PER_CLAIM = 4096;
constexpr size_t MOST_PER_CLAIM = 16;

// Threads that read through one handle contend for its reference count on every read, which costs
// as much as the read itself: each reader thread reads through a handle of its own to the same
// file, opened anew with the same access, and keeps it until a batch of another file comes.
struct own_handle {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    own_handle() = default;
    own_handle(const own_handle&) = delete;
    own_handle& operator=(const own_handle&) = delete;
    ~own_handle() { drop(); }
    void drop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // A handle to the file of the batch's one, or that one where no other can be had.
    int to(int handle, const struct stat& file, int access) {
        if (fd >= 0 && device == file.st_dev && inode == file.st_ino) return fd;
        drop();
        fd = ::open(("/proc/self/fd/" + std::to_string(handle)).c_str(), access | O_CLOEXEC);
        device = file.st_dev;
        inode = file.st_ino;
        return fd >= 0 ? fd : handle;
    }
};

// The batch in flight and the threads that read it. Requests are claimed through one counter
// that carries the batch's number beside the next request, so a thread that comes late to one
// batch can never take a request of the next.
struct reader_pool {
    std::mutex lock;
    std::condition_variable batch_begun, batch_read;
    std::vector<std::thread> threads;
    bool stopping = false;  // under lock; also in quit, for the claims
    std::atomic<bool> quit{false};

    // The batch: written by the caller's thread under lock before the number moves on, read by
    // the others after they see the new number under lock.
    uint32_t number = 0;
    int handle = -1;
    struct stat file {};  // of the handle: whether a thread's own handle is to the same file
    int access = O_RDONLY;
    bool own_handles = false;  // whether the threads may open handles of their own
    std::span<const pc_read_request> requests;
    size_t per_claim = 1;
    std::atomic<uint64_t> claims{0};  // number << 32 | next request
    size_t done = 0;                  // under lock
    size_t to_wake = 0;               // under lock: threads still to be woken for the batch
    std::atomic<bool> whole{true};
    bool in_flight = false;  // the caller's own

    // Ends the threads: a batch in flight is left where it is, its buffers as far as they got.
    void stop_threads() {
        {
            std::lock_guard<std::mutex> held(lock);
            stopping = true;
        }
        quit = true;
        batch_begun.notify_all();
        for (std::thread& t : threads) t.join();
        threads.clear();
        stopping = false;
        quit = false;
    }

    // The first request of the next claim of the batch, or false when it has none left.
    bool claim(uint32_t batch, size_t count, size_t per, size_t& first) {
        uint64_t seen = claims.load(std::memory_order_relaxed);
        for (;;) {
            if (quit.load(std::memory_order_relaxed) || seen >> 32 != batch || (seen & 0xFFFFFFFFu) >= count)
                return false;
            if (claims.compare_exchange_weak(seen, seen + per, std::memory_order_relaxed)) {
                first = static_cast<size_t>(seen & 0xFFFFFFFFu);
                return true;
            }
        }
    }

    // Reads claims of per requests of the batch until none is left, and counts them in.
    void read_share(uint32_t batch, int from, std::span<const pc_read_request> of, size_t per) {
        size_t finished = 0;
        for (size_t first = 0; claim(batch, of.size(), per, first);) {
            const size_t last = std::min(first + per, of.size());
            for (size_t i = first; i < last; ++i) {
                const pc_read_request& r = of[i];
                if (pc_read_at(from, r.buffer, r.count, r.offset) != static_cast<int64_t>(r.count))
                    whole.store(false, std::memory_order_relaxed);
            }
            finished += last - first;
        }
        if (finished == 0) return;
        std::lock_guard<std::mutex> held(lock);
        done += finished;
        if (done == of.size()) batch_read.notify_one();
    }

    // A thread reads the batches begun after it started.
    void serve(uint32_t seen) {
        own_handle own;
        for (;;) {
            std::unique_lock<std::mutex> held(lock);
            batch_begun.wait(held, [&] { return stopping || number != seen; });
            if (stopping) return;
            seen = number;
            // Each thread woken wakes the next, so the caller pays for one wake-up a batch.
            if (to_wake > 0) {
                --to_wake;
                batch_begun.notify_one();
            }
            const int from = own_handles ? own.to(handle, file, access) : handle;
            const std::span<const pc_read_request> of = requests;
            const size_t per = per_claim;
            held.unlock();
            read_share(seen, from, of, per);
        }
    }

    void start_threads(unsigned count) {
        // Threads that cannot be had leave their share to the others and the caller.
        try {
            while (threads.size() < count) threads.emplace_back([this, seen = number] { serve(seen); });
        } catch (const std::system_error&) {}
    }
};

reader_pool& the_pool() {
    static reader_pool pool;
    // Registered after the pool is made, so it runs before the pool goes: an exit in the middle of
    // a walk ends the threads while everything they use is still there.
    static const bool stopped_at_exit = std::atexit([] { the_pool().stop_threads(); }) == 0;
    (void)stopped_at_exit;
    return pool;
}

}  // namespace

pc_reader_threads::pc_reader_threads() : started_(the_pool().threads.empty()) {
    if (started_) the_pool().start_threads(reader_thread_count());
}

pc_reader_threads::~pc_reader_threads() {
    if (started_) the_pool().stop_threads();
}

void pc_read_many_begin(int handle, std::span<const pc_read_request> requests) {
    reader_pool& pool = the_pool();
    if (pool.in_flight) pc_read_many_end();
    pool.in_flight = true;
    const size_t size = requests.empty() ? 1 : std::max<size_t>(requests.front().count, 1);
    const size_t per_claim = std::clamp<size_t>(BYTES_PER_CLAIM / size, 1, MOST_PER_CLAIM);
    struct stat file {};
    const int flags = ::fcntl(handle, F_GETFL);
    const bool own_handles = flags != -1 && ::fstat(handle, &file) == 0 && S_ISREG(file.st_mode);
    // As many threads as the batch has claims for; the caller takes what they leave.
    const size_t woken = std::min((requests.size() + per_claim - 1) / per_claim, pool.threads.size());
    {
        std::lock_guard<std::mutex> held(pool.lock);
        ++pool.number;
        pool.handle = handle;
        pool.file = file;
        pool.access = flags & O_ACCMODE;
        pool.own_handles = own_handles;
        pool.requests = requests;
        pool.per_claim = per_claim;
        pool.done = 0;
        pool.whole = true;
        pool.claims = static_cast<uint64_t>(pool.number) << 32;
        pool.to_wake = woken > 0 ? woken - 1 : 0;
    }
    if (woken > 0) pool.batch_begun.notify_one();
}

int pc_read_many_end() {
    reader_pool& pool = the_pool();
    if (!pool.in_flight) return 0;
    pool.in_flight = false;
    // The caller reads what the threads have not taken yet, then waits for what they have.
    pool.read_share(pool.number, pool.handle, pool.requests, pool.per_claim);
    std::unique_lock<std::mutex> held(pool.lock);
    pool.batch_read.wait(held, [&] { return pool.done == pool.requests.size(); });
    return pool.whole ? 0 : -1;
}

int pc_read_many(int handle, std::span<const pc_read_request> requests) {
    pc_read_many_begin(handle, requests);
    return pc_read_many_end();
}
