// The receive thread's reads: where they land, how much they ask for, and
// what the configured flag does with their bytes and with what was
// buffered before.
#include <string>
#include <vector>

#include "channel_test.h"

namespace {

using h4::Bytes;

struct FirstReadRow {
    const char* name;
    Bytes buffered;  // left in RcvBuffer by an earlier port
    bool configured;
    standin::ReadStep read;  // what the port's first read brings
    std::vector<Bytes> delivered;
    Bytes left;  // RcvBuffer once the next read pends
    // What the first and the next read ask for: all the room there is in
    // the 9216-byte buffer, written out so that a buffer of another size
    // fails the row.
    DWORD firstAsk;
    DWORD nextAsk;
};

std::ostream& operator<<(std::ostream& out, const FirstReadRow& row) { return out << row.name; }

standin::ReadStep Brings(Bytes bytes, standin::ReadTiming timing, DWORD overReport = 0) {
    standin::ReadStep step;
    step.bytes = std::move(bytes);
    step.timing = timing;
    step.overReport = overReport;
    return step;
}

standin::ReadStep Fails(DWORD error, standin::ReadTiming timing) {
    standin::ReadStep step;
    step.error = error;
    step.timing = timing;
    return step;
}

constexpr auto kAtOnce = standin::ReadTiming::AtOnce;
constexpr auto kPending = standin::ReadTiming::AfterPending;

// An event header announcing 10 parameter bytes: 13 bytes in all.
const Bytes kHead = {0x04, 0x0E, 0x0A};
const Bytes kTen = h4::Run(0x10, 10);
const Bytes kHeadAndTen = h4::Concat({kHead, kTen});
// The same header announcing 11: 10 more bytes leave it one short.
const Bytes kLongHead = {0x04, 0x0E, 0x0B};
const Bytes kReset = h4::ResetComplete();
const Bytes kPartialEvent = {0x04, 0x0E, 0x0A, 0x10, 0x11, 0x12, 0x13};

const FirstReadRow kFirstReadRows[] = {
    {"configured_at_once_appends",
     kLongHead,
     true,
     Brings(kTen, kAtOnce),
     {},
     h4::Concat({kLongHead, kTen}),
     9213,
     9203},
    {"configured_at_once_completes_tail",
     kHead,
     true,
     Brings(kTen, kAtOnce),
     {kHeadAndTen},
     {},
     9213,
     9216},
    {"configured_pending_appends",
     kHead,
     true,
     Brings(h4::Run(0x10, 7), kPending),
     {},
     h4::Concat({kHead, h4::Run(0x10, 7)}),
     9213,
     9206},
    {"configured_pending_completes_tail",
     kHead,
     true,
     Brings(kTen, kPending),
     {kHeadAndTen},
     {},
     9213,
     9216},
    {"unconfigured_at_once_drops_buffer_and_read",
     kHead,
     false,
     Brings(kTen, kAtOnce),
     {},
     {},
     9213,
     9216},
    {"unconfigured_at_once_drops_whole_packets",
     {},
     false,
     Brings(kReset, kAtOnce),
     {},
     {},
     9216,
     9216},
    {"unconfigured_pending_keeps_own_bytes",
     kHead,
     false,
     Brings(kReset, kPending),
     {kReset},
     {},
     9213,
     9216},
    {"unconfigured_pending_moves_own_bytes_to_front",
     kHead,
     false,
     Brings(kPartialEvent, kPending),
     {},
     kPartialEvent,
     9213,
     9209},
    {"configured_failed_read_keeps_buffer",
     kHead,
     true,
     Fails(ERROR_GEN_FAILURE, kAtOnce),
     {},
     kHead,
     9213,
     9213},
    {"unconfigured_failed_read_drops_buffer",
     kHead,
     false,
     Fails(ERROR_GEN_FAILURE, kAtOnce),
     {},
     {},
     9213,
     9216},
    {"configured_failed_wait_keeps_buffer",
     kHead,
     true,
     Fails(ERROR_DEVICE_NOT_CONNECTED, kPending),
     {},
     kHead,
     9213,
     9213},
    {"unconfigured_failed_wait_drops_buffer",
     kHead,
     false,
     Fails(ERROR_DEVICE_NOT_CONNECTED, kPending),
     {},
     {},
     9213,
     9216},
    // A driver that reports more than it was asked for filled no more than
    // the room: the rest of the buffer is what was there (zeros), skipped.
    {"over_reported_at_once_counts_room",
     kHead,
     true,
     Brings(kTen, kAtOnce, 50000),
     {kHeadAndTen},
     {},
     9213,
     9216},
    {"over_reported_wait_moves_room",
     kHead,
     false,
     Brings(kReset, kPending, 50000),
     {kReset},
     {},
     9213,
     9216},
    // Counts that no longer fit the signed fill level: added as they are,
    // they would make it negative, and the next read would land before
    // the buffer.
    {"over_reported_near_the_top_at_once",
     kHead,
     true,
     Brings(kTen, kAtOnce, 0xFFFFFFF0u),
     {kHeadAndTen},
     {},
     9213,
     9216},
    {"over_reported_near_the_top_pending",
     kHead,
     true,
     Brings(kTen, kPending, 0xFFFFFFF0u),
     {kHeadAndTen},
     {},
     9213,
     9216},
    {"over_reported_near_the_top_wait_moves_room",
     kHead,
     false,
     Brings(kReset, kPending, 0xFFFFFFF0u),
     {kReset},
     {},
     9213,
     9216},
};

class FirstReadTest : public ChannelTest, public ::testing::WithParamInterface<FirstReadRow> {};

TEST_P(FirstReadTest, LandsAndIsKeptAsConfigured) {
    const FirstReadRow& row = GetParam();
    const standin::CardId card = InstallCard();
    LeaveInRcvBuffer(row.buffered);
    if (row.configured) {
        ConfigCommPort();
    }
    standin::QueueRead(card, row.read);
    const int32_t device = OpenPort();

    ASSERT_TRUE(WaitForReadsIssued(card, 2));
    EXPECT_EQ(inbox::PacketBytes(), row.delivered);
    for (const ReceivedPacket& packet : inbox::Packets()) {
        EXPECT_EQ(static_cast<int32_t>(reinterpret_cast<intptr_t>(packet.device)), device);
        EXPECT_EQ(packet.offset, 0);
    }
    ASSERT_GE(rcvLength, 0);
    ASSERT_LE(rcvLength, RCV_BUFFER_SIZE);
    EXPECT_EQ(BufferedBytes(), row.left);
    const std::vector<DWORD> asked = standin::ReadSizesAsked(card);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], row.firstAsk);
    EXPECT_EQ(asked[1], row.nextAsk);
}

INSTANTIATE_TEST_SUITE_P(Reads, FirstReadTest, ::testing::ValuesIn(kFirstReadRows),
                         [](const ::testing::TestParamInfo<FirstReadRow>& info) {
                             return std::string(info.param.name);
                         });

// The flag is taken right after the read is issued: a read that pends
// before ConfigCommPort and completes after it keeps its own bytes and
// nothing older; the reads after it accumulate.
TEST_F(ChannelTest, ReadIssuedBeforeConfigureKeepsOnlyItsOwnBytes) {
    const standin::CardId card = InstallCard();
    LeaveInRcvBuffer(kHead);
    OpenPort();
    ASSERT_TRUE(WaitForReadWaits(1));
    ConfigCommPort();
    ASSERT_TRUE(standin::CompletePendingRead(card, Brings(h4::Slice(kReset, 0, 4), kPending)));
    ASSERT_TRUE(WaitForReadsIssued(card, 2));
    EXPECT_EQ(BufferedBytes(), h4::Slice(kReset, 0, 4));
    standin::QueueReadBytes(card, h4::Slice(kReset, 4, kReset.size()));
    ASSERT_TRUE(inbox::WaitForPackets(1));
    EXPECT_EQ(inbox::PacketBytes(), std::vector<Bytes>{kReset});
}

// The buffer's tail is at most one incomplete packet; a full buffer is
// parsed without a read and keeps that tail, so a packet cut by the end of
// the buffer is not lost.
struct FullBufferRow {
    const char* name;
    bool filledByRead;  // else left behind by an earlier port
};

std::ostream& operator<<(std::ostream& out, const FullBufferRow& row) { return out << row.name; }

class FullBufferTest : public ChannelTest, public ::testing::WithParamInterface<FullBufferRow> {};

TEST_P(FullBufferTest, IsParsedAndKeepsItsIncompleteTail) {
    const Bytes first = h4::Acl(0x2001, h4::Run(0x05, 4604));   // the largest: 4609 bytes
    const Bytes second = h4::Acl(0x2001, h4::Run(0x07, 4604));  // cut after 4607
    const Bytes full = h4::Concat({first, h4::Slice(second, 0, 4607)});
    ASSERT_EQ(full.size(), 9216u);

    const standin::CardId card = InstallCard();
    ConfigCommPort();
    if (GetParam().filledByRead) {
        standin::QueueReadBytes(card, full);
    } else {
        LeaveInRcvBuffer(full);
    }
    OpenPort();
    const std::size_t readsForFull = GetParam().filledByRead ? 1 : 0;
    ASSERT_TRUE(WaitForReadsIssued(card, readsForFull + 1));
    EXPECT_EQ(inbox::PacketBytes(), std::vector<Bytes>{first});
    EXPECT_EQ(BufferedBytes(), h4::Slice(second, 0, 4607));
    EXPECT_EQ(standin::ReadSizesAsked(card).back(), 4609u);

    ASSERT_TRUE(standin::CompletePendingRead(
        card, Brings(h4::Slice(second, 4607, second.size()), kPending)));
    ASSERT_TRUE(inbox::WaitForPackets(2));
    EXPECT_EQ(inbox::PacketBytes(), (std::vector<Bytes>{first, second}));
}

const FullBufferRow kFullBufferRows[] = {{"filled_by_one_read", true},
                                         {"left_by_earlier_port", false}};

INSTANTIATE_TEST_SUITE_P(Fills, FullBufferTest, ::testing::ValuesIn(kFullBufferRows),
                         [](const ::testing::TestParamInfo<FullBufferRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ChannelTest, FullBufferOfStrayBytesIsEmptiedWithoutARead) {
    const standin::CardId card = InstallCard();
    ConfigCommPort();
    LeaveInRcvBuffer(Bytes(9216, 0x00));
    OpenPort();
    ASSERT_TRUE(WaitForReadsIssued(card, 1));
    EXPECT_EQ(standin::ReadSizesAsked(card), std::vector<DWORD>{9216});
    EXPECT_TRUE(BufferedBytes().empty());
    EXPECT_TRUE(inbox::Packets().empty());
}

// A failing device is retried at once, as often as it fails, and what was
// buffered while configured survives every failure.
TEST_F(ChannelTest, FailedReadsAreRetriedUntilTheCardDelivers) {
    const standin::CardId card = InstallCard();
    ConfigCommPort();
    constexpr std::size_t kFailures = 200;
    standin::QueueReadBytes(card, h4::Slice(kReset, 0, 2));
    const DWORD errors[] = {ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED, ERROR_OPERATION_ABORTED,
                            ERROR_INVALID_PARAMETER};
    for (std::size_t i = 0; i < kFailures; ++i) {
        standin::QueueReadError(card, errors[i % 4], i % 3 == 0 ? kPending : kAtOnce);
    }
    standin::QueueReadBytes(card, h4::Slice(kReset, 2, kReset.size()), kPending);
    OpenPort();
    ASSERT_TRUE(inbox::WaitForPackets(1));
    EXPECT_EQ(inbox::PacketBytes(), std::vector<Bytes>{kReset});
    ASSERT_TRUE(WaitForReadsIssued(card, kFailures + 3));
    EXPECT_EQ(standin::ReadsIssued(card), kFailures + 3);
}

}  // namespace
