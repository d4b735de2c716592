// Handlers registered, swapped and cleared while packets are being
// delivered: each packet goes to exactly one registered pair, both calls of
// a packet go to the same pair, and a change is seen from the next packet.
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "capture_switch.h"
#include "lifecycle_test.h"
#include "test_sync.h"

#if defined(_WIN32)
#include "wine_card_fixture.h"
#endif

namespace {

enum class Pair { A, B, None };
enum class CallKind { Add, Handle };

struct HandlerCall {
    Pair pair;
    CallKind kind;
    uint32_t tag;  // Add only: which packet
};

TestLock logGuard;
std::vector<HandlerCall> handlerLog;

std::vector<HandlerCall> HandlerLog() {
    std::lock_guard<TestLock> lock(logGuard);
    return handlerLog;
}

// Event parameters carry the tag, little-endian.
h4::Bytes TaggedPacket(uint32_t tag) {
    h4::Bytes parameters(4);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        parameters[i] = static_cast<uint8_t>(tag >> (8 * i));
    }
    return h4::Event(0xFF, parameters);
}

uint32_t TagOf(const PacketBuffer* record) {
    const uint8_t* data = PACKET_BUFFER_DATA(record);
    if (record->length != 7) {
        return 0xFFFFFFFFu;
    }
    return uint32_t{data[3]} | uint32_t{data[4]} << 8 | uint32_t{data[5]} << 16 |
           uint32_t{data[6]} << 24;
}

template <Pair pair>
void PCMCIA_CALL AddTo(HANDLE /*device*/, PacketBuffer* record) {
    const uint32_t tag = TagOf(record);
    ReleaseReceivedRecord(record);
    std::lock_guard<TestLock> lock(logGuard);
    handlerLog.push_back({pair, CallKind::Add, tag});
}

template <Pair pair>
void PCMCIA_CALL HandleFor(HANDLE /*device*/) {
    std::lock_guard<TestLock> lock(logGuard);
    handlerLog.push_back({pair, CallKind::Handle, 0});
}

// An Add of pair A that stays inside until the test lets it go, so that the
// handlers can be changed between a packet's two calls.
struct Gate {
    TestLock guard;
    TestCondition changed;
    bool inside = false;
    bool open = false;
};
Gate gate;

void PCMCIA_CALL AddToAAndWait(HANDLE device, PacketBuffer* record) {
    AddTo<Pair::A>(device, record);
    std::lock_guard<TestLock> lock(gate.guard);
    gate.inside = true;
    gate.changed.NotifyAll();
    gate.changed.WaitFor(gate.guard, kPromptly, [] { return gate.open; });
}

bool LoggedAdd(uint32_t tag, Pair* pair) {
    for (const HandlerCall& call : HandlerLog()) {
        if (call.kind == CallKind::Add && call.tag == tag) {
            *pair = call.pair;
            return true;
        }
    }
    return false;
}

class HandlerChangeTest : public LifecycleTest {
  protected:
    void SetUp() override {
        LifecycleTest::SetUp();
        std::lock_guard<TestLock> lock(logGuard);
        handlerLog.clear();
    }

    // True once the library has parsed everything fed to the card so far,
    // so that a packet not delivered by now never will be. The stand-in
    // tells when a read pends again; the pipe card tells when the library
    // has read what was fed, so one stray byte more (which begins no
    // packet) is fed behind it: once that is read, the read before it has
    // been parsed.
    bool WaitUntilFedIsParsed(CardFixture::Card card) {
        if (cards->Supports(Capability::ExactReadTiming)) {
            return cards->WaitForPendingRead(card, kPromptly);
        }
#if defined(_WIN32)
        cards->Feed(card, {0x00}, Delivery::AtOnce);
        return static_cast<WineCardFixture&>(*cards).WaitFedTaken(card, kPromptly);
#else
        ADD_FAILURE() << cards->Name() << " cannot tell when what was fed has been parsed";
        return false;
#endif
    }

    // Through states in which one of the pair is null, so that no packet
    // can be delivered to a mix of the old and the new pair.
    void SwitchTo(Pair pair) {
        api.RegisterAddRcvData(nullptr);
        api.RegisterHandleRcvData(nullptr);
        if (pair == Pair::A) {
            api.RegisterAddRcvData(AddTo<Pair::A>);
            api.RegisterHandleRcvData(HandleFor<Pair::A>);
        } else if (pair == Pair::B) {
            api.RegisterAddRcvData(AddTo<Pair::B>);
            api.RegisterHandleRcvData(HandleFor<Pair::B>);
        }
    }
};

// The pair is read once per packet: a change made while a packet is inside
// AddRcvData does not reach that packet's HandleRcvData, only the next packet.
TEST_F(HandlerChangeTest, HandleGoesToThePairTheAddCameFrom) {
    {
        std::lock_guard<TestLock> lock(gate.guard);
        gate.inside = false;
        gate.open = false;
    }
    const CardFixture::Card card = InstallCard();
    api.RegisterAddRcvData(AddToAAndWait);
    api.RegisterHandleRcvData(HandleFor<Pair::A>);
    Open();
    api.ConfigCommPort();
    cards->Feed(card, TaggedPacket(1), Delivery::AfterPending);
    bool inside = false;
    {
        std::lock_guard<TestLock> lock(gate.guard);
        inside = gate.changed.WaitFor(gate.guard, kPromptly, [] { return gate.inside; });
    }
    EXPECT_TRUE(inside) << "the packet never reached AddRcvData";
    api.RegisterAddRcvData(AddTo<Pair::B>);
    api.RegisterHandleRcvData(HandleFor<Pair::B>);
    {
        std::lock_guard<TestLock> lock(gate.guard);
        gate.open = true;
        gate.changed.NotifyAll();
    }
    cards->Feed(card, TaggedPacket(2), Delivery::AfterPending);
    Pair second = Pair::None;
    EXPECT_TRUE(Eventually([&] { return LoggedAdd(2, &second); }));
    EXPECT_EQ(CloseBounded(), 1);

    const std::vector<HandlerCall> log = HandlerLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].pair, Pair::A);
    EXPECT_EQ(log[1].kind, CallKind::Handle);
    EXPECT_EQ(log[1].pair, Pair::A) << "the Handle was looked up again after the change";
    EXPECT_EQ(log[2].pair, Pair::B);
    EXPECT_EQ(log[2].tag, 2u);
    EXPECT_EQ(log[3].pair, Pair::B);
}

constexpr int kRounds = 90;
constexpr uint32_t kBurstPackets = 24;
constexpr std::size_t kChunkSize = 5;  // the burst reaches the card in many reads

TEST_F(HandlerChangeTest, ChangesTakeEffectAtTheNextPacketWithoutTornCalls) {
    const CardFixture::Card card = InstallCard();
    SwitchTo(Pair::A);
    Open();
    api.ConfigCommPort();

    const Pair order[] = {Pair::B, Pair::None, Pair::A, Pair::None, Pair::B, Pair::A};
    uint32_t nextTag = 1;
    for (int round = 0; round < kRounds; ++round) {
        // A burst still being delivered while the handlers change.
        h4::Bytes burst;
        for (uint32_t i = 0; i < kBurstPackets; ++i) {
            const h4::Bytes packet = TaggedPacket(nextTag++);
            burst.insert(burst.end(), packet.begin(), packet.end());
        }
        std::vector<std::size_t> cuts(burst.size() / kChunkSize + 1, kChunkSize);
        FeedInChunks(*cards, card, burst, cuts, Delivery::AtOnce);

        const Pair pair = order[round % (sizeof(order) / sizeof(order[0]))];
        SwitchTo(pair);
        const uint32_t marker = nextTag++;
        cards->Feed(card, TaggedPacket(marker), Delivery::AtOnce);
        Pair got = Pair::None;
        if (pair != Pair::None) {
            ASSERT_TRUE(Eventually([&] { return LoggedAdd(marker, &got); }))
                << "round " << round << ": the marker never arrived";
            EXPECT_EQ(got, pair) << "round " << round << ": the marker went to the old pair";
        } else {
            ASSERT_TRUE(WaitUntilFedIsParsed(card)) << "round " << round;
            EXPECT_FALSE(LoggedAdd(marker, &got))
                << "round " << round << ": delivered with no handlers registered";
        }
    }
    EXPECT_EQ(CloseBounded(), 1);

    // Every Add is followed by the Handle of the same pair, tags only grow.
    const std::vector<HandlerCall> log = HandlerLog();
    ASSERT_EQ(log.size() % 2, 0u);
    uint32_t lastTag = 0;
    for (std::size_t i = 0; i < log.size(); i += 2) {
        ASSERT_EQ(log[i].kind, CallKind::Add) << "call " << i;
        ASSERT_EQ(log[i + 1].kind, CallKind::Handle) << "call " << i + 1;
        EXPECT_EQ(log[i].pair, log[i + 1].pair) << "a torn pair at call " << i;
        EXPECT_NE(log[i].pair, Pair::None);
        EXPECT_GT(log[i].tag, lastTag) << "out of order at call " << i;
        lastTag = log[i].tag;
    }
}

// A packet goes to the host only when both handlers are registered: with
// one of them alone (and no capture) every packet is consumed, neither
// handler is called, and no record is made for it.
struct OneHandlerCase {
    const char* name;
    bool addRcvData;  // else HandleRcvData
};

std::ostream& operator<<(std::ostream& out, const OneHandlerCase& c) { return out << c.name; }

const OneHandlerCase kOneHandlerCases[] = {{"AddRcvDataOnly", true}, {"HandleRcvDataOnly", false}};

// Each kind, the smallest and the largest, with stray bytes and a packet
// cut across two reads.
std::vector<h4::Bytes> StreamForOneHandler() {
    const h4::Bytes event = TaggedPacket(100);
    const h4::Bytes acl = h4::Acl(0x2001, h4::Run(0x40, 4604));
    return {h4::Concat({event, h4::Event(0x05, {})}),
            h4::Concat({{0x00, 0xFF}, h4::Sco(0x0003, {}), h4::Slice(acl, 0, 700)}),
            h4::Concat({h4::Slice(acl, 700, acl.size()), h4::Acl(0x2002, {})}),
            h4::Sco(0x0003, h4::Run(0x50, 255))};
}

class OneHandlerTest : public HandlerChangeTest,
                       public ::testing::WithParamInterface<OneHandlerCase> {
  protected:
    void SetUp() override {
        HandlerChangeTest::SetUp();
        ClearCaptureSwitch();
    }

    // Opens a configured port with only the case's handler registered.
    CardFixture::Card OpenWithOneHandler() {
        const CardFixture::Card card = InstallCard();
        api.RegisterAddRcvData(GetParam().addRcvData ? AddTo<Pair::A> : nullptr);
        api.RegisterHandleRcvData(GetParam().addRcvData ? nullptr : HandleFor<Pair::A>);
        Open();
        api.ConfigCommPort();
        return card;
    }

    void FeedTheStream(CardFixture::Card card) {
        for (const h4::Bytes& read : StreamForOneHandler()) {
            cards->Feed(card, read, Delivery::AtOnce);
        }
        ASSERT_TRUE(WaitUntilFedIsParsed(card));
    }
};

TEST_P(OneHandlerTest, CallsNeitherHandlerAndConsumesThePackets) {
    const CardFixture::Card card = OpenWithOneHandler();
    FeedTheStream(card);
    EXPECT_TRUE(HandlerLog().empty()) << HandlerLog().size() << " handler calls";

    // Consumed, not kept: with both handlers back, the next packet is the
    // first and only one delivered.
    SwitchTo(Pair::A);
    cards->Feed(card, TaggedPacket(7), Delivery::AtOnce);
    Pair got = Pair::None;
    ASSERT_TRUE(Eventually([&] { return LoggedAdd(7, &got); }));
    EXPECT_EQ(CloseBounded(), 1);
    const std::vector<HandlerCall> log = HandlerLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].tag, 7u);
    EXPECT_EQ(log[1].kind, CallKind::Handle);
}

TEST_P(OneHandlerTest, LeavesNoRecordBehind) {
    SKIP_UNLESS_SUPPORTED(Capability::HeapCounting);
    const CardFixture::Card card = OpenWithOneHandler();
    const std::size_t blocksBefore = cards->LiveHeapBlocks();
    FeedTheStream(card);
    EXPECT_EQ(cards->LiveHeapBlocks(), blocksBefore) << "records made for packets not delivered";
    EXPECT_EQ(CloseBounded(), 1);
}

INSTANTIATE_TEST_SUITE_P(Registered, OneHandlerTest, ::testing::ValuesIn(kOneHandlerCases),
                         [](const ::testing::TestParamInfo<OneHandlerCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
