// WritePort: one blocking write through the write slot, reporting what the
// driver says it wrote.
#include <string>
#include <thread>
#include <vector>

#include "channel_test.h"
#include "write_outcome_cases.h"

namespace {

using h4::Bytes;

standin::WriteStep Step(standin::WriteTiming timing) {
    standin::WriteStep step;
    step.timing = timing;
    return step;
}

standin::WriteStep StepOf(const WriteOutcome& outcome) {
    standin::WriteStep step;
    step.timing = outcome.pends ? standin::WriteTiming::Pending : standin::WriteTiming::AtOnce;
    step.error = outcome.error;
    step.acceptLimit = outcome.acceptLimit;
    step.overReport = outcome.overReport;
    return step;
}

class WritePortTest : public ChannelTest, public ::testing::WithParamInterface<WriteOutcomeCase> {};

TEST_P(WritePortTest, ReportsTheDriversCount) {
    const WriteOutcomeCase& row = GetParam();
    const standin::CardId card = InstallCard();
    OpenPort();
    if (row.scripted) {
        standin::QueueWrite(card, StepOf(row.outcome));
    }
    const Bytes bytes = h4::Run(0x01, row.length);
    standin::StartRecording();
    const uint32_t result = WritePort(bytes.data(), static_cast<uint16_t>(row.length));
    standin::StopRecording();

    EXPECT_EQ(result, row.reported);
    EXPECT_EQ(standin::WrittenBytes(card), h4::Slice(bytes, 0, row.taken));

    const std::vector<standin::CallRecord> writes =
        standin::RecordedCalls(standin::Service::WriteFile);
    ASSERT_EQ(writes.size(), 1u) << "one write, never retried";
    EXPECT_EQ(writes[0].size, row.length) << "the whole run in one write";
}

INSTANTIATE_TEST_SUITE_P(Writes, WritePortTest, ::testing::ValuesIn(kWriteOutcomeCases),
                         [](const ::testing::TestParamInfo<WriteOutcomeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ChannelTest, WritePortWithoutPortTouchesNothing) {
    const Bytes bytes = h4::Run(0x01, 8);
    EXPECT_EQ(WritePort(bytes.data(), 8), 0u);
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

// A stop request ends a write the card never takes. Only the thread that
// issued a write can cancel it, so the writer does, and collects the write
// before it returns: the driver is done with the bytes and the slot.
TEST_F(ChannelTest, StopRequestEndsAHeldWriteFromTheWritersOwnThread) {
    const standin::CardId card = InstallCard();
    OpenPort();
    const PortContext* port = transportState.port;
    ASSERT_NE(port, nullptr);
    standin::HoldWrites(card, true);
    const Bytes frame = {0x01, 0x03, 0x0C, 0x00};
    uint32_t result = 99;
    DWORD error = ERROR_SUCCESS;
    standin::StartRecording();
    const bool returned =
        AllReturnWithin(kPromptly,
                        {[&] { result = WritePort(frame.data(), 4, &error); },
                         [&] {
                             EXPECT_TRUE(standin::WaitForHeldWrite(card, kPromptly));
                             // As a close asks: the receive thread ends
                             // instead of reading again.
                             transportState.stopRcvThread.store(1);
                             SetEvent(port->stopRequest);
                         }},
                        [card] { standin::EjectCard(card); });
    standin::StopRecording();
    EXPECT_TRUE(returned) << "the write did not end";
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));

    const std::vector<standin::CallRecord> writes =
        standin::RecordedCalls(standin::Service::WriteFile);
    ASSERT_EQ(writes.size(), 1u);
    std::vector<std::string> writer;
    for (const standin::CallRecord& call : standin::RecordedCalls()) {
        if (call.thread == writes[0].thread) {
            writer.push_back(standin::ServiceName(call.service));
        }
    }
    EXPECT_EQ(writer, (std::vector<std::string>{"WriteFile", "WaitForMultipleObjects", "CancelIo",
                                                "GetOverlappedResult"}));
    EXPECT_TRUE(standin::WrittenBytes(card).empty());
    CloseWithinLimit();
}

}  // namespace
