// Data files as they may come from a damaged disk, through the database layer as dbindex and the
// tools use it: open the database, read every stored record and index it, then a script of adds,
// finds, updates, deletes and sequential reads. Input: a count of steps, two bytes per step
// (operation, value), then the bytes of ASSETS.dat.
//
// Oracle: a run that ends without a fatal end leaves index files that the checker finds sound.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "btree/bt_check.h"
#include "btree/btree.h"
#include "db/database.h"
#include "platform/files.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int ASSETS = 0;
constexpr std::array<int, 2> ASSETS_LIST = {ASSETS, -1};

// A record whose values come from the seed; its key is digits, as the seed files' keys may be.
void script_record(uint8_t seed, char* record) {
    clear_record(ASSETS, record);
    const int16_t* elements = file_element_lists[ASSETS];
    for (const int16_t* e = elements; *e; ++e) {
        char* slot = record + element_offset(*e, elements);
        const std::string value = std::to_string(seed % (*e == 1 ? 100 : 7));
        std::memcpy(slot, value.data(), std::min<size_t>(value.size(), static_cast<size_t>(element_width(*e))));
    }
}

void run_steps(fuzz_input& in, int steps) {
    const auto record = std::make_unique<char[]>(static_cast<size_t>(record_length(ASSETS)));
    const auto key = std::make_unique<char[]>(KEY_AREA_SIZE);
    // dbindex's loop: every stored record into every index.
    while (read_stored_record(ASSETS, record.get()) != -1)
        index_record(ASSETS, record.get(), db_files[ASSETS].current_address);
    for (int i = 0; i < steps; ++i) {
        const uint8_t op = in.byte();
        const uint8_t seed = in.byte();
        script_record(seed, record.get());
        const int index_number = 1 + seed % index_count(ASSETS);
        build_key(ASSETS, index_number, record.get(), key.get());
        switch (op % 8) {
        case 0: add_record(ASSETS, record.get()); break;
        case 1: find_record(ASSETS, index_number, key.get(), record.get()); break;
        case 2: find_record_at_or_after(ASSETS, index_number, key.get(), record.get()); break;
        case 3: update_record(ASSETS, record.get()); break;
        case 4: delete_record(ASSETS); break;
        case 5: read_stored_record(ASSETS, record.get()); break;
        case 6: next_record(ASSETS, index_number, record.get()); break;
        case 7: prev_record(ASSETS, index_number, record.get()); break;
        }
    }
}

// What a fatal end left open, closed without writing: the next input starts from nothing.
void forget_open_files() {
    for (data_file_entry& entry : data_file_table) {
        if (entry.handle != 0) pc_close(entry.handle);
        entry.handle = 0;
    }
    for (int handle = 0; handle < BT_MAX_INDEXES; ++handle)
        if (fuzz_ended([&] { bt_close(handle); })) fuzz_fault("bt_close ended the program");
    db_files = {};
    db_initialised = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in{{data, size}};
    const int steps = in.byte() % 32;
    fuzz_input script{in.take(static_cast<size_t>(steps) * 2)};
    fuzz_put_file("ASSETS.dat", in.bytes);
    const std::string prefix = fuzz_dir() + "/";
    create_index_files(prefix, ASSETS);

    const bool ended = fuzz_ended([&] {
        open_database(prefix, ASSETS_LIST.data());
        run_steps(script, steps);
        close_database();
    });
    if (ended) {
        forget_open_files();
        return 0;
    }
    for (int k = 1; k <= index_count(ASSETS); ++k) {
        const bt_check_result check = bt_check(index_file_name(prefix, ASSETS, k).c_str());
        if (!check.problems.empty())
            fuzz_fault("index " + std::to_string(k) + " left damaged: " + check.problems.front().field + ": " +
                       check.problems.front().message);
    }
    return 0;
}
