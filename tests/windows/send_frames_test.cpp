// Frames the host sends arrive at the card byte for byte, wherever the
// record's offset puts their data; the headroom is never read into the
// frame and the record is left as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "dll_card_test.h"
#include "h4_frames.h"

namespace {

struct SendCase {
    uint16_t offset;
    uint16_t length;
};

// The lifecycle tests cover a small offset and length 0; these go through
// the pipe with every kind of offset and frames larger than its buffers.
const SendCase kSendCases[] = {
    {0, 1},       {1, 7},      {2, 3},     {3, 260},   {255, 1024},
    {4096, 4609}, {65535, 17}, {0, 65535}, {77, 9217},
};

constexpr uint8_t kHeadroomByte = 0xEE;

// A record as a host builds one: header, offset bytes of headroom, data.
std::vector<uint8_t> MakeRecord(const SendCase& row, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> record(PACKET_BUFFER_HEADER_SIZE + row.offset, kHeadroomByte);
    record[0] = static_cast<uint8_t>(row.length);
    record[1] = static_cast<uint8_t>(row.length >> 8);
    record[2] = static_cast<uint8_t>(row.offset);
    record[3] = static_cast<uint8_t>(row.offset >> 8);
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

using SendFramesTest = DllCardTest;

TEST_F(SendFramesTest, EveryOffsetAndLengthArrivesByteForByte) {
    const CardFixture::Card card = cards->InstallCard();
    ASSERT_NE(api.OpenCommPort(), 0);
    std::mt19937 random(7);
    std::vector<uint8_t> sent;
    for (const SendCase& row : kSendCases) {
        SCOPED_TRACE("offset " + std::to_string(row.offset) + ", length " +
                     std::to_string(row.length));
        const std::vector<uint8_t> data = RandomBytes(random, row.length);
        const std::vector<uint8_t> record = MakeRecord(row, data);
        // On the heap, exactly as long as the record, so that a read past
        // its end shows under a checker.
        auto* copy = static_cast<uint8_t*>(malloc(record.size()));
        ASSERT_NE(copy, nullptr);
        std::memcpy(copy, record.data(), record.size());

        EXPECT_EQ(api.SendDataToInt(reinterpret_cast<const PacketBuffer*>(copy)), row.length);
        EXPECT_EQ(std::memcmp(copy, record.data(), record.size()), 0) << "the record changed";
        free(copy);

        sent.insert(sent.end(), data.begin(), data.end());
        ASSERT_TRUE(cards->WaitForWritten(card, sent.size(), kTrafficLimit));
        const std::vector<uint8_t> written = cards->Written(card);
        ASSERT_EQ(written.size(), sent.size()) << "more bytes than the frame arrived";
        EXPECT_TRUE(std::equal(data.begin(), data.end(), written.end() - data.size()));
    }
    EXPECT_TRUE(ClosePromptly());
}

}  // namespace
