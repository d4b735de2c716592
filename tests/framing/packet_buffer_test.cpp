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

struct LayoutCase {
    uint16_t length;
    uint16_t offset;
    uint8_t bytes[4];
};

const LayoutCase LAYOUTS[] = {
    {0x0007, 0x0000, {0x07, 0x00, 0x00, 0x00}},
    {0x1201, 0x0002, {0x01, 0x12, 0x02, 0x00}},
    {0xFFFF, 0xABCD, {0xFF, 0xFF, 0xCD, 0xAB}},
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << "length " << c.length << " offset " << c.offset;
}

class PacketBufferLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PacketBufferLayout, HeaderFieldsAreLittleEndianAtBytes0And2) {
    const LayoutCase& c = GetParam();
    PacketBuffer record;
    record.length = c.length;
    record.offset = c.offset;
    uint8_t bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);
    EXPECT_EQ(sizeof record, 4u);
    EXPECT_EQ(0, std::memcmp(bytes, c.bytes, 4));
}

INSTANTIATE_TEST_SUITE_P(Fields, PacketBufferLayout, ::testing::ValuesIn(LAYOUTS));

using NewPacketBufferTest = FramingTest;

// Where the host finds the data of a record the transport made (byte 4) is
// what every ReassemblyCases row checks, reading each delivered record as a
// host does.
TEST_F(NewPacketBufferTest, TakesLengthPlusSixBytesWithTheLengthAndOffsetZero) {
    for (const uint16_t dataLength : {0, 1, 7, 4609, 65535}) {
        SCOPED_TRACE(dataLength);
        PacketBuffer* record = NewPacketBuffer(dataLength);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(test_heap::BlockSize(record), std::size_t{dataLength} + 6);
        EXPECT_EQ(record->length, dataLength);
        EXPECT_EQ(record->offset, 0);
        SharedHeapRelease(record);
        EXPECT_EQ(test_heap::LiveBlocks(), 0);
    }
}

TEST_F(NewPacketBufferTest, ReturnsNullWhenTheHeapRefuses) {
    test_heap::FailEveryAllocation();
    EXPECT_EQ(NewPacketBuffer(7), nullptr);
    EXPECT_EQ(test_heap::AllocationAttempts(), 1);
    EXPECT_EQ(test_heap::LiveBlocks(), 0);
}

struct HostRecordCase {
    uint16_t length;
    uint16_t offset;
};

const HostRecordCase HOST_RECORDS[] = {
    {3, 2}, {7, 0}, {1, 5}, {5, 8}, {1, 0xFFFF}, {260, 0xFFFF},
};

void PrintTo(const HostRecordCase& c, std::ostream* out) {
    *out << "length " << c.length << " offset " << c.offset;
}

class PacketDataPosition : public ::testing::TestWithParam<HostRecordCase> {};

// A record from the host may carry headroom before its frame: the data the
// transport takes (and writes to the card) is the frame, no headroom byte
// and nothing past it.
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
    auto* record = reinterpret_cast<PacketBuffer*>(block.data());
    record->length = c.length;
    record->offset = c.offset;

    const uint8_t* data = PacketData(record);
    EXPECT_EQ(std::vector<uint8_t>(data, data + c.length), frame);
    const PacketBuffer* readOnly = record;
    const uint8_t* readOnlyData = PacketData(readOnly);
    EXPECT_EQ(std::vector<uint8_t>(readOnlyData, readOnlyData + c.length), frame);
}

INSTANTIATE_TEST_SUITE_P(Offsets, PacketDataPosition, ::testing::ValuesIn(HOST_RECORDS));

}  // namespace
