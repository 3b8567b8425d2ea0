// dbindex NAME|all [PATH]: rebuilds the index files of one database file, or of every one, from
// the records stored in the data files.

#include <array>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "btree/btree.h"
#include "db/database.h"
#include "dbindex/rebuild_progress.h"
#include "dbindex/rebuild_workers.h"
#include "platform/bytes.h"
#include "platform/prefetch.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "screen/console.h"
#include "cli/cli.h"

namespace {

constexpr const char* USAGE_TEXT = "Usage: dbindex NAME|all [PATH]\n"
                                   "Rebuilds the index files of the database file NAME, or of every database file\n"
                                   "with 'all', from its data file. PATH is put in front of every file name (a\n"
                                   "directory ends with '/').\n";

constexpr int STATUS_NAME_NOT_FOUND = 2;
constexpr int32_t LOOK_AHEAD = 8;  // records

// A record whose primary key an earlier record holds stays out of every index; the user is told
// which one and by whom it is held.
void report_left_out(int file, const char* record, int32_t address) {
    char key[KEY_AREA_SIZE];
    build_key(file, 1, record, key);
    const int length = index_key_length(file, 1);
    std::string shown;
    for (int i = 0; i < length; ++i) shown += plain_or_question(static_cast<uint8_t>(key[i]));
    const uint32_t holder = bt_find(index_handle(file, 1), key);
    workers::leave_out("\nRecord " + std::to_string(address) + " not indexed: its key \"" + shown +
                       "\" is held by record " + std::to_string(holder));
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
        pc_put(PC_STDERR, "\nData file " + name + ": its free chain is cut where it named record " +
                              std::to_string(mended.cut_at));
    if (mended.put_back != 0)
        pc_put(PC_STDERR, "\nData file " + name + ": " + std::to_string(mended.put_back) + " freed record" +
                              (mended.put_back == 1 ? "" : "s") + " put back on its free chain");
}

void index_file(int file) {
    // Index files half rebuilt are not sound: whatever ends the rebuild leaves them marked open.
    data_file_damage_hook = nullptr;
    pc_printf(PC_STDOUT, "\nIndexing %s", database_files[static_cast<size_t>(file)]);
    pc_flush(PC_STDOUT);
    const int slot = data_file_slot(file);
    const int32_t last_address = last_data_address(slot);
    // A crash can leave the last records cut short, and freed records off the free chain: the
    // whole records are indexed, and the freed ones kept to mend the chain afterwards.
    const int32_t whole = whole_data_records(slot);
    std::vector<freed_data_record> freed;
    const int primary = index_handle(file, 1);
    const auto size = static_cast<size_t>(record_length(file));
    char key[KEY_AREA_SIZE];
    // The primary keys come in no order, and their nodes are rarely in the cache: each is asked
    // for some records before it is read, each look finding the node of the one before in the
    // cache. 2 * LOOK_AHEAD records on, the node above the key's leaf; LOOK_AHEAD on, the leaf;
    // LOOK_AHEAD / 2 on, the neighbours of that leaf where it is full.
    struct looked_for {
        uint32_t above = 0;
        uint32_t leaf = 0;
    };
    std::array<looked_for, 2 * LOOK_AHEAD> ahead{};
    const auto looked_for_record = [&](int32_t address) -> looked_for& {
        return ahead[static_cast<size_t>(address % (2 * LOOK_AHEAD))];
    };
    workers::start(file);
    progress::start();
    for_each_record_batch(file, whole, [&](std::span<const int32_t> addresses, const char* records) {
        // The primary key of the record `on` records after the one at i, or null past the batch
        // and for a freed record.
        const auto key_ahead = [&](size_t i, int32_t on) -> const char* {
            if (i + static_cast<size_t>(on) >= addresses.size()) return nullptr;
            const char* record = records + (i + static_cast<size_t>(on)) * size;
            if (is_freed_record(record)) return nullptr;
            build_key(file, 1, record, key);
            return key;
        };
        for (size_t i = 0; i < addresses.size(); ++i) {
            pc_stop_point();  // between two records: Ctrl-C or SIGTERM interrupts the rebuild here
            const int32_t address = addresses[i];
            const char* record = records + i * size;
            // The reader threads left the records in their own caches: each is asked for well
            // before the first look reads its key.
            if (i + 4 * LOOK_AHEAD < addresses.size()) ask_for_bytes(record + 4 * LOOK_AHEAD * size, size);
            // The record's own looks first: the record 2 * LOOK_AHEAD on takes its place.
            const looked_for own = std::exchange(looked_for_record(address), {});
            if (const char* k = key_ahead(i, 2 * LOOK_AHEAD))
                looked_for_record(address).above = bt_look_above(primary, k);
            if (const char* k = key_ahead(i, LOOK_AHEAD)) {
                looked_for& next = looked_for_record(address + LOOK_AHEAD);
                next.leaf = bt_look_ahead(primary, k, next.above);
            }
            bt_look_around(primary, looked_for_record(address + LOOK_AHEAD / 2).leaf);
            // Below the end, only a freed record is refused.
            if (is_freed_record(record)) {
                try {
                    freed.push_back({address, freed_record_link(record)});
                } catch (const std::bad_alloc&) {
                    db_fatal_error(DB_NO_MEMORY);
                }
                continue;
            }
            build_key(file, 1, record, key);
            if (bt_insert(primary, key, static_cast<uint32_t>(address), 1, own.leaf) == -1)
                report_left_out(file, record, address);
            else
                workers::hand_over(file, record, address);
            progress::update(address, last_address);
        }
    });
    workers::stop();
    progress::erase();
    report_mending(file, mend_data_file(slot, whole, freed), whole);
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    handle_standard_options(argc, argv, "dbindex", USAGE_TEXT);
    show_db_messages_on_message_line();
    if (argc < 2) {
        pc_put(PC_STDOUT, "\nFile name or 'all' required");
        return STATUS_NAME_NOT_FOUND;
    }
    std::vector<int> files;
    if (std::string_view(argv[1]) == "all") {
        for (int file = 0; database_files[static_cast<size_t>(file)] != nullptr; ++file) files.push_back(file);
    } else {
        const int file = find_file_number(argv[1]);
        if (file < 0) return STATUS_NAME_NOT_FOUND;
        files.push_back(file);
    }
    files.push_back(-1);
    const std::string_view path = argc > 2 ? argv[2] : "";
    progress::wanted = pc_stream_is_console(PC_STDOUT);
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
