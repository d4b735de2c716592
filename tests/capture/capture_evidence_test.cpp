// What a capture tells a support engineer, through the six entry points on
// every backend: who ran the port, what the session added up to, bytes
// that vanished before the port was configured, notes a bad stream
// repeats, and the privacy mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "own_process_id.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <cstdlib>
#endif

namespace {

const h4::Bytes kReset = h4::ResetComplete();
const h4::Bytes kStatus = h4::Event(0x0F, {0x00, 0x01, 0x05, 0x04});
const h4::Bytes kAclIn = h4::Acl(0x2001, h4::Run(0x40, 27));
const h4::Bytes kScoIn = h4::Sco(0x0003, h4::Run(0x50, 9));
const h4::Bytes kResetCommand = {0x01, 0x03, 0x0C, 0x00};

constexpr char kPrivacy[] = "PCMCIA_TRANSPORT_CAPTURE_PRIVACY";

// The library reads the process's environment block.
void SetSetting(const char* name, const char* value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value);
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

// The number that follows "word " in text, or -1.
long long NumberAfter(const std::string& text, const std::string& word) {
    const std::size_t at = text.find(word);
    if (at == std::string::npos) {
        return -1;
    }
    return std::stoll(text.substr(at + word.size()));
}

class CaptureEvidenceTest : public CaptureTest {
  protected:
    void TearDown() override {
        SetSetting(kPrivacy, nullptr);
        CaptureTest::TearDown();
    }

    std::vector<std::string> Notes() { return capture::Notes(capture::Read(path)); }
};

TEST_F(CaptureEvidenceTest, OpeningNoteNamesTheLibraryTheHostAndTheSystem) {
    SetCaptureSwitch(path);
    InstallCard();
    Open();
    EXPECT_EQ(CloseBounded(), 1);
    const std::vector<std::string> notes = Notes();
    ASSERT_GE(notes.size(), 2u);
    const std::string& host = notes[1];
#if defined(_WIN32)
    // The DLL's own version resource, as the build stamped it.
    EXPECT_EQ(host.rfind("host: pcmcia_transport.dll " PCMCIA_TRANSPORT_VERSION ".0 in ", 0), 0u)
        << host;
    EXPECT_NE(host.find(" in capture_tests.exe (process "), std::string::npos) << host;
    EXPECT_NE(host.find(") on Windows "), std::string::npos) << host;
#else
    EXPECT_EQ(
        host.rfind("host: pcmcia_transport " PCMCIA_TRANSPORT_VERSION " in capture_tests ", 0), 0u)
        << host;
#endif
    EXPECT_EQ(NumberAfter(host, "(process "), OwnProcessId()) << host;
}

TEST_F(CaptureEvidenceTest, ClosingNoteTotalsTheSession) {
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    EXPECT_EQ(Send(kResetCommand), 4);
    const h4::Bytes acl = h4::Acl(0x0042, h4::Run(0x30, 12));
    EXPECT_EQ(Send(acl), static_cast<int32_t>(acl.size()));
    // Three stray bytes, an overlong header (its indicator skipped, the
    // rest begins nothing), then two packets.
    FeedAndReceive(card, h4::Concat({{0x00, 0x55, 0xFF}, {0x02, 0x01, 0x20, 0xFC, 0xFF}, kReset}),
                   kReset);
    FeedAndReceive(card, kAclIn, kAclIn);
    // Dropped for want of a handler.
    api.RegisterHandleRcvData(nullptr);
    cards->Feed(card, kStatus, Delivery::AfterPending);
    ASSERT_TRUE(WaitForNote("a handler is not registered"));
    api.RegisterHandleRcvData(inbox::Handle);
    // Half a packet left when the port closes.
    FeedAndReceive(card, h4::Concat({kScoIn, {0x04, 0x0E}}), kScoIn);
    EXPECT_EQ(CloseBounded(), 1);

    const std::vector<std::string> notes = Notes();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes.back(), "port closed");
    const std::string totals = notes[notes.size() - 2];
    EXPECT_EQ(totals,
              "session totals: sent 2 packets (" + std::to_string(4 + acl.size()) +
                  " bytes), 0 failed writes; received 3 packets (" +
                  std::to_string(kReset.size() + kAclIn.size() + kScoIn.size()) +
                  " bytes), 1 dropped; 8 bytes skipped; 0 failed reads; 0 bytes discarded before "
                  "the port was configured; 2 bytes of an unfinished packet left at close");
}

// Feeds only whole packets while the port is not configured; whatever the
// reads' timing on this backend, every byte fed is either in the file as a
// received packet or counted as discarded, and the notes say as much as
// the totals.
TEST_F(CaptureEvidenceTest, EveryByteFedBeforeConfiguringIsReceivedOrCountedAsDiscarded) {
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Open();
    std::size_t fed = 0;
    for (int i = 0; i < 20; ++i) {
        cards->Feed(card, kStatus, Delivery::AtOnce);
        fed += kStatus.size();
    }
    api.ConfigCommPort();
    const h4::Bytes last = h4::Event(0x0E, {0x01, 0x01, 0x10, 0x00});
    FeedAndReceive(card, last, last);
    EXPECT_EQ(CloseBounded(), 1);

    const capture::File file = capture::Read(path);
    std::size_t received = 0;
    for (const capture::Frame& frame : capture::Frames(file)) {
        if (!frame.sent && frame.bytes != last) {
            received += frame.bytes.size();
        }
    }
    long long noted = 0;
    std::string totals;
    for (const std::string& note : capture::Notes(file)) {
        if (note.rfind("discarded received bytes before", 0) == 0) {
            noted += NumberAfter(note, "): ");
        } else if (note.rfind("discarded ", 0) == 0) {
            noted += NumberAfter(note, "discarded ");
        } else if (note.rfind("session totals: ", 0) == 0) {
            totals = note;
        }
    }
    EXPECT_EQ(received + static_cast<std::size_t>(noted), fed);
    EXPECT_EQ(NumberAfter(totals, "0 bytes skipped; 0 failed reads; "), noted) << totals;
}

TEST_F(CaptureEvidenceTest, BytesDiscardedBeforeConfiguringAreNotedWithTheirCount) {
    SKIP_UNLESS_SUPPORTED(Capability::ExactReadTiming);
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    // There before the first read, which completes at once while the port
    // is not configured: all of it goes.
    cards->Feed(card, kReset, Delivery::AtOnce);
    Open();
    ASSERT_TRUE(WaitForNote("discarded 7 received bytes: the port was not configured yet"));
    // Half a packet kept from a read that waited, then dropped at the next
    // read, whose own packet reaches the host.
    ASSERT_TRUE(cards->WaitForPendingRead(card, kPromptly));
    cards->Feed(card, {0x04, 0x0E}, Delivery::AfterPending);
    FeedAndReceive(card, kStatus, kStatus);
    ASSERT_TRUE(WaitForNote("discarded 2 received bytes: the port was not configured yet"));
    EXPECT_EQ(CloseBounded(), 1);
    const std::vector<std::string> notes = Notes();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_NE(notes[notes.size() - 2].find("9 bytes discarded before the port was configured"),
              std::string::npos)
        << notes[notes.size() - 2];
}

// A stream that goes wrong all the time: each stray byte between packets is
// a run of its own, yet the file holds a burst of notes and a count.
TEST_F(CaptureEvidenceTest, RepeatedNotesOfAKindAreCoalescedWithTheirCount) {
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    constexpr int RUNS = 200;
    h4::Bytes stream;
    for (int i = 0; i < RUNS; ++i) {
        stream.push_back(0x00);
        stream.insert(stream.end(), kStatus.begin(), kStatus.end());
    }
    stream.insert(stream.end(), kReset.begin(), kReset.end());
    FeedAndReceive(card, stream, kReset);
    EXPECT_EQ(CloseBounded(), 1);

    int whole = 0;
    long long counted = 0;
    for (const std::string& note : Notes()) {
        if (note == "skipped 1 byte that begin no packet: 00") {
            ++whole;
        } else if (note.rfind("skipped bytes that begin no packet ", 0) == 0) {
            counted += NumberAfter(note, "no packet ");
        }
    }
    EXPECT_GT(whole, 0);
    EXPECT_LT(whole, 20) << "a burst, not one note a run";
    EXPECT_EQ(whole + counted, RUNS);
}

// Kept (PCMCIA_TEST_KEEP_CAPTURE) for tshark, which check_private_capture.sh
// runs on it.
TEST_F(CaptureEvidenceTest, PrivacyModeKeepsDataHeadersAndWholeCommandsAndEvents) {
    SetCaptureSwitch(path);
    SetSetting(kPrivacy, "1");
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    EXPECT_EQ(Send(kResetCommand), 4);
    const h4::Bytes aclOut = h4::Acl(0x0042, h4::Run(0x30, 12));
    EXPECT_EQ(Send(aclOut), static_cast<int32_t>(aclOut.size()));
    FeedAndReceive(card, h4::Concat({{0x00, 0x55}, kReset}), kReset);
    FeedAndReceive(card, kAclIn, kAclIn);
    FeedAndReceive(card, kScoIn, kScoIn);
    // A key each way, which the file must not hold.
    const h4::Bytes address = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const h4::Bytes key(16, 0xAB);
    const h4::Bytes keyNotification = h4::Concat({{0x04, 0x18, 23}, address, key, {0x04}});
    FeedAndReceive(card, keyNotification, keyNotification);
    const h4::Bytes keyReply = h4::Concat({{0x01, 0x0B, 0x04, 22}, address, key});
    EXPECT_EQ(Send(keyReply), static_cast<int32_t>(keyReply.size()));
    EXPECT_EQ(CloseBounded(), 1);

    const h4::Bytes zeros(16, 0x00);
    const h4::Bytes maskedNotification = h4::Concat({{0x04, 0x18, 23}, address, zeros, {0x04}});
    const h4::Bytes maskedReply = h4::Concat({{0x01, 0x0B, 0x04, 22}, address, zeros});
    const capture::File file = capture::Read(path);
    struct Expected {
        uint16_t opcode;
        h4::Bytes whole;  // indicator first
        std::size_t kept;
    };
    const Expected expected[] = {
        {capture::COMMAND, kResetCommand, 3},
        {capture::ACL_TX, aclOut, 4},
        {capture::EVENT, kReset, 6},
        {capture::ACL_RX, kAclIn, 4},
        {capture::SCO_RX, kScoIn, 3},
        {capture::EVENT, maskedNotification, maskedNotification.size() - 1},
        {capture::COMMAND, maskedReply, maskedReply.size() - 1},
    };
    std::size_t next = 0;
    for (const capture::Record& record : file.records) {
        if (record.opcode == capture::SYSTEM_NOTE || record.opcode == capture::NEW_INDEX ||
            next == sizeof expected / sizeof expected[0]) {
            continue;
        }
        const Expected& e = expected[next++];
        EXPECT_EQ(record.opcode, e.opcode);
        EXPECT_EQ(record.originalLength, e.whole.size() - 1);
        EXPECT_EQ(record.data, h4::Bytes(e.whole.begin() + 1, e.whole.begin() + 1 + e.kept));
    }
    EXPECT_EQ(next, sizeof expected / sizeof expected[0]);
    const std::vector<std::string> notes = capture::Notes(file);
    EXPECT_NE(NoteWith(notes, "privacy mode: "), "");
    EXPECT_NE(NoteWith(notes, "skipped 2 bytes that begin no packet"), "");
    EXPECT_EQ(NoteWith(notes, "00 55"), "") << "stray bytes are not shown";
}

}  // namespace
