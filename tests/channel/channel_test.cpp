#include "channel_test.h"

#include <cstring>

#include "pcmcia_transport.h"
#include "shared_heap.h"

namespace {

void ZeroLibraryState() {
    transportState.port = nullptr;
    transportState.portConfigured.store(0);
    transportState.stopRcvThread.store(0);
    transportState.addRcvData.store(nullptr);
    transportState.handleRcvData.store(nullptr);
    transportState.rcvThreadDone = nullptr;
    transportState.openCloseLock.store(0);
    transportState.sendGate.store(0);
    std::memset(RcvBuffer, 0, sizeof(RcvBuffer));
    rcvLength = 0;
}

// Handed to the inbox so that the records it releases go back to the heap whose live blocks
// TearDown counts.
void ReleaseToCountingHeap(PacketBuffer* record) { standin::HeapRelease(record); }

}  // namespace

void ChannelTest::SetUp() {
    standin::Reset();
    SetSharedHeapForTesting(standin::HeapAllocate, standin::HeapRelease);
    ZeroLibraryState();
    inbox::Reset(ReleaseToCountingHeap);
    RegisterAddRcvData(inbox::Add);
    RegisterHandleRcvData(inbox::Handle);
    handlesBefore_ = standin::OpenHandleCount();
    blocksBefore_ = standin::LiveHeapBlockCount();
}

void ChannelTest::TearDown() {
    // Runs for tests that closed the port themselves or never opened it too, so CloseCommPort has
    // to cope with having no port.
    CloseWithinLimit();
    EXPECT_TRUE(standin::WaitForThreadsToEnd(kPromptly)) << "a receive thread is still running";
    EXPECT_EQ(standin::OpenHandleCount(), handlesBefore_) << "handles left open";
    EXPECT_EQ(standin::LiveHeapBlockCount(), blocksBefore_) << "heap blocks left behind";
    EXPECT_EQ(inbox::OrderFaults(), std::vector<std::string>{});
    ZeroLibraryState();
    SetSharedHeapForTesting(nullptr, nullptr);
    standin::Reset();
}

standin::CardId ChannelTest::InstallCard() {
    standin::CardModel cardModel;
    cardModel.interfaceClass = CARD_INTERFACE_GUID;
    const standin::CardId card = standin::InstallCard(cardModel);
    installed_.push_back(card);
    return card;
}

int32_t ChannelTest::OpenPort() {
    const int32_t device = OpenCommPort();
    EXPECT_NE(device, 0) << "OpenCommPort failed";
    return device;
}

void ChannelTest::LeaveInRcvBuffer(const std::vector<uint8_t>& bytes) {
    // An empty vector may give a null data pointer, which memcpy must not be passed even for zero
    // bytes.
    if (!bytes.empty()) {
        std::memcpy(RcvBuffer, bytes.data(), bytes.size());
    }
    rcvLength = static_cast<int32_t>(bytes.size());
}

std::vector<uint8_t> ChannelTest::BufferedBytes() {
    return std::vector<uint8_t>(RcvBuffer, RcvBuffer + rcvLength);
}

bool ChannelTest::WaitForReadsIssued(standin::CardId card, std::size_t count) {
    return Eventually([card, count] {
        // With a count of 2, a first read still pending does not pass: only one read has been
        // issued.
        return standin::ReadsIssued(card) >= count && standin::PendingReadCount(card) == 1;
    });
}

bool ChannelTest::WaitForReadWaits(std::uint64_t count) {
    return Eventually(
        [count] { return standin::CallCount(standin::Service::WaitForMultipleObjects) >= count; });
}

void ChannelTest::CloseWithinLimit() {
    const bool returned = ReturnsWithin(
        kPromptly, [] { CloseCommPort(); },
        [this] {
            // Reaches only cards put in through ChannelTest::InstallCard; one installed directly
            // with standin::InstallCard is not in this list.
            for (standin::CardId card : installed_) {
                standin::EjectCard(card);
            }
        });
    EXPECT_TRUE(returned) << "CloseCommPort did not return";
}
