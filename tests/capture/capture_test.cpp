// The library's own capture, switched on by PCMCIA_TRANSPORT_CAPTURE: what a
// port's life leaves in the file, and that a capture that cannot be made,
// or fails half-way, never gets in the port's way.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "capture_fixture.h"

namespace {

// Every note part in expected appears, in order, each in a later note than
// the one before.
void ExpectNotesInOrder(const std::vector<std::string>& notes,
                        const std::vector<std::string>& expected) {
    std::size_t at = 0;
    for (const std::string& part : expected) {
        while (at < notes.size() && notes[at].find(part) == std::string::npos) {
            ++at;
        }
        EXPECT_LT(at, notes.size()) << "no note with \"" << part << "\" in its place";
        if (at == notes.size()) {
            return;
        }
        ++at;
    }
}

const h4::Bytes kReset = h4::ResetComplete();
const h4::Bytes kStatus = h4::Event(0x0F, {0x00, 0x01, 0x05, 0x04});
const h4::Bytes kConnection = h4::Event(0x03, h4::Run(0x10, 11));
const h4::Bytes kAclIn = h4::Acl(0x2001, h4::Run(0x40, 27));
const h4::Bytes kScoIn = h4::Sco(0x0003, h4::Run(0x50, 9));
const h4::Bytes kLost = h4::Event(0x13, h4::Run(0x60, 5));

TEST_F(CaptureTest, SessionLeavesEveryPacketAndANoteForEverythingLost) {
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    expectedNotes.push_back("port opened: ");

    // Bytes that begin no packet, then a packet.
    FeedAndReceive(card, h4::Concat({{0x00, 0x55, 0xFF}, kReset}), kReset);
    expectedNotes.push_back("skipped 3 bytes that begin no packet: 00 55 ff");

    // An ACL header announcing more than any packet may hold: its indicator
    // is skipped, and so are the rest of its bytes, which begin nothing.
    FeedAndReceive(card, h4::Concat({{0x02, 0x01, 0x20, 0xFC, 0xFF}, kAclIn}), kAclIn);
    expectedNotes.push_back(
        "overlong ACL header: it announces a 65532-byte payload; at most 4604 are accepted: 02 01 "
        "20 fc ff");
    expectedNotes.push_back("skipped 4 bytes that begin no packet: 01 20 fc ff");

    // A packet while a handler is not registered.
    api.RegisterHandleRcvData(nullptr);
    cards->Feed(card, kLost, Delivery::AfterPending);
    ASSERT_TRUE(WaitForNote("a handler is not registered"));
    expectedNotes.push_back("dropped a received event packet of 8 bytes: a handler is not");
    api.RegisterHandleRcvData(inbox::Handle);
    FeedAndReceive(card, kStatus, kStatus);

    const h4::Bytes reset = {0x01, 0x03, 0x0C, 0x00};
    EXPECT_EQ(SendAndExpect(reset), 4);
    FeedAndReceive(card, kScoIn, kScoIn);

    // Pulled out: the pending read fails, and so does every read and write
    // after it.
    cards->Eject(card);
    ASSERT_TRUE(WaitForNote("read failed with error"));
    expectedNotes.push_back("read failed with error");
    const h4::Bytes command = {0x01, 0x01, 0x10, 0x00};
    EXPECT_EQ(SendAndExpect(command), 0);
    expectedNotes.push_back("write of 4 bytes failed with error");
    expectedNotes.push_back("read failed ");  // the run's count, at close
    EXPECT_EQ(CloseBounded(), 1);
    expectedNotes.push_back("port closed");

    const capture::File file = capture::Read(path);
    ASSERT_TRUE(file.headerValid) << path;
    ASSERT_FALSE(file.records.empty());
    const capture::Record& first = file.records.front();
    EXPECT_EQ(first.opcode, capture::NEW_INDEX);
    ASSERT_EQ(first.data.size(), 16u);
    EXPECT_EQ(first.data[1], 2) << "bus type PC Card";
    EXPECT_TRUE(std::is_sorted(file.records.begin(), file.records.end(),
                               [](const capture::Record& a, const capture::Record& b) {
                                   return a.timestamp < b.timestamp;
                               }))
        << "records never go back in time";

    EXPECT_EQ(capture::Frames(file), expectedFrames)
        << "the packets are exactly those delivered and sent, in order";
    ExpectNotesInOrder(capture::Notes(file), expectedNotes);
}

// A packet the heap has no record for: consumed, and noted.
TEST_F(CaptureTest, PacketWithoutARecordIsNoted) {
    SKIP_UNLESS_SUPPORTED(Capability::FaultInjection);
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    cards->FailNthCall(PlatformCall::HeapAllocate, 1);
    cards->Feed(card, kLost, Delivery::AfterPending);
    ASSERT_TRUE(WaitForNote("no memory for its record"));
    FeedAndReceive(card, kStatus, kStatus);
    EXPECT_EQ(CloseBounded(), 1);
    const capture::File file = capture::Read(path);
    ExpectNotesInOrder(capture::Notes(file),
                       {"dropped a received event packet of 8 bytes: no memory", "port closed"});
    EXPECT_EQ(capture::Frames(file), expectedFrames) << "the dropped packet is not recorded";
}

// One read that holds a packet without a record, an overlong header whose
// next byte begins a packet, and bytes that begin none: each note stands
// between the packets around it, and every packet is whole.
TEST_F(CaptureTest, NotesAndPacketsOfOneReadKeepTheirOrder) {
    SKIP_UNLESS_SUPPORTED(Capability::FaultInjection);
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    // An ACL header announcing 65281 bytes; its indicator skipped, the
    // event 04 0e 01 ff begins at the next byte.
    const h4::Bytes overlongThenEvent = {0x02, 0x04, 0x0E, 0x01, 0xFF};
    const h4::Bytes event = {0x04, 0x0E, 0x01, 0xFF};
    cards->FailNthCall(PlatformCall::HeapAllocate, 1);
    FeedAndReceive(
        card,
        h4::Concat({kLost, kStatus, overlongThenEvent, kConnection, {0x00, 0x55}, kReset, kAclIn}),
        kAclIn);
    EXPECT_EQ(CloseBounded(), 1);
    expectedFrames = {
        {false, kStatus}, {false, event}, {false, kConnection}, {false, kReset}, {false, kAclIn}};
    const capture::File file = capture::Read(path);
    EXPECT_EQ(capture::Frames(file), expectedFrames);
    ExpectNotesInOrder(
        capture::Notes(file),
        {"dropped a received event packet of 8 bytes: no memory", "overlong ACL header",
         "skipped 2 bytes that begin no packet: 00 55", "port closed"});
    // Notes and packets interleaved as the stream has them.
    std::vector<std::string> kinds;
    for (const capture::Record& record : file.records) {
        if (record.opcode == capture::SYSTEM_NOTE) {
            const std::string note(record.data.begin(), record.data.end());
            if (note.find("dropped a received") != std::string::npos) {
                kinds.push_back("dropped");
            } else if (note.find("overlong ACL header") != std::string::npos) {
                kinds.push_back("overlong");
            } else if (note.rfind("skipped ", 0) == 0) {
                kinds.push_back("skipped");
            }
        } else if (record.opcode == capture::EVENT || record.opcode == capture::ACL_RX) {
            kinds.push_back("packet");
        }
    }
    const std::vector<std::string> expected = {"dropped", "packet",  "overlong", "packet",
                                               "packet",  "skipped", "packet",   "packet"};
    EXPECT_EQ(kinds, expected);
}

// Full reads of events of every length from 2 to 41 bytes, many times what
// the capture's memory holds: each is recorded whole and in its place, or
// counted in a note as dropped; nothing else is in the file.
TEST_F(CaptureTest, ReadsOfMixedLengthsAreRecordedWholeOrCounted) {
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    constexpr std::size_t READS = 160;
    constexpr std::size_t READ_BYTES = 9000;
    std::vector<h4::Bytes> fed;
    for (std::size_t read = 0; read < READS; ++read) {
        h4::Bytes bytes;
        for (;;) {
            const auto n = static_cast<uint32_t>(fed.size());
            h4::Bytes parameters = h4::Run(static_cast<uint8_t>(n), n % 40);
            parameters.insert(parameters.begin(),
                              {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
            const h4::Bytes event = h4::Event(0xFF, parameters);
            if (bytes.size() + event.size() > READ_BYTES) {
                break;
            }
            bytes.insert(bytes.end(), event.begin(), event.end());
            fed.push_back(event);
        }
        cards->Feed(card, bytes, Delivery::AtOnce);
        ASSERT_TRUE(inbox::WaitForPackets(fed.size()));
    }
    EXPECT_EQ(CloseBounded(), 1);

    const capture::File file = capture::Read(path);
    std::size_t next = 0;  // the fed event each received record must be
    std::size_t dropped = 0;
    for (const capture::Record& record : file.records) {
        if (record.opcode == capture::SYSTEM_NOTE) {
            const std::string note(record.data.begin(), record.data.end());
            unsigned count = 0;
            if (std::sscanf(note.c_str(), "capture dropped %u record", &count) == 1) {
                dropped += count;
                next += count;
            }
        } else if (record.opcode == capture::EVENT) {
            ASSERT_LT(next, fed.size());
            const h4::Bytes expected(fed[next].begin() + 1, fed[next].end());
            ASSERT_EQ(record.data, expected) << "record " << next << " of the stream";
            ++next;
        }
    }
    EXPECT_EQ(next, fed.size()) << dropped << " counted as dropped";
}

// A write the driver takes only part of: the frame whole, and a note.
TEST_F(CaptureTest, ShortWriteIsNoted) {
    SKIP_UNLESS_SUPPORTED(Capability::WriteScripting);
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    WriteOutcome outcome;
    outcome.acceptLimit = 5;
    cards->ScriptWrite(card, outcome);
    const h4::Bytes acl = h4::Acl(0x0042, h4::Run(0x30, 12));
    EXPECT_EQ(SendAndExpect(acl), 5);
    EXPECT_EQ(CloseBounded(), 1);
    const capture::File file = capture::Read(path);
    ExpectNotesInOrder(capture::Notes(file),
                       {"short write: the driver took 5 of 17 bytes", "port closed"});
    EXPECT_EQ(capture::Frames(file), expectedFrames);
}

// Reads that fail in a row: the first is noted, the run's count when it
// ends.
TEST_F(CaptureTest, RunOfFailedReadsIsNotedWithItsCount) {
    SKIP_UNLESS_SUPPORTED(Capability::ExactReadTiming);
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    ASSERT_TRUE(cards->WaitForPendingRead(card, kPromptly));
    cards->FailRead(card, ERROR_GEN_FAILURE, Delivery::AfterPending);
    ASSERT_TRUE(cards->WaitForPendingRead(card, kPromptly));
    cards->FailRead(card, ERROR_GEN_FAILURE, Delivery::AtOnce);
    cards->FailRead(card, ERROR_GEN_FAILURE, Delivery::AtOnce);
    FeedAndReceive(card, kConnection, kConnection);
    EXPECT_EQ(CloseBounded(), 1);
    const capture::File file = capture::Read(path);
    ExpectNotesInOrder(capture::Notes(file),
                       {"read failed with error 31; retrying",
                        "read failed 3 times in a row with error 31", "port closed"});
    EXPECT_EQ(capture::Frames(file), expectedFrames);
}

// Nothing that goes wrong with the capture stops the port: packets flow and
// the close is clean whatever became of the file.
struct NoCaptureRow {
    const char* name;
    std::string (*file)(const std::string& testPath);
    bool fileExpected;
};

std::ostream& operator<<(std::ostream& out, const NoCaptureRow& row) { return out << row.name; }

class NoCaptureTest : public CaptureTest, public ::testing::WithParamInterface<NoCaptureRow> {};

TEST_P(NoCaptureTest, PortWorksAndNoCaptureIsWritten) {
    const std::string file = GetParam().file(path);
    SetCaptureSwitch(file);
    const CardFixture::Card card = InstallCard();
    const Footprint before = TakeFootprint();
    Open();
    api.ConfigCommPort();
    FeedAndReceive(card, kReset, kReset);
    EXPECT_EQ(Send({0x01, 0x03, 0x0C, 0x00}), 4);
    EXPECT_EQ(CloseBounded(), 1);
    ExpectFootprint(before);
    EXPECT_EQ(capture::Exists(path), GetParam().fileExpected);
}

std::string EmptySwitch(const std::string&) { return ""; }
std::string InMissingDirectory(const std::string& testPath) {
    return testPath + ".missing/capture.btsnoop";
}

const NoCaptureRow kNoCaptureRows[] = {
    {"switch_empty", EmptySwitch, false},
    {"directory_missing", InMissingDirectory, false},
};

INSTANTIATE_TEST_SUITE_P(Switches, NoCaptureTest, ::testing::ValuesIn(kNoCaptureRows),
                         [](const ::testing::TestParamInfo<NoCaptureRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CaptureTest, UnsetSwitchWritesNothing) {
    ClearCaptureSwitch();
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    FeedAndReceive(card, kReset, kReset);
    EXPECT_EQ(CloseBounded(), 1);
    EXPECT_FALSE(capture::Exists(path));
}

#if !defined(_WIN32)
// A disk that fills up: the capture stops, the port goes on.
TEST_F(CaptureTest, FullDiskStopsTheCaptureNotThePort) {
    SetCaptureSwitch("/dev/full");
    const CardFixture::Card card = InstallCard();
    const Footprint before = TakeFootprint();
    Open();
    api.ConfigCommPort();
    // Enough traffic to need several writes of the capture's buffer.
    const h4::Bytes big = h4::Acl(0x2001, h4::Run(0x10, 1000));
    for (int i = 0; i < 100; ++i) {
        cards->Feed(card, big, Delivery::AfterPending);
        ASSERT_TRUE(inbox::WaitForPackets(static_cast<std::size_t>(i + 1)));
        EXPECT_EQ(Send(big), static_cast<int32_t>(big.size()));
    }
    EXPECT_EQ(CloseBounded(), 1);
    ExpectFootprint(before);
}
#endif

}  // namespace
