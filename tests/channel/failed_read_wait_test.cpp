// The receive thread's wait for its pending read fails: the read must still
// be cancelled and collected before another one is issued, and the port goes
// on working.
#include <thread>
#include <vector>

#include "channel_test.h"

namespace {

using h4::Bytes;
using standin::CallRecord;
using standin::Service;

// Position of the first call at or after from on the thread that matches.
template <typename Matches>
std::size_t Find(const std::vector<CallRecord>& calls, std::size_t from, std::thread::id thread,
                 Matches matches) {
    for (std::size_t i = from; i < calls.size(); ++i) {
        if (calls[i].thread == thread && matches(calls[i])) {
            return i;
        }
    }
    return calls.size();
}

TEST_F(ChannelTest, FailedWaitForThePendingReadCancelsAndCollectsIt) {
    const standin::CardId card = InstallCard();
    ConfigCommPort();
    // The first wait of all is the receive thread's, for its first read.
    standin::FailNthCall(Service::WaitForMultipleObjects, 1);
    standin::StartRecording();
    OpenPort();
    const PortContext* port = transportState.port;
    ASSERT_NE(port, nullptr);

    ASSERT_TRUE(WaitForReadsIssued(card, 2))
        << "the read whose wait failed was not ended, so no other was issued";
    const std::vector<CallRecord> calls = standin::RecordedCalls();

    // On the receive thread: the failed wait, the cancel of that read, its
    // collection, and only then the next read. Other calls may come between.
    std::thread::id receiver;
    for (const CallRecord& call : calls) {
        if (call.service == Service::ReadFile) {
            receiver = call.thread;
            break;
        }
    }
    const std::size_t failedWait = Find(calls, 0, receiver, [](const CallRecord& call) {
        return call.service == Service::WaitForMultipleObjects;
    });
    ASSERT_LT(failedWait, calls.size());
    EXPECT_FALSE(calls[failedWait].succeeded);
    const std::size_t cancel = Find(calls, failedWait, receiver, [port](const CallRecord& call) {
        return call.service == Service::CancelIo && call.handle == port->device;
    });
    ASSERT_LT(cancel, calls.size()) << "the read was not cancelled";
    const std::size_t collect = Find(calls, cancel, receiver, [port](const CallRecord& call) {
        return call.service == Service::GetOverlappedResult && call.overlapped == &port->readSlot;
    });
    ASSERT_LT(collect, calls.size()) << "the cancelled read was not collected";
    EXPECT_TRUE(calls[collect].wait);
    EXPECT_EQ(calls[collect].error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    const std::size_t nextRead = Find(calls, failedWait, receiver, [](const CallRecord& call) {
        return call.service == Service::ReadFile;
    });
    EXPECT_LT(collect, nextRead) << "a read was issued before the previous one was collected";

    // The port still works.
    standin::QueueReadBytes(card, h4::ResetComplete());
    ASSERT_TRUE(inbox::WaitForPackets(1));
    EXPECT_EQ(inbox::PacketBytes(), std::vector<Bytes>{h4::ResetComplete()});

    CloseWithinLimit();
    standin::StopRecording();
    EXPECT_TRUE(standin::WaitForThreadsToEnd(kPromptly));
    EXPECT_EQ(standin::PendingReadCount(card), 0u);
    EXPECT_EQ(standin::ModuleReferenceCount(), 0u);
}

}  // namespace
