// The port's states and the moves between them, as a host sees them.
#include <string>
#include <vector>

#include "lifecycle_test.h"

namespace {

enum class Step { Open, Configure, Close };
// Closed covers both values of the configured flag, since a closed port shows no difference; the
// flag becomes visible only through a later open.
enum class PortState { Closed, OpenNotConfigured, OpenConfigured };

// The steps run in order on a freshly set up port with one working card, and expected is the state
// the port must then show by its behaviour.
struct LifecycleRow {
    const char* name;
    std::vector<Step> steps;
    PortState expected;
};

// gtest prints a parameter through this operator, so a failing row appears by name instead of as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const LifecycleRow& row) { return out << row.name; }

// An event cut after its header, so that its tail holds no indicator byte,
// and a whole event to mark the end of what was fed.
const h4::Bytes kSplitEvent = h4::Event(0x0E, h4::Run(0x10, 4));
// It differs from the split event in code and data, so waiting for these exact bytes cannot be
// satisfied by the event fed before it.
const h4::Bytes kMarker = h4::Event(0x05, h4::Run(0x20, 4));

class PortLifecycleTest : public LifecycleTest, public ::testing::WithParamInterface<LifecycleRow> {
  protected:
    // Feeds the split event and the marker and returns what arrived up to
    // the marker. With exact read timing every chunk completes a read that
    // is already pending, which is where configured and not configured
    // differ: a pending read that is not configured drops what came before.
    std::vector<h4::Bytes> FeedSplitEventAndMarker(CardFixture::Card card) {
        const bool exact = cards->Supports(Capability::ExactReadTiming);
        // The event is 7 bytes long: a 3-byte header and 4 data bytes. It goes out as bytes 0 to 2
        // and then 3 to 6, followed by the marker in one piece.
        const std::vector<h4::Bytes> chunks = {
            h4::Slice(kSplitEvent, 0, 3), h4::Slice(kSplitEvent, 3, kSplitEvent.size()), kMarker};
        for (const h4::Bytes& chunk : chunks) {
            if (exact) {
                // Waiting before each feed keeps two chunks from being collected by the same read,
                // which would hide the difference between the states.
                EXPECT_TRUE(cards->WaitForPendingRead(card, kPromptly));
            }
            cards->Feed(card, chunk, Delivery::AfterPending);
        }
        EXPECT_TRUE(inbox::WaitForPacket(kMarker)) << "the marker did not arrive";
        return inbox::PacketBytes();
    }
};

// Drives the port through the row's steps, then identifies the state from what it receives and
// sends. Rows that end with an open port leave the closing to TearDown.
TEST_P(PortLifecycleTest, StepsLeadToState) {
    const LifecycleRow& row = GetParam();
    const CardFixture::Card card = InstallCard();
    int32_t device = 0;
    for (Step step : row.steps) {
        switch (step) {
            case Step::Open:
                device = Open();
                break;
            case Step::Configure:
                EXPECT_EQ(api.ConfigCommPort(), 1);
                break;
            case Step::Close:
                EXPECT_EQ(CloseBounded(), 1);
                // Only the handle of the latest open counts, so a handler call carrying the value
                // of an earlier port would fail the comparison below.
                device = 0;
                break;
        }
    }

    const h4::Bytes frame = h4::Acl(0x0042, h4::Run(0x30, 6));
    switch (row.expected) {
        case PortState::Closed:
            EXPECT_EQ(Send(frame), 0) << "a send with no port reports nothing written";
            EXPECT_TRUE(cards->Written(card).empty());
            // The checks after the switch need an open port: they expect the send to report the
            // whole frame.
            return;
        case PortState::OpenNotConfigured:
            // Only this state depends on read timing. If one read could collect several chunks,
            // the split event might arrive whole even though the port is not configured.
            SKIP_UNLESS_SUPPORTED(Capability::ExactReadTiming);
            EXPECT_EQ(FeedSplitEventAndMarker(card), std::vector<h4::Bytes>{kMarker})
                << "a port that is not configured keeps only what its pending read brought";
            break;
        case PortState::OpenConfigured:
            EXPECT_EQ(FeedSplitEventAndMarker(card), (std::vector<h4::Bytes>{kSplitEvent, kMarker}))
                << "a configured port accumulates every byte";
            break;
    }
    for (const ReceivedPacket& packet : inbox::Packets()) {
        EXPECT_EQ(HandleValue(packet.device), device);
    }
    // Sending must work in both open states, configured or not. The frame has 11 bytes: the
    // indicator, a 4-byte header and 6 data bytes.
    EXPECT_EQ(Send(frame), static_cast<int32_t>(frame.size()));
    EXPECT_TRUE(cards->WaitForWritten(card, frame.size(), kPromptly));
    EXPECT_EQ(cards->Written(card), frame);
}

// Each row is traced from a closed port with the flag clear. In
// close_while_closed_clears_configured, for example, Configure sets the flag, Close clears it
// although no port is open, and Open then gives a port that is not configured.
const LifecycleRow kLifecycleRows[] = {
    {"loaded", {}, PortState::Closed},
    {"configured_while_closed", {Step::Configure}, PortState::Closed},
    {"opened", {Step::Open}, PortState::OpenNotConfigured},
    {"opened_then_configured", {Step::Open, Step::Configure}, PortState::OpenConfigured},
    {"configured_before_open", {Step::Configure, Step::Open}, PortState::OpenConfigured},
    {"opened_then_closed", {Step::Open, Step::Close}, PortState::Closed},
    {"configured_then_closed", {Step::Open, Step::Configure, Step::Close}, PortState::Closed},
    {"close_clears_configured",
     {Step::Open, Step::Configure, Step::Close, Step::Open},
     PortState::OpenNotConfigured},
    {"close_while_closed_clears_configured",
     {Step::Configure, Step::Close, Step::Open},
     PortState::OpenNotConfigured},
    {"configured_between_ports",
     {Step::Open, Step::Close, Step::Configure, Step::Open},
     PortState::OpenConfigured},
    {"reopened_and_configured",
     {Step::Open, Step::Configure, Step::Close, Step::Open, Step::Configure},
     PortState::OpenConfigured},
};

INSTANTIATE_TEST_SUITE_P(States, PortLifecycleTest, ::testing::ValuesIn(kLifecycleRows),
                         [](const ::testing::TestParamInfo<LifecycleRow>& info) {
                             // gtest makes this part of the test name, so row names must be unique
                             // and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// What the port takes it gives back: after a failed open at once, and after
// every close, also a second one and one with no port open.
enum class CardSetup { None, Unopenable, Working };
// Fails means the open is made and must answer 0, while NotMade goes straight to the closes.
enum class OpenCall { NotMade, Fails, Succeeds };

struct FootprintRow {
    const char* name;
    CardSetup card;
    OpenCall open;
};

std::ostream& operator<<(std::ostream& out, const FootprintRow& row) { return out << row.name; }

const FootprintRow kFootprintRows[] = {
    {"close_without_open", CardSetup::None, OpenCall::NotMade},
    {"open_without_card", CardSetup::None, OpenCall::Fails},
    {"open_of_card_that_does_not_open", CardSetup::Unopenable, OpenCall::Fails},
    {"open_and_close", CardSetup::Working, OpenCall::Succeeds},
};

class FootprintTest : public LifecycleTest, public ::testing::WithParamInterface<FootprintRow> {};

TEST_P(FootprintTest, NothingIsLeftBehind) {
    const FootprintRow& row = GetParam();
    switch (row.card) {
        case CardSetup::None:
            break;
        case CardSetup::Unopenable:
            // Installed through cards directly, so it is not in installed and CloseBounded would
            // not eject it.
            cards->InstallUnopenableCard();
            break;
        case CardSetup::Working:
            InstallCard();
            break;
    }
    // Taken after the card is installed, so that whatever the installation itself holds counts as
    // part of the baseline and not as a leak.
    const Footprint before = TakeFootprint();
    switch (row.open) {
        case OpenCall::NotMade:
            break;
        case OpenCall::Fails:
            EXPECT_EQ(api.OpenCommPort(), 0);
            // Before any close: a close must not be what tidies up after it.
            ExpectFootprint(before);
            break;
        case OpenCall::Succeeds:
            Open();
            break;
    }
    // A close answers 1 in every row, whether or not a port is open, so the result alone does not
    // tell if anything was closed; the footprint does.
    EXPECT_EQ(CloseBounded(), 1);
    ExpectFootprint(before);
    EXPECT_EQ(CloseBounded(), 1) << "a second close";
    ExpectFootprint(before);
}

INSTANTIATE_TEST_SUITE_P(Ports, FootprintTest, ::testing::ValuesIn(kFootprintRows),
                         [](const ::testing::TestParamInfo<FootprintRow>& info) {
                             return std::string(info.param.name);
                         });

// Every handler call carries the value OpenCommPort returned, and a second
// port reaches the handlers registered before the first.
TEST_F(LifecycleTest, HandlersStayRegisteredAcrossPortsAndGetEachPortsHandle) {
    // The same card serves both ports, and the handlers are registered only once, in SetUp, before
    // the loop starts.
    const CardFixture::Card card = InstallCard();
    const std::vector<h4::Bytes> firstPort = {
        h4::ResetComplete(), h4::Acl(0x2001, h4::Run(0x40, 27)), h4::Sco(0x0003, h4::Run(0x50, 9))};
    const std::vector<h4::Bytes> secondPort = {h4::Event(0x13, h4::Run(0x60, 5)),
                                               h4::Acl(0x2002, h4::Run(0x70, 300))};
    std::vector<int32_t> devices;
    std::size_t expected = 0;
    for (const std::vector<h4::Bytes>* packets : {&firstPort, &secondPort}) {
        devices.push_back(Open());
        api.ConfigCommPort();
        for (const h4::Bytes& packet : *packets) {
            cards->Feed(card, packet, Delivery::AfterPending);
        }
        expected += packets->size();
        // The inbox is not cleared between the ports, so the count is cumulative: 3 packets after
        // the first port and 5 after the second.
        ASSERT_TRUE(inbox::WaitForPackets(expected));
        // The port must be closed before the next round, because opening an open port returns the
        // existing one and the second round would test nothing new.
        EXPECT_EQ(CloseBounded(), 1);
    }

    const std::vector<ReceivedPacket> received = inbox::Packets();
    // A fatal check, since the loop below uses each index to look up the packet that was sent.
    ASSERT_EQ(received.size(), firstPort.size() + secondPort.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        const bool first = i < firstPort.size();
        // Indexes 0 to 2 belong to the first port; index 3 becomes secondPort[0] and is compared
        // with the second port's handle.
        const h4::Bytes& sent = first ? firstPort[i] : secondPort[i - firstPort.size()];
        EXPECT_EQ(received[i].bytes, sent) << "packet " << i;
        EXPECT_EQ(received[i].offset, 0) << "packet " << i;
        EXPECT_EQ(HandleValue(received[i].device), devices[first ? 0 : 1]) << "packet " << i;
    }
    // One Handle for each packet, counted across both ports: a surplus call would go unnoticed by
    // the waits, which only ask for at least the expected number.
    EXPECT_EQ(inbox::HandleCalls(), received.size());
}

}  // namespace
