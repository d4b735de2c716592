// Watching never changes the port: with the capture on, the largest
// frames, a host pointer into an unreadable page, a destination that is
// slow, has no reader, hits a file-size limit or loses its reader all
// leave the port doing what it does with the capture off.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "capture_fixture.h"
#include "slow_destination.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

const h4::Bytes kReset = h4::ResetComplete();

// An ACL frame of exactly size bytes (its header's length field says what
// follows it, even where that is more than a controller would take).
h4::Bytes AclFrameOfSize(std::size_t size) {
    h4::Bytes frame(size, 0x5A);
    frame[0] = 0x02;
    if (size >= 5) {
        frame[1] = 0x01;
        frame[2] = 0x20;
        frame[3] = static_cast<uint8_t>((size - 5) & 0xFF);
        frame[4] = static_cast<uint8_t>((size - 5) >> 8);
    }
    return frame;
}

// Two pages, the second unreadable, and a record whose header and first
// bytes sit at the end of the first: its data runs into the second.
class GuardedRecord {
  public:
    explicit GuardedRecord(uint16_t length) {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        base_ = VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old = 0;
        made_ = base_ != nullptr &&
                VirtualProtect(static_cast<uint8_t*>(base_) + page_, page_, PAGE_NOACCESS, &old);
#else
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        base_ =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        made_ = base_ != MAP_FAILED &&
                mprotect(static_cast<uint8_t*>(base_) + page_, page_, PROT_NONE) == 0;
#endif
        uint8_t* start = static_cast<uint8_t*>(base_) + page_ - PACKET_BUFFER_HEADER_SIZE - 8;
        record_ = reinterpret_cast<PacketBuffer*>(start);
        if (made_) {
            record_->length = length;
            record_->offset = 0;
            std::memset(start + PACKET_BUFFER_HEADER_SIZE, 0x02, 8);
        }
    }
    ~GuardedRecord() {
#if defined(_WIN32)
        if (base_ != nullptr) {
            VirtualFree(base_, 0, MEM_RELEASE);
        }
#else
        if (base_ != MAP_FAILED) {
            munmap(base_, 2 * page_);
        }
#endif
    }
    bool Made() const { return made_; }
    const PacketBuffer* Get() const { return record_; }

  private:
    std::size_t page_ = 0;
    void* base_ = nullptr;
    bool made_ = false;
    PacketBuffer* record_ = nullptr;
};

class CaptureHarmTest : public CaptureTest {
  protected:
    // Opens a port on the test's card, configured, with the capture
    // switched on to destination (or off for an empty one).
    CardFixture::Card OpenWith(const std::string& destination) {
        if (destination.empty()) {
            ClearCaptureSwitch();
        } else {
            SetCaptureSwitch(destination);
        }
        if (installed.empty()) {
            InstallCard();
        }
        Open();
        api.ConfigCommPort();
        return installed.front();
    }

    // Sends frame within the limit; the result, or -1 if it did not return.
    int32_t SendBounded(const h4::Bytes& frame) {
        int32_t result = -1;
        HostRecord record(frame, 0);
        const bool returned = ReturnsWithin(
            kPromptly, [&] { result = api.SendDataToInt(record.Get()); },
            [&] {
                for (CardFixture::Card card : installed) {
                    cards->Eject(card);
                }
            });
        EXPECT_TRUE(returned) << "SendDataToInt of " << frame.size() << " bytes did not return";
        return returned ? result : -1;
    }

    // Feeds count copies of packet and waits until the host has them all;
    // the time it took.
    Clock::duration ReceiveMany(CardFixture::Card card, const h4::Bytes& packet, int count) {
        inbox::Clear();
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            cards->Feed(card, packet, Delivery::AtOnce);
        }
        EXPECT_TRUE(inbox::WaitForPackets(static_cast<std::size_t>(count)));
        return Clock::now() - start;
    }
};

// The largest frames a host can hand over, with the capture off and on:
// the same result, and with it on the file holds them whole.
TEST_F(CaptureHarmTest, LargestFramesReturnAsWithTheCaptureOff) {
    const std::size_t sizes[] = {65513, 65514, 65535};
    std::vector<int32_t> off;
    {
        OpenWith("");
        for (std::size_t size : sizes) {
            off.push_back(SendBounded(AclFrameOfSize(size)));
        }
        EXPECT_EQ(CloseBounded(), 1);
    }
    const CardFixture::Card card = OpenWith(path);
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(SendBounded(AclFrameOfSize(sizes[i])), off[i]) << sizes[i] << " bytes";
    }
    FeedAndReceive(card, kReset, kReset);
    EXPECT_EQ(CloseBounded(), 1);

    const capture::File file = capture::Read(path);
    std::vector<std::size_t> recorded;
    for (const capture::Frame& frame : capture::Frames(file)) {
        if (frame.sent) {
            recorded.push_back(frame.bytes.size());
        }
    }
    EXPECT_EQ(recorded, std::vector<std::size_t>(std::begin(sizes), std::end(sizes)));
    EXPECT_EQ(file.tornBytes, 0u);
    EXPECT_NE(NoteWith(capture::Notes(file), "port closed"), "");
}

// A frame whose bytes run into an unreadable page: the write refuses it,
// SendDataToInt returns 0 and the host lives, with the capture off and on.
// The capture records no byte of it, and says the write failed.
TEST_F(CaptureHarmTest, UnreadableFrameReturnsZeroAndTheHostLives) {
    const uint16_t length = 100;
    GuardedRecord guarded(length);
    ASSERT_TRUE(guarded.Made());
    for (const bool captureOn : {false, true}) {
        SCOPED_TRACE(captureOn ? "capture on" : "capture off");
        const CardFixture::Card card = OpenWith(captureOn ? path : "");
        EXPECT_EQ(api.SendDataToInt(guarded.Get()), 0);
        FeedAndReceive(card, kReset, kReset);
        EXPECT_EQ(Send({0x01, 0x03, 0x0C, 0x00}), 4) << "the port still works";
        EXPECT_EQ(CloseBounded(), 1);
    }
    const capture::File file = capture::Read(path);
    const std::vector<std::string> notes = capture::Notes(file);
    EXPECT_NE(NoteWith(notes, "sent 100 bytes that cannot be read"), "");
    EXPECT_NE(NoteWith(notes, "write of 100 bytes failed with error"), "");
    for (const capture::Frame& frame : capture::Frames(file)) {
        EXPECT_FALSE(frame.sent && frame.bytes.size() == length) << "a frame it could not read";
    }
}

// A destination that takes 20 KB/s: the host receives at its own pace, not
// the destination's, and the file says how many records it lost.
TEST_F(CaptureHarmTest, SlowDestinationDoesNotSlowTheReceiveThread) {
    // About 1.5 MB of records: over a minute at 20 KB/s.
    const h4::Bytes packet = h4::Acl(0x2001, h4::Run(0x10, 1017));
    const int count = 1500;
    Clock::duration offTime{};
    {
        const CardFixture::Card card = OpenWith("");
        offTime = ReceiveMany(card, packet, count);
        EXPECT_EQ(CloseBounded(), 1);
    }
    SlowDestination destination("slow");
    ASSERT_TRUE(destination.Made());
    destination.StartReading(20 * 1000);
    const CardFixture::Card card = OpenWith(destination.Path());
    const Clock::duration onTime = ReceiveMany(card, packet, count);
    const std::size_t readByThen = destination.BytesRead();
    EXPECT_EQ(CloseBounded(), 1);
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::printf("%d packets received in %lld ms with the capture off, %lld ms into 20 KB/s\n",
                count, static_cast<long long>(ms(offTime)), static_cast<long long>(ms(onTime)));
    // Had the port waited for the destination, the host could not have had
    // every packet before the destination took a tenth of them.
    EXPECT_LT(readByThen, packet.size() * count / 10)
        << "the host got its packets only as fast as the destination took them";

    destination.Hurry();
    ASSERT_TRUE(destination.WaitForEnd(kPromptly)) << "the writer never finished";
    const capture::File file = capture::Parse(destination.Bytes());
    ASSERT_TRUE(file.headerValid);
    EXPECT_EQ(file.tornBytes, 0u);
    const std::vector<std::string> notes = capture::Notes(file);
    const std::string dropped = NoteWith(notes, "capture dropped ");
    EXPECT_NE(dropped, "") << "no note says records were lost";
    std::size_t kept = 0;
    for (const capture::Frame& frame : capture::Frames(file)) {
        kept += frame.sent ? 0 : 1;
    }
    const std::size_t lost =
        dropped.empty() ? 0 : std::stoul(dropped.substr(std::strlen("capture dropped ")));
    std::size_t lostInAll = 0;
    for (const std::string& note : notes) {
        if (note.rfind("capture dropped ", 0) == 0) {
            lostInAll += std::stoul(note.substr(std::strlen("capture dropped ")));
        }
    }
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(kept + lostInAll, static_cast<std::size_t>(count))
        << "every packet is either in the file or counted as dropped";
    EXPECT_NE(NoteWith(notes, "port closed"), "");
}

// A FIFO nobody reads (on Windows a pipe whose server never reads): the
// port opens at once and works, and closes within its bound.
TEST_F(CaptureHarmTest, DestinationWithoutReaderDoesNotBlockTheOpen) {
    SlowDestination destination("unread");
    ASSERT_TRUE(destination.Made());
    SetCaptureSwitch(destination.Path());
    const CardFixture::Card card = InstallCard();
    int32_t device = 0;
    EXPECT_TRUE(ReturnsWithin(
        kPromptly, [&] { device = api.OpenCommPort(); }, [&] { cards->Eject(card); }))
        << "OpenCommPort waited for the destination's reader";
    ASSERT_NE(device, 0);
    api.ConfigCommPort();
    const h4::Bytes packet = h4::Acl(0x2001, h4::Run(0x10, 1017));
    for (int i = 0; i < 300; ++i) {
        cards->Feed(card, packet, Delivery::AtOnce);
    }
    EXPECT_TRUE(inbox::WaitForPackets(300));
    EXPECT_EQ(SendBounded({0x01, 0x03, 0x0C, 0x00}), 4);
    EXPECT_EQ(CloseBounded(), 1);
}

#if !defined(_WIN32)
// The default action of a signal, for the length of a test.
class DefaultSignal {
  public:
    explicit DefaultSignal(int signal) : signal_(signal) {
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        sigaction(signal_, &plain, &saved_);
    }
    ~DefaultSignal() { sigaction(signal_, &saved_, nullptr); }

  private:
    int signal_;
    struct sigaction saved_ {};
};

// Traffic both ways that needs several writes of the capture.
void Exchange(CardFixture& cards, CardFixture::Card card, int count,
              const std::function<int32_t(const h4::Bytes&)>& send) {
    const h4::Bytes packet = h4::Acl(0x2001, h4::Run(0x10, 1017));
    inbox::Clear();
    for (int i = 0; i < count; ++i) {
        cards.Feed(card, packet, Delivery::AtOnce);
        EXPECT_EQ(send(packet), static_cast<int32_t>(packet.size()));
    }
    EXPECT_TRUE(inbox::WaitForPackets(static_cast<std::size_t>(count)));
}

// A file-size limit below what the capture writes raises SIGXFSZ, whose
// default ends the process; the capture stops instead.
TEST_F(CaptureHarmTest, FileSizeLimitDoesNotEndTheProcess) {
    const DefaultSignal plain(SIGXFSZ);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const CardFixture::Card card = OpenWith(path);
    Exchange(*cards, card, 200, [&](const h4::Bytes& frame) { return Send(frame); });
    EXPECT_TRUE(WaitForNote("capture stopped: writing the file failed"));
    EXPECT_EQ(CloseBounded(), 1);
    setrlimit(RLIMIT_FSIZE, &saved);
    const capture::File file = capture::Read(path);
    EXPECT_TRUE(file.headerValid);
    EXPECT_EQ(file.tornBytes, 0u) << "the file ends in a torn record";
}

// A reader that goes away raises SIGPIPE at the next write, whose default
// ends the process; the capture stops instead.
TEST_F(CaptureHarmTest, VanishingReaderDoesNotEndTheProcess) {
    const DefaultSignal plain(SIGPIPE);
    SlowDestination destination("vanish");
    ASSERT_TRUE(destination.Made());
    destination.VanishAfter(4096);
    destination.StartReading(0);
    const CardFixture::Card card = OpenWith(destination.Path());
    Exchange(*cards, card, 50, [&](const h4::Bytes& frame) { return Send(frame); });
    ASSERT_TRUE(destination.WaitForEnd(kPromptly));
    Exchange(*cards, card, 200, [&](const h4::Bytes& frame) { return Send(frame); });
    EXPECT_EQ(CloseBounded(), 1);
    EXPECT_TRUE(cards->WaitForLibraryThreads(kPromptly));
}
#endif

}  // namespace
