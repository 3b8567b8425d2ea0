// assetgen [-n RECORDS] [-s SEED] [-f FREED] [--force] [PATH]: writes an ASSETS data file of sample
// records, so that there is something real to list and to index. The same seed gives the same file.

#include <getopt.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "dict/values.h"
#include "platform/files.h"
#include "platform/start.h"
#include "platform/streams.h"
#include "screen/console.h"
#include "cli/cli.h"

namespace {

constexpr const char* USAGE_TEXT = "Usage: assetgen [-n RECORDS] [-s SEED] [-f FREED] [--force] [PATH]\n"
                                   "Writes PATH"
                                   "ASSETS.dat with RECORDS sample records (default 1000), then frees\n"
                                   "the fraction FREED of them (default 0). The old index files are deleted: run\n"
                                   "dbindex ASSETS afterwards. An existing data or index file is replaced only\n"
                                   "with --force, and never while another program uses the database.\n";

constexpr int ASSETS_FILE = 0;
constexpr int STATUS_REFUSED = 1;

// Asset keys: five characters of 0-9A-Z. Record i gets key number (i * key_step + offset) mod
// key_space; the step shares no factor with the space, so no two records get the same key, and
// keys come in no particular order, as a real file's would.
constexpr int64_t KEY_SPACE = 36LL * 36 * 36 * 36 * 36;
constexpr int64_t KEY_STEP = 1000003;
constexpr std::string_view KEY_DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

struct asset_type {
    const char* name;
    std::array<const char*, 4> descriptions;
    int64_t low_cents, high_cents;
};

constexpr std::array<asset_type, 12> ASSET_TYPES = {{
    {"COMPUTER",
     {"Desktop computer", "Laptop computer 14in", "Laptop computer 15in", "Workstation tower"},
     45000,
     350000},
    {"MONITOR", {"Monitor 24in", "Monitor 27in wide", "Monitor 32in", "Touch screen 22in"}, 12000, 90000},
    {"PRINTER", {"Laser printer", "Colour laser printer", "Label printer", "Wide format plotter"}, 9000, 600000},
    {"NETWORK",
     {"Network switch 24 port", "Wireless access point", "Router, branch office", "Firewall appliance"},
     8000,
     450000},
    {"SERVER", {"Rack server 1U", "Rack server 2U", "Storage array", "Backup tape drive"}, 250000, 2500000},
    {"PHONE", {"Desk telephone", "Conference phone", "Mobile phone", "Headset, wireless"}, 4000, 120000},
    {"FURNITUR", {"Office chair", "Desk, sit-stand", "Filing cabinet, 4 drawer", "Meeting table"}, 15000, 180000},
    {"VEHICLE", {"Delivery van", "Pool car, hatchback", "Fork lift truck", "Pallet truck, electric"}, 900000, 4500000},
    {"TOOL", {"Cordless drill set", "Torque wrench", "Pressure washer", "Ladder, 3 section"}, 3000, 80000},
    {"APPLIANC", {"Refrigerator", "Microwave oven", "Coffee machine", "Water cooler"}, 8000, 250000},
    {"CAMERA", {"Digital camera", "Security camera", "Video camera", "Document camera"}, 9000, 300000},
    {"SOFTWARE",
     {"Accounts package licence", "Drawing package licence", "Database server licence", "Office suite licence"},
     5000,
     900000},
}};

constexpr std::array<const char*, 30> LOCATIONS = {
    "HQ-101",   "HQ-102",   "HQ-103",  "HQ-201",  "HQ-202", "HQ-203",  "HQ-301",  "HQ-302",  "HQ-LOBBY", "HQ-BSMT",
    "WH-A1",    "WH-A2",    "WH-B1",   "WH-B2",   "WH-C1",  "WH-DOCK", "LAB-1",   "LAB-2",   "LAB-3",    "SRV-RM",
    "BR-NORTH", "BR-SOUTH", "BR-EAST", "BR-WEST", "GARAGE", "YARD",    "STORE-1", "STORE-2", "TRAINING", "ANNEX",
};

// 200 user values: an initial and a surname, cut to the element's width.
constexpr std::string_view INITIALS = "ABCDEGHJKL";
constexpr std::array<const char*, 20> SURNAMES = {
    "ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS", "FOSTER", "GRANT", "HUGHES", "JONES", "KING",
    "LEWIS", "MOORE", "NOLAN", "OWEN",  "PRICE", "REED",   "SMITH", "TURNER", "WALSH", "YOUNG",
};

constexpr std::array<const char*, 16> SUPPLIERS = {
    "Central Office Supply", "Northern Computer Centre", "Valley Furniture Ltd",    "Metro Motors",
    "Harbour Electrical",    "Pioneer Business Systems", "City Tool Hire",          "Allied Telecom",
    "Eastgate Equipment",    "Summit Data Products",     "Riverside Appliances",    "Keystone Cameras",
    "Atlas Software House",  "Crown Stationers",         "Westfield Trade Counter", "Beacon Networks",
};

constexpr std::array<const char*, 8> COMMENTS = {
    "Under warranty until renewal",  "Serviced annually",        "Spare unit, kept boxed",
    "Leased, return at end of term", "Asset tag replaced",       "Moved after office refit",
    "Awaiting repair quote",         "Shared by the whole team",
};

// SplitMix64: small, fast, and the same sequence for the same seed on every machine.
uint64_t rng_state = 0;
uint64_t next_random() {
    uint64_t z = (rng_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}
int64_t random_below(int64_t bound) { return static_cast<int64_t>(next_random() % static_cast<uint64_t>(bound)); }
double random_unit() { return static_cast<double>(next_random() >> 11) / 9007199254740992.0; }

// Puts a value into an element's slot of a blank ASSETS record, cut to the element's width.
void put_value(char* record, int element, std::string_view text) {
    const auto width = static_cast<size_t>(element_width(element));
    std::memcpy(record + element_offset(element, file_element_lists[ASSETS_FILE]), text.data(),
                std::min(width, text.size()));
}

// Digits right-aligned with leading zeros in the element's width: a date or an amount.
void put_number(char* record, int element, int64_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*lld", element_width(element), static_cast<long long>(value));
    put_value(record, element, digits);
}

// The days of a month that a sample date may take: a 29th of February only in 2000, stored as 00,
// the one leap year that passes however a two-digit year is read.
int sample_days(int month, int year) { return month == 2 && year % 100 == 0 ? 29 : days_in_month[month - 1]; }

std::string random_code(std::string_view prefix, int length) {
    std::string code(prefix);
    for (int i = 0; i < length; ++i) code += KEY_DIGITS[static_cast<size_t>(random_below(36))];
    return code;
}

void make_record(char* record, int64_t number, int64_t key_offset) {
    clear_record(ASSETS_FILE, record);
    int64_t key = (number * KEY_STEP + key_offset) % KEY_SPACE;
    char key_text[5];
    for (int i = 4; i >= 0; --i, key /= 36) key_text[i] = KEY_DIGITS[static_cast<size_t>(key % 36)];
    put_value(record, 1, std::string_view(key_text, 5));

    const asset_type& type = ASSET_TYPES[static_cast<size_t>(random_below(ASSET_TYPES.size()))];
    put_value(record, 2, type.descriptions[static_cast<size_t>(random_below(4))]);
    put_value(record, 3, type.name);
    put_value(record, 4, LOCATIONS[static_cast<size_t>(random_below(LOCATIONS.size()))]);
    if (random_below(20) != 0) {  // one asset in twenty belongs to no one
        std::string user(1, INITIALS[static_cast<size_t>(random_below(INITIALS.size()))]);
        user += SURNAMES[static_cast<size_t>(random_below(SURNAMES.size()))];
        put_value(record, 5, user);
    }
    const int year = 1980 + static_cast<int>(random_below(46));
    const int month = 1 + static_cast<int>(random_below(12));
    const int day = 1 + static_cast<int>(random_below(sample_days(month, year)));
    put_number(record, 6, (day * 100 + month) * 100 + year % 100);  // DDMMYY, as the form takes it

    const int64_t cost = type.low_cents + random_below(type.high_cents - type.low_cents);
    put_number(record, 7, cost);
    put_value(record, 8, SUPPLIERS[static_cast<size_t>(random_below(SUPPLIERS.size()))]);
    if (random_below(4) != 0)
        put_number(record, 9, static_cast<int64_t>(static_cast<double>(cost) * (0.1 + 0.8 * random_unit())));
    put_value(record, 10, random_code(std::string(type.name, 2) + "-", 6));
    put_value(record, 11, random_code("SN", 14));
    if (random_below(3) == 0) put_value(record, 12, COMMENTS[static_cast<size_t>(random_below(COMMENTS.size()))]);
    if (random_below(10) == 0) put_value(record, 13, COMMENTS[static_cast<size_t>(random_below(COMMENTS.size()))]);
}

template <typename T>
bool parse_number(const char* text, T& value) {
    const std::string_view s(text);
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc() && end == s.data() + s.size();
}

constexpr tool_usage USAGE = {"assetgen", USAGE_TEXT};

[[noreturn]] void refuse(const std::string& message) {
    pc_put(PC_STDERR, "assetgen: " + message + "\n");
    pc_exit(STATUS_REFUSED);
}

// A file of the database that is there already: the first one found, or nothing.
std::string existing_file(const std::string& path) {
    std::vector<std::string> names = {data_file_name(path, ASSETS_FILE)};
    for (int k = 1; k <= index_count(ASSETS_FILE); ++k) names.push_back(index_file_name(path, ASSETS_FILE, k));
    std::error_code ignored;
    for (const std::string& name : names)
        if (std::filesystem::exists(pc_host_path(name), ignored)) return name;
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    int64_t records = 1000;
    uint64_t seed = 1;
    double freed = 0;
    bool force = false;
    static const option long_options[] = {{"force", no_argument, nullptr, 'F'}, {nullptr, 0, nullptr, 0}};
    const int first = tool_options(argc, argv, USAGE, "n:s:f:", long_options, [&](int option, const char* value) {
        if (option == 'n') {
            if (!parse_number(value, records) || records < 0 || records > KEY_SPACE)
                tool_usage_error(USAGE, "the number of records must be 0 to " + std::to_string(KEY_SPACE));
        } else if (option == 's') {
            if (!parse_number(value, seed)) tool_usage_error(USAGE, "the seed must be a whole number");
        } else if (option == 'f') {
            if (!parse_number(value, freed) || !(freed >= 0 && freed <= 1))
                tool_usage_error(USAGE, "the freed fraction must be 0 to 1");
        } else {
            force = true;
        }
    });
    show_db_messages_on_message_line();
    end_fatal_message_lines();
    if (argc - first > 1) tool_usage_error(USAGE, "one PATH at most");
    const std::string path = first < argc ? path_prefix(argv[first]) : "";
    const std::string name = data_file_name(path, ASSETS_FILE);

    // Every record of an earlier database would be gone without a word.
    if (const std::string there = existing_file(path); !there.empty() && !force)
        refuse(there + " exists: give --force to replace the database");
    // A program that has the database open holds its data file's lock; its records stay its own.
    if (lock_data_file(name.c_str()) != 0) refuse(name + " is in use by another program");

    rng_state = seed;
    const int64_t key_offset = random_below(KEY_SPACE);
    // Index files of an earlier file would not match the new one.
    for (int k = 1; k <= index_count(ASSETS_FILE); ++k) pc_delete(index_file_name(path, ASSETS_FILE, k).c_str());
    create_data_file(name.c_str(), record_length(ASSETS_FILE));
    const int slot = open_data_file(name.c_str());
    if (slot < 0) refuse("cannot create " + name);
    // The lock above is the old file's; the new file is held from its start until it is closed,
    // so that no program opens it half written.
    if (pc_lock(data_file_table[static_cast<size_t>(slot)].handle) != 0) refuse(name + " is in use by another program");
    auto record = std::make_unique<char[]>(static_cast<size_t>(record_length(ASSETS_FILE)));
    gather_data_appends(slot);  // the file is whole only once it is closed
    for (int64_t i = 0; i < records; ++i) {
        make_record(record.get(), i, key_offset);
        new_data_record(slot, record.get());
    }
    // Freed only once all are written: a freed place would otherwise be taken by the next record.
    int64_t freed_count = 0;
    for (int64_t address = 1; address <= records; ++address)
        if (random_unit() < freed) {
            free_data_record(slot, static_cast<int32_t>(address));
            ++freed_count;
        }
    close_data_file(slot);
    pc_printf(PC_STDOUT, "\nWrote %lld records to %s, %lld of them freed; run dbindex ASSETS%s%s to index them\n",
              static_cast<long long>(records), name.c_str(), static_cast<long long>(freed_count),
              path.empty() ? "" : " ", path.c_str());
    pc_exit(0);
}
