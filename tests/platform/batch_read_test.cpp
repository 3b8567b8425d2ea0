#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "platform/batch_read.h"
#include "platform/files.h"

namespace {

// Both ways: through the ring, and one read at a time as where the host has none.
class BatchRead : public ScratchDir, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        pc_batch_read_force_plain(GetParam());
    }
    void TearDown() override
    {
        pc_batch_read_force_plain(false);
        ScratchDir::TearDown();
    }
};

std::string numbered_bytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}

TEST_P(BatchRead, ReadsEveryRequestInAnyOrderPastTheRingSize)
{
    const std::string bytes = numbered_bytes(100000);
    write_file("data.bin", bytes);
    const int h = pc_open("data.bin", PC_READ);
    ASSERT_GE(h, 3);
    // More requests than one host call takes, at offsets in no order, of lengths that differ.
    constexpr size_t n = 300;
    std::vector<std::string> buffers(n);
    std::vector<pc_read_request> requests;
    for (size_t i = 0; i < n; ++i) {
        buffers[i].assign(1 + i % 37, 'x');
        requests.push_back({buffers[i].data(), buffers[i].size(), static_cast<int64_t>((i * 7919) % 99000)});
    }
    EXPECT_EQ(pc_read_many(h, requests), 0);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(buffers[i], bytes.substr(static_cast<size_t>(requests[i].offset), buffers[i].size())) << i;
    EXPECT_EQ(pc_read_many(h, {}), 0);
    pc_close(h);
}

TEST_P(BatchRead, AReadShortAtTheEndOfTheFileFailsTheBatchAndTheOthersAreRead)
{
    write_file("data.bin", numbered_bytes(1000));
    const int h = pc_open("data.bin", PC_READ);
    char first[10], cut[10], last[10];
    const pc_read_request requests[] = {{first, 10, 0}, {cut, 10, 995}, {last, 10, 990}};
    EXPECT_EQ(pc_read_many(h, requests), -1);
    const std::string bytes = numbered_bytes(1000);
    EXPECT_EQ(std::string(first, 10), bytes.substr(0, 10));
    EXPECT_EQ(std::string(cut, 5), bytes.substr(995, 5));
    EXPECT_EQ(std::string(last, 10), bytes.substr(990, 10));
    pc_close(h);
}

TEST_P(BatchRead, AHandleThatCannotBeReadFails)
{
    write_file("data.bin", numbered_bytes(100));
    const int h = pc_open("data.bin", PC_WRITE);
    char buffer[10];
    const pc_read_request requests[] = {{buffer, 10, 0}};
    EXPECT_EQ(pc_read_many(h, requests), -1);
    pc_close(h);
}

INSTANTIATE_TEST_SUITE_P(Ways, BatchRead, testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? std::string("OneAtATime") : std::string("Ring"); });

}  // namespace
