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

TEST_F(NewPacketBufferTest, TakesLengthPlusSixBytesWithOffsetZeroAndDataAtByte4) {
    for (const uint16_t dataLength : {0, 1, 7, 4609, 65535}) {
        SCOPED_TRACE(dataLength);
        PacketBuffer* record = NewPacketBuffer(dataLength);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(test_heap::BlockSize(record), std::size_t{dataLength} + 6);
        EXPECT_EQ(record->length, dataLength);
        EXPECT_EQ(record->offset, 0);
        EXPECT_EQ(PacketData(record), reinterpret_cast<uint8_t*>(record) + 4);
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

struct DataPositionCase {
    uint16_t length;
    uint16_t offset;
    std::size_t firstDataByte;
};

// Records from the host may carry headroom; the data follows it.
const DataPositionCase DATA_POSITIONS[] = {
    {3, 2, 6}, {7, 0, 4}, {0, 5, 9}, {5, 8, 12}, {1, 0xFFFF, 4 + 0xFFFF},
};

void PrintTo(const DataPositionCase& c, std::ostream* out) {
    *out << "length " << c.length << " offset " << c.offset;
}

class PacketDataPosition : public ::testing::TestWithParam<DataPositionCase> {};

TEST_P(PacketDataPosition, DataStartsAfterHeaderAndHeadroom) {
    const DataPositionCase& c = GetParam();
    std::vector<uint8_t> block(4 + std::size_t{c.offset} + c.length + 2, 0);
    auto* record = reinterpret_cast<PacketBuffer*>(block.data());
    record->length = c.length;
    record->offset = c.offset;
    EXPECT_EQ(PacketData(record), block.data() + c.firstDataByte);
    const PacketBuffer* readOnly = record;
    EXPECT_EQ(PacketData(readOnly), block.data() + c.firstDataByte);
}

INSTANTIATE_TEST_SUITE_P(Offsets, PacketDataPosition, ::testing::ValuesIn(DATA_POSITIONS));

}  // namespace
