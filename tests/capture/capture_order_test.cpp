// Records in causal order: a frame the host sent comes before every packet
// its write can have caused, whatever the threads' timing.
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "capture_fixture.h"

#if !defined(_WIN32)
#include "standin_control.h"
#endif

namespace {

// The command of exchange i, and the event that answers it: each names i.
h4::Bytes Command(uint16_t i) {
    return {0x01, 0x01, 0xFC, 0x02, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
}
h4::Bytes Answer(uint16_t i) {
    return h4::Event(0x0E,
                     {0x01, 0x01, 0xFC, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
}

// Where each frame of the file stands, by its bytes.
std::size_t PositionOf(const std::vector<capture::Frame>& frames, const capture::Frame& wanted) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i] == wanted) {
            return i;
        }
    }
    return frames.size();
}

class CaptureOrderTest : public CaptureTest {};

// Many exchanges in a row, each command answered as soon as the card has
// it: every command precedes its answer in the file.
TEST_F(CaptureOrderTest, EveryCommandPrecedesItsAnswer) {
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    constexpr uint16_t EXCHANGES = 3000;
    std::size_t written = 0;
    for (uint16_t i = 0; i < EXCHANGES; ++i) {
        // The card answers once the command has reached it, while the
        // host's SendDataToInt may still be on its way back.
        std::thread answerer([&, i] {
            if (cards->WaitForWritten(card, written + Command(i).size(), kPromptly)) {
                cards->Feed(card, Answer(i), Delivery::AtOnce);
            }
        });
        EXPECT_EQ(Send(Command(i)), static_cast<int32_t>(Command(i).size()));
        answerer.join();
        written += Command(i).size();
        ASSERT_TRUE(inbox::WaitForPackets(i + 1u));
    }
    EXPECT_EQ(CloseBounded(), 1);

    const std::vector<capture::Frame> frames = capture::Frames(capture::Read(path));
    ASSERT_EQ(frames.size(), 2u * EXCHANGES);
    int misplaced = 0;
    for (uint16_t i = 0; i < EXCHANGES; ++i) {
        const std::size_t sent = PositionOf(frames, {true, Command(i)});
        const std::size_t answered = PositionOf(frames, {false, Answer(i)});
        misplaced += sent < answered ? 0 : 1;
    }
    EXPECT_EQ(misplaced, 0) << "answers recorded before the command that caused them";
}

// The host that answers each event from its handler, on the receive
// thread, before the rest of the read is handed over.
int32_t(PCMCIA_CALL* replySend)(const PacketBuffer* record) = nullptr;

// The answer goes out before the packet counts as handled, so that a test
// that waits for the packets has every answer sent.
void PCMCIA_CALL HandleAndReply(HANDLE device) {
    // The events come numbered in order from 0: this is the one handled.
    const auto i = static_cast<uint16_t>(inbox::HandleCalls());
    const h4::Bytes command = Command(i);
    HostRecord record(command, 0);
    replySend(record.Get());
    inbox::Handle(device);
}

// Reads of many events each, every one answered by the host from its
// handler: each event precedes the host's answer to it in the file, also
// when the answer goes out while later events of its read wait.
TEST_F(CaptureOrderTest, EveryPacketPrecedesTheHostsReplyToIt) {
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    replySend = api.SendDataToInt;
    api.RegisterHandleRcvData(HandleAndReply);
    constexpr uint16_t READS = 8;
    constexpr uint16_t EVENTS_PER_READ = 400;
    for (uint16_t read = 0; read < READS; ++read) {
        h4::Bytes events;
        for (uint16_t n = 0; n < EVENTS_PER_READ; ++n) {
            const h4::Bytes event = Answer(static_cast<uint16_t>(read * EVENTS_PER_READ + n));
            events.insert(events.end(), event.begin(), event.end());
        }
        cards->Feed(card, events, Delivery::AtOnce);
        ASSERT_TRUE(inbox::WaitForPackets((read + 1u) * EVENTS_PER_READ));
    }
    api.RegisterHandleRcvData(inbox::Handle);
    EXPECT_EQ(CloseBounded(), 1);

    const std::vector<capture::Frame> frames = capture::Frames(capture::Read(path));
    ASSERT_EQ(frames.size(), 2u * READS * EVENTS_PER_READ);
    int misplaced = 0;
    for (uint16_t i = 0; i < READS * EVENTS_PER_READ; ++i) {
        const std::size_t received = PositionOf(frames, {false, Answer(i)});
        const std::size_t answered = PositionOf(frames, {true, Command(i)});
        misplaced += received < answered ? 0 : 1;
    }
    EXPECT_EQ(misplaced, 0) << "answers of the host recorded before the packet they answer";
}

#if !defined(_WIN32)
// The stand-in's card holds the write: the controller has the command and
// answers before the driver reports the write done. The command still
// comes first.
TEST_F(CaptureOrderTest, CommandPrecedesAnAnswerThatBeatsItsWriteCompletion) {
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    const auto id = static_cast<standin::CardId>(card);
    Open();
    api.ConfigCommPort();
    standin::WriteStep held;
    held.timing = standin::WriteTiming::Held;
    standin::QueueWrite(id, held);
    int32_t result = -1;
    std::thread sender([&] { result = Send(Command(7)); });
    EXPECT_TRUE(Eventually([&] { return standin::WritesIssued(id) == 1; }));
    cards->Feed(card, Answer(7), Delivery::AtOnce);
    EXPECT_TRUE(inbox::WaitForPacket(Answer(7)));
    EXPECT_TRUE(standin::ReleaseHeldWrite(id));
    sender.join();
    EXPECT_EQ(result, static_cast<int32_t>(Command(7).size()));
    EXPECT_EQ(CloseBounded(), 1);

    const std::vector<capture::Frame> frames = capture::Frames(capture::Read(path));
    const std::vector<capture::Frame> expected = {{true, Command(7)}, {false, Answer(7)}};
    EXPECT_EQ(frames, expected);
}
#endif

}  // namespace
