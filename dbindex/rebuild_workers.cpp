#include "dbindex/rebuild_workers.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "btree/btree.h"
#include "db/database.h"
#include "dbindex/rebuild_progress.h"
#include "platform/streams.h"

namespace workers {

namespace {

constexpr uint32_t RING_ENTRIES = 16384;           // a power of two, so that the counts may wrap
constexpr uint32_t HAND_OVER_EVERY = 64;           // entries between publications of a count
constexpr int SPINS = 4000;                        // looks at a count before sleeping on it
constexpr uint32_t WAKE_AFTER = RING_ENTRIES / 4;  // entries a sleeping worker is woken for
constexpr size_t LEFT_OUT_HELD = 1024;             // lines of records kept out that wait at most

// What each thread writes often lies in cache lines of its own.
struct ring {
    int index = 0;  // the index number
    int handle = -1;
    size_t stride = 0;  // per entry: the record address, then the key
    std::unique_ptr<uint8_t[]> entries;
    alignas(64) uint32_t filled = 0;  // entries written by the main thread, published in head
    uint32_t tail_seen = 0;           // the tail as the main thread last looked
    alignas(64) std::atomic<uint32_t> head{0};
    std::atomic<uint32_t> wake{0};  // changed to wake the worker
    std::atomic<bool> worker_waits{false};
    std::atomic<bool> done{false};              // nothing more comes
    alignas(64) std::atomic<uint32_t> tail{0};  // entries inserted
    std::atomic<bool> ended{false};             // the worker has stopped, done or failed
};

std::vector<std::unique_ptr<ring>> rings;
std::vector<std::thread> threads;
// The first fatal end of a worker: the entry it was inserting, shifted, and the code.
std::atomic<uint64_t> failure{0};
std::atomic<uint32_t> main_wake{0};
std::atomic<bool> main_waits{false};
void (*outer_fatal_end)() = nullptr;
thread_local ring* own_ring = nullptr;
thread_local uint32_t own_taken = 0;  // the entry the worker is at

// The lines naming the records kept out, each with the count of entries handed over before its
// record: it is written once every worker has taken those, as on one thread, where every index
// has taken the records before it. The main thread's alone.
struct left_out {
    uint32_t after;
    std::string line;
};
std::deque<left_out> left_out_lines;

void write_left_out_lines(uint32_t taken_by_all) {
    while (!left_out_lines.empty() && left_out_lines.front().after <= taken_by_all) {
        progress::erase();
        pc_put(PC_STDERR, left_out_lines.front().line);
        left_out_lines.pop_front();
    }
}

// The lines of the records before those the workers have yet to take.
void write_taken_left_out_lines() {
    uint32_t taken_by_all = UINT32_MAX;
    for (auto& r : rings) taken_by_all = std::min(taken_by_all, r->tail.load(std::memory_order_acquire));
    write_left_out_lines(taken_by_all);
}

void wake_main() {
    main_wake.fetch_add(1);
    main_wake.notify_one();
}

// Waits on the main thread until the condition holds.
template <typename condition>
void main_wait(condition settled) {
    for (int i = 0; i < SPINS; ++i)
        if (settled()) return;
    for (;;) {
        const uint32_t seen = main_wake.load();
        main_waits.store(true);
        if (settled()) break;
        main_wake.wait(seen);
    }
    main_waits.store(false);
}

// A fatal end inside a worker: the main thread ends the program with the code; this thread stops
// where it is and writes nothing more.
[[noreturn]] void worker_failed(int code) {
    uint64_t none = 0;
    failure.compare_exchange_strong(none, uint64_t{own_taken} << 8 | static_cast<uint64_t>(code));
    own_ring->ended.store(true);
    wake_main();
    for (;;) ::pause();
}

void publish_tail(ring& r, uint32_t taken) {
    r.tail.store(taken);
    if (main_waits.load()) wake_main();
}

// The count of entries handed over once more are there than taken, or nothing more comes.
uint32_t wait_for_entries(ring& r, uint32_t taken) {
    for (int i = 0; i < SPINS; ++i)
        if (const uint32_t head = r.head.load(std::memory_order_acquire); head != taken) return head;
    for (;;) {
        const uint32_t seen = r.wake.load();
        r.worker_waits.store(true);
        const bool done = r.done.load();
        if (const uint32_t head = r.head.load(); head != taken || done) {
            r.worker_waits.store(false);
            return head;
        }
        r.wake.wait(seen);
    }
}

void work(ring* r) {
    own_ring = r;
    bt_on_fatal(worker_failed);
    uint32_t taken = 0;
    for (;;) {
        const uint32_t head = wait_for_entries(*r, taken);
        if (head == taken) break;
        while (taken != head) {
            own_taken = taken;
            const uint8_t* entry = r->entries.get() + (taken % RING_ENTRIES) * r->stride;
            uint32_t address;
            std::memcpy(&address, entry, sizeof address);
            bt_insert(r->handle, entry + sizeof address, address, 0);
            if (++taken % HAND_OVER_EVERY == 0) publish_tail(*r, taken);
        }
        publish_tail(*r, taken);
    }
    r->ended.store(true);
    wake_main();
}

// A worker that sleeps is woken once it has a good many entries to take, or when the main thread
// waits for it.
void publish_head(ring& r, bool waking = false) {
    r.head.store(r.filled);
    if (r.worker_waits.load() && (waking || r.filled - r.tail.load() >= WAKE_AFTER)) {
        r.wake.fetch_add(1);
        r.wake.notify_one();
    }
}

// Tells every worker that nothing more comes and waits until each has inserted what it was
// given or has failed: none writes any more.
void finish() {
    for (auto& r : rings) {
        publish_head(*r, true);
        r->done.store(true);
        r->wake.fetch_add(1);
        r->wake.notify_one();
    }
    for (auto& r : rings) main_wait([&] { return r->ended.load(); });
}

// A fatal end of the main thread outside the index manager: its message is out already; the
// lines of the records before it follow, as no worker has failed before them.
void halt_then_outer_end() {
    halt();
    if (failure.load() == 0) write_left_out_lines(UINT32_MAX);
    if (outer_fatal_end != nullptr) outer_fatal_end();
}

// A worker's failure: the lines of the records before the entry it failed on, then its message.
[[noreturn]] void end_with_failure() {
    const uint64_t failed = failure.load();
    write_left_out_lines(static_cast<uint32_t>(failed >> 8));
    db_fatal_error(static_cast<int>(failed & 0xFF));
}

// A fatal end of the main thread in the primary index: every line waiting is of a record before
// the one at fault, unless a worker failed before.
[[noreturn]] void main_failed(int code) {
    if (failure.load() != 0) end_with_failure();
    write_left_out_lines(UINT32_MAX);
    db_fatal_error(code);
}

}  // namespace

// Before any fatal end of the main thread: no worker writes after it.
void halt() {
    finish();
    for (std::thread& t : threads) t.detach();
    threads.clear();
}

// Starts a worker for each index of the file after the first. Its threads take no signals but
// those of their own faults: the main thread answers the others.
void start(int file) {
    outer_fatal_end = db_fatal_end_hook;
    db_fatal_end_hook = halt_then_outer_end;
    bt_on_fatal(main_failed);
    sigset_t all, before;
    sigfillset(&all);
    for (const int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) sigdelset(&all, fault);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    for (int k = 2; k <= index_count(file); ++k) {
        auto r = std::make_unique<ring>();
        r->index = k;
        r->handle = index_handle(file, k);
        r->stride = sizeof(uint32_t) + static_cast<size_t>(index_key_length(file, k));
        r->entries.reset(new (std::nothrow) uint8_t[r->stride * RING_ENTRIES]);
        if (!r->entries) break;
        rings.push_back(std::move(r));
        try {
            threads.emplace_back(work, rings.back().get());
        } catch (const std::system_error&) {
            rings.pop_back();
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // No room for a ring or a thread: the host has run out of what a rebuild needs.
    if (threads.size() != static_cast<size_t>(index_count(file) - 1)) db_fatal_error(DB_NO_MEMORY);
}

// Hands the keys of a record that the primary index took to the workers.
void hand_over(int file, const char* record, int32_t address) {
    for (auto& r : rings) {
        ring& ring = *r;
        if (ring.filled - ring.tail_seen == RING_ENTRIES &&
            ring.filled - (ring.tail_seen = ring.tail.load(std::memory_order_acquire)) == RING_ENTRIES) {
            // Until a good part of the ring is free again, so as not to wake for every entry.
            publish_head(ring, true);
            main_wait([&] {
                return ring.filled - (ring.tail_seen = ring.tail.load()) <= RING_ENTRIES - WAKE_AFTER ||
                       failure.load() != 0;
            });
            if (failure.load() != 0) end_with_failure();
        }
        uint8_t* entry = ring.entries.get() + (ring.filled % RING_ENTRIES) * ring.stride;
        const auto pointer = static_cast<uint32_t>(address);
        std::memcpy(entry, &pointer, sizeof pointer);
        build_key(file, ring.index, record, reinterpret_cast<char*>(entry + sizeof pointer));
        if (++ring.filled % HAND_OVER_EVERY == 0) publish_head(ring);
    }
    if (!left_out_lines.empty() && rings.front()->filled % HAND_OVER_EVERY == 0) write_taken_left_out_lines();
}

// A record kept out: its line waits until every worker has taken the records before it. So many
// waiting, as where most records are kept out, the workers are waited for.
void leave_out(std::string line) {
    left_out_lines.push_back({rings.empty() ? 0 : rings.front()->filled, std::move(line)});
    write_taken_left_out_lines();
    if (left_out_lines.size() < LEFT_OUT_HELD) return;
    for (auto& r : rings) {
        publish_head(*r, true);
        main_wait([&] { return r->tail.load() == r->filled || failure.load() != 0; });
    }
    if (failure.load() != 0) end_with_failure();
    write_left_out_lines(UINT32_MAX);
}

// The end of the file's records: the workers finish and are gone.
void stop() {
    finish();
    if (failure.load() != 0) end_with_failure();
    write_left_out_lines(UINT32_MAX);
    for (std::thread& t : threads) t.join();
    threads.clear();
    rings.clear();
    bt_on_fatal(nullptr);
    db_fatal_end_hook = outer_fatal_end;
}

}  // namespace workers
