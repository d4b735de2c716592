// Ending the receive thread: a silent card must not keep it alive, it
// cancels only its own read and collects it before it says it has ended,
// and after that nothing reaches RcvBuffer.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel_test.h"

namespace {

using h4::Bytes;

std::thread::id ThreadOf(const std::vector<standin::CallRecord>& calls, standin::Service service) {
    for (const standin::CallRecord& call : calls) {
        if (call.service == service) {
            return call.thread;
        }
    }
    return std::thread::id();
}

TEST_F(ChannelTest, SilentCardStopsAndNothingReachesTheBufferAfter) {
    const standin::CardId card = InstallCard();
    const Bytes tail = {0x04, 0x0E, 0x0A, 0x10};
    LeaveInRcvBuffer(tail);
    ConfigCommPort();
    standin::StartRecording();
    OpenPort();
    ASSERT_TRUE(WaitForReadWaits(1));
    const HANDLE device = transportState.port->device;
    const HANDLE threadDone = transportState.rcvThreadDone;

    // A call is recorded when it returns: the thread's last SetEvent may
    // still be returning when CloseCommPort, woken by it, has returned.
    CloseWithinLimit();
    ASSERT_TRUE(standin::WaitForThreadsToEnd(kPromptly));
    standin::StopRecording();

    // The read was cancelled and collected: none is left for the card to
    // complete, and bytes the card offers now go nowhere.
    EXPECT_EQ(standin::PendingReadCount(card), 0u);
    EXPECT_FALSE(standin::CompletePendingRead(
        card, {h4::Run(0x20, 9), ERROR_SUCCESS, 0, standin::ReadTiming::AtOnce}));
    EXPECT_EQ(BufferedBytes(), Bytes{}) << "closing empties RcvBuffer and nothing refills it";
    EXPECT_EQ(standin::ReadsIssued(card), 1u);

    // On the receive thread, in this order: the read, the cancel of that
    // read, its collection, the end signal, and as the very last call the
    // release of the thread's reference to the library, which ends it.
    const std::vector<standin::CallRecord> calls = standin::RecordedCalls();
    const std::thread::id receiver = ThreadOf(calls, standin::Service::ReadFile);
    std::vector<standin::CallRecord> onReceiver;
    for (const standin::CallRecord& call : calls) {
        if (call.thread == receiver) {
            onReceiver.push_back(call);
        }
    }
    std::vector<std::string> order;
    for (const standin::CallRecord& call : onReceiver) {
        order.push_back(standin::ServiceName(call.service));
    }
    const std::vector<std::string> expected = {"ReadFile", "WaitForMultipleObjects",
                                               "CancelIo", "GetOverlappedResult",
                                               "SetEvent", "FreeLibraryAndExitThread"};
    ASSERT_EQ(order, expected);
    EXPECT_EQ(onReceiver[2].handle, device);
    EXPECT_EQ(onReceiver[3].handle, device);
    EXPECT_TRUE(onReceiver[3].wait);
    EXPECT_EQ(onReceiver[3].error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(onReceiver[4].handle, threadDone);
}

// A reader that blocks inside the handler holds the thread between reads.
struct HeldHandler {
    std::mutex guard;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
};
HeldHandler held;

void PCMCIA_CALL AddAndHold(HANDLE /*device*/, PacketBuffer* record) {
    standin::HeapRelease(record);
    std::unique_lock<std::mutex> lock(held.guard);
    held.inside = true;
    held.changed.notify_all();
    held.changed.wait_for(lock, kPromptly, [] { return held.released; });
}

void PCMCIA_CALL HandleNothing(HANDLE /*device*/) {}

// A stop requested while no read is pending ends the thread before it
// issues another read, even with bytes waiting on the card.
TEST_F(ChannelTest, StopBetweenReadsIssuesNoFurtherRead) {
    {
        std::lock_guard<std::mutex> lock(held.guard);
        held.inside = false;
        held.released = false;
    }
    RegisterAddRcvData(AddAndHold);
    RegisterHandleRcvData(HandleNothing);
    const standin::CardId card = InstallCard();
    ConfigCommPort();
    standin::QueueReadBytes(card, h4::ResetComplete());
    OpenPort();
    {
        std::unique_lock<std::mutex> lock(held.guard);
        ASSERT_TRUE(held.changed.wait_for(lock, kPromptly, [] { return held.inside; }));
    }
    standin::QueueReadBytes(card, h4::ResetComplete());

    std::thread closer([this] { CloseWithinLimit(); });
    EXPECT_TRUE(Eventually([] { return transportState.stopRcvThread.load() == 1; }));
    {
        std::lock_guard<std::mutex> lock(held.guard);
        held.released = true;
        held.changed.notify_all();
    }
    closer.join();
    EXPECT_EQ(standin::ReadsIssued(card), 1u);
    EXPECT_EQ(standin::CallCount(standin::Service::CancelIo), 0u) << "there was nothing to cancel";
}

// A cancel that does not take effect leaves the read to complete: its
// bytes are treated as those of any completed read before the thread ends.
TEST_F(ChannelTest, ReadThatCompletesInsteadOfBeingCancelledIsKept) {
    const standin::CardId card = InstallCard();
    ConfigCommPort();
    OpenPort();
    ASSERT_TRUE(WaitForReadWaits(1));
    standin::FailNthCall(standin::Service::CancelIo, 1);

    std::thread closer([this] { CloseWithinLimit(); });
    EXPECT_TRUE(Eventually([] { return standin::CallCount(standin::Service::CancelIo) >= 1; }));
    EXPECT_TRUE(standin::CompletePendingRead(
        card, {h4::ResetComplete(), ERROR_SUCCESS, 0, standin::ReadTiming::AtOnce}));
    closer.join();
    EXPECT_EQ(inbox::PacketBytes(), std::vector<Bytes>{h4::ResetComplete()});
    EXPECT_EQ(standin::ReadsIssued(card), 1u);
}

}  // namespace
