// bench_btree_insert [-n COUNT] [-d DIR]: inserts COUNT keys (default 1 000 000) of length 8 into
// each of three index files, the TYPE index (12 values), the location index (30) and the user
// index (200), in the duplicate runs of a real inventory: assets arrive in batches of one type at
// one location, each with its user. The same keys go into sqlite3, one indexed table per index, in
// one transaction. Prints each side's rate and the ratio of their times, ours over sqlite3's.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "platform/start.h"

namespace {

namespace fs = std::filesystem;

struct index_keys {
    const char* name;
    std::vector<std::string> keys;  // one per record, in the order the records arrive
};

std::string padded(const std::string& s) { return (s + "        ").substr(0, 8); }

std::vector<index_keys> make_keys(size_t count) {
    static constexpr const char* types[12] = {"PC",    "LAPTOP", "MONITOR", "PRINTER", "PHONE",    "DESK",
                                              "CHAIR", "SERVER", "SWITCH",  "SCANNER", "PROJECTR", "TABLET"};
    std::mt19937 rng(1994);
    std::vector<index_keys> out = {{"type", {}}, {"location", {}}, {"user", {}}};
    for (auto& k : out) k.keys.reserve(count);
    // Some types and users are far more common than others.
    std::discrete_distribution<int> type_of({30, 20, 25, 6, 15, 8, 8, 2, 2, 1, 1, 3});
    std::geometric_distribution<int> batch_length(0.08);
    std::uniform_int_distribution<int> location_of(0, 29);
    std::uniform_int_distribution<int> user_of(0, 199);
    while (out[0].keys.size() < count) {
        const std::string type = padded(types[type_of(rng)]);
        char location[9];
        std::snprintf(location, sizeof location, "BLDG%02d%c%c", location_of(rng), 'A', 'A');
        const int group = user_of(rng);
        for (int i = 0, n = 1 + batch_length(rng); i < n && out[0].keys.size() < count; ++i) {
            char user[9];
            // A batch mostly goes to neighbouring users of one group.
            std::snprintf(user, sizeof user, "U%07d", (group + i % 7) % 200);
            out[0].keys.push_back(type);
            out[1].keys.push_back(location);
            out[2].keys.push_back(user);
        }
    }
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double run_index(const fs::path& file, const std::vector<std::string>& keys) {
    bt_create(file.c_str(), 8);
    const int h = bt_open(file.c_str());
    if (h < 0) {
        std::fprintf(stderr, "cannot open %s\n", file.c_str());
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < keys.size(); ++i) bt_insert(h, keys[i].data(), static_cast<uint32_t>(i + 1), 0);
    bt_close(h);
    return seconds_since(start);
}

void sql(sqlite3* db, const char* text) {
    char* error = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite3: %s\n", error != nullptr ? error : "?");
        std::exit(1);
    }
}

double run_sqlite(const fs::path& file, const std::vector<std::string>& keys) {
    fs::remove(file);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::exit(1);
    // Neither side forces its writes to the disk.
    sql(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;");
    sql(db, "CREATE TABLE t(k TEXT, a INTEGER); CREATE INDEX t_k ON t(k);");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    const auto start = std::chrono::steady_clock::now();
    sql(db, "BEGIN");
    for (size_t i = 0; i < keys.size(); ++i) {
        sqlite3_bind_text(insert, 1, keys[i].data(), 8, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(i + 1));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sql(db, "COMMIT");
    const double t = seconds_since(start);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    pc_start();
    size_t count = 1000000;
    fs::path dir = fs::temp_directory_path() / ("bench_btree_insert." + std::to_string(::getpid()));
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "-n")
            count = std::strtoul(argv[i + 1], nullptr, 10);
        else if (opt == "-d")
            dir = argv[i + 1];
    }
    // Only what this run makes goes at the end: a directory given may hold other things.
    const bool own_directory = fs::create_directories(dir);
    std::vector<fs::path> made;
    const auto keys = make_keys(count);
    std::printf("%zu insertions per index, key length 8\n", count);
    std::printf("%-9s %12s %12s %8s\n", "index", "ours/s", "sqlite3/s", "ratio");
    double ours_total = 0, sqlite_total = 0;
    for (const auto& index : keys) {
        made.push_back(dir / (std::string(index.name) + ".x01"));
        made.push_back(dir / (std::string(index.name) + ".db"));
        const double ours = run_index(made[made.size() - 2], index.keys);
        const double theirs = run_sqlite(made.back(), index.keys);
        ours_total += ours;
        sqlite_total += theirs;
        std::printf("%-9s %12.0f %12.0f %8.2f\n", index.name, count / ours, count / theirs, ours / theirs);
    }
    std::printf("%-9s %12.0f %12.0f %8.2f\n", "all", 3 * count / ours_total, 3 * count / sqlite_total,
                ours_total / sqlite_total);
    std::printf("ratio = index manager time / sqlite3 time (below 1: the index manager is faster)\n");
    for (const fs::path& file : made) fs::remove(file);
    if (own_directory) fs::remove(dir);
    return 0;
}
