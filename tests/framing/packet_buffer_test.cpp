// The packet record: its layout to the byte, the records the transport makes
// and where any record's data lies.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "framing_fixture.h"
#include "packet_buffer.h"
#include "shared_heap.h"

namespace {

using NewPacketBufferTest = FramingTest;

// A host built with another compiler knows a record only by its bytes: the
// length at bytes 0 and 1, the offset at 2 and 3, low byte first, the data at
// byte 4 + offset. The header is read and written here byte by byte, never
// through this compiler's PacketBuffer. (Every ReassemblyCases row reads the
// records the reassembler delivers the same way.)
struct LayoutCase {
    uint16_t length;
    uint8_t header[4];  // of a record the transport makes: offset 0
};

const LayoutCase LAYOUTS[] = {
    {0, {0x00, 0x00, 0x00, 0x00}},    {1, {0x01, 0x00, 0x00, 0x00}},
    {7, {0x07, 0x00, 0x00, 0x00}},    {4608, {0x00, 0x12, 0x00, 0x00}},
    {4609, {0x01, 0x12, 0x00, 0x00}}, {0xFFFF, {0xFF, 0xFF, 0x00, 0x00}},
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << "length " << c.length; }

class NewPacketBufferLayout : public FramingTest,
                              public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(NewPacketBufferLayout, TakesLengthPlusSixBytesWithAHeaderAHostCanRead) {
    const LayoutCase& c = GetParam();
    PacketBuffer* record = NewPacketBuffer(c.length);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(test_heap::BlockSize(record), std::size_t{c.length} + 6);
    uint8_t header[4];
    std::memcpy(header, record, sizeof header);
    EXPECT_EQ(std::vector<uint8_t>(header, header + 4),
              std::vector<uint8_t>(c.header, c.header + 4));
    EXPECT_EQ(PacketData(record), reinterpret_cast<uint8_t*>(record) + 4);
    SharedHeapRelease(record);
    EXPECT_EQ(test_heap::LiveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, NewPacketBufferLayout, ::testing::ValuesIn(LAYOUTS));

TEST_F(NewPacketBufferTest, ReturnsNullWhenTheHeapRefuses) {
    test_heap::FailEveryAllocation();
    EXPECT_EQ(NewPacketBuffer(7), nullptr);
    EXPECT_EQ(test_heap::AllocationAttempts(), 1);
    EXPECT_EQ(test_heap::LiveBlocks(), 0);
}

struct HostRecordCase {
    uint16_t length;
    uint16_t offset;
    uint8_t header[4];  // as the host lays it out
};

const HostRecordCase HOST_RECORDS[] = {
    {3, 2, {0x03, 0x00, 0x02, 0x00}},           {7, 0, {0x07, 0x00, 0x00, 0x00}},
    {1, 5, {0x01, 0x00, 0x05, 0x00}},           {5, 8, {0x05, 0x00, 0x08, 0x00}},
    {1, 0xFFFF, {0x01, 0x00, 0xFF, 0xFF}},      {260, 0xFFFF, {0x04, 0x01, 0xFF, 0xFF}},
    {0x1201, 0x0002, {0x01, 0x12, 0x02, 0x00}}, {0xFFFF, 0xABCD, {0xFF, 0xFF, 0xCD, 0xAB}},
};

void PrintTo(const HostRecordCase& c, std::ostream* out) {
    *out << "length " << c.length << " offset " << c.offset;
}

class PacketDataPosition : public ::testing::TestWithParam<HostRecordCase> {};

// A record from the host may carry headroom before its frame: the data the
// transport takes (and writes to the card) is the frame, no headroom byte
// and nothing past it. The host wrote the header as bytes.
TEST_P(PacketDataPosition, IsTheFrameAfterTheHeadroom) {
    const HostRecordCase& c = GetParam();
    constexpr uint8_t kHeadroom = 0xEE;
    constexpr uint8_t kPastTheFrame = 0xDD;
    std::vector<uint8_t> frame(c.length);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(0x10 + i % 0xC0);
    }
    std::vector<uint8_t> block(4 + std::size_t{c.offset}, kHeadroom);
    block.insert(block.end(), frame.begin(), frame.end());
    block.insert(block.end(), 2, kPastTheFrame);
    std::memcpy(block.data(), c.header, sizeof c.header);
    auto* record = reinterpret_cast<PacketBuffer*>(block.data());

    EXPECT_EQ(record->length, c.length);
    EXPECT_EQ(record->offset, c.offset);
    const uint8_t* data = PacketData(record);
    EXPECT_EQ(std::vector<uint8_t>(data, data + c.length), frame);
    const PacketBuffer* readOnly = record;
    const uint8_t* readOnlyData = PacketData(readOnly);
    EXPECT_EQ(std::vector<uint8_t>(readOnlyData, readOnlyData + c.length), frame);
}

INSTANTIATE_TEST_SUITE_P(Offsets, PacketDataPosition, ::testing::ValuesIn(HOST_RECORDS));

}  // namespace
