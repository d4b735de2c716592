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
constexpr uint16_t EVENTS = 20000;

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
// An event naming its number, with padding bytes after it.
std::vector<uint8_t> EventPacket(uint16_t n, uint8_t padding = 0) {
    std::vector<uint8_t> packet = {0x04, 0xFF, static_cast<uint8_t>(2 + padding),
                                   static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    packet.resize(packet.size() + padding, static_cast<uint8_t>(n));
    return packet;
}
// Enough, with 20000 events, to go round the receive side's memory twice.
constexpr uint8_t EVENT_PADDING = 100;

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
        RemoveCaptureFiles(path);
        SetCaptureSwitch(path);
    }
    void TearDown() override {
        CaptureStop();
        ClearCaptureSwitch();
        RemoveCaptureFiles(path);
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
            Deliver(EventPacket(n, EVENT_PADDING));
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
    // Each thread's records in its order. A gap only where the writer could
    // not keep up, and then a drop note between the records either side of
    // it, where the missing ones would have been.
    std::map<int, int> lastOf;       // a sender's (the events': -1) last number kept
    std::map<int, bool> notedSince;  // a drop note since that thread's last record
    const std::map<int, int> countOf = [] {
        std::map<int, int> counts{{-1, EVENTS}};
        for (int s = 0; s < SENDERS; ++s) {
            counts[s] = FRAMES_PER_SENDER;
        }
        return counts;
    }();
    for (const auto& thread : countOf) {
        lastOf[thread.first] = -1;
    }
    std::size_t kept = 0;
    for (const capture::Record& record : file.records) {
        if (record.opcode == capture::SYSTEM_NOTE) {
            const std::string note(reinterpret_cast<const char*>(record.data.data()));
            if (note.rfind("capture dropped ", 0) == 0) {
                for (const auto& thread : countOf) {
                    notedSince[thread.first] = true;
                }
            }
            continue;
        }
        const bool sent = record.opcode == capture::COMMAND;
        if (!sent && record.opcode != capture::EVENT) {
            continue;
        }
        ++kept;
        std::vector<uint8_t> bytes{static_cast<uint8_t>(sent ? 0x01 : 0x04)};
        bytes.insert(bytes.end(), record.data.begin(), record.data.end());
        ASSERT_GE(bytes.size(), sent ? 7u : 5u);
        const uint16_t n = static_cast<uint16_t>(bytes[sent ? 5 : 3] | bytes[sent ? 6 : 4] << 8);
        const int thread = sent ? bytes[4] : -1;
        ASSERT_EQ(bytes, sent ? SenderFrame(thread, n) : EventPacket(n, EVENT_PADDING));
        EXPECT_GT(n, lastOf[thread]) << "thread " << thread;
        if (n != lastOf[thread] + 1) {
            EXPECT_TRUE(notedSince[thread])
                << "no drop note before " << n << " of thread " << thread;
        }
        lastOf[thread] = n;
        notedSince[thread] = false;
    }
    for (const auto& thread : countOf) {
        if (lastOf[thread.first] != thread.second - 1) {
            EXPECT_TRUE(notedSince[thread.first]) << "no drop note for the end of " << thread.first;
        }
    }
    // Only frames and events can be dropped here: the session's opening
    // records came before them into an empty buffer, and its closing ones
    // have room of their own, after the last drop note.
    const std::size_t expected = std::size_t{SENDERS} * FRAMES_PER_SENDER + EVENTS;
    EXPECT_EQ(kept + DroppedRecords(file), expected)
        << "every record is in the file or counted as dropped, once";
    const std::vector<std::string> notes = capture::Notes(file);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), "port closed");
    EXPECT_EQ(file.records.back().opcode, capture::DELETE_INDEX);
}

// The receive side and the senders copy into memory of their own, which is
// put in order as the file is written: each event before the frame the host
// sent on it, and each frame before the event that answers it, over several
// laps of the receive side's memory (events of varied lengths, so that a
// lap's end is left unused both shorter and longer than a record header).
// The host answers on its own thread, as many do.
TEST_F(CaptureModuleTest, EventsAndTheHostsAnswersKeepTheirOrder) {
    constexpr uint16_t EXCHANGES = 20000;
    // Event n, 95 to 105 bytes long, and the host's frame answering it.
    const auto event = [](uint16_t n) {
        return EventPacket(n, static_cast<uint8_t>(EVENT_PADDING - 5 + n % 11));
    };
    CaptureStart("card");
    // 2n: the card's turn to deliver event n; 2n + 1: the host's to answer.
    std::atomic<int> turn{0};
    std::atomic<bool> stuck{false};
    const auto waitFor = [&](int wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (turn.load() != wanted && !stuck.load()) {
            if (std::chrono::steady_clock::now() > deadline) {
                stuck.store(true);
            }
            std::this_thread::yield();
        }
        return !stuck.load();
    };
    std::thread host([&] {
        for (uint16_t n = 0; n < EXCHANGES && waitFor(2 * n + 1); ++n) {
            Send(SenderFrame(0, n));
            turn.store(2 * n + 2);
        }
    });
    for (uint16_t n = 0; n < EXCHANGES && waitFor(2 * n); ++n) {
        Deliver(event(n));
        turn.store(2 * n + 1);
    }
    host.join();
    CaptureStop();
    ASSERT_FALSE(stuck.load());

    const capture::File file = capture::Read(path);
    ASSERT_TRUE(file.headerValid);
    EXPECT_EQ(file.tornBytes, 0u);
    // Each kept record's place in the exchange: 2n for event n, 2n + 1 for
    // its answer. What was dropped leaves a gap, never a step back.
    int last = -1;
    std::size_t kept = 0;
    for (const capture::Frame& frame : capture::Frames(file)) {
        ASSERT_GE(frame.bytes.size(), 5u);
        const uint16_t n = frame.sent ? static_cast<uint16_t>(frame.bytes[5] | frame.bytes[6] << 8)
                                      : static_cast<uint16_t>(frame.bytes[3] | frame.bytes[4] << 8);
        ASSERT_EQ(frame.bytes, frame.sent ? SenderFrame(0, n) : event(n));
        const int place = 2 * n + (frame.sent ? 1 : 0);
        ASSERT_GT(place, last) << (frame.sent ? "the answer to event " : "event ") << n
                               << " is out of order";
        last = place;
        ++kept;
    }
    EXPECT_EQ(kept + DroppedRecords(file), 2u * EXCHANGES);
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
