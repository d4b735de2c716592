// The H4 builder that every test frame and every frame the tools send comes
// from, held to frames written out byte by byte: a wrong header shows here
// by kind and field, and for commands, which no reassembly test reads, it
// shows nowhere else short of a real controller.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "h4_frame.h"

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

}  // namespace
