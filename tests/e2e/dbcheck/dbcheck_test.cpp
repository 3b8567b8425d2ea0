// dbcheck on a sound database and on copies with one fault each, put into the bytes of a file:
// each fault is found and named by file, node and field, the summary says whether dbindex would
// repair it, and no byte of any file changes.

#include <gtest/gtest.h>

#include <map>

#include "btree/bt_format.h"
#include "tests/support/program_run.h"

namespace {

using e2e::read_file;
using e2e::run_program;
using e2e::write_file;

using file_bytes = std::map<std::string, std::string>;

file_bytes database_bytes(const std::filesystem::path& dir) {
    file_bytes files;
    for (const auto& f : std::filesystem::directory_iterator(dir))
        if (f.path().filename().string().starts_with("ASSETS"))
            files[f.path().filename().string()] = read_file(f.path());
    return files;
}

uint8_t* at(std::string& bytes, size_t offset) { return reinterpret_cast<uint8_t*>(bytes.data() + offset); }
uint32_t get32(std::string& bytes, size_t offset) { return le_get32(at(bytes, offset)); }
size_t node_at(uint32_t node) { return static_cast<size_t>(node) * BT_NODE_SIZE; }

// 200 records, so that the primary index has interior levels; records 10 and 20 deleted, so
// that the data file has a free chain.
class dbcheck_test : public testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture_dir = new e2e::temp_dir;
        const auto& dir = fixture_dir->path;
        ASSERT_EQ(run_program(dir, {"dbentry"}, {"PC_KEYS=y<Esc>"}).status, 0);
        std::string csv = "ASSET_KEY,DESC,TYPE\n";
        for (int i = 1; i <= 200; ++i)
            csv += std::to_string(10000 + i) + ",Asset " + std::to_string(i) + ",T" + std::to_string(i % 12) + "\n";
        write_file(dir / "in.csv", csv);
        ASSERT_EQ(run_program(dir, {"dbimport", "in.csv"}).status, 0);
        auto batch = run_program(dir, {"dbbatch"}, {}, "find 1 10010\ndelete\nfind 1 10020\ndelete\n");
        ASSERT_EQ(batch.status, 0) << batch.out << batch.err;
        std::filesystem::remove(dir / "in.csv");
        clean = new file_bytes(database_bytes(dir));
    }
    static void TearDownTestSuite() {
        delete clean;
        delete fixture_dir;
    }

    // dbcheck over the files given, which must come through it unchanged.
    static e2e::run_result check(const file_bytes& files) {
        e2e::temp_dir dir;
        for (const auto& [name, bytes] : files) write_file(dir.path / name, bytes);
        auto r = run_program(dir.path, {"dbcheck", "ASSETS"});
        EXPECT_EQ(database_bytes(dir.path), files) << "dbcheck changed a file";
        return r;
    }

    static inline e2e::temp_dir* fixture_dir = nullptr;
    static inline file_bytes* clean = nullptr;
};

TEST_F(dbcheck_test, a_sound_database_is_reported_clean) {
    auto r = check(*clean);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ASSETS: all holds: 198 records, 4 indexes\n");
}

struct fault {
    const char* what;
    void (*inject)(file_bytes&);
    std::vector<std::string> lines;  // each must be in the report
    const char* summary;
};

const char* const INDEX_REPAIR = "all in the index files; dbindex ASSETS would repair them\n";
const char* const DATA_AND_INDEX_REPAIR =
    "1 in the data file, which dbindex does not repair; dbindex ASSETS would rebuild the index files\n";

const fault FAULTS[] = {
    {"a swapped key pair in a leaf",
     [](file_bytes& f) {
         std::string& x = f["ASSETS.x01"];
         const size_t leaf = node_at(get32(x, 18));
         std::swap_ranges(x.begin() + leaf + ND_ENTRIES, x.begin() + leaf + ND_ENTRIES + 9,
                          x.begin() + leaf + ND_ENTRIES + 9);
     },
     {"ASSETS.x01: node 1, key: "},
     INDEX_REPAIR},
    {"a wrong parent",
     [](file_bytes& f) {
         std::string& x = f["ASSETS.x01"];
         const uint32_t first = get32(x, 18);
         const uint32_t second = get32(x, node_at(first) + ND_RIGHT);
         le_put32(at(x, node_at(second) + ND_PARENT), first);
     },
     {"ASSETS.x01: node 2, parent: "},
     INDEX_REPAIR},
    {"a broken sibling link",
     [](file_bytes& f) {
         std::string& x = f["ASSETS.x01"];
         le_put32(at(x, node_at(get32(x, 18)) + ND_RIGHT), 0);
     },
     {"ASSETS.x01: node 1, right_sibling: "},
     INDEX_REPAIR},
    {"a missing key",
     [](file_bytes& f) {
         // The last key of the last leaf taken out: the tree stays sound, the key is gone.
         std::string& x = f["ASSETS.x01"];
         const size_t leaf = node_at(get32(x, 22));
         const uint16_t count = le_get16(at(x, leaf + ND_COUNT));
         le_put16(at(x, leaf + ND_COUNT), static_cast<uint16_t>(count - 1));
         std::fill_n(x.begin() + leaf + ND_ENTRIES + (count - 1) * 9, 9, '\0');
     },
     {"ASSETS.x01: record 200: key \"10200\" is missing from the index\n"},
     INDEX_REPAIR},
    {"a stray key",
     [](file_bytes& f) {
         // A key after every other one, naming a record the data file does not have; its
         // control bytes are shown escaped.
         std::string& x = f["ASSETS.x02"];
         const size_t leaf = node_at(get32(x, 22));
         const uint16_t count = le_get16(at(x, leaf + ND_COUNT));
         le_put16(at(x, leaf + ND_COUNT), static_cast<uint16_t>(count + 1));
         std::memcpy(x.data() + leaf + ND_ENTRIES + count * 12, "ZZZZZ\x1b\x07Z", 8);
         le_put32(at(x, leaf + ND_ENTRIES + count * 12 + 8), 500);
     },
     {"ASSETS.x02: record 500: key \"ZZZZZ\\x1B\\x07Z\" in the index, but there is no live record there\n"},
     INDEX_REPAIR},
    // Faults in the pairs of key and record address, which the digests of both sides find and
    // the second look names.
    {"a key that names the wrong record",
     [](file_bytes& f) { le_put32(at(f["ASSETS.x01"], node_at(1) + ND_ENTRIES + 5), 2); },
     {"ASSETS.x01: record 1: key \"10001\" is missing from the index\n",
      "ASSETS.x01: record 2: key \"10001\" in the index, but the record has another key\n"},
     INDEX_REPAIR},
    {"an entry twice",
     [](file_bytes& f) {
         // The last entry of the last leaf, (T9, record 9), written again after itself.
         std::string& x = f["ASSETS.x02"];
         const size_t leaf = node_at(get32(x, 22));
         const uint16_t count = le_get16(at(x, leaf + ND_COUNT));
         le_put16(at(x, leaf + ND_COUNT), static_cast<uint16_t>(count + 1));
         std::copy_n(x.begin() + static_cast<long>(leaf + ND_ENTRIES + (count - 1) * 12), 12,
                     x.begin() + static_cast<long>(leaf + ND_ENTRIES + count * 12));
     },
     {"ASSETS.x02: record 9: key \"T9      \" stands in the index more than once\n"},
     INDEX_REPAIR},
    {"an entry for a freed record",
     [](file_bytes& f) {
         // The last entry of the last leaf names record 1; it is made to name record 10.
         std::string& x = f["ASSETS.x03"];
         const size_t leaf = node_at(get32(x, 22));
         const uint16_t count = le_get16(at(x, leaf + ND_COUNT));
         le_put32(at(x, leaf + ND_ENTRIES + (count - 1) * 12 + 8), 10);
     },
     {"ASSETS.x03: record 1: key \"        \" is missing from the index\n",
      "ASSETS.x03: record 10: key \"        \" in the index, but there is no live record there\n"},
     INDEX_REPAIR},
    {"two records with one primary key",
     [](file_bytes& f) { std::memcpy(f["ASSETS.dat"].data() + 10 + 4 * 246, "10004", 5); },
     {"ASSETS.dat: record 5, ASSET_KEY: key \"10004\" is the primary key of record 4 too: it cannot be indexed\n",
      "ASSETS.x01: record 5: key \"10005\" in the index, but the record has another key\n"},
     DATA_AND_INDEX_REPAIR},
    {"two records with one primary key, both in the primary index",
     [](file_bytes& f) {
         // Both sides hold the same pairs: only the equal keys in the index tell.
         std::memcpy(f["ASSETS.dat"].data() + 10 + 4 * 246, "10004", 5);
         std::memcpy(f["ASSETS.x01"].data() + node_at(1) + ND_ENTRIES + 4 * 9, "10004", 5);
     },
     {"ASSETS.dat: record 5, ASSET_KEY: key \"10004\" is the primary key of record 4 too: it cannot be indexed\n",
      "ASSETS.x01: record 5: key \"10004\" in the index, but the record has another key\n"},
     DATA_AND_INDEX_REPAIR},
    {"two records with one primary key, both in the primary index out of order",
     [](file_bytes& f) {
         // The index holds (10004, 4), (10006, 6), (10004, 5): the same pairs as the records,
         // the equal keys apart.
         std::memcpy(f["ASSETS.dat"].data() + 10 + 4 * 246, "10004", 5);
         std::string& x = f["ASSETS.x01"];
         std::memcpy(x.data() + node_at(1) + ND_ENTRIES + 4 * 9, "10006", 5);
         le_put32(at(x, node_at(1) + ND_ENTRIES + 4 * 9 + 5), 6);
         std::memcpy(x.data() + node_at(1) + ND_ENTRIES + 5 * 9, "10004", 5);
         le_put32(at(x, node_at(1) + ND_ENTRIES + 5 * 9 + 5), 5);
     },
     {"ASSETS.x01: node 1, key: key sorts before the key preceding it in index order\n",
      "ASSETS.dat: record 5, ASSET_KEY: key \"10004\" is the primary key of record 4 too: it cannot be indexed\n",
      "ASSETS.x01: record 5: key \"10004\" in the index, but the record has another key\n"},
     DATA_AND_INDEX_REPAIR},
    {"a cycle in the free chain",
     [](file_bytes& f) {
         // free_head is record 20, which leads to 10; 10 is made to lead back to 20.
         std::string& d = f["ASSETS.dat"];
         le_put32(at(d, 10 + 9 * 246 + 4), 20);
     },
     {"ASSETS.dat: record 10, free link: 20 is on the free chain already: a cycle; dbindex cuts the chain there\n"},
     "dbindex ASSETS would repair them all\n"},
    {"a data file of another record length",
     [](file_bytes& f) { le_put16(at(f["ASSETS.dat"], 8), 200); },
     {"ASSETS.dat: header, record_size: 200, not the record length 246\n"},
     "all in the data file, which dbindex does not repair\n"},
    {"an index left marked open",
     [](file_bytes& f) { le_put16(at(f["ASSETS.x03"], 16), 1); },
     {"ASSETS.x03: header, open_flag: "},
     INDEX_REPAIR},
};

TEST_F(dbcheck_test, finds_each_injected_fault_and_changes_no_byte) {
    for (const fault& c : FAULTS) {
        SCOPED_TRACE(c.what);
        file_bytes files = *clean;
        c.inject(files);
        ASSERT_NE(files, *clean);
        auto r = check(files);
        EXPECT_EQ(r.status, 1);
        for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_TRUE(r.out.ends_with(c.summary)) << r.out;
    }
}

TEST_F(dbcheck_test, a_missing_index_file_is_one_for_dbindex) {
    file_bytes files = *clean;
    files.erase("ASSETS.x04");
    auto r = check(files);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ASSETS.x04: header, file: cannot be opened\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(INDEX_REPAIR));
}

// One damaged header field is one line and the summary: a header that leads to no tree, or a
// data file that holds more records than its header claims, leaves no keys worth comparing, and
// comparing them made a line for every record.
TEST_F(dbcheck_test, one_damaged_header_field_is_reported_in_two_lines) {
    struct header_case {
        const char* what;
        const char* file;
        size_t offset;
        uint32_t value;
        std::string out;
    };
    const header_case cases[] = {
        {"an index root past the nodes", "ASSETS.x02", 0, 9999,
         std::string("ASSETS.x02: header, header: root_node at or beyond next_node\nASSETS: 1 problem: ") +
             INDEX_REPAIR},
        {"a data file's next_address too low", "ASSETS.dat", 4, 101,
         "ASSETS.dat: header, next_address: 101, but the file holds 200 records\n"
         "ASSETS: 1 problem: all in the data file, which dbindex does not repair\n"},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.what);
        file_bytes files = *clean;
        le_put32(at(files[c.file], c.offset), c.value);
        auto r = check(files);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

// A database that a running program holds has its index files marked open, as a crashed run
// leaves them: dbcheck says in one line that it is in use instead of calling for dbindex.
TEST_F(dbcheck_test, a_database_in_use_is_named_in_one_line) {
    e2e::temp_dir dir;
    for (const auto& [name, bytes] : *clean) write_file(dir.path / name, bytes);
    e2e::live_program holder(dir.path, {"dbbatch"});
    ASSERT_EQ(holder.ask("first 1"), "first 0 @1 |10001|");
    auto r = run_program(dir.path, {"dbcheck"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ASSETS: ASSETS.dat is in use by another program: check it once that program has ended\n");
    EXPECT_EQ(holder.end(), 0);
    EXPECT_EQ(run_program(dir.path, {"dbcheck"}).out, "ASSETS: all holds: 198 records, 4 indexes\n");
}

// The check holds what does not grow with the file: a tenfold larger database takes no more
// memory at its peak, but for a few pages.
TEST(dbcheck_memory, does_not_grow_with_the_number_of_records) {
    // The sanitizers' leak check traces the process itself at its end, which a traced one cannot.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> env = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
    std::vector<long> peaks;
    for (const char* records : {"20000", "200000"}) {
        SCOPED_TRACE(records);
        e2e::temp_dir dir;
        ASSERT_EQ(run_program(dir.path, {"assetgen", "-n", records, "-s", "1", "-f", "0.01"}).status, 0);
        ASSERT_EQ(run_program(dir.path, {"dbindex", "ASSETS"}).status, 0);
        const auto r = run_program(dir.path, {"dbcheck"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.find("all holds") != std::string::npos) << r.out;
        peaks.push_back(e2e::peak_resident_kb(dir.path, {"dbcheck"}, env));
        ASSERT_GT(peaks.back(), 0);
    }
    EXPECT_LT(peaks[1] - peaks[0], 1024) << peaks[0] << " KB at 20 000 records, " << peaks[1] << " KB at 200 000";
}

}  // namespace
