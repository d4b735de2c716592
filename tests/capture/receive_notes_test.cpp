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

// The tap's functions take no context argument, so NoteRejected leaves its texts here for
// OverlongNotes, which empties the list before each pass and returns a copy.
std::vector<std::string> rejectedNotes;

void IgnoreDelivered(const uint8_t*, int32_t) {}
void IgnoreDropped(const uint8_t*, int32_t, RcvDrop) {}
void IgnoreSkipped(const uint8_t*, int32_t) {}
// Builds the note from the same header pointer and lengths the reassembler hands to the tap, so
// the texts compared below depend on what the parser reported and not on the test's own
// arithmetic.
void NoteRejected(const uint8_t* header, int32_t headerLength, int32_t bodyLength) {
    NoteText note;
    AddOverlongHeader(note, "ACL", header, headerLength, bodyLength, MAX_PACKET_BODY);
    rejectedNotes.push_back(note.Text());
}
// The entries go by position. IgnoreDelivered and IgnoreSkipped have the same signature, so the
// compiler would not notice those two being exchanged.
constexpr RcvTap NOTING_TAP = {IgnoreDelivered, IgnoreDropped, IgnoreSkipped, NoteRejected,
                               nullptr};

// The notes the reassembler's pass over bytes gives rise to.
std::vector<std::string> OverlongNotes(const std::vector<uint8_t>& bytes) {
    rejectedNotes.clear();
    // Nothing here checks the size: bytes must fit in RcvBuffer. The longest input in this test is
    // 13 bytes, a 5-byte header and 8 zeros.
    std::memcpy(RcvBuffer, bytes.data(), bytes.size());
    rcvLength = static_cast<int32_t>(bytes.size());
    // The tap is set only around the parse, so that parsing done by other tests adds nothing to
    // rejectedNotes.
    transportState.rcvTap = &NOTING_TAP;
    ParseRcvBuffer(nullptr);
    transportState.rcvTap = nullptr;
    // An accepted header whose body has not come may still be buffered; zeroing the fill level
    // keeps it from becoming the start of the next input.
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
        // Comparing the whole list also fails on a second note, for example one about the zeros
        // behind the header.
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
    // Data keeps at most its header: 4 bytes for ACL and ISO, 3 for SCO, or less if the record is
    // shorter, so 1021 becomes 4 and 2 stays 2. The command's 258 is 2 opcode bytes, a length byte
    // and 255 parameters; the event's 257 is a code, a length byte and 255 parameters.
    const Case cases[] = {
        {0x02, 1021, 4},  {0x02, 4, 4},     {0x02, 2, 2},  // ACL, header only, cut short
        {0x03, 63, 3},    {0x03, 3, 3},                    // SCO
        {0x05, 300, 4},                                    // ISO
        {0x01, 258, 258}, {0x04, 257, 257},                // command, event
        {0x00, 9, 9},                                      // no kind: left as it is
    };
    for (const Case& c : cases) {
        // Without the conversion to int, the stream would print the uint8_t as a character.
        EXPECT_EQ(PrivateRecordLength(c.indicator, c.length), c.kept)
            << "indicator " << int{c.indicator} << " length " << c.length;
    }
}

// Packets after their indicator, as records hold them, and what the
// privacy mode leaves of them.
TEST(PrivacyCut, KeysAndPinCodesAreZeroedTheRestKept) {
    const std::vector<uint8_t> address = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    // A non-zero fill, so that a masked key byte differs from one left alone.
    const std::vector<uint8_t> key(16, 0xAB);
    // Each braced part becomes a vector of its elements: {4} is the single byte 4, not four zeros.
    const auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const std::vector<uint8_t>& part : parts) {
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    const std::vector<uint8_t> zeros(16, 0x00);
    struct Case {
        const char* what;
        uint8_t indicator;
        std::vector<uint8_t> packet;
        std::vector<uint8_t> kept;
    };
    // The length byte counts what follows it: 22 is a 6-byte address and a 16-byte key, 23 adds a
    // PIN length, a key count or a key type. The two stored-key packets lose the address too, 22
    // bytes in all. The reply cut short announces 22 but holds 8, so only its 2 key bytes are
    // zeroed. The last two rows carry key-like bytes that must survive, because the event code or
    // the indicator does not call for masking.
    const Case cases[] = {
        {"Link Key Request Reply", 0x01, join({{0x0B, 0x04, 22}, address, key}),
         join({{0x0B, 0x04, 22}, address, zeros})},
        {"PIN Code Request Reply", 0x01, join({{0x0D, 0x04, 23}, address, {4}, key}),
         join({{0x0D, 0x04, 23}, address, {4}, zeros})},
        {"LE Long Term Key Request Reply", 0x01, join({{0x1A, 0x20, 18, 0x40, 0x00}, key}),
         join({{0x1A, 0x20, 18, 0x40, 0x00}, zeros})},
        {"LE Enable Encryption", 0x01,
         join({{0x19, 0x20, 28, 0x40, 0x00}, std::vector<uint8_t>(10, 0x77), key}),
         join({{0x19, 0x20, 28, 0x40, 0x00}, std::vector<uint8_t>(10, 0x77), zeros})},
        {"Write Stored Link Key", 0x01, join({{0x11, 0x0C, 23, 1}, address, key}),
         join({{0x11, 0x0C, 23, 1}, std::vector<uint8_t>(22, 0x00)})},
        {"Link Key Notification", 0x04, join({{0x18, 23}, address, key, {0x04}}),
         join({{0x18, 23}, address, zeros, {0x04}})},
        {"Return Link Keys", 0x04, join({{0x15, 23, 1}, address, key}),
         join({{0x15, 23, 1}, std::vector<uint8_t>(22, 0x00)})},
        {"a reply cut short", 0x01, join({{0x0B, 0x04, 22}, address, {0xAB, 0xAB}}),
         join({{0x0B, 0x04, 22}, address, {0x00, 0x00}})},
        {"Reset, no secret", 0x01, {0x03, 0x0C, 0x00}, {0x03, 0x0C, 0x00}},
        {"an event with no secret", 0x04, join({{0x0E, 22}, address, key}),
         join({{0x0E, 22}, address, key})},
        {"ACL data is not looked into", 0x02, join({{0x0B, 0x04, 22, 0}, key}),
         join({{0x0B, 0x04, 22, 0}, key})},
    };
    for (const Case& c : cases) {
        // MaskSecrets writes in place and the cases are const, so it works on a copy.
        std::vector<uint8_t> packet = c.packet;
        MaskSecrets(c.indicator, packet.data(), static_cast<uint32_t>(packet.size()));
        EXPECT_EQ(packet, c.kept) << c.what;
    }
}

TEST(PrivacyCut, TheSettingIsOnForAnyValueButZero) {
    struct Case {
        const char* value;
        bool on;
    };
    // Only unset, empty and exactly "0" mean off. The text is not read as a number or a word, so
    // "00" and "off" both turn the mode on.
    const Case cases[] = {{nullptr, false}, {"", false},  {"0", false}, {"1", true},
                          {"yes", true},    {"00", true}, {"off", true}};
    for (const Case& c : cases) {
        // A null pointer must not be streamed as a C string, hence the substitute text.
        EXPECT_EQ(PrivacyAsked(c.value), c.on) << (c.value != nullptr ? c.value : "unset");
    }
}

}  // namespace
