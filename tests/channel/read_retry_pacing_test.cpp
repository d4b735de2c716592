// Reads that fail at once or bring nothing (a card pulled out, a driver that
// completes reads empty) are retried until the port closes, but paced: the
// first retry is immediate, later ones wait on the stop request for longer
// and longer, and a read that brings bytes starts the schedule over. The
// schedule is read from the calls the receive thread made, not the clock.
#include <string>
#include <thread>
#include <vector>

#include "channel_test.h"

namespace {

using h4::Bytes;

standin::ReadStep FailedAtOnce() {
    standin::ReadStep step;
    step.error = ERROR_DEVICE_NOT_CONNECTED;
    return step;
}

standin::ReadStep EmptyAtOnce() { return standin::ReadStep{}; }

standin::ReadStep BringsAtOnce(Bytes bytes) {
    standin::ReadStep step;
    step.bytes = std::move(bytes);
    return step;
}

// For each read on the receive thread but the last, the pause it took on
// stopRequest before issuing the next one (0: none). A wait on anything
// else, or a second wait between two reads, shows as -1.
std::vector<long> PausesBetweenReads(const std::vector<standin::CallRecord>& calls,
                                     HANDLE stopRequest) {
    std::thread::id receiver;
    for (const standin::CallRecord& call : calls) {
        if (call.service == standin::Service::ReadFile) {
            receiver = call.thread;
            break;
        }
    }
    std::vector<long> pauses;
    bool afterRead = false;
    long pause = 0;
    for (const standin::CallRecord& call : calls) {
        if (call.thread != receiver) {
            continue;
        }
        if (call.service == standin::Service::ReadFile) {
            if (afterRead) {
                pauses.push_back(pause);
            }
            afterRead = true;
            pause = 0;
        } else if (call.service == standin::Service::WaitForSingleObject && afterRead) {
            const bool onStop = call.handles.size() == 1 && call.handles[0] == stopRequest;
            pause = (onStop && pause == 0) ? static_cast<long>(call.milliseconds) : -1;
        }
    }
    return pauses;
}

struct FruitlessReadRow {
    const char* name;
    standin::ReadStep (*read)();
};

std::ostream& operator<<(std::ostream& out, const FruitlessReadRow& row) { return out << row.name; }

class FruitlessReadTest : public ChannelTest,
                          public ::testing::WithParamInterface<FruitlessReadRow> {};

TEST_P(FruitlessReadTest, RetriesArePacedUpToTheCap) {
    const standin::CardId card = InstallCard();
    constexpr std::size_t kFruitless = 9;
    for (std::size_t i = 0; i < kFruitless; ++i) {
        standin::QueueRead(card, GetParam().read());
    }
    standin::StartRecording();
    ConfigCommPort();
    OpenPort();
    const HANDLE stopRequest = transportState.port->stopRequest;
    // Every queued read taken, and the one after them waits for data.
    ASSERT_TRUE(WaitForReadsIssued(card, kFruitless + 1));
    CloseWithinLimit();
    ASSERT_TRUE(standin::WaitForThreadsToEnd(kPromptly));
    standin::StopRecording();

    const std::vector<long> expected = {0, 4, 8, 16, 32, 64, 100, 100, 100};
    EXPECT_EQ(PausesBetweenReads(standin::RecordedCalls(), stopRequest), expected);
    EXPECT_TRUE(inbox::Packets().empty());
}

const FruitlessReadRow kFruitlessReads[] = {
    {"failed_at_once", FailedAtOnce},
    {"empty_at_once", EmptyAtOnce},
};

INSTANTIATE_TEST_SUITE_P(Reads, FruitlessReadTest, ::testing::ValuesIn(kFruitlessReads),
                         [](const ::testing::TestParamInfo<FruitlessReadRow>& info) {
                             return std::string(info.param.name);
                         });

// A card that fails a few reads and then works again loses nothing of what
// it delivers, and its next failures are paced from the start again.
TEST_F(ChannelTest, CardThatRecoversDeliversEverythingAndRestartsTheSchedule) {
    const standin::CardId card = InstallCard();
    const Bytes first = h4::ResetComplete();
    const Bytes second = h4::Acl(0x0042, h4::Run(0x30, 40));
    const std::vector<standin::ReadStep> steps = {
        FailedAtOnce(), FailedAtOnce(), FailedAtOnce(), FailedAtOnce(),       BringsAtOnce(first),
        FailedAtOnce(), FailedAtOnce(), FailedAtOnce(), BringsAtOnce(second),
    };
    for (const standin::ReadStep& step : steps) {
        standin::QueueRead(card, step);
    }
    standin::StartRecording();
    ConfigCommPort();
    OpenPort();
    const HANDLE stopRequest = transportState.port->stopRequest;
    ASSERT_TRUE(WaitForReadsIssued(card, steps.size() + 1));
    EXPECT_EQ(inbox::PacketBytes(), (std::vector<Bytes>{first, second}));
    CloseWithinLimit();
    ASSERT_TRUE(standin::WaitForThreadsToEnd(kPromptly));
    standin::StopRecording();

    const std::vector<long> expected = {0, 4, 8, 16, 0, 0, 4, 8, 0};
    EXPECT_EQ(PausesBetweenReads(standin::RecordedCalls(), stopRequest), expected);
}

// A card pulled out under a pending read: that read is not a fruitless
// retry, so the failures after it are paced from the top of the schedule.
TEST_F(ChannelTest, CardPulledOutUnderAPendingReadIsPacedFromTheStart) {
    const standin::CardId card = InstallCard();
    for (int i = 0; i < 3; ++i) {
        standin::QueueRead(card, FailedAtOnce());
    }
    standin::StartRecording();
    ConfigCommPort();
    OpenPort();
    const HANDLE stopRequest = transportState.port->stopRequest;
    ASSERT_TRUE(WaitForReadsIssued(card, 4));
    standin::EjectCard(card);
    ASSERT_TRUE(Eventually([] { return standin::CallCount(standin::Service::ReadFile) >= 8; }));
    CloseWithinLimit();
    ASSERT_TRUE(standin::WaitForThreadsToEnd(kPromptly));
    standin::StopRecording();

    std::vector<long> pauses = PausesBetweenReads(standin::RecordedCalls(), stopRequest);
    ASSERT_GE(pauses.size(), 7u);
    pauses.resize(7);
    const std::vector<long> expected = {0, 4, 8, 0, 0, 4, 8};
    EXPECT_EQ(pauses, expected);
}

}  // namespace
