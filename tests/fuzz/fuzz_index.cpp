// Index files as they may come from a damaged disk: the checker reads them, then the index manager
// opens them and runs a script of searches, walks, insertions and deletions. Input: a count of
// steps, three bytes per step (operation, key, address), then the bytes of the index file.
//
// Beyond crashes and hangs, one oracle: on a file that the checker finds sound, steps that end
// without a fatal end must leave a file that is still sound and holds exactly the keys that the
// steps put there.

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "btree/bt_check.h"
#include "btree/btree.h"
#include "platform/bytes.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// No walk of a tree in a file of this many bytes can step more often: each of its nodes holds at
// most max_keys keys and a leaf's pointer0 one more. A walk that goes on is a hang.
size_t walk_limit(std::span<const uint8_t> file) {
    const size_t max_keys = file.size() >= 8 ? le_get16(file.data() + 6) : 0;
    return file.size() / 512 * (max_keys + 1) + 1;
}

// Keys are digits, so that scripts meet the keys of the seed files.
std::string script_key(uint8_t seed, int length) {
    std::string key(static_cast<size_t>(length), '0');
    std::string digits = std::to_string(seed % 100);
    for (size_t i = 0; i < digits.size() && i < key.size(); ++i)
        key[key.size() - 1 - i] = digits[digits.size() - 1 - i];
    return key;
}

// Pairs of key and record address; the order among equal keys is the index's own business.
using key_model = std::multiset<std::pair<std::string, uint32_t>>;

key_model keys_of(const bt_check_result& check) {
    key_model keys;
    for (const bt_key_entry& e : check.keys) keys.emplace(e.key, e.address);
    return keys;
}

bool has_key(const key_model& keys, const std::string& key) {
    const auto at = keys.lower_bound({key, 0});
    return at != keys.end() && at->first == key;
}

void run_steps(int handle, fuzz_input& in, int steps, key_model* model, size_t limit) {
    const int length = bt_key_length(handle);
    std::string buffer(static_cast<size_t>(length), '\0');
    for (int i = 0; i < steps; ++i) {
        const uint8_t op = in.byte();
        const std::string key = script_key(in.byte(), length);
        const uint32_t address = 1u + in.byte();
        switch (op % 10) {
        case 0: {
            const uint32_t found = bt_find(handle, key.data());
            if (model && (found != 0) != has_key(*model, key)) fuzz_fault("bt_find disagrees with the keys");
            break;
        }
        case 1: bt_find_at_or_after(handle, key.data()); break;
        case 2: bt_first(handle); break;
        case 3: bt_last(handle); break;
        case 4: bt_next(handle); break;
        case 5: bt_prev(handle); break;
        case 6:
            bt_current(handle);
            bt_current_key(handle, buffer.data());
            break;
        case 7:
        case 8: {
            const int unique = op % 10 == 7;
            const bool refused = bt_insert(handle, key.data(), address, unique) != 0;
            if (model) {
                if (refused != (unique && has_key(*model, key))) fuzz_fault("bt_insert refused wrongly");
                if (!refused) model->emplace(key, address);
            }
            break;
        }
        case 9: {
            bt_delete(handle, key.data(), address);
            if (model) {
                const auto pair = model->find({key, address});
                if (pair != model->end()) model->erase(pair);
            }
            break;
        }
        }
    }
    // A whole walk each way.
    size_t n = 0;
    for (uint32_t a = bt_first(handle); a != 0; a = bt_next(handle))
        if (++n > limit) fuzz_fault("a forward walk does not end");
    n = 0;
    for (uint32_t a = bt_last(handle); a != 0; a = bt_prev(handle))
        if (++n > limit) fuzz_fault("a backward walk does not end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in{{data, size}};
    const int steps = in.byte() % 32;
    const auto script = in.take(static_cast<size_t>(steps) * 3);
    const std::string path = fuzz_put_file("index.x01", in.bytes);

    const bt_check_result before = bt_check(path.c_str(), true);
    // bt_open refuses a file still marked open (bytes 16 and 17), however sound its tree.
    const bool marked_open = in.bytes.size() >= 18 && (in.bytes[16] | in.bytes[17]) != 0;
    const bool sound = before.readable && before.problems.empty() && !marked_open;
    key_model model = keys_of(before);

    fuzz_input steps_in{script};
    int handle = -1;
    const bool ended = fuzz_ended([&] {
        handle = bt_open(path.c_str());
        // Insertions add keys: the bound grows by the steps' worth.
        if (handle >= 0) run_steps(handle, steps_in, steps, sound ? &model : nullptr, walk_limit(in.bytes) + steps);
    });
    // A fatal end left the handle open, as a program's end would leave it; free it for the next input.
    if (handle >= 0 && fuzz_ended([&] { bt_close(handle); })) fuzz_fault("bt_close ended the program");

    if (sound && !ended) {
        if (handle < 0) fuzz_fault("bt_open refused a sound file");
        const bt_check_result after = bt_check(path.c_str(), true);
        if (!after.problems.empty())
            fuzz_fault("the steps left a damaged file: " + after.problems.front().field + ": " +
                       after.problems.front().message);
        const key_model held = keys_of(after);
        if (held != model) {
            const auto [h, m] = std::mismatch(held.begin(), held.end(), model.begin(), model.end());
            fuzz_fault("the file holds " + std::to_string(held.size()) + " keys, the steps left " +
                       std::to_string(model.size()) + "; first difference: file " +
                       (h == held.end() ? "-" : h->first + "@" + std::to_string(h->second)) + ", steps " +
                       (m == model.end() ? "-" : m->first + "@" + std::to_string(m->second)));
        }
    }
    return 0;
}
