/*
 * Wraps a test in a registered inbox and a time-limited close, and measures what the process
 * holds. SetUp resets the inbox before registering its handlers; TearDown closes the port first
 * and only then reads the ordering faults. Cards installed through InstallCard collect in
 * installed, and CloseBounded ejects them when a close hangs.
 */
#include "lifecycle_test.h"

#include <cstring>

#include "bounded_wait.h"

// The storage is counted in 16-bit units and rounded up: 7 bytes in total give 7 / 2 + 1 = 4
// units, and 8 bytes give 5, so it is never too small.
HostRecord::HostRecord(const h4::Bytes& frame, uint16_t offset)
    : storage_((PACKET_BUFFER_HEADER_SIZE + offset + frame.size()) / 2 + 1, 0) {
    auto* bytes = reinterpret_cast<uint8_t*>(storage_.data());
    auto* record = reinterpret_cast<PacketBuffer*>(bytes);
    record->length = static_cast<uint16_t>(frame.size());
    record->offset = offset;
    std::memset(bytes + PACKET_BUFFER_HEADER_SIZE, 0xEE, offset);
    if (!frame.empty()) {
        std::memcpy(bytes + PACKET_BUFFER_HEADER_SIZE + offset, frame.data(), frame.size());
    }
}

const PacketBuffer* HostRecord::Get() const {
    return reinterpret_cast<const PacketBuffer*>(storage_.data());
}

void LifecycleTest::SetUp() {
    CardTest::SetUp();
    ASSERT_NE(api.OpenCommPort, nullptr);
    inbox::Reset(ReleaseReceivedRecord);
    api.RegisterAddRcvData(inbox::Add);
    api.RegisterHandleRcvData(inbox::Handle);
}

void LifecycleTest::TearDown() {
    // gtest runs TearDown even when SetUp stopped at a failed assertion, so the function may still
    // be null here.
    if (api.CloseCommPort != nullptr) {
        CloseBounded();
    }
    EXPECT_EQ(inbox::OrderFaults(), std::vector<std::string>{});
    CardTest::TearDown();
}

CardFixture::Card LifecycleTest::InstallCard() {
    const CardFixture::Card card = cards->InstallCard();
    installed.push_back(card);
    return card;
}

int32_t LifecycleTest::Open() {
    const int32_t device = api.OpenCommPort();
    EXPECT_NE(device, 0) << "OpenCommPort failed";
    return device;
}

int32_t LifecycleTest::CloseBounded() {
    int32_t result = 0;
    const bool returned = ReturnsWithin(
        kPromptly, [&] { result = api.CloseCommPort(); },
        [&] {
            for (CardFixture::Card card : installed) {
                cards->Eject(card);
            }
        });
    EXPECT_TRUE(returned) << "CloseCommPort did not return";
    return result;
}

int32_t LifecycleTest::Send(const h4::Bytes& frame, uint16_t offset) {
    HostRecord record(frame, offset);
    return api.SendDataToInt(record.Get());
}

Footprint LifecycleTest::TakeFootprint() {
    Footprint footprint;
    // Without heap counting heapBlocks stays 0 in both footprints, so comparing them still passes.
    footprint.handles = cards->ProcessHandleCount();
    if (cards->Supports(Capability::HeapCounting)) {
        footprint.heapBlocks = cards->LiveHeapBlocks();
    }
    return footprint;
}

void LifecycleTest::ExpectFootprint(const Footprint& before) {
    // A thread that is still ending could hold handles or blocks, so the count is taken only after
    // this wait.
    if (cards->Supports(Capability::ThreadCounting)) {
        EXPECT_TRUE(cards->WaitForLibraryThreads(kPromptly)) << "a library thread still runs";
    }
    const Footprint after = TakeFootprint();
    EXPECT_EQ(after.handles, before.handles) << "handles left open";
    EXPECT_EQ(after.heapBlocks, before.heapBlocks) << "heap blocks left behind";
}

int32_t HandleValue(HANDLE device) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(device));
}
