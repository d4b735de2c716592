// The whole receive path: the card's reads, the fill level, the parse and
// the handlers. However the stream is cut into reads, every packet arrives
// once, intact and in order.
#include <algorithm>
#include <string>
#include <vector>

#include "channel_test.h"

namespace {

using h4::Bytes;

// A controller's output with the largest and the empty packet of each kind
// and stray bytes between some packets. Several times the buffer's size,
// so the buffer fills and its tail moves to the front again and again.
std::vector<Bytes> StreamPackets() {
    std::vector<Bytes> packets;
    for (int round = 0; round < 2; ++round) {
        const auto seed = static_cast<uint8_t>(0x11 * (round + 1));
        packets.push_back(h4::ResetComplete());
        packets.push_back(h4::Acl(0x2001, h4::Run(seed, 4604)));
        packets.push_back(h4::Acl(0x1002, {}));
        packets.push_back(h4::Sco(0x0003, h4::Run(seed, 255)));
        packets.push_back(h4::Sco(0x0003, {}));
        packets.push_back(h4::Event(0xFF, h4::Run(seed, 255)));
        packets.push_back(h4::Event(0x13, {}));
        for (int small = 0; small < 20; ++small) {
            packets.push_back(h4::Acl(0x2002, h4::Run(seed, static_cast<std::size_t>(small * 37))));
            packets.push_back(h4::Event(0x13, {0x01, 0x02, 0x00, 0x01, 0x00}));
        }
        packets.push_back(h4::Acl(0x2001, h4::Run(seed, 4000)));
    }
    return packets;
}

// Bytes that begin no packet; the parser skips them one at a time.
const Bytes kStray = {0x00, 0x01, 0xFF, 0x05};

Bytes StreamOf(const std::vector<Bytes>& packets) {
    Bytes stream;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i % 5 == 0) {
            stream.insert(stream.end(), kStray.begin(), kStray.end());
        }
        stream.insert(stream.end(), packets[i].begin(), packets[i].end());
    }
    return stream;
}

struct ChunkingRow {
    const char* name;
    std::vector<std::size_t> sizes;  // repeated until the stream is used up
    standin::ReadTiming timing;
};

std::ostream& operator<<(std::ostream& out, const ChunkingRow& row) { return out << row.name; }

const ChunkingRow kChunkings[] = {
    {"byte_by_byte", {1}, standin::ReadTiming::AtOnce},
    {"byte_by_byte_pending", {1}, standin::ReadTiming::AfterPending},
    {"whole_stream_in_one_chunk", {1u << 20}, standin::ReadTiming::AtOnce},
    {"odd_sizes", {7, 1, 4609, 3, 250, 2, 9216}, standin::ReadTiming::AfterPending},
    {"header_sized", {2, 3, 4, 5}, standin::ReadTiming::AtOnce},
    {"just_over_half_the_buffer", {4610}, standin::ReadTiming::AfterPending},
};

class PacketStreamTest : public ChannelTest, public ::testing::WithParamInterface<ChunkingRow> {};

TEST_P(PacketStreamTest, EveryPacketArrivesIntactAndInOrder) {
    const ChunkingRow& row = GetParam();
    const std::vector<Bytes> packets = StreamPackets();
    const Bytes stream = StreamOf(packets);
    const standin::CardId card = InstallCard();
    ConfigCommPort();
    std::size_t reads = 0;
    for (std::size_t at = 0; at < stream.size(); ++reads) {
        const std::size_t size = std::min(row.sizes[reads % row.sizes.size()], stream.size() - at);
        standin::QueueReadBytes(card, h4::Slice(stream, at, at + size), row.timing);
        at += size;
    }
    const int32_t device = OpenPort();

    ASSERT_TRUE(inbox::WaitForPackets(packets.size()));
    const std::vector<ReceivedPacket> received = inbox::Packets();
    ASSERT_EQ(received.size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(received[i].bytes, packets[i]) << "packet " << i;
        EXPECT_EQ(received[i].offset, 0);
        EXPECT_EQ(static_cast<int32_t>(reinterpret_cast<intptr_t>(received[i].device)), device);
    }
    EXPECT_EQ(inbox::HandleCalls(), packets.size());
    // A read takes at most one chunk, so every chunk had a read of its own
    // and then the thread went on to wait for more.
    EXPECT_TRUE(WaitForReadsIssued(card, reads + 1));
    EXPECT_TRUE(BufferedBytes().empty());
}

INSTANTIATE_TEST_SUITE_P(Chunkings, PacketStreamTest, ::testing::ValuesIn(kChunkings),
                         [](const ::testing::TestParamInfo<ChunkingRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
