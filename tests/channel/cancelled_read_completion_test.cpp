// Closing the port when the card's driver completes the cancelled read only
// later, as a real driver does: CloseCommPort must wait for that completion,
// so that no read into RcvBuffer is outstanding once it has returned.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "channel_test.h"

namespace {

using h4::Bytes;

// Long enough for a close that does not wait to have returned; a close that
// waits correctly never returns in it, so its length decides nothing else.
constexpr std::chrono::milliseconds kCloseWouldHaveReturned{200};

// CloseCommPort on a thread of its own, so that the test can look at it
// while it waits. Every wait is bounded: a close that never returns ejects
// the card, and one that even that cannot end stops the run.
class CloseInBackground {
  public:
    explicit CloseInBackground(standin::CardId card)
        : card_(card), thread_([this] {
              CloseCommPort();
              std::lock_guard<std::mutex> lock(guard_);
              returned_ = true;
              changed_.notify_all();
          }) {}
    ~CloseInBackground() {
        if (!ReturnedWithin(kPromptly)) {
            standin::EjectCard(card_);
            if (!ReturnedWithin(kPromptly)) {
                std::fprintf(stderr, "CloseCommPort did not return even after the eject\n");
                std::abort();
            }
        }
        thread_.join();
    }
    bool ReturnedWithin(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(guard_);
        return changed_.wait_for(lock, limit, [this] { return returned_; });
    }

  private:
    standin::CardId card_;
    std::mutex guard_;
    std::condition_variable changed_;
    bool returned_ = false;
    std::thread thread_;
};

struct LateCompletionCase {
    const char* name;
    // What the driver finally completes the cancelled read with: nothing
    // (aborted), or bytes it had received before it saw the cancel.
    std::optional<Bytes> bytes;
    std::vector<Bytes> delivered;  // packets the host receives
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const LateCompletionCase& c, std::ostream* os) { *os << c.name; }

class LateCancelCompletionTest : public ChannelTest,
                                 public ::testing::WithParamInterface<LateCompletionCase> {};

// An event that needs 13 bytes, of which 4 are buffered before the read.
const Bytes EVENT = h4::Event(0x0E, h4::Run(0x20, 10));
const Bytes EVENT_HEAD = h4::Slice(EVENT, 0, 4);
const Bytes EVENT_REST = h4::Slice(EVENT, 4, EVENT.size());

TEST_P(LateCancelCompletionTest, CloseWaitsForTheCompletionAndNothingLandsAfterIt) {
    const LateCompletionCase& c = GetParam();
    const standin::CardId card = InstallCard();
    standin::DelayCancelledReads(card, true);
    LeaveInRcvBuffer(EVENT_HEAD);
    ConfigCommPort();
    OpenPort();
    ASSERT_TRUE(standin::WaitForPendingRead(card, kPromptly));

    {
        CloseInBackground close(card);
        ASSERT_TRUE(standin::WaitForCancelledRead(card, kPromptly))
            << "closing did not cancel the pending read";
        EXPECT_FALSE(close.ReturnedWithin(kCloseWouldHaveReturned))
            << "CloseCommPort returned while the cancelled read was still outstanding";
        EXPECT_TRUE(inbox::Packets().empty());

        if (c.bytes) {
            ASSERT_TRUE(standin::ReleaseCancelledRead(
                card, {*c.bytes, ERROR_SUCCESS, 0, standin::ReadTiming::AtOnce}));
        } else {
            ASSERT_TRUE(standin::ReleaseCancelledRead(card));
        }
        EXPECT_TRUE(close.ReturnedWithin(kPromptly))
            << "CloseCommPort did not return once the read had completed";
    }
    ASSERT_TRUE(standin::WaitForThreadsToEnd(kPromptly));
    EXPECT_EQ(transportState.port, nullptr);

    // Every read was collected: the card has none left to complete into
    // RcvBuffer, and what it offers now goes nowhere.
    EXPECT_EQ(standin::CancelledReadCount(card), 0u);
    EXPECT_EQ(standin::PendingReadCount(card), 0u);
    EXPECT_FALSE(standin::ReleaseCancelledRead(card, {h4::Run(0x40, 8), ERROR_SUCCESS, 0, {}}));
    EXPECT_FALSE(standin::CompletePendingRead(card, {h4::Run(0x40, 8), ERROR_SUCCESS, 0, {}}));
    EXPECT_EQ(standin::ReadsIssued(card), 1u);
    EXPECT_EQ(BufferedBytes(), Bytes{}) << "a closed port leaves nothing in RcvBuffer";
    EXPECT_EQ(inbox::PacketBytes(), c.delivered);
}

INSTANTIATE_TEST_SUITE_P(
    Completions, LateCancelCompletionTest,
    ::testing::Values(LateCompletionCase{"aborted_without_bytes", std::nullopt, {}},
                      // The read had finished before the cancel: its bytes count like
                      // those of any read, and complete the buffered packet.
                      LateCompletionCase{"finished_with_the_rest_of_a_packet", EVENT_REST, {EVENT}},
                      LateCompletionCase{
                          "finished_with_part_of_the_rest", h4::Slice(EVENT_REST, 0, 3), {}}),
    [](const ::testing::TestParamInfo<LateCompletionCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
