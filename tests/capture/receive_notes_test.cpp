// The receive thread's notes in words a reader checks against the bytes,
// fed from the reassembler's own tap, and the privacy cut.
#include "receive_notes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "note_text.h"
#include "privacy_cut.h"
#include "rcv_reassembler.h"
#include "rcv_tap.h"
#include "transport_state.h"

namespace {

std::vector<std::string> rejectedNotes;

void IgnoreDelivered(const uint8_t*, int32_t) {}
void IgnoreDropped(const uint8_t*, int32_t, RcvDrop) {}
void IgnoreSkipped(const uint8_t*, int32_t) {}
void NoteRejected(const uint8_t* header, int32_t headerLength, int32_t bodyLength) {
    NoteText note;
    AddOverlongHeader(note, "ACL", header, headerLength, bodyLength, MAX_PACKET_BODY);
    rejectedNotes.push_back(note.Text());
}
constexpr RcvTap NOTING_TAP = {IgnoreDelivered, IgnoreDropped, IgnoreSkipped, NoteRejected};

// The notes the reassembler's pass over bytes gives rise to.
std::vector<std::string> OverlongNotes(const std::vector<uint8_t>& bytes) {
    rejectedNotes.clear();
    std::memcpy(RcvBuffer, bytes.data(), bytes.size());
    rcvLength = static_cast<int32_t>(bytes.size());
    transportState.rcvTap = &NOTING_TAP;
    ParseRcvBuffer(nullptr);
    transportState.rcvTap = nullptr;
    rcvLength = 0;
    return rejectedNotes;
}

// The numbers are the header's own: its length field, and the largest
// length field the receiver takes.
TEST(OverlongHeaderNote, NumbersMatchTheHeaderBytes) {
    struct Case {
        std::vector<uint8_t> header;
        const char* note;
    };
    const Case cases[] = {
        {{0x02, 0x01, 0x20, 0xff, 0xff},
         "skipped the indicator of an overlong ACL header: it announces a 65535-byte payload; at "
         "most 4604 are accepted: 02 01 20 ff ff"},
        // One past the largest: 4605 = 0x11fd.
        {{0x02, 0x2a, 0x00, 0xfd, 0x11},
         "skipped the indicator of an overlong ACL header: it announces a 4605-byte payload; at "
         "most 4604 are accepted: 02 2a 00 fd 11"},
    };
    for (const Case& c : cases) {
        // Bytes after the header that begin no packet, so only it is noted.
        std::vector<uint8_t> bytes = c.header;
        bytes.insert(bytes.end(), 8, 0x00);
        EXPECT_EQ(OverlongNotes(bytes), std::vector<std::string>{c.note});
    }
    // The largest accepted is not noted.
    EXPECT_EQ(OverlongNotes({0x02, 0x01, 0x20, 0xfc, 0x11}), std::vector<std::string>{});
}

TEST(UnconfiguredDropNote, SaysTheCount) {
    NoteText one;
    EXPECT_STREQ(AddUnconfiguredDrop(one, 1).Text(),
                 "discarded 1 received byte: the port was not configured yet");
    NoteText many;
    EXPECT_STREQ(AddUnconfiguredDrop(many, 9216).Text(),
                 "discarded 9216 received bytes: the port was not configured yet");
}

TEST(PrivacyCut, DataKeepsItsHeaderCommandsAndEventsAreWhole) {
    struct Case {
        uint8_t indicator;
        uint32_t length;  // after the indicator
        uint32_t kept;
    };
    const Case cases[] = {
        {0x02, 1021, 4},  {0x02, 4, 4},     {0x02, 2, 2},  // ACL, header only, cut short
        {0x03, 63, 3},    {0x03, 3, 3},                    // SCO
        {0x05, 300, 4},                                    // ISO
        {0x01, 258, 258}, {0x04, 257, 257},                // command, event
        {0x00, 9, 9},                                      // no kind: left as it is
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrivateRecordLength(c.indicator, c.length), c.kept)
            << "indicator " << int{c.indicator} << " length " << c.length;
    }
}

TEST(PrivacyCut, TheSettingIsOnForAnyValueButZero) {
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{nullptr, false}, {"", false},  {"0", false}, {"1", true},
                          {"yes", true},    {"00", true}, {"off", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(PrivacyAsked(c.value), c.on) << (c.value != nullptr ? c.value : "unset");
    }
}

}  // namespace
