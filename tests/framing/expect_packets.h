// Compares delivered packets with expected ones and, on a mismatch, says
// where they part instead of printing kilobytes of payload.
#ifndef FRAMING_EXPECT_PACKETS_H
#define FRAMING_EXPECT_PACKETS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

::testing::AssertionResult SamePackets(const std::vector<std::vector<uint8_t>>& actual,
                                       const std::vector<std::vector<uint8_t>>& expected);

#endif  // FRAMING_EXPECT_PACKETS_H
