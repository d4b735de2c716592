// WritePort: one blocking write through the write slot, reporting what the
// driver says it wrote.
#include <string>
#include <thread>
#include <vector>

#include "channel_test.h"

namespace {

using h4::Bytes;

struct WriteRow {
    const char* name;
    std::size_t count;
    bool scripted;
    standin::WriteStep step;
    uint32_t expectedResult;
    std::size_t expectedTaken;
};

std::ostream& operator<<(std::ostream& out, const WriteRow& row) { return out << row.name; }

standin::WriteStep Step(standin::WriteTiming timing, DWORD error = ERROR_SUCCESS,
                        DWORD acceptLimit = 0xFFFFFFFFu) {
    standin::WriteStep step;
    step.timing = timing;
    step.error = error;
    step.acceptLimit = acceptLimit;
    return step;
}

constexpr auto kAtOnce = standin::WriteTiming::AtOnce;
constexpr auto kPending = standin::WriteTiming::Pending;

const WriteRow kWriteRows[] = {
    {"whole_at_once", 12, false, {}, 12, 12},
    {"count_zero_at_once", 0, false, {}, 0, 0},
    {"count_zero_pending", 0, true, Step(kPending), 0, 0},
    {"whole_pending", 1500, true, Step(kPending), 1500, 1500},
    {"largest_count", 65535, false, {}, 65535, 65535},
    {"failing_at_once", 12, true, Step(kAtOnce, ERROR_GEN_FAILURE), 0, 0},
    {"failing_pending", 12, true, Step(kPending, ERROR_DEVICE_NOT_CONNECTED), 0, 0},
    {"short_at_once", 12, true, Step(kAtOnce, ERROR_SUCCESS, 5), 5, 5},
    {"short_pending", 1500, true, Step(kPending, ERROR_SUCCESS, 1), 1, 1},
};

class WritePortTest : public ChannelTest, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(WritePortTest, ReportsTheDriversCount) {
    const WriteRow& row = GetParam();
    const standin::CardId card = InstallCard();
    OpenPort();
    if (row.scripted) {
        standin::QueueWrite(card, row.step);
    }
    const Bytes bytes = h4::Run(0x01, row.count);
    standin::StartRecording();
    const uint32_t result = WritePort(bytes.data(), static_cast<uint16_t>(row.count));
    standin::StopRecording();

    EXPECT_EQ(result, row.expectedResult);
    EXPECT_EQ(standin::WrittenBytes(card), h4::Slice(bytes, 0, row.expectedTaken));

    const PortContext* port = transportState.port;
    const std::vector<standin::CallRecord> writes =
        standin::RecordedCalls(standin::Service::WriteFile);
    ASSERT_EQ(writes.size(), 1u) << "one write, never retried";
    EXPECT_EQ(writes[0].handle, port->device);
    EXPECT_EQ(writes[0].buffer, static_cast<const void*>(bytes.data()));
    EXPECT_EQ(writes[0].size, row.count);
    EXPECT_EQ(writes[0].overlapped, &port->writeSlot);
    for (const standin::CallRecord& call :
         standin::RecordedCalls(standin::Service::GetOverlappedResult)) {
        if (call.thread == std::this_thread::get_id()) {
            EXPECT_EQ(call.overlapped, &port->writeSlot);
            EXPECT_TRUE(call.wait);
        }
    }
    EXPECT_EQ(port->writeSlot.Offset, 0u);
    EXPECT_EQ(port->writeSlot.OffsetHigh, 0u);
}

INSTANTIATE_TEST_SUITE_P(Writes, WritePortTest, ::testing::ValuesIn(kWriteRows),
                         [](const ::testing::TestParamInfo<WriteRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ChannelTest, WritePortWithoutPortTouchesNothing) {
    const Bytes bytes = h4::Run(0x01, 8);
    EXPECT_EQ(WritePort(bytes.data(), 8), 0u);

    // A context whose card was never opened is no port either.
    PortContext unopened{};
    transportState.port = &unopened;
    EXPECT_EQ(WritePort(bytes.data(), 8), 0u);
    transportState.port = nullptr;
    EXPECT_EQ(standin::CallCount(standin::Service::WriteFile), 0u);
}

// Reads and writes have slots of their own: a write held by the driver does
// not stop packets from arriving, and the write completes afterwards.
TEST_F(ChannelTest, HeldWriteDoesNotHoldUpReception) {
    const standin::CardId card = InstallCard();
    ConfigCommPort();
    OpenPort();
    standin::QueueWrite(card, Step(standin::WriteTiming::Held));
    const Bytes frame = {0x01, 0x03, 0x0C, 0x00};
    uint32_t result = 0;
    std::thread writer([&] { result = WritePort(frame.data(), 4); });

    const bool issued = Eventually([card] { return standin::WritesIssued(card) == 1; });
    EXPECT_TRUE(issued) << "the write never reached the card";
    if (issued) {
        standin::QueueReadBytes(card, h4::ResetComplete());
        EXPECT_TRUE(inbox::WaitForPackets(1));
    }
    if (!Eventually([card] { return standin::ReleaseHeldWrite(card); })) {
        ADD_FAILURE() << "no write was held";
        standin::EjectCard(card);
    }
    writer.join();
    EXPECT_EQ(result, 4u);
    EXPECT_EQ(standin::WrittenBytes(card), frame);
}

}  // namespace
