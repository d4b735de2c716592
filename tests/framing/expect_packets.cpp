/*
 * Compares two packet lists position by position and reports only the first disagreement. The
 * counts are compared after the shared positions, so a count mismatch is reported only when the
 * shorter list is a prefix of the longer one.
 */
#include "expect_packets.h"

#include <algorithm>

namespace {

void DescribeStart(::testing::AssertionResult& result, const std::vector<uint8_t>& packet) {
    result << "[";
    const std::size_t shown = std::min<std::size_t>(packet.size(), 6);
    for (std::size_t k = 0; k < shown; ++k) {
        // int{} widens the byte so that it prints as a number, not as a character.
        result << (k == 0 ? "" : " ") << std::hex << int{packet[k]} << std::dec;
    }
    result << (packet.size() > shown ? " ...]" : "]") << " (" << packet.size() << " bytes)";
}

}  // namespace

::testing::AssertionResult SamePackets(const std::vector<std::vector<uint8_t>>& actual,
                                       const std::vector<std::vector<uint8_t>>& expected) {
    const std::size_t common = std::min(actual.size(), expected.size());
    for (std::size_t index = 0; index < common; ++index) {
        if (actual[index] == expected[index]) {
            continue;
        }
        auto result = ::testing::AssertionFailure();
        result << "packet " << index << " differs: got ";
        DescribeStart(result, actual[index]);
        result << ", expected ";
        DescribeStart(result, expected[index]);
        // Stops at the end of the shorter packet, so {1, 2} against {1, 2, 3} differs at byte 2,
        // the shorter one's length.
        const auto parting = std::mismatch(actual[index].begin(), actual[index].end(),
                                           expected[index].begin(), expected[index].end());
        result << "; first difference at byte " << (parting.first - actual[index].begin());
        return result;
    }
    if (actual.size() != expected.size()) {
        auto result = ::testing::AssertionFailure();
        result << "got " << actual.size() << " packets, expected " << expected.size();
        // common is the shorter list's size and so a valid index into the longer: with 3 packets
        // got and 5 expected, expected[3] is the first missing.
        if (actual.size() > common) {
            result << "; first extra one ";
            DescribeStart(result, actual[common]);
        } else {
            result << "; first missing one ";
            DescribeStart(result, expected[common]);
        }
        return result;
    }
    return ::testing::AssertionSuccess();
}
