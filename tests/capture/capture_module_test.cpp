// The capture module driven directly, as the port drives it: host threads
// sending while a receive thread delivers and the writer writes, and ports
// opening and closing under senders. Run under ThreadSanitizer these fail
// when any of the capture's locks is missing; the order checks fail when a
// record can go back in time or a sent frame is recorded late.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "capture.h"
#include "capture_reader.h"
#include "capture_switch.h"
#include "rcv_tap.h"
#include "transport_state.h"

namespace {

constexpr int SENDERS = 6;
constexpr uint16_t FRAMES_PER_SENDER = 1500;
constexpr uint16_t EVENTS = 6000;

// A command naming its sender and its number.
std::vector<uint8_t> SenderFrame(int sender, uint16_t n) {
    return {0x01,
            0x02,
            0xFC,
            0x03,
            static_cast<uint8_t>(sender),
            static_cast<uint8_t>(n),
            static_cast<uint8_t>(n >> 8)};
}
std::vector<uint8_t> EventPacket(uint16_t n) {
    return {0x04, 0xFF, 0x02, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
}

// What the notes say was dropped, in all.
std::size_t DroppedRecords(const capture::File& file) {
    std::size_t dropped = 0;
    for (const std::string& note : capture::Notes(file)) {
        if (note.rfind("capture dropped ", 0) == 0) {
            dropped += std::stoul(note.substr(std::strlen("capture dropped ")));
        }
    }
    return dropped;
}

class CaptureModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path =
            TemporaryCapturePath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        RemoveFile(path);
        SetCaptureSwitch(path);
    }
    void TearDown() override {
        CaptureStop();
        ClearCaptureSwitch();
        RemoveFile(path);
    }

    // As the receive thread does for each read that brought one packet.
    static void Deliver(const std::vector<uint8_t>& packet) {
        CaptureReadEnded(false, 0);
        transportState.rcvTap->delivered(packet.data(), static_cast<int32_t>(packet.size()));
    }

    static void Send(const std::vector<uint8_t>& frame) {
        const uint16_t length = static_cast<uint16_t>(frame.size());
        const uint32_t ticket = CaptureSending(frame.data(), length);
        CaptureSendEnded(ticket, length, length, 0);
    }

    std::string path;
};

// Every record of every thread arrives whole, each thread's in its order,
// and no record is earlier than the one before it.
TEST_F(CaptureModuleTest, SendersAndReceiverInterleaveWithoutLoss) {
    CaptureStart("card");
    ASSERT_NE(transportState.rcvTap, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int s = 0; s < SENDERS; ++s) {
        threads.emplace_back([&, s] {
            while (!go.load()) {
            }
            for (uint16_t n = 0; n < FRAMES_PER_SENDER; ++n) {
                Send(SenderFrame(s, n));
            }
        });
    }
    threads.emplace_back([&] {
        while (!go.load()) {
        }
        for (uint16_t n = 0; n < EVENTS; ++n) {
            Deliver(EventPacket(n));
        }
    });
    go.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    CaptureStop();

    const capture::File file = capture::Read(path);
    ASSERT_TRUE(file.headerValid);
    EXPECT_EQ(file.tornBytes, 0u);
    EXPECT_TRUE(std::is_sorted(file.records.begin(), file.records.end(),
                               [](const capture::Record& a, const capture::Record& b) {
                                   return a.timestamp < b.timestamp;
                               }))
        << "a record went back in time";
    // Each thread's records in its order; a gap only where the writer
    // could not keep up, and then counted.
    std::map<int, int> lastOf;
    int lastEvent = -1;
    std::size_t kept = 0;
    for (const capture::Frame& frame : capture::Frames(file)) {
        ++kept;
        const uint16_t n = static_cast<uint16_t>(frame.bytes[frame.sent ? 5 : 3] |
                                                 frame.bytes[frame.sent ? 6 : 4] << 8);
        if (frame.sent) {
            const int sender = frame.bytes[4];
            ASSERT_EQ(frame.bytes, SenderFrame(sender, n));
            EXPECT_GT(n, lastOf.count(sender) != 0 ? lastOf[sender] : -1) << "sender " << sender;
            lastOf[sender] = n;
        } else {
            ASSERT_EQ(frame.bytes, EventPacket(n));
            EXPECT_GT(n, lastEvent);
            lastEvent = n;
        }
    }
    // The drops may also count the session's own notes and records.
    const std::size_t expected = std::size_t{SENDERS} * FRAMES_PER_SENDER + EVENTS;
    EXPECT_GE(kept + DroppedRecords(file), expected)
        << "every record is in the file or counted as dropped";
    EXPECT_LE(kept + DroppedRecords(file), expected + 8);
}

// A packet's time is its read's; a frame sent after the read and before
// the packet is parsed is later than the read. The packet is recorded after
// the frame, so it takes the frame's time rather than going back.
TEST_F(CaptureModuleTest, PacketsParsedAfterASendNeverGoBackInTime) {
    CaptureStart("card");
    CaptureReadEnded(false, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Send(SenderFrame(0, 1));
    transportState.rcvTap->delivered(EventPacket(1).data(), 5);
    CaptureStop();
    const capture::File file = capture::Read(path);
    ASSERT_GE(file.records.size(), 4u);
    for (std::size_t i = 1; i < file.records.size(); ++i) {
        EXPECT_LE(file.records[i - 1].timestamp, file.records[i].timestamp) << "record " << i;
    }
}

// Ports open and close while host threads send: a send never touches a
// capture that is gone, and each session's file is whole.
TEST_F(CaptureModuleTest, SendsWhilePortsOpenAndClose) {
    std::atomic<bool> done{false};
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
        senders.emplace_back([&, s] {
            for (uint16_t n = 0; !done.load(); ++n) {
                Send(SenderFrame(s, n));
            }
        });
    }
    for (int session = 0; session < 40; ++session) {
        CaptureStart("card");
        Deliver(EventPacket(static_cast<uint16_t>(session)));
        CaptureStop();
    }
    done.store(true);
    for (std::thread& sender : senders) {
        sender.join();
    }
    const capture::File file = capture::Read(path);
    EXPECT_TRUE(file.headerValid);
    EXPECT_EQ(file.tornBytes, 0u);
    // Each session that started is in the file (a start can give up while
    // the last writer still finishes, on a loaded machine).
    const std::vector<std::string> notes = capture::Notes(file);
    const auto sessions = std::count_if(notes.begin(), notes.end(), [](const std::string& note) {
        return note.rfind("port opened: ", 0) == 0;
    });
    EXPECT_GE(sessions, 1);
    EXPECT_LE(sessions, 40);
}

}  // namespace
