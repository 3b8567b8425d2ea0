// dbindex NAME|all [PATH]: rebuilds the index files of one database file, or of every one, from
// the records stored in the data files.

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "db/database.h"
#include "platform/streams.h"
#include "tools/cli/cli.h"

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

// A record whose primary key an earlier record holds stays out of every index; the user is told
// which one and by whom it is held.
void report_left_out(int file, const char* record, int32_t address) {
    char key[key_area_size];
    build_key(file, 1, record, key);
    const int length = index_key_length(file, 1);
    std::string shown;
    for (int i = 0; i < length; ++i) shown += key[i] >= 0x20 && key[i] <= 0x7E ? key[i] : '?';
    const uint32_t holder = bt_find(index_handle(file, 1), key);
    progress::erase();
    pc_printf(PC_STDERR, "\nRecord %ld not indexed: its key \"%s\" is held by record %lu", static_cast<long>(address),
              shown.c_str(), static_cast<unsigned long>(holder));
}

void index_file(int file) {
    pc_printf(PC_STDOUT, "\nIndexing %s", database_files[static_cast<size_t>(file)]);
    pc_flush(PC_STDOUT);
    std::unique_ptr<char[]> record(new (std::nothrow) char[static_cast<size_t>(record_length(file))]);
    if (!record) db_fatal_error(DB_NO_MEMORY);
    const int32_t last_address = data_file_table[static_cast<size_t>(db_files[static_cast<size_t>(file)].data_slot)].next_address - 1;
    progress::start();
    while (read_stored_record(file, record.get()) != -1) {
        const int32_t address = db_files[static_cast<size_t>(file)].current_address;
        if (index_record(file, record.get(), address) == -1) report_left_out(file, record.get(), address);
        progress::update(address, last_address);
    }
    progress::erase();
}

}  // namespace

int main(int argc, char** argv) {
    handle_standard_options(argc, argv, "dbindex", usage_text);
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
    pc_flush(PC_STDOUT);
    return 0;
}
