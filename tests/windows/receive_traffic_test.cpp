// A burst of every event size and every ACL size the library accepts, cut
// into random pieces by the card's pipe, arrives intact, in stream order and
// with the handle value OpenCommPort returned, through either binding.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "dll_card_test.h"
#include "h4_frames.h"

namespace {

// With the H4 type byte and the four-byte ACL header in front, the longest frame is 4609 bytes.
constexpr std::size_t kLargestAclPayload = 4604;
// An event's length field is one byte, so 255 is the most it can announce.
constexpr std::size_t kLargestEventParameters = 255;
constexpr std::mt19937::result_type kSeed = 20240611;

// Sizes 0 to 255 and 0 to 4604 occur once each, which gives 256 + 4605 = 4861 frames. The two
// arguments of each builder call both draw from random in an order the compiler chooses, so the
// same seed can give other frames elsewhere.
std::vector<Frame> EveryEventAndAclSize(std::mt19937& random) {
    std::vector<Frame> frames;
    std::uniform_int_distribution<int> eventCode(1, 0xFE);
    // The top four bits of the handle field are flags; they stay 0 in this range.
    std::uniform_int_distribution<int> aclHandle(0, 0x0EFF);
    for (std::size_t size = 0; size <= kLargestEventParameters; ++size) {
        frames.push_back(
            EventFrame(static_cast<uint8_t>(eventCode(random)), RandomBytes(random, size)));
    }
    for (std::size_t size = 0; size <= kLargestAclPayload; ++size) {
        frames.push_back(
            AclFrame(static_cast<uint16_t>(aclHandle(random)), RandomBytes(random, size)));
    }
    // Without the shuffle the sizes would only climb and events would never follow ACL data.
    std::shuffle(frames.begin(), frames.end(), random);
    return frames;
}

// Mostly pieces of a few bytes up to a few hundred, and some larger than
// the library's receive buffer.
std::vector<std::size_t> RandomPieces(std::mt19937& random, std::size_t total) {
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<std::size_t> tiny(1, 8);
    std::uniform_int_distribution<std::size_t> middling(9, 700);
    std::uniform_int_distribution<std::size_t> large(701, 12000);
    std::vector<std::size_t> pieces;
    // Of the ten kinds, 0 to 2 are tiny, 3 to 6 middling and 7 to 9 large. The last piece may
    // overshoot: for a total of 10, pieces of 8 and 700 cover 708.
    for (std::size_t covered = 0; covered < total;) {
        const int which = kind(random);
        const std::size_t piece = which < 3   ? tiny(random)
                                  : which < 7 ? middling(random)
                                              : large(random);
        pieces.push_back(piece);
        covered += piece;
    }
    return pieces;
}

class ReceiveTrafficTest : public DllCardTest,
                           public ::testing::WithParamInterface<TransportBinding> {
  protected:
    void SetUp() override {
        DllCardTest::SetUp();
        Bind(GetParam());
    }
};

TEST_P(ReceiveTrafficTest, EveryEventAndAclSizeArrivesIntactAndInOrder) {
    std::mt19937 random(kSeed);
    const std::vector<Frame> frames = EveryEventAndAclSize(random);
    Frame stream;
    // The frames are joined with nothing between them, so only their own length fields tell where
    // one ends.
    for (const Frame& frame : frames) {
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const CardFixture::Card card = cards->InstallCard();
    ASSERT_EQ(api.ConfigCommPort(), 1);
    const int32_t opened = api.OpenCommPort();
    ASSERT_NE(opened, 0);

    FeedInChunks(*cards, card, stream, RandomPieces(random, stream.size()), Delivery::AfterPending);
    // Kept instead of asserted at once, so that a timeout can report how many packets did arrive.
    const bool allArrived = received::WaitForCount(frames.size(), kTrafficLimit);
    const std::vector<ReceivedPacket> packets = received::Packets();
    ASSERT_TRUE(allArrived) << packets.size() << " of " << frames.size() << " packets arrived";

    // Rules out surplus packets and keeps packets[i] in range below.
    ASSERT_EQ(packets.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(packets[i].device, AsDevice(opened)) << "packet " << i;
        ASSERT_EQ(packets[i].bytes, frames[i])
            << "packet " << i << " of " << frames[i].size() << " bytes";
    }
    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(received::Faults().empty()) << received::Faults().front();
    EXPECT_TRUE(ClosePromptly());
}

INSTANTIATE_TEST_SUITE_P(Bindings, ReceiveTrafficTest,
                         ::testing::Values(TransportBinding::DllByName,
                                           TransportBinding::DllByOrdinal),
                         [](const ::testing::TestParamInfo<TransportBinding>& info) {
                             return ::testing::PrintToString(info.param);
                         });

}  // namespace
