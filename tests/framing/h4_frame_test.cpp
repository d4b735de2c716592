// The H4 builder that every test frame and every frame the tools send comes
// from, held to frames written out byte by byte: a wrong header shows here
// by kind and field, and for commands, which no reassembly test reads, it
// shows nowhere else short of a real controller.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "h4_frame.h"
#include "h4_kinds.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct FrameCase {
    std::string name;
    hci::Frame built;
    Bytes expected;
};

void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

Bytes Count(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t k = 0; k < count; ++k) {
        bytes[k] = static_cast<uint8_t>(k);
    }
    return bytes;
}

Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::vector<FrameCase> Cases() {
    return {
        {"ResetCommand", hci::H4Frame(hci::H4_COMMAND, 0x0C03, Bytes{}), {0x01, 0x03, 0x0C, 0x00}},
        {"WriteScanEnableCommand",
         hci::H4Frame(hci::H4_COMMAND, 0x0C1A, Bytes{0x03}),
         {0x01, 0x1A, 0x0C, 0x01, 0x03}},
        {"CommandCompleteEvent",
         hci::H4Frame(hci::H4_EVENT, 0x0E, Bytes{0x01, 0x03, 0x0C, 0x00}),
         {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}},
        {"EventWithoutParameters", hci::H4Frame(hci::H4_EVENT, 0x10, Bytes{}), {0x04, 0x10, 0x00}},
        {"AclWithFlags",
         hci::H4Frame(hci::H4_ACL, 0x2001, Bytes{0xAA, 0xBB, 0xCC}),
         {0x02, 0x01, 0x20, 0x03, 0x00, 0xAA, 0xBB, 0xCC}},
        // 300 bytes: the length's high byte is used.
        {"AclLongerThan255", hci::H4Frame(hci::H4_ACL, 0x0EFF, Count(300)),
         Concat({0x02, 0xFF, 0x0E, 0x2C, 0x01}, Count(300))},
        {"AclFromPointer",
         hci::H4Frame(hci::H4_ACL, 0x0042, Count(2).data(), 2),
         {0x02, 0x42, 0x00, 0x02, 0x00, 0x00, 0x01}},
        {"Sco",
         hci::H4Frame(hci::H4_SCO, 0x0103, Bytes{0x11, 0x22}),
         {0x03, 0x03, 0x01, 0x02, 0x11, 0x22}},
        {"AclHeaderAnnouncingMoreThanFollows",
         hci::H4Header(hci::H4_ACL, 0x2001, 4604),
         {0x02, 0x01, 0x20, 0xFC, 0x11}},
        {"EventHeaderAlone", hci::H4Header(hci::H4_EVENT, 0x0E, 10), {0x04, 0x0E, 0x0A}},
        {"Iso",
         hci::H4Frame(hci::H4_ISO, 0x4010, Bytes{0x11, 0x22, 0x33}),
         {0x05, 0x10, 0x40, 0x03, 0x00, 0x11, 0x22, 0x33}},
    };
}

class H4FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(H4FrameTest, IsIndicatorHeaderAndBodyAsHciLaysThemOut) {
    EXPECT_EQ(GetParam().built, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, H4FrameTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FrameCase>& info) {
                             return info.param.name;
                         });

// Whatever the builder makes of a kind, the readers of the wire (the
// reassembler, the bridge's cutter, the peer) take back from its header:
// the same kind, the same length, the header where they expect it.
TEST(H4KindsTest, ReadersTakeBackTheKindAndLengthTheBuilderWrote) {
    for (const H4PacketKind& kind : H4_PACKET_KINDS) {
        SCOPED_TRACE(kind.name);
        const uint16_t widest = kind.lengthWidth == 2 ? 300 : 255;
        for (const uint16_t length : {uint16_t{0}, uint16_t{1}, widest}) {
            const hci::Frame frame = hci::H4Frame(kind, 0x0102, Count(length));
            ASSERT_EQ(frame.size(), kind.FrameHeaderSize() + length);
            EXPECT_EQ(FindH4PacketKind(frame[0]), &kind);
            EXPECT_EQ(H4AnnouncedLength(kind, frame.data()), length);
            EXPECT_EQ(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(kind.FrameHeaderSize()),
                            frame.end()),
                      Count(length));
        }
    }
}

TEST(H4KindsTest, ByteValuesThatStartNoKindFindNone) {
    for (int value = 0; value <= 0xFF; ++value) {
        const bool starts = value >= 0x01 && value <= 0x05;
        EXPECT_EQ(FindH4PacketKind(static_cast<uint8_t>(value)) != nullptr, starts) << value;
    }
    EXPECT_STREQ(H4KindName(0x06), "unknown");
}

// The flag bits above an ISO frame's 14-bit length are no part of it.
TEST(H4KindsTest, IsoLengthLeavesOutTheFlagBits) {
    const uint8_t header[] = {0x05, 0x10, 0x00, 0x20, 0xC0};
    EXPECT_EQ(H4AnnouncedLength(H4_ISO, header), 0x20u);
}

}  // namespace
