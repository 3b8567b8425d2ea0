// dbindex NAME|all [PATH]: rebuilds the index files of one database file, or of every one, from
// the records stored in the data files.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "btree/btree.h"
#include "db/database.h"
#include "platform/bytes.h"
#include "platform/streams.h"
#include "screen/console.h"
#include "cli/cli.h"

namespace {

constexpr const char* usage_text =
    "Usage: dbindex NAME|all [PATH]\n"
    "Rebuilds the index files of the database file NAME, or of every database file\n"
    "with 'all', from its data file. PATH is put in front of every file name (a\n"
    "directory ends with '/').\n";

constexpr int status_name_not_found = 2;

// How far a rebuild has got, shown after its "Indexing" line when standard output is a terminal
// and the rebuild has taken more than a second; erased again before anything else is written.
namespace progress {

using clock = std::chrono::steady_clock;
constexpr auto delay = std::chrono::seconds(1);
constexpr auto interval = std::chrono::milliseconds(200);
constexpr int32_t check_every = 1024;  // records between looks at the clock

bool wanted = false;
clock::time_point started, next_update;
size_t shown_length = 0;

void start() {
    started = clock::now();
    next_update = started + delay;
}

void erase() {
    if (shown_length == 0) return;
    const std::string back(shown_length, '\b');
    pc_put(PC_STDOUT, back + std::string(shown_length, ' ') + back);
    pc_flush(PC_STDOUT);
    shown_length = 0;
}

void update(int32_t address, int32_t last_address) {
    if (!wanted || address % check_every != 0) return;
    const auto now = clock::now();
    if (now < next_update) return;
    next_update = now + interval;
    char text[64];
    const int length = std::snprintf(text, sizeof text, " %ld of %ld records (%ld%%)", static_cast<long>(address),
                                     static_cast<long>(last_address),
                                     static_cast<long>(static_cast<int64_t>(address) * 100 / last_address));
    const std::string back(shown_length, '\b');
    // The new text is never shorter than the one it overwrites: the counts only grow.
    pc_put(PC_STDOUT, back + std::string(text, static_cast<size_t>(length)));
    pc_flush(PC_STDOUT);
    shown_length = static_cast<size_t>(length);
}

}  // namespace progress

// The indexes after the first are built by threads of their own, one per index: the main thread
// reads the records and inserts their primary keys, which alone can refuse a record, and hands
// the keys of each record it keeps to every other index's thread through a ring of that index.
// Each index takes its keys in storage order, as on one thread, so each file comes out the same.
namespace workers {

constexpr uint32_t ring_entries = 16384;  // a power of two, so that the counts may wrap
constexpr uint32_t hand_over_every = 64;  // entries between publications of a count
constexpr int spins = 4000;               // looks at a count before sleeping on it
constexpr uint32_t wake_after = ring_entries / 4;  // entries a sleeping worker is woken for
constexpr size_t left_out_held = 1024;  // lines of records kept out that wait at most
// Mapped pages: every index of the file has a bound of its own, counted by pages, out of the
// common 24 MB: 20 MB for the primary index, a megabyte for each later one; 4 MB more are spare
// room for whichever index wants pages back that it gave back. An index of long runs of equal
// keys works where the runs begin, on a few hundred leaves at most; primary keys come in no order
// and want every leaf.
constexpr size_t primary_bound = size_t{20} << 20;
constexpr size_t worker_bound = size_t{1} << 20;
constexpr size_t spare_room = size_t{4} << 20;

// What each thread writes often lies in cache lines of its own.
struct ring {
    int handle = -1;
    size_t stride = 0;  // per entry: the record address, then the key
    std::unique_ptr<uint8_t[]> entries;
    alignas(64) uint32_t filled = 0;  // entries written by the main thread, published in head
    uint32_t tail_seen = 0;           // the tail as the main thread last looked
    alignas(64) std::atomic<uint32_t> head{0};
    std::atomic<uint32_t> wake{0};  // changed to wake the worker
    std::atomic<bool> worker_waits{false};
    std::atomic<bool> done{false};  // nothing more comes
    alignas(64) std::atomic<uint32_t> tail{0};  // entries inserted
    std::atomic<bool> ended{false};  // the worker has stopped, done or failed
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
    for (int i = 0; i < spins; ++i)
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
    for (int i = 0; i < spins; ++i)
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
            const uint8_t* entry = r->entries.get() + (taken % ring_entries) * r->stride;
            uint32_t address;
            std::memcpy(&address, entry, sizeof address);
            bt_insert(r->handle, entry + sizeof address, address, 0);
            if (++taken % hand_over_every == 0) publish_tail(*r, taken);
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
    if (r.worker_waits.load() && (waking || r.filled - r.tail.load() >= wake_after)) {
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

// Before any fatal end of the main thread: no worker writes after it.
void halt() {
    finish();
    for (std::thread& t : threads) t.detach();
    threads.clear();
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

// Starts a worker for each index of the file after the first. Its threads take no signals but
// those of their own faults: the main thread answers the others.
void start(int file) {
    outer_fatal_end = db_fatal_end_hook;
    db_fatal_end_hook = halt_then_outer_end;
    bt_on_fatal(main_failed);
    bt_own_bound(index_handle(file, 1), primary_bound);
    sigset_t all, before;
    sigfillset(&all);
    for (const int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) sigdelset(&all, fault);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    for (int k = 2; k <= index_count(file); ++k) {
        auto r = std::make_unique<ring>();
        r->handle = index_handle(file, k);
        r->stride = sizeof(uint32_t) + static_cast<size_t>(index_key_length(file, k));
        r->entries.reset(new (std::nothrow) uint8_t[r->stride * ring_entries]);
        if (!r->entries) break;
        bt_own_bound(r->handle, worker_bound);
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
    int k = 2;
    for (auto& r : rings) {
        ring& ring = *r;
        if (ring.filled - ring.tail_seen == ring_entries &&
            ring.filled - (ring.tail_seen = ring.tail.load(std::memory_order_acquire)) == ring_entries) {
            // Until a good part of the ring is free again, so as not to wake for every entry.
            publish_head(ring, true);
            main_wait([&] {
                return ring.filled - (ring.tail_seen = ring.tail.load()) <= ring_entries - wake_after ||
                       failure.load() != 0;
            });
            if (failure.load() != 0) end_with_failure();
        }
        uint8_t* entry = ring.entries.get() + (ring.filled % ring_entries) * ring.stride;
        const auto pointer = static_cast<uint32_t>(address);
        std::memcpy(entry, &pointer, sizeof pointer);
        build_key(file, k++, record, reinterpret_cast<char*>(entry + sizeof pointer));
        if (++ring.filled % hand_over_every == 0) publish_head(ring);
    }
    if (!left_out_lines.empty() && rings.front()->filled % hand_over_every == 0) write_taken_left_out_lines();
}

// A record kept out: its line waits until every worker has taken the records before it. So many
// waiting, as where most records are kept out, the workers are waited for.
void leave_out(std::string line) {
    left_out_lines.push_back({rings.empty() ? 0 : rings.front()->filled, std::move(line)});
    write_taken_left_out_lines();
    if (left_out_lines.size() < left_out_held) return;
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

// A record whose primary key an earlier record holds stays out of every index; the user is told
// which one and by whom it is held.
void report_left_out(int file, const char* record, int32_t address) {
    char key[key_area_size];
    build_key(file, 1, record, key);
    const int length = index_key_length(file, 1);
    std::string shown;
    for (int i = 0; i < length; ++i) shown += plain_or_question(static_cast<uint8_t>(key[i]));
    const uint32_t holder = bt_find(index_handle(file, 1), key);
    workers::leave_out("\nRecord " + std::to_string(address) + " not indexed: its key \"" + shown + "\" is held by record " +
                       std::to_string(holder));
}

// A stop (Ctrl-C, SIGTERM, a hang-up) on the main thread, at its next record: the workers finish
// what they were given and write no more, and the index files stay marked open, so that the next
// program refuses them until dbindex has run again.
void rebuild_interrupted() {
    workers::halt();
    progress::erase();
    pc_put(PC_STDERR, "\nIndexing interrupted: run dbindex again\n");
}

// What the rebuild mended in the data file, on standard error.
void report_mending(int file, const data_file_mending& mended, int32_t whole) {
    const std::string name = data_file_name(db_path, file);
    if (mended.given_up != 0) {
        const std::string held = whole == 0 ? "no record" : "records 1 to " + std::to_string(whole);
        const std::string lost = mended.given_up == 1 ? "record " + std::to_string(whole + 1) + " is"
                                                      : "records " + std::to_string(whole + 1) + " to " +
                                                            std::to_string(whole + mended.given_up) + " are";
        pc_put(PC_STDERR, "\nData file " + name + " holds " + held + " whole: " + lost + " given up");
    }
    if (mended.cut_at != 0)
        pc_put(PC_STDERR, "\nData file " + name + ": its free chain is cut where it named record " + std::to_string(mended.cut_at));
    if (mended.put_back != 0)
        pc_put(PC_STDERR, "\nData file " + name + ": " + std::to_string(mended.put_back) + " freed record" +
                              (mended.put_back == 1 ? "" : "s") + " put back on its free chain");
}

void index_file(int file) {
    // Index files half rebuilt are not sound: whatever ends the rebuild leaves them marked open.
    data_file_damage_hook = nullptr;
    pc_printf(PC_STDOUT, "\nIndexing %s", database_files[static_cast<size_t>(file)]);
    pc_flush(PC_STDOUT);
    std::unique_ptr<char[]> record(new (std::nothrow) char[static_cast<size_t>(record_length(file))]);
    if (!record) db_fatal_error(DB_NO_MEMORY);
    const int slot = db_files[static_cast<size_t>(file)].data_slot;
    const int32_t last_address = data_file_table[static_cast<size_t>(slot)].next_address - 1;
    // A crash can leave the last records cut short, and freed records off the free chain: the
    // whole records are indexed, and the freed ones kept to mend the chain afterwards.
    const int32_t whole = whole_data_records(slot);
    std::vector<freed_data_record> freed;
    const int primary = index_handle(file, 1);
    char key[key_area_size];
    workers::start(file);
    progress::start();
    for (int32_t address = 1; address <= whole; ++address) {
        pc_stop_point();  // between two records: Ctrl-C or SIGTERM interrupts the rebuild here
        // Below the end, only a freed record is refused.
        if (read_record_at(file, address, record.get()) != 0) {
            try {
                freed.push_back({address, freed_record_link(record.get())});
            } catch (const std::bad_alloc&) {
                db_fatal_error(DB_NO_MEMORY);
            }
            continue;
        }
        build_key(file, 1, record.get(), key);
        if (bt_insert(primary, key, static_cast<uint32_t>(address), 1) == -1)
            report_left_out(file, record.get(), address);
        else
            workers::hand_over(file, record.get(), address);
        progress::update(address, last_address);
    }
    workers::stop();
    progress::erase();
    report_mending(file, mend_data_file(slot, whole, freed), whole);
}

}  // namespace

int main(int argc, char** argv) {
    handle_standard_options(argc, argv, "dbindex", usage_text);
    show_db_messages_on_message_line();
    if (argc < 2) {
        pc_put(PC_STDOUT, "\nFile name or 'all' required");
        return status_name_not_found;
    }
    std::vector<int> files;
    if (std::string_view(argv[1]) == "all") {
        for (int file = 0; database_files[static_cast<size_t>(file)] != nullptr; ++file) files.push_back(file);
    } else {
        const int file = find_file_number(argv[1]);
        if (file < 0) return status_name_not_found;
        files.push_back(file);
    }
    files.push_back(-1);
    const std::string_view path = argc > 2 ? argv[2] : "";
    progress::wanted = pc_stream_is_console(PC_STDOUT);
    bt_spare_room(workers::spare_room);
    pc_set_stop_hook(rebuild_interrupted);

    // A database that a live program holds is refused before anything is replaced: its index
    // files are marked open as a crashed run's are, and only the lock tells the two apart.
    for (const int file : files)
        if (file != -1) claim_data_file(path, file);
    // The old index files go first, whatever state they are in: a run that ends early leaves
    // empty ones behind, which the next run replaces in the same way.
    for (const int file : files)
        if (file != -1) create_index_files(path, file);
    open_database(path, files.data());
    for (const int file : files)
        if (file != -1) index_file(file);
    close_database();
    pc_set_stop_hook(nullptr);  // the rebuild is complete: nothing is left to interrupt
    pc_flush(PC_STDOUT);
    return 0;
}
