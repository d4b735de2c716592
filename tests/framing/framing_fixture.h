// The fixture every framing test starts from: the counting heap in place of
// the shared heap, the recording host's two handlers registered, RcvBuffer
// empty. Tear-down restores the real heap and unregisters the handlers.
#ifndef FRAMING_FRAMING_FIXTURE_H
#define FRAMING_FRAMING_FIXTURE_H

#include <gtest/gtest.h>

#include "rcv_feed.h"
#include "recording_host.h"
#include "test_heap.h"

class FramingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_heap::Install();
        recording_host::Install(recording_host::Handlers::Both);
        rcv_feed::ClearRcvBuffer();
    }
    void TearDown() override {
        recording_host::Uninstall();
        rcv_feed::ClearRcvBuffer();
        test_heap::Uninstall();
    }
};

#endif  // FRAMING_FRAMING_FIXTURE_H
