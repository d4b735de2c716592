// The entry points called from several host threads at once, as a careless
// host would: two opens, two closes, an open racing a close, and a close
// that has to end a send the card never takes. Each race must end as one of
// its sequential orders would, and leave nothing behind.
#include <atomic>
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "lifecycle_test.h"

namespace {

#if defined(_WIN32)
// Every open under Wine costs a discovery through the real SetupAPI and a
// pipe connection; a few dozen rounds still overlap the calls many times.
constexpr int kRounds = 100;
#else
constexpr int kRounds = 300;
#endif

const h4::Bytes kFrame = {0x01, 0x03, 0x0C, 0x00};  // HCI Reset

class ConcurrentEntryTest : public LifecycleTest {
  protected:
    std::function<void()> EjectAll() {
        return [this] {
            for (CardFixture::Card card : installed) {
                cards->Eject(card);
            }
        };
    }

    // Both calls let go at the same moment; false (and a failure) if either
    // did not return in time.
    bool RunTogether(const std::function<void()>& first, const std::function<void()>& second) {
        const bool returned = AllReturnWithin(kPromptly, {first, second}, EjectAll());
        EXPECT_TRUE(returned) << "the calls did not return";
        return returned;
    }

    // How many times the card was opened and receive threads were started,
    // where the backend can tell.
    void ExpectOpenedTimes(CardFixture::Card card, std::size_t times) {
        if (cards->Supports(Capability::OpenCounting)) {
            EXPECT_EQ(cards->OpenCount(card), times)
                << "the card was opened more than once a round";
        }
        if (cards->Supports(Capability::FaultInjection)) {
            EXPECT_EQ(cards->CallCount(PlatformCall::CreateFile), times);
            EXPECT_EQ(cards->CallCount(PlatformCall::CreateThread), times)
                << "a receive thread too many";
        }
    }

    // The port is open and works: a frame sent reaches the card.
    void ExpectPortWorks(CardFixture::Card card, std::size_t* written) {
        EXPECT_EQ(Send(kFrame), static_cast<int32_t>(kFrame.size()));
        *written += kFrame.size();
        EXPECT_TRUE(cards->WaitForWritten(card, *written, kPromptly));
    }
};

TEST_F(ConcurrentEntryTest, TwoOpensAtOnceGiveOnePort) {
    const CardFixture::Card card = InstallCard();
    const Footprint before = TakeFootprint();
    std::size_t written = 0;
    std::size_t rounds = 0;
    for (int round = 0; round < kRounds && !HasFailure(); ++round, ++rounds) {
        int32_t first = 0;
        int32_t second = 0;
        ASSERT_TRUE(
            RunTogether([&] { first = api.OpenCommPort(); }, [&] { second = api.OpenCommPort(); }));
        EXPECT_NE(first, 0) << "round " << round;
        EXPECT_EQ(first, second) << "round " << round << ": both opens answer with the one port";
        ExpectPortWorks(card, &written);
        EXPECT_EQ(CloseBounded(), 1);
        ExpectFootprint(before);
    }
    ExpectOpenedTimes(card, rounds);
}

TEST_F(ConcurrentEntryTest, TwoClosesAtOnceBothReturnOneAndCloseOnce) {
    const CardFixture::Card card = InstallCard();
    const Footprint before = TakeFootprint();
    std::size_t written = 0;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        Open();
        int32_t first = 0;
        int32_t second = 0;
        ASSERT_TRUE(RunTogether([&] { first = api.CloseCommPort(); },
                                [&] { second = api.CloseCommPort(); }));
        EXPECT_EQ(first, 1) << "round " << round;
        EXPECT_EQ(second, 1) << "round " << round;
        ExpectFootprint(before);
        EXPECT_EQ(Send(kFrame), 0) << "round " << round << ": the port is closed";
    }
    // Every round's port opened afresh and worked.
    Open();
    ExpectPortWorks(card, &written);
    EXPECT_EQ(CloseBounded(), 1);
    ExpectFootprint(before);
}

// An open and a close at once, from a closed and from an open port. Either
// order is a right answer; what the port is afterwards must match one.
struct RaceRow {
    const char* name;
    bool startOpen;
};

std::ostream& operator<<(std::ostream& out, const RaceRow& row) { return out << row.name; }

class OpenRacingCloseTest : public ConcurrentEntryTest,
                            public ::testing::WithParamInterface<RaceRow> {};

TEST_P(OpenRacingCloseTest, EndsAsOneOfTheSequentialOrders) {
    const CardFixture::Card card = InstallCard();
    const Footprint before = TakeFootprint();
    std::size_t written = 0;
    int openedLast = 0;
    int closedLast = 0;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        if (GetParam().startOpen) {
            Open();
        }
        int32_t opened = 0;
        int32_t closed = 0;
        ASSERT_TRUE(RunTogether([&] { opened = api.OpenCommPort(); },
                                [&] { closed = api.CloseCommPort(); }));
        EXPECT_NE(opened, 0) << "round " << round << ": the card was there for the open";
        EXPECT_EQ(closed, 1) << "round " << round;
        // Close then open: the port is open and works. Open then close: it
        // is closed and a send finds no port.
        const int32_t sent = Send(kFrame);
        if (sent == static_cast<int32_t>(kFrame.size())) {
            ++openedLast;
            written += kFrame.size();
            EXPECT_TRUE(cards->WaitForWritten(card, written, kPromptly)) << "round " << round;
        } else {
            ++closedLast;
            EXPECT_EQ(sent, 0) << "round " << round << ": neither open nor closed";
        }
        EXPECT_EQ(CloseBounded(), 1);
        ExpectFootprint(before);
    }
    EXPECT_EQ(cards->Written(card).size(), written) << "a send of a closed port reached the card";
    RecordProperty("open_last", openedLast);
    RecordProperty("close_last", closedLast);
}

const RaceRow kRaceRows[] = {
    {"from_closed", false},
    {"from_open", true},
};

INSTANTIATE_TEST_SUITE_P(Ports, OpenRacingCloseTest, ::testing::ValuesIn(kRaceRows),
                         [](const ::testing::TestParamInfo<RaceRow>& info) {
                             return std::string(info.param.name);
                         });

// The card stops taking data while a send waits on it. A close from
// another thread ends the send (nothing was confirmed, so it reports 0),
// returns itself, leaves nothing behind, and the next port works.
TEST_F(ConcurrentEntryTest, CloseEndsASendTheCardNeverTakes) {
    const CardFixture::Card card = cards->InstallStallableCard();
    installed.push_back(card);
    const Footprint before = TakeFootprint();
    Open();
    api.ConfigCommPort();
    cards->StopTakingWrites(card);

    const h4::Bytes stuck = h4::Acl(0x0042, h4::Run(0x30, 40));
    int32_t sent = -1;
    int32_t closed = 0;
    ASSERT_TRUE(RunTogether([&] { sent = Send(stuck); },
                            [&] {
                                if (cards->WaitForStalledWrite(card, kPromptly)) {
                                    closed = api.CloseCommPort();
                                } else {
                                    ADD_FAILURE() << "the send never reached the card";
                                }
                            }));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(sent, 0) << "the card confirmed nothing";
    ExpectFootprint(before);
    EXPECT_EQ(Send(kFrame), 0) << "the port is closed";

    cards->ResumeTakingWrites(card);
    Open();
    std::size_t written = 0;
    ExpectPortWorks(card, &written);
    EXPECT_EQ(cards->Written(card), kFrame) << "the ended send left nothing on the card";
    EXPECT_EQ(CloseBounded(), 1);
    ExpectFootprint(before);
}

// A host that answers from its handler, on the receive thread, when the
// card stops taking data: the close from another thread ends that send too,
// and with it the handler, so the receive thread can end.
struct Replier {
    static TransportEntryPoints api;
    static std::atomic<int32_t> replies;
    static std::atomic<int32_t> lastReply;

    static void PCMCIA_CALL Add(HANDLE /*device*/, PacketBuffer* record) {
        ReleaseReceivedRecord(record);
        const HostRecord reply(kFrame, 0);
        lastReply.store(api.SendDataToInt(reply.Get()));
        replies.fetch_add(1);
    }
    static void PCMCIA_CALL Handle(HANDLE /*device*/) {}
};
TransportEntryPoints Replier::api{};
std::atomic<int32_t> Replier::replies{0};
std::atomic<int32_t> Replier::lastReply{-1};

TEST_F(ConcurrentEntryTest, CloseEndsASendFromAHandler) {
    const CardFixture::Card card = cards->InstallStallableCard();
    installed.push_back(card);
    Replier::api = api;
    Replier::replies.store(0);
    api.RegisterAddRcvData(Replier::Add);
    api.RegisterHandleRcvData(Replier::Handle);
    const Footprint before = TakeFootprint();
    Open();
    api.ConfigCommPort();
    cards->StopTakingWrites(card);
    cards->Feed(card, h4::ResetComplete(), Delivery::AfterPending);
    ASSERT_TRUE(cards->WaitForStalledWrite(card, kPromptly)) << "the handler's reply never came";

    EXPECT_EQ(CloseBounded(), 1);
    EXPECT_EQ(Replier::replies.load(), 1);
    EXPECT_EQ(Replier::lastReply.load(), 0) << "the card confirmed nothing";
    ExpectFootprint(before);
    cards->ResumeTakingWrites(card);
}

}  // namespace
