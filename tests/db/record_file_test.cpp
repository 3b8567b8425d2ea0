/*
 * Tests the data-file layer directly through its slots, comparing what each call returns with the
 * entries of data_file_table and with the bytes read back from disk. The arithmetic throughout
 * rests on one layout: a ten-byte header (free head, next address, record size), then record n at
 * 10 + (n - 1) * 246. The tests build files through the layer itself or byte by byte, when they
 * need a state that normal calls would not leave. Cases that end the program run in a child
 * process, and the parent then judges its exit status, its standard error and the file left
 * behind.
 */
#include <signal.h>
#include <sys/resource.h>

#include "errors/db_error.h"
#include "db/record_file.h"
#include "db_fixture.h"
#include "platform/files.h"

namespace {

class record_file : public db_fixture {
protected:
    // Set only after the base SetUp has run, because prefix is empty until then.
    std::string path;
    void SetUp() override {
        db_fixture::SetUp();
        path = prefix + "TEST.dat";
    }
    void TearDown() override {
        // The slot table outlives a test, so every slot is closed here, even after a failed
        // assertion; otherwise the next test would not get slot 0. Slots that hold no file are
        // closed too.
        for (int slot = 0; slot < DATA_FILE_SLOTS; ++slot) close_data_file(slot);
        db_fixture::TearDown();
    }
    // A record of the file's 246 bytes whose text tells it apart.
    static std::string record(char fill) { return std::string(246, fill); }
};

// The bytes of a freed record: four FFh as the mark, the address of the next free record with its
// low byte first, then zeros. A link of 2 gives 02 00 00 00, and a link of 0 ends the chain.
const std::string freed_record(uint32_t link) {
    std::string bytes(246, '\0');
    bytes.replace(0, 4, "\xFF\xFF\xFF\xFF");
    for (size_t i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(link >> (8 * i));
    return bytes;
}

TEST_F(record_file, create_writes_the_ten_byte_header) {
    // Longer than ten bytes, so the comparison below also shows that the old file is cut off and
    // not just overwritten at its start.
    e2e::write_file(path, "older contents that are replaced");
    create_data_file(path.c_str(), 246);
    // The explicit length is needed because the literal begins with a zero byte. An empty file has
    // free head 0 and next address 1; F6 00 is 246.
    EXPECT_EQ(e2e::read_file(path), std::string("\0\0\0\0\x01\0\0\0\xF6\0", 10));
}

// The one decoder of the header, shared with the checker: signed fields, as the file holds them.
TEST(data_file_header, decodes_and_encodes_the_ten_bytes) {
    // The free head and the record size have their top bit set, so reading them as unsigned would
    // show: FFFFFFFFh must come out as -1 and 80F6h as a negative size.
    const std::array<uint8_t, DATA_HEADER_SIZE> bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12, 0xF6, 0x80};
    const data_file_header header = data_header_decode(bytes);
    EXPECT_EQ(header.free_head, -1);
    EXPECT_EQ(header.next_address, 0x12345678);
    EXPECT_EQ(header.record_size, static_cast<int16_t>(0x80F6));
    std::array<uint8_t, DATA_HEADER_SIZE> back{};
    data_header_encode(header, back);
    EXPECT_EQ(back, bytes);
}

TEST_F(record_file, appends_frees_and_reuses_as_a_stack) {
    create_data_file(path.c_str(), 246);
    const int slot = open_data_file(path.c_str());
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(new_data_record(slot, record('a').data()), 1);
    EXPECT_EQ(new_data_record(slot, record('b').data()), 2);
    EXPECT_EQ(new_data_record(slot, record('c').data()), 3);
    EXPECT_EQ(data_file_table[0].next_address, 4);
    std::string bytes = e2e::read_file(path);
    ASSERT_EQ(bytes.size(), 10u + 3 * 246);
    EXPECT_EQ(e2e::file_get32(bytes, 4), 4u);  // the header on disk follows every change
    EXPECT_EQ(bytes.substr(10 + 246, 246), record('b'));

    // Freeing 2 and then 3 makes the chain 3, 2, 0. The next two additions therefore get 3 and
    // then 2, and only the third, with the chain empty, extends the file at address 4.
    ASSERT_EQ(free_data_record(slot, 2), 0);
    ASSERT_EQ(free_data_record(slot, 3), 0);
    EXPECT_EQ(data_file_table[0].free_head, 3);
    bytes = e2e::read_file(path);
    EXPECT_EQ(e2e::file_get32(bytes, 0), 3u);
    EXPECT_EQ(bytes.substr(10 + 2 * 246, 246), freed_record(2));
    EXPECT_EQ(bytes.substr(10 + 246, 246), freed_record(0));

    std::string back(246, '?');
    // Reading a freed record succeeds and returns its marked bytes, so a caller has to test the
    // contents with is_freed_record.
    ASSERT_EQ(read_data_record(slot, 3, back.data()), 0);
    EXPECT_TRUE(is_freed_record(back.data()));

    EXPECT_EQ(new_data_record(slot, record('d').data()), 3);
    EXPECT_EQ(e2e::file_get32(e2e::read_file(path), 0), 2u);
    EXPECT_EQ(new_data_record(slot, record('e').data()), 2);
    EXPECT_EQ(data_file_table[0].free_head, 0);
    EXPECT_EQ(new_data_record(slot, record('f').data()), 4);
    close_data_file(slot);
    bytes = e2e::read_file(path);
    EXPECT_EQ(bytes.substr(0, 10), std::string("\0\0\0\0\x05\0\0\0\xF6\0", 10));
    EXPECT_EQ(bytes.substr(10 + 246, 246), record('e'));
    EXPECT_EQ(bytes.substr(10 + 2 * 246, 246), record('d'));
    EXPECT_EQ(bytes.size(), 10u + 4 * 246);
}

TEST_F(record_file, last_address_counts_freed_records_too) {
    create_data_file(path.c_str(), 246);
    const int slot = open_data_file(path.c_str());
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(last_data_address(slot), 0);
    for (char fill : {'a', 'b', 'c'}) new_data_record(slot, record(fill).data());
    ASSERT_EQ(free_data_record(slot, 3), 0);
    EXPECT_EQ(last_data_address(slot), 3);  // a freed record keeps its address
    close_data_file(slot);
    EXPECT_EQ(last_data_address(slot), 0);  // a free slot holds no file
}

TEST_F(record_file, the_lock_is_held_from_before_the_open_to_the_close) {
    create_data_file(path.c_str(), 246);
    const std::string bytes = e2e::read_file(path);
    // Another process, naming the file another way so that it takes a lock of its own.
    const std::string other_name = dir + "/./TEST.dat";
    auto other_program_locks = [&] {
        // The child's answer travels through its standard output, which run_in_child captures. Its
        // lock ends with the process, so one call does not disturb the next.
        return run_in_child(dir, [&] { std::printf("%d", lock_data_file(other_name.c_str())); }).out;
    };
    EXPECT_EQ(lock_data_file(path.c_str()), 0);
    EXPECT_EQ(lock_data_file(path.c_str()), 0);  // held here already
    const int slot = open_data_file(path.c_str());
    EXPECT_EQ(other_program_locks(), "-1");
    close_data_file(slot);
    EXPECT_EQ(other_program_locks(), "0");
    EXPECT_EQ(e2e::read_file(path), bytes);
    EXPECT_EQ(lock_data_file((prefix + "NONE.dat").c_str()), 0);  // nothing to hold
}

TEST_F(record_file, addresses_outside_the_file_change_nothing) {
    create_data_file(path.c_str(), 246);
    const int slot = open_data_file(path.c_str());
    new_data_record(slot, record('a').data());
    const std::string before = e2e::read_file(path);
    std::string buffer = record('z');
    // With one record the next address is 2, so 2 is the first address past the end; 0 is the
    // value that ends the free chain, and -1 is negative.
    for (int32_t address : {2, 0, -1}) {
        EXPECT_EQ(read_data_record(slot, address, buffer.data()), -1) << address;
        EXPECT_EQ(write_data_record(slot, address, buffer.data()), -1) << address;
        EXPECT_EQ(free_data_record(slot, address), -1) << address;
    }
    EXPECT_EQ(buffer, record('z'));
    EXPECT_EQ(data_file_table[0].free_head, 0);
    EXPECT_EQ(e2e::read_file(path), before);
}

TEST_F(record_file, eleven_slots_at_most) {
    create_data_file(path.c_str(), 246);
    for (int slot = 0; slot < DATA_FILE_SLOTS; ++slot) EXPECT_EQ(open_data_file(path.c_str()), slot);
    EXPECT_EQ(open_data_file(path.c_str()), -1);
    // A slot freed in the middle is the one handed out next, so slot numbers do not follow the
    // order of opening.
    close_data_file(4);
    EXPECT_EQ(open_data_file(path.c_str()), 4);
    EXPECT_EQ(open_data_file((prefix + "missing.dat").c_str()), -1);
}

TEST_F(record_file, close_rewrites_an_unchanged_header) {
    // Free head 2 and next address 7 agree with the six records that follow: record 2 links to 1,
    // 1 ends the chain, and 3 to 6 are live.
    const std::string header("\x02\0\0\0\x07\0\0\0\xF6\0", 10);
    e2e::write_file(path, header + freed_record(0) + freed_record(1) + std::string(4 * 246, 'r'));
    const int slot = open_data_file(path.c_str());
    // Spoil the header on disk: only close can put it back.
    const int handle = data_file_table[static_cast<size_t>(slot)].handle;
    ASSERT_EQ(pc_write_at(handle, "\0\0\0\0\0\0\0\0\0\0", 10, 0), 10);
    close_data_file(slot);
    EXPECT_EQ(e2e::read_file(path).substr(0, 10), header);
}

// Record offsets are 64-bit: an address past 4 GiB lands where it belongs, not over record 1.
TEST_F(record_file, offsets_past_four_gigabytes) {
    const int32_t far = 20'000'000;  // 10 + (far - 1) * 246 is about 4.9e9
    std::string header("\0\0\0\0\0\0\0\0\xF6\0", 10);
    // The next address is set to far + 1 so that far counts as inside the file, although only
    // record 1 has been written.
    for (size_t i = 0; i < 4; ++i) header[4 + i] = static_cast<char>(static_cast<uint32_t>(far + 1) >> (8 * i));
    e2e::write_file(path, header + record('1'));
    const int slot = open_data_file(path.c_str());
    ASSERT_EQ(write_data_record(slot, far, record('F').data()), 0);
    std::string back(246, '?');
    ASSERT_EQ(read_data_record(slot, 1, back.data()), 0);
    EXPECT_EQ(back, record('1'));
    ASSERT_EQ(read_data_record(slot, far, back.data()), 0);
    EXPECT_EQ(back, record('F'));
    // The far record is the last, so the file ends right after it, at 4,920,000,010 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 10 + static_cast<uint64_t>(far) * 246);
    close_data_file(slot);
    std::filesystem::remove(path);
}

// A whole damaged file and the end of the message it must produce; what only labels a failure.
struct damage_case {
    const char* what;
    std::string contents;
    const char* message;
};

// A damaged free chain or header ends the program with the file's name before anything is written.
TEST_F(record_file, damaged_files_end_before_anything_is_written) {
    const std::string live = record('L');
    const std::vector<damage_case> cases = {
        {"free head beyond the end", std::string("\x09\0\0\0\x03\0\0\0\xF6\0", 10) + live + live,
         "its free chain names record 9, outside the file"},
        {"negative free head", std::string("\xFE\xFF\xFF\xFF\x03\0\0\0\xF6\0", 10) + live + live,
         "its free chain names record -2, outside the file"},
        {"free head names a live record", std::string("\x02\0\0\0\x03\0\0\0\xF6\0", 10) + live + live,
         "its free chain names record 2, which is not free"},
        {"link beyond the end", std::string("\x02\0\0\0\x03\0\0\0\xF6\0", 10) + live + freed_record(77),
         "its free chain names record 77, outside the file"},
        {"short header", std::string("\0\0\0\0\x01\0", 6), "its header is 6 bytes long, not 10"},
        {"record size below 8", std::string("\0\0\0\0\x01\0\0\0\x04\0", 10), "its record size is 4"},
    };
    for (const damage_case& c : cases) {
        e2e::write_file(path, c.contents);
        // Opening and adding both run in the child, so the damage may be detected at either call.
        // In the case with link 77 the head itself is a proper freed record, and the bad link must
        // be noticed before that record is reused.
        const child_result child = run_in_child(dir, [&] {
            const int slot = open_data_file(path.c_str());
            new_data_record(slot, record('N').data());
        });
        EXPECT_EQ(child.status, 1) << c.what;
        EXPECT_EQ(child.err, dos_text("\nData file " + path + " is damaged: " + c.message)) << c.what;
        EXPECT_EQ(e2e::read_file(path), c.contents) << c.what;
    }
}

// The code that a fatal end left, told on standard error by the hook of the test.
void report_code_and_write_headers() {
    std::fprintf(stderr, "code %d\n", db_error);
    // Runs after the failed write, so the header on disk shows which next address the table held
    // at that moment.
    write_data_file_headers();
}

TEST_F(record_file, failing_transfers_are_disk_errors) {
    // The header promises three records; the file holds one and a part: damage, with its place.
    e2e::write_file(path, std::string("\0\0\0\0\x04\0\0\0\xF6\0", 10) + record('1') + record('2').substr(0, 100));
    // Both addresses lie below the next address 4, so they are not refused with -1 like addresses
    // outside the file. Record 2 starts at byte 256 and has 100 of its bytes; record 3 would start
    // at 502, past the end.
    for (const int32_t address : {2, 3}) {
        const child_result cut = run_in_child(dir, [&] {
            const int slot = open_data_file(path.c_str());
            std::string buffer(246, ' ');
            read_data_record(slot, address, buffer.data());
        });
        EXPECT_EQ(cut.status, 1);
        EXPECT_EQ(cut.err, dos_text("\nData file " + path + " is damaged: record " + std::to_string(address) +
                                    " is not there whole"));
    }

    // A full disk: the file may not grow past its present size.
    create_data_file(path.c_str(), 246);
    const child_result full = run_in_child(dir, [&] {
        const int slot = open_data_file(path.c_str());
        new_data_record(slot, record('1').data());
        // Without this the signal for exceeding the limit would kill the child, giving status -1;
        // ignored, it lets the write fail with an error.
        signal(SIGXFSZ, SIG_IGN);
        // 256 bytes is the size with one record. The second record would start exactly at the
        // limit and fails, while rewriting the header inside the first ten bytes still works. The
        // limit is set in the child, so the test process keeps its own.
        const rlimit limit = {static_cast<rlim_t>(10 + 246), RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        db_fatal_end_hook = report_code_and_write_headers;
        new_data_record(slot, record('2').data());
    });
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "code 8\n");
    // The fatal end still wrote the header: the first record is kept, the failed one not claimed.
    EXPECT_EQ(e2e::file_get32(e2e::read_file(path), 4), 2u);
}

}  // namespace
