/*
 * Reads batches of scattered requests from files whose bytes follow from their position, and
 * compares every buffer with the part it asked for. The parameterised cases run twice, once with
 * reader threads alive and once with the caller doing the reading. numbered_bytes makes the
 * contents and scattered the requests with their buffers; a batch then goes through pc_read_many
 * in one call, or through pc_read_many_begin and pc_read_many_end with other work between. The
 * last test stands apart and lets a child process exit before its batch has ended.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/batch_read.h"
#include "platform/files.h"

namespace {

// Both ways: spread over reader threads, and by the caller alone, as when none live.
class batch_read : public ScratchDir, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // Reader threads live as long as this object; in the other run the pointer stays null.
        if (GetParam()) readers = std::make_unique<pc_reader_threads>();
    }
    void TearDown() override {
        // The threads are ended before the base class takes down the scratch directory.
        readers.reset();
        ScratchDir::TearDown();
    }
    std::unique_ptr<pc_reader_threads> readers;
};

// The pattern repeats only every 251 bytes, a prime, so a read shifted by a block of 512 or 4096
// bytes shows. Steps 7 and 11 differ at every position that is no multiple of 251.
std::string numbered_bytes(size_t size, size_t step = 7) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * step % 251);
    return bytes;
}

// Requests of lengths that differ, at offsets in no order, into buffers of their own.
struct scattered {
    // The requests point into these strings, so the vector gets its full size at once and must not
    // grow. A copy of this struct would still point into the buffers of the first.
    std::vector<std::string> buffers;
    std::vector<pc_read_request> requests;
    explicit scattered(size_t n, size_t file_size) : buffers(n) {
        for (size_t i = 0; i < n; ++i) {
            buffers[i].assign(1 + i % 37, 'x');
            // Lengths run from 1 to 37 and offsets stop at file_size - 41, so no request passes
            // the end. The file must be longer than 40 bytes for the remainder to make sense.
            requests.push_back(
                {buffers[i].data(), buffers[i].size(), static_cast<int64_t>((i * 7919) % (file_size - 40))});
        }
    }
    void expect_from(const std::string& bytes) const {
        for (size_t i = 0; i < buffers.size(); ++i)
            ASSERT_EQ(buffers[i], bytes.substr(static_cast<size_t>(requests[i].offset), buffers[i].size())) << i;
    }
};

TEST_P(batch_read, reads_every_request_in_any_order) {
    const std::string bytes = numbered_bytes(100000);
    write_file("data.bin", bytes);
    const int h = pc_open("data.bin", PC_READ);
    ASSERT_GE(h, 3);
    const scattered reads(3000, bytes.size());
    EXPECT_EQ(pc_read_many(h, reads.requests), 0);
    reads.expect_from(bytes);
    EXPECT_EQ(pc_read_many(h, {}), 0);
    pc_close(h);
}

TEST_P(batch_read, a_read_short_at_the_end_of_the_file_fails_the_batch_and_the_others_are_read) {
    write_file("data.bin", numbered_bytes(1000));
    const int h = pc_open("data.bin", PC_READ);
    char first[10], cut[10], last[10];
    // The middle request wants bytes 995 to 1004 of 1000 and can get five. The one after it ends
    // exactly at the end of the file and must still be filled.
    const pc_read_request requests[] = {{first, 10, 0}, {cut, 10, 995}, {last, 10, 990}};
    EXPECT_EQ(pc_read_many(h, requests), -1);
    const std::string bytes = numbered_bytes(1000);
    EXPECT_EQ(std::string(first, 10), bytes.substr(0, 10));
    EXPECT_EQ(std::string(cut, 5), bytes.substr(995, 5));
    EXPECT_EQ(std::string(last, 10), bytes.substr(990, 10));
    // The next batch starts whole again.
    EXPECT_EQ(pc_read_many(h, std::span(requests).first(1)), 0);
    pc_close(h);
}

TEST_P(batch_read, a_handle_that_cannot_be_read_fails) {
    write_file("data.bin", numbered_bytes(1000));
    const int h = pc_open("data.bin", PC_WRITE);
    const scattered reads(200, 1000);
    EXPECT_EQ(pc_read_many(h, reads.requests), -1);
    pc_close(h);
}

// Batches begun and ended around other work, one file after another under the same handle
// number: every batch comes from the file that the handle names at its beginning.
TEST_P(batch_read, each_batch_reads_the_file_its_handle_names_then) {
    const std::string one = numbered_bytes(50000, 7), two = numbered_bytes(50000, 11);
    write_file("one.bin", one);
    write_file("two.bin", two);
    int number = -1;
    for (int round = 0; round < 4; ++round) {
        const std::string& bytes = round % 2 ? two : one;
        const int h = pc_open(round % 2 ? "two.bin" : "one.bin", PC_READ);
        if (number == -1) number = h;
        // Only when the number is the same again can the test catch a reader that holds on to the
        // earlier file.
        ASSERT_EQ(h, number) << "the test needs the handle number used again";
        for (int batch = 0; batch < 3; ++batch) {
            const scattered reads(2000, bytes.size());
            // From here until the end call the batch may write into the buffers, so reads must
            // outlive it and is compared only afterwards.
            pc_read_many_begin(h, reads.requests);
            const std::string meanwhile = numbered_bytes(10000);  // the caller goes on
            ASSERT_EQ(pc_read_many_end(), 0);
            reads.expect_from(bytes);
        }
        pc_close(h);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, batch_read, testing::Values(true, false), [](const auto& param_info) {
    return param_info.param ? std::string("Threads") : std::string("Alone");
});

// A program that ends with a batch in flight ends its reader threads first and exits as asked.
TEST(batch_read_exit, an_exit_with_a_batch_in_flight_ends_the_threads) {
    char pattern[] = "/tmp/batch_exit_XXXXXX";
    const int h = ::mkstemp(pattern);
    ASSERT_GE(h, 0);
    const std::string bytes = numbered_bytes(1 << 20);
    ASSERT_EQ(::write(h, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The block runs in a child process. std::exit does not destroy local objects, so the
    // destructor of readers is not what ends the threads here. The batch is 16384 blocks of 4096
    // bytes, 64 MiB read from a file of 1 MiB, to make it likely still in flight at the exit.
    EXPECT_EXIT(
        {
            pc_reader_threads readers;
            std::vector<char> buffer(size_t{64} << 20);
            std::vector<pc_read_request> requests;
            for (size_t i = 0; i < 16384; ++i)
                requests.push_back({buffer.data() + i * 4096, 4096, static_cast<int64_t>(i * 4096 % bytes.size())});
            pc_read_many_begin(h, requests);
            std::exit(7);
        },
        testing::ExitedWithCode(7), "");
    ::close(h);
    ::unlink(pattern);
}

}  // namespace
