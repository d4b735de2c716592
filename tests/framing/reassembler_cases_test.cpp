// The reassembler against a table of streams: each case lands its reads in
// RcvBuffer one after another, a pass after each, and states what the host
// must have received and what must be left for the next read.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "expect_packets.h"
#include "framing_fixture.h"
#include "h4_builders.h"
#include "rcv_reassembler.h"
#include "transport_state.h"

namespace {

using h4::Bytes;
using recording_host::Handlers;

// One row of the table. A case is first built with what most rows need, then changed by the With,
// Failing and OverReporting calls, each of which returns an altered copy, so they can be chained
// inside the initializer list. reads and delivered are independent: a packet may span reads, and
// one read may hold many packets. leftOver describes the buffer after the last read only.
struct ReassemblyCase {
    std::string name;
    std::vector<Bytes> reads;
    std::vector<Bytes> delivered;
    Bytes leftOver;
    Handlers handlers = Handlers::Both;
    // Attempt numbers counted from 0 over the whole case, not per read. Each must really be
    // reached, because the test adds their count to the deliveries and expects exactly that many
    // attempts.
    std::vector<int> failingAllocations;
    // A driver that reports more bytes than it was asked for on that read.
    int overReportedRead = -1;
    // Applied only to the read whose index equals overReportedRead; the default index of -1
    // matches no read, so other cases report their true size.
    int32_t overReport = 0;

    ReassemblyCase With(Handlers registered) const {
        ReassemblyCase changed = *this;
        changed.handlers = registered;
        return changed;
    }
    ReassemblyCase Failing(std::vector<int> attempts) const {
        ReassemblyCase changed = *this;
        changed.failingAllocations = std::move(attempts);
        return changed;
    }
    // read is an index into reads, from 0. The extra bytes are only claimed in the fill level;
    // nothing is written for them.
    ReassemblyCase OverReporting(int read, int32_t extra) const {
        ReassemblyCase changed = *this;
        changed.overReportedRead = read;
        changed.overReport = extra;
        return changed;
    }
};

// Named, not dumped byte by byte, when a case fails.
void PrintTo(const ReassemblyCase& c, std::ostream* out) { *out << c.name; }

ReassemblyCase Case(std::string name, std::vector<Bytes> reads, std::vector<Bytes> delivered,
                    Bytes leftOver = {}) {
    ReassemblyCase made;
    made.name = std::move(name);
    made.reads = std::move(reads);
    made.delivered = std::move(delivered);
    made.leftOver = std::move(leftOver);
    return made;
}

// Complete events that, followed by tail, make exactly size bytes.
struct Filler {
    Bytes stream;
    std::vector<Bytes> packets;
};

// Needs size minus the tail to be 0 or at least 3, the size of an event without parameters; one or
// two bytes could not hold an event and the parameter count would wrap. Works greedily, with 258
// bytes (3 of header, 255 of parameters) as the largest step.
Filler EventsThen(std::size_t size, const Bytes& tail) {
    Filler filler;
    std::size_t left = size - tail.size();
    uint8_t seed = 0;
    while (left > 0) {
        std::size_t take = left < 258 ? left : 258;
        // A remainder of 1 or 2 could not become an event, so this one gives up 3 bytes. With 260
        // left, taking 258 would strand 2; taking 255 leaves 5, which becomes an event with 2
        // parameters.
        if (left - take > 0 && left - take < 3) {
            take -= 3;  // leave room for a whole smallest event
        }
        // The seed changes from event to event, so a lost, repeated or swapped event shows in the
        // comparison. It wraps after 256 events, which does no harm.
        const Bytes event = h4::Event(0x13, static_cast<uint8_t>(take - 3), seed++);
        filler.packets.push_back(event);
        filler.stream.insert(filler.stream.end(), event.begin(), event.end());
        left -= take;
    }
    filler.stream.insert(filler.stream.end(), tail.begin(), tail.end());
    return filler;
}

// Takes packets by value, so the caller's list stays as it was and can serve in several cases.
std::vector<Bytes> Plus(std::vector<Bytes> packets, std::initializer_list<Bytes> more) {
    packets.insert(packets.end(), more.begin(), more.end());
    return packets;
}

// Turns a stream into as many reads as it has bytes, so a pass runs at every possible cut inside a
// header or body.
std::vector<Bytes> OneBytePieces(const Bytes& stream) {
    std::vector<Bytes> pieces;
    for (uint8_t byte : stream) {
        pieces.push_back({byte});
    }
    return pieces;
}

// Events of every length from the shortest packet to past 16 bytes, each
// with its own payload, one after another.
Filler ShortEventsOfEveryLength() {
    Filler filler;
    // Gives packets of 3 to 23 bytes. The seed factor of 11 peaks at 220, so it fits a byte and no
    // two events share a seed.
    for (uint8_t parameters = 0; parameters <= 20; ++parameters) {
        const Bytes event = h4::Event(0x20, parameters, static_cast<uint8_t>(parameters * 11));
        filler.packets.push_back(event);
        filler.stream.insert(filler.stream.end(), event.begin(), event.end());
    }
    return filler;
}

// Builds the shared packets and the streams that fill the buffer exactly, then the table. Sizes
// are derived from RCV_BUFFER_SIZE, so the full-buffer cases stay full if that constant changes,
// provided it still holds a largest ACL packet and more.
std::vector<ReassemblyCase> StreamCases() {
    const std::size_t FULL = RCV_BUFFER_SIZE;
    // Written out by hand, so at least one packet does not depend on the builders: indicator 0x04,
    // code 0x0E, parameter length 4, then the 4 parameters, 7 bytes in all.
    const Bytes resetComplete{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
    const Bytes event = h4::Event(0x0F, 4, 9);
    const Bytes acl = h4::Acl(0x0042, 27, 3);
    const Bytes sco = h4::Sco(0x0101, 48, 5);
    // The two largest packets differ in handle and seed, so one delivered in place of the other is
    // noticed. With a payload of 4604 each is 4609 bytes: the indicator, 4 bytes of handle and
    // length, then the payload.
    const Bytes largestAcl = h4::Acl(0x0001, h4::MAX_ACL_PAYLOAD, 1);
    const Bytes secondLargestAcl = h4::Acl(0x0002, h4::MAX_ACL_PAYLOAD, 2);
    const std::size_t largestSize = largestAcl.size();

    // An overlong ACL header whose bytes after the indicator begin an event:
    // resynchronising one byte on finds it, skipping the header would not.
    Bytes hiddenEvent = h4::Event(0x0E, 253, 4);
    hiddenEvent[3] = 0x11;  // with 0xFD before it, the ACL length reads 4605
    // Read from its first byte this is 02 04 0E FD 11: an ACL header with handle bytes 04 0E and
    // length 0x11FD, or 4605, one above the limit. Read from its second byte it is 04 0E FD: an
    // event with 253 parameters. Dropping all 5 header bytes would lose that event.
    const Bytes overlongHidingEvent = h4::Concat({{h4::ACL_INDICATOR}, hiddenEvent});

    const Filler shortEvents = ShortEventsOfEveryLength();
    const Filler fullOfEvents = EventsThen(FULL, {});
    // The events take all but the last 2 bytes, so the read ends with an ACL indicator and half of
    // the handle. The pass must move those 2 bytes to the front to make room.
    const Filler eventsThenAclStart = EventsThen(FULL, h4::Slice(acl, 0, 2));
    const Filler eventsThenEventHead = EventsThen(FULL, h4::Slice(event, 0, 3));
    // 0xFF begins no packet, so the stray bytes must all go and the 4000 bytes of the ACL packet
    // behind them must be kept. The second read then brings the remaining 609.
    const Bytes strayThenAclStart =
        h4::Concat({Bytes(FULL - 4000, 0xFF), h4::Slice(largestAcl, 0, 4000)});
    // Each header is 02 01 00 FF FF. Once its indicator is rejected, none of the other 4 bytes
    // begins a packet, so the scan walks through to the next header, and the zeros that pad the
    // end are dropped too.
    const Bytes overlongHeaders =
        h4::Concat({h4::Repeat(h4::AclHeader(0x0001, 0xFFFF), FULL / 5), Bytes(FULL % 5, 0x00)});
    // A full read that ends 4 bytes into one more such header.
    const Bytes cutHeader = h4::Slice(h4::AclHeader(0x0001, 0xFFFF), 0, 4);
    // The padding goes in front here, so the cut header ends exactly at the end of the buffer:
    // (FULL - 4) % 5 zeros, then whole headers of 5 bytes, then 4 bytes. Those 4 must be kept,
    // since the length's high byte is still to come; a following 0xFF makes the length 0xFFFF and
    // the header is rejected.
    const Bytes overlongHeaderCut =
        h4::Concat({Bytes((FULL - 4) % 5, 0x00),
                    h4::Repeat(h4::AclHeader(0x0001, 0xFFFF), (FULL - 4) / 5), cutHeader});

    // Names become test names, so they must be unique and made of letters, digits or underscores.
    // The groups run from whole packets and noise, through cut packets, the ACL length limit, full
    // buffers and overstated fill levels, to absent handlers and failed allocations. Attempt
    // numbers follow the complete packets: in FailedAllocationsDropOnlyTheirPackets, event, acl,
    // sco, resetComplete and largestAcl are attempts 0 to 4, so failing 0, 2 and 4 leaves acl and
    // resetComplete. An incomplete packet uses no number until the read that completes it.
    return {
        Case("EmptyBuffer", {{}}, {}),
        Case("OneEvent", {resetComplete}, {resetComplete}),
        Case("StrayBytesBeforeEvent", {h4::Concat({{0x00, 0x01, 0xFF}, resetComplete})},
             {resetComplete}),
        Case("CommandIndicatorBeginsNoPacket",
             {h4::Concat({{0x01, 0x09, 0x10, 0x00}, resetComplete})}, {resetComplete}),
        Case("StrayBytesBetweenPackets",
             {h4::Concat({event, {0x05, 0x80, 0xFF}, acl, {0x00}, sco, {0x01}})},
             {event, acl, sco}),
        Case("OneAcl", {acl}, {acl}),
        Case("OneSco", {sco}, {sco}),
        Case("SmallestOfEachKind",
             {h4::Concat({h4::Event(0x05, 0), h4::Acl(0x0003, 0), h4::Sco(0x0004, 0)})},
             {h4::Event(0x05, 0), h4::Acl(0x0003, 0), h4::Sco(0x0004, 0)}),
        // A packet that is only its header, ending the read: its length
        // field is its last byte, and nothing more is coming for it.
        Case("ZeroParameterEventEndingARead", {h4::Event(0x05, 0)}, {h4::Event(0x05, 0)}),
        Case("ZeroLengthAclEndingARead", {h4::Acl(0x0003, 0)}, {h4::Acl(0x0003, 0)}),
        Case("ZeroLengthScoEndingARead", {h4::Sco(0x0004, 0)}, {h4::Sco(0x0004, 0)}),
        Case("HeaderOnlyPacketsEndingReadsAfterOthers",
             {h4::Concat({event, h4::Event(0x05, 0)}), h4::Concat({acl, h4::Acl(0x0003, 0)}),
              h4::Concat({sco, h4::Sco(0x0004, 0)})},
             {event, h4::Event(0x05, 0), acl, h4::Acl(0x0003, 0), sco, h4::Sco(0x0004, 0)}),
        Case("HeaderOnlyPacketCompletedByNextRead",
             {h4::Slice(h4::Acl(0x0003, 0), 0, 4), h4::Slice(h4::Acl(0x0003, 0), 4, 5)},
             {h4::Acl(0x0003, 0)}),
        Case("LargestEventAndSco", {h4::Concat({h4::Event(0x3E, 255, 7), h4::Sco(0x0009, 255, 8)})},
             {h4::Event(0x3E, 255, 7), h4::Sco(0x0009, 255, 8)}),
        Case("ShortPacketsOfEveryLength", {shortEvents.stream}, shortEvents.packets),
        Case("SeveralKindsInOnePass", {h4::Concat({event, acl, sco, resetComplete})},
             {event, acl, sco, resetComplete}),
        Case("PacketsArrivingOneByteAtATime", OneBytePieces(h4::Concat({event, acl, sco})),
             {event, acl, sco}),

        Case("EventIndicatorAloneIsKept", {{0x04}}, {}, {0x04}),
        Case("IncompleteEventHeaderIsKept", {{0x04, 0x0E}}, {}, {0x04, 0x0E}),
        Case("IncompleteScoHeaderIsKept", {h4::Slice(sco, 0, 3)}, {}, h4::Slice(sco, 0, 3)),
        Case("AclHeaderWaitsForItsLengthHighByte", {h4::Slice(acl, 0, 4)}, {},
             h4::Slice(acl, 0, 4)),
        Case("IncompleteHeaderCompletedByNextRead", {{0x04, 0x0E}, h4::Slice(resetComplete, 2, 5)},
             {resetComplete}),
        Case("IncompleteBodyIsKept", {h4::Slice(event, 0, 5)}, {}, h4::Slice(event, 0, 5)),
        Case("IncompleteBodyCompletedByNextRead",
             {h4::Slice(acl, 0, 9), h4::Slice(acl, 9, acl.size())}, {acl}),
        Case("EventThenStartOfAcl", {h4::Concat({resetComplete, h4::Slice(acl, 0, 3)})},
             {resetComplete}, h4::Slice(acl, 0, 3)),

        Case("LargestAclIsDelivered",
             {h4::Slice(largestAcl, 0, largestSize - 1), h4::Slice(largestAcl, largestSize - 1, 1)},
             {largestAcl}),
        Case("LargestBodyOf4608InOneRead", {h4::Acl(0x0001, 4604, 1)}, {largestAcl}),
        Case("LargestBodyThenHeaderOnlyEvent", {h4::Concat({largestAcl, h4::Event(0x05, 0)})},
             {largestAcl, h4::Event(0x05, 0)}),
        Case("LargestAclOneByteShortIsKept", {h4::Slice(largestAcl, 0, largestSize - 1)}, {},
             h4::Slice(largestAcl, 0, largestSize - 1)),
        Case("AclLength4605IsSkipped", {h4::Concat({h4::AclHeader(0x0001, 4605), event})}, {event}),
        Case("AclLengthFFFCIsSkipped", {h4::Concat({h4::AclHeader(0x0001, 0xFFFC), event})},
             {event}),
        Case("AclLengthFFFFIsSkipped", {h4::Concat({h4::AclHeader(0x0001, 0xFFFF), event})},
             {event}),
        Case("OverlongHeaderResynchronisesOneByteOn", {overlongHidingEvent}, {hiddenEvent}),

        Case("FullBufferEndingInPartialAclIsKeptAndCompleted",
             {h4::Concat({largestAcl, h4::Slice(secondLargestAcl, 0, FULL - largestSize)}),
              h4::Slice(secondLargestAcl, FULL - largestSize, largestSize)},
             {largestAcl, secondLargestAcl}),
        Case("FullBufferEndingInPartialHeaderIsKeptAndCompleted",
             {eventsThenAclStart.stream, h4::Slice(acl, 2, acl.size())},
             Plus(eventsThenAclStart.packets, {acl})),
        Case("FullBufferEndingInPartialHeaderIsKept", {eventsThenAclStart.stream},
             eventsThenAclStart.packets, h4::Slice(acl, 0, 2)),
        Case("FullBufferOfCompletePackets", {fullOfEvents.stream}, fullOfEvents.packets),
        Case("FullBufferOfStrayBytesIsEmptied", {Bytes(FULL, 0x00)}, {}),
        Case("FullBufferOfStrayBytesThenPartialAcl",
             {strayThenAclStart, h4::Slice(largestAcl, 4000, largestSize)}, {largestAcl}),
        Case("FullBufferOfOverlongHeadersIsEmptied", {overlongHeaders}, {}),
        Case("OverlongHeaderCutByFullReadIsRejectedWhenComplete",
             {overlongHeaderCut, h4::Concat({{0xFF}, event})}, {event}),
        Case("OverlongHeaderCutByFullReadIsKept", {overlongHeaderCut}, {}, cutHeader),

        Case("FillAboveBufferSizeIsTakenAsFull",
             {eventsThenEventHead.stream, h4::Slice(event, 3, event.size())},
             Plus(eventsThenEventHead.packets, {event}))
            .OverReporting(0, 100),
        Case("FillAboveBufferSizeOfCompletePackets", {fullOfEvents.stream}, fullOfEvents.packets)
            .OverReporting(0, 0x7FFF0000),

        Case("NoHandlersConsumeWithoutDelivering", {h4::Concat({event, acl, sco})}, {})
            .With(Handlers::None),
        Case("OnlyAddRcvDataConsumesWithoutDelivering", {h4::Concat({event, acl, sco})}, {})
            .With(Handlers::AddOnly),
        Case("OnlyHandleRcvDataConsumesWithoutDelivering", {h4::Concat({event, acl, sco})}, {})
            .With(Handlers::HandleOnly),
        Case("NoHandlersKeepIncompleteTail", {h4::Concat({event, h4::Slice(acl, 0, 6)})}, {},
             h4::Slice(acl, 0, 6))
            .With(Handlers::None),

        Case("FailedAllocationDropsOnePacketMidBurst", {h4::Concat({event, acl, sco})},
             {event, sco})
            .Failing({1}),
        Case("FailedAllocationsDropOnlyTheirPackets",
             {h4::Concat({event, acl, sco, resetComplete, largestAcl})}, {acl, resetComplete})
            .Failing({0, 2, 4}),
        Case("FailedAllocationOfPacketCompletedFromKeptTail",
             {h4::Concat({event, h4::Slice(acl, 0, 10)}),
              h4::Concat({h4::Slice(acl, 10, 100), sco})},
             {event, sco})
            .Failing({1}),
    };
}

class ReassemblyCases : public FramingTest, public ::testing::WithParamInterface<ReassemblyCase> {};

// Runs one row: sets up the host and heap, feeds the reads in order, then compares everything the
// host and heap recorded. Without both handlers registered, the rows expect packets to be consumed
// with no allocation attempted.
TEST_P(ReassemblyCases, DeliversWhatTheStreamHolds) {
    const ReassemblyCase& c = GetParam();
    recording_host::Install(c.handlers);
    test_heap::FailAllocations(c.failingAllocations);

    for (std::size_t read = 0; read < c.reads.size(); ++read) {
        const int32_t extra = static_cast<int>(read) == c.overReportedRead ? c.overReport : 0;
        // Stops at once if the bytes do not fit, since the reads after it would then be judged
        // against a stream with a hole in it.
        ASSERT_TRUE(rcv_feed::ReadThenParse(c.reads[read], extra))
            << "read " << read << " of " << c.reads[read].size() << " bytes does not fit";
        ASSERT_GE(rcvLength, 0) << "after read " << read;
        // Checked after each pass, not just at the end: a full buffer would leave the next read no
        // space, and the stream could never move on.
        ASSERT_LT(rcvLength, RCV_BUFFER_SIZE) << "a pass must leave room, after read " << read;
    }

    EXPECT_TRUE(SamePackets(recording_host::DeliveredData(), c.delivered));
    EXPECT_EQ(rcvLength, static_cast<int32_t>(c.leftOver.size()));
    // The leftover is wrapped as a list of one packet so that the packet comparison can also check
    // its bytes; the length check above would miss the right number of wrong bytes.
    EXPECT_TRUE(SamePackets({rcv_feed::Unconsumed()}, {c.leftOver})) << "left in RcvBuffer";

    for (const recording_host::DeliveredRecord& record : recording_host::Delivered()) {
        EXPECT_EQ(record.device, rcv_feed::TestDevice());
        EXPECT_EQ(record.offset, 0);
        // For the 7-byte resetComplete, length is 7 and the block must be 13 bytes. Widening
        // length first keeps the sum in the type of blockSize.
        EXPECT_EQ(record.blockSize, std::size_t{record.length} + 6);
        EXPECT_EQ(record.handleCallsAfter, 1);
    }
    // Together with one call after each record and none before the first, this total means that
    // the two handlers strictly alternate, AddRcvData first.
    EXPECT_EQ(recording_host::HandleCalls(), static_cast<int>(c.delivered.size()));
    EXPECT_EQ(recording_host::HandleCallsBeforeFirstRecord(), 0);
    // One allocation per packet handed over, and none for a packet that is
    // not: the failed ones were attempted once each.
    EXPECT_EQ(test_heap::AllocationAttempts(),
              static_cast<int>(c.delivered.size() + c.failingAllocations.size()));
    // The recording host releases what it is given, so a live block here is one that was allocated
    // and never handed over, and a bad release is one given back twice or not from this heap.
    EXPECT_EQ(test_heap::LiveBlocks(), 0);
    EXPECT_EQ(test_heap::BadReleases(), 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, ReassemblyCases, ::testing::ValuesIn(StreamCases()),
                         [](const ::testing::TestParamInfo<ReassemblyCase>& info) {
                             return info.param.name;
                         });

// The handler pair is read once per packet: a change made while a packet is
// being delivered finishes that packet with the pair it started with and
// governs the packets after it.
int otherHandleCalls = 0;
// Counts apart from the recording host, so the test can tell which of the two handlers a packet
// ended with. It must have the calling convention of the handler type it is registered as.
void PCMCIA_CALL OtherHandleRcvData(HANDLE) { ++otherHandleCalls; }

// change runs inside the first packet's AddRcvData. The numbers are totals for a burst of three
// packets: records made, calls to the recording HandleRcvData, and calls to OtherHandleRcvData.
struct HandlerChangeCase {
    const char* name;
    void (*change)();
    std::size_t delivered;
    int firstHandleCalls;
    int otherHandleCalls;
};

// Clearing either handler leaves an incomplete pair, so packets two and three are dropped and only
// the first counts: 1, 1, 0. Replacing HandleRcvData keeps the pair complete: all three are
// recorded, the first ends with the old handler and the other two with the new, giving 3, 1, 2.
const HandlerChangeCase HANDLER_CHANGES[] = {
    {"ClearHandleRcvData", [] { recording_host::RegisterHandle(nullptr); }, 1, 1, 0},
    {"ClearAddRcvData", [] { recording_host::RegisterAdd(nullptr); }, 1, 1, 0},
    {"ReplaceHandleRcvData", [] { recording_host::RegisterHandle(OtherHandleRcvData); }, 3, 1, 2},
    {"ReregisterTheSamePair",
     [] {
         recording_host::RegisterAdd(recording_host::AddHandler());
         recording_host::RegisterHandle(recording_host::HandleHandler());
     },
     3, 3, 0},
};

void PrintTo(const HandlerChangeCase& c, std::ostream* out) { *out << c.name; }

class HandlerChangeDuringDelivery : public FramingTest,
                                    public ::testing::WithParamInterface<HandlerChangeCase> {};

TEST_P(HandlerChangeDuringDelivery, TakesEffectAtTheNextPacket) {
    const HandlerChangeCase& c = GetParam();
    // The counter is a global shared by the rows, so calls from an earlier row must be cleared.
    otherHandleCalls = 0;
    // Acts on index 0 only, so the change happens once, between the first packet's two handler
    // calls. The captured parameter outlives the hook's use, because the test framework holds it
    // for the whole test.
    recording_host::OnAddRcvData([&c](std::size_t index) {
        if (index == 0) {
            c.change();
        }
    });
    const Bytes first = h4::Event(0x0E, 4, 1);
    const Bytes second = h4::Acl(0x0001, 30, 2);
    const Bytes third = h4::Event(0x13, 5, 3);

    // All three packets go in with one read, so the change has to take effect within a single
    // pass.
    ASSERT_TRUE(rcv_feed::ReadThenParse(h4::Concat({first, second, third})));

    const std::vector<Bytes> all{first, second, third};
    // The expected records are the first c.delivered packets, since a change that stops delivery
    // stops it for the rest of the burst.
    EXPECT_TRUE(SamePackets(recording_host::DeliveredData(),
                            std::vector<Bytes>(all.begin(), all.begin() + c.delivered)));
    // Fatal, because the next check indexes the first record.
    ASSERT_FALSE(recording_host::Delivered().empty());
    EXPECT_EQ(recording_host::Delivered()[0].handleCallsAfter, 1)
        << "the first packet's HandleRcvData is the one read with its AddRcvData";
    EXPECT_EQ(recording_host::HandleCalls(), c.firstHandleCalls);
    EXPECT_EQ(otherHandleCalls, c.otherHandleCalls);
    // Packets dropped for want of a handler are still consumed, so nothing waits for a later
    // registration.
    EXPECT_EQ(rcvLength, 0);
    EXPECT_EQ(test_heap::LiveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, HandlerChangeDuringDelivery, ::testing::ValuesIn(HANDLER_CHANGES),
                         [](const ::testing::TestParamInfo<HandlerChangeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
