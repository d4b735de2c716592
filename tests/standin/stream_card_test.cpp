// Cards over a real byte stream: a socketpair, a pty and a Unix socket.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "guarded_pages.h"
#include "standin_test.h"

namespace {

// The far end of a stream card, as the controller would hold it.
class Peer {
  public:
    // Takes ownership of the descriptor, which Close or the destructor gives back.
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() { Close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // A short write counts as a failure. The assertion returns from Send only, so the calling test
    // carries on.
    void Send(const Bytes& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads count bytes, waiting at most PROMPTLY for each piece.
    Bytes Receive(std::size_t count) {
        // On a timeout or an early end this records a failure and returns the bytes read so far,
        // so the caller's comparison still runs.
        Bytes got;
        while (got.size() < count) {
            pollfd readable{fd_, POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(PROMPTLY_MS)) != 1) {
                ADD_FAILURE() << "peer got " << got.size() << " of " << count << " bytes";
                break;
            }
            std::uint8_t piece[65536];
            // Capping the read at what is still missing leaves later bytes in the stream for the
            // next call.
            const ssize_t n = read(fd_, piece, std::min(sizeof piece, count - got.size()));
            if (n <= 0) {
                ADD_FAILURE() << "peer's stream ended after " << got.size() << " bytes";
                break;
            }
            got.insert(got.end(), piece, piece + n);
        }
        return got;
    }
    // True once the stream has ended on this side (bounded).
    bool SeesEnd() {
        pollfd readable{fd_, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(PROMPTLY_MS)) != 1) {
            return false;
        }
        std::uint8_t byte;
        // End of file and a read error both count as the end; a byte that is still waiting does
        // not.
        return read(fd_, &byte, 1) <= 0;
    }
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            // Forgetting the descriptor makes a second Close harmless, so a test may close early
            // and the destructor will not close a number that has since been reused.
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

// A connected stream: the card's end and the peer's.
struct Ends {
    // An end of -1 means the connection could not be made; the fixture's SetUp asserts on the
    // card's end.
    int card = -1;
    int peer = -1;
};

Ends SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        return {};
    }
    return {fds[0], fds[1]};
}

// The card gets the master and the peer the slave. O_NOCTTY keeps the terminal from becoming the
// controlling terminal of the test process.
Ends Pty() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return {};
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        return {};
    }
    // Without raw mode the terminal would act on the bytes instead of passing them on: the 3 in
    // the frame 1 3 12 0 is the default interrupt character, and input would be held back until a
    // line ended.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    return {master, slave};
}

// One way to make the stream: name becomes the suffix of the test names, and connect is called
// afresh in each test's SetUp.
struct StreamKind {
    const char* name;
    Ends (*connect)();
};

class StreamCardTest : public StandinTest, public ::testing::WithParamInterface<StreamKind> {
  public:
    void SetUp() override {
        StandinTest::SetUp();
        Connect();
    }
    void TearDown() override {
        CloseFile();
        StandinTest::TearDown();
    }
    // A new card on a new stream, opened; the one before is closed first.
    void Connect() {
        CloseFile();
        const Ends ends = GetParam().connect();
        ASSERT_GE(ends.card, 0);
        peer = std::make_unique<Peer>(ends.peer);
        standin::CardModel cardModel;
        cardModel.interfaceClass = TEST_CARD_CLASS;
        card = standin::InstallStreamCard(cardModel, ends.card);
        ASSERT_NE(card, standin::NO_CARD);
        file = Open(card);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
    }
    void CloseFile() {
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            file = INVALID_HANDLE_VALUE;
        }
    }
    // Writes bytes through slot and returns the count the write completed
    // with, at once or once it pended.
    DWORD WriteAndAwait(Slot& slot, const Bytes& bytes) {
        DWORD count = 0;
        if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count,
                       &slot.overlapped)) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
            count = Await(file, slot).count;
        }
        return count;
    }

    standin::CardId card = standin::NO_CARD;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::unique_ptr<Peer> peer;
};

TEST_P(StreamCardTest, ReadPendsUntilThePeerSends) {
    Slot slot;
    std::uint8_t buffer[64];
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // An unsignalled event here shows that the read is really waiting and that the bytes sent next
    // are what complete it.
    EXPECT_FALSE(standin::EventIsSignalled(slot.overlapped.hEvent));
    peer->Send({4, 14, 4, 1, 3, 12, 0});
    const Result result = Await(file, slot);
    EXPECT_TRUE(result.ok);
    ASSERT_EQ(result.count, 7u);
    EXPECT_EQ(Bytes(buffer, buffer + 7), (Bytes{4, 14, 4, 1, 3, 12, 0}));
}

TEST_P(StreamCardTest, ReadTakesAtMostItsRoomAndTheRestWaits) {
    peer->Send({1, 2, 3, 4, 5, 6});
    Bytes received;
    // Six bytes into a buffer of four need at least two reads, such as 4 and then 2. The loop also
    // accepts smaller pieces, since a stream keeps no message boundaries.
    while (received.size() < 6) {
        Slot slot;
        std::uint8_t buffer[4];
        ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped);
        const Result result = Await(file, slot);
        ASSERT_TRUE(result.ok);
        ASSERT_LE(result.count, 4u);
        received.insert(received.end(), buffer, buffer + result.count);
    }
    EXPECT_EQ(received, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST_P(StreamCardTest, WriteReachesThePeer) {
    Slot slot;
    const Bytes frame = {1, 3, 12, 0};
    EXPECT_EQ(WriteAndAwait(slot, frame), 4u);
    EXPECT_EQ(peer->Receive(4), frame);
    EXPECT_EQ(standin::WrittenBytes(card), frame);
}

// More than the stream buffers: the write pends until the peer has read
// enough, and completes only when every byte is out.
TEST_P(StreamCardTest, LargeWriteCompletesWhenAllIsSent) {
    Bytes big(1 << 20);
    for (std::size_t i = 0; i < big.size(); ++i) {
        // As 7 is odd, 256 bytes in a row hold every byte value once, so a byte that the stream
        // alters or drops shows up in the comparison.
        big[i] = static_cast<std::uint8_t>(i * 7);
    }
    Slot slot;
    DWORD count = 0;
    const BOOL atOnce =
        WriteFile(file, big.data(), static_cast<DWORD>(big.size()), &count, &slot.overlapped);
    EXPECT_FALSE(atOnce);
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    Bytes got;
    // The peer starts to read only after the write is known to be pending. It needs its own
    // thread, because Await blocks this one until the peer has drained the stream. The join must
    // come before got is looked at.
    std::thread reader([&] { got = peer->Receive(big.size()); });
    const Result result = Await(file, slot);
    reader.join();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.count, big.size());
    EXPECT_EQ(got, big);
}

// Writes from several threads at once, small ones and ones larger than the
// stream buffers: each goes out whole, in the order the card accepted them,
// each thread's in the order it made them.
TEST_P(StreamCardTest, WritesFromManyThreadsGoOutWholeInTheOrderTaken) {
    constexpr std::uint8_t WRITERS = 4;
    constexpr std::uint16_t WRITES = 300;
    // A write: its thread, its number (2 bytes), its size (2 bytes), then
    // its thread again to the end.
    const auto makeWrite = [](std::uint8_t writer, std::uint16_t number) {
        const std::uint16_t size = number % 8 == 0 ? 30000 : 40;
        Bytes bytes(size, writer);
        bytes[1] = static_cast<std::uint8_t>(number);
        bytes[2] = static_cast<std::uint8_t>(number >> 8);
        bytes[3] = static_cast<std::uint8_t>(size);
        bytes[4] = static_cast<std::uint8_t>(size >> 8);
        return bytes;
    };
    std::size_t total = 0;
    for (std::uint16_t number = 0; number < WRITES; ++number) {
        total += WRITERS * makeWrite(1, number).size();
    }
    Bytes got;
    std::thread reader([&] { got = peer->Receive(total); });
    std::vector<std::thread> writers;
    std::vector<int> failures(WRITERS, 0);
    for (std::uint8_t w = 1; w <= WRITERS; ++w) {
        writers.emplace_back([&, w] {
            Slot slot;
            for (std::uint16_t number = 0; number < WRITES; ++number) {
                const Bytes bytes = makeWrite(w, number);
                DWORD count = 0;
                const auto size = static_cast<DWORD>(bytes.size());
                if (!WriteFile(file, bytes.data(), size, &count, &slot.overlapped)) {
                    count = GetLastError() == ERROR_IO_PENDING ? Await(file, slot).count : 0;
                }
                failures[w - 1u] += count == size ? 0 : 1;
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    reader.join();
    EXPECT_EQ(failures, std::vector<int>(WRITERS, 0));
    ASSERT_EQ(got.size(), total);
    std::vector<std::uint16_t> next(WRITERS + 1u, 0);
    for (std::size_t at = 0; at < got.size();) {
        const std::uint8_t writer = got[at];
        ASSERT_TRUE(writer >= 1 && writer <= WRITERS) << "at " << at;
        const auto number = static_cast<std::uint16_t>(got[at + 1] | got[at + 2] << 8);
        ASSERT_EQ(number, next[writer]) << "writer " << int(writer) << " at " << at;
        const Bytes expected = makeWrite(writer, number);
        ASSERT_EQ(Bytes(got.begin() + static_cast<std::ptrdiff_t>(at),
                        got.begin() + static_cast<std::ptrdiff_t>(at + expected.size())),
                  expected)
            << "write " << number << " of writer " << int(writer) << " is not whole at " << at;
        ++next[writer];
        at += expected.size();
    }
    EXPECT_TRUE(standin::WrittenBytes(card) == got) << "the card took them in another order";
}

TEST_P(StreamCardTest, CancelledReadLosesNoByte) {
    Slot slot;
    std::uint8_t buffer[8];
    ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped);
    EXPECT_TRUE(CancelIo(file));
    // Waiting for the cancelled read to finish is what makes it allowed to use the same slot and
    // buffer again below.
    EXPECT_EQ(Await(file, slot).error, ERROR_OPERATION_ABORTED);
    peer->Send({9, 8});
    ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped);
    const Result result = Await(file, slot);
    // Both bytes must reach the second read; had the cancelled one still been active, it could
    // have taken them.
    ASSERT_EQ(result.count, 2u);
    EXPECT_EQ(buffer[0], 9);
}

// A thread that waits for a read takes the bytes off the stream before it
// takes the stand-in's lock again; a close that comes meanwhile aborts the
// read they were meant for, and they go to the next read instead. Bytes
// sent just before each close all come out, in order, whichever wins.
TEST_P(StreamCardTest, BytesThatMeetACloseGoToTheNextRead) {
    constexpr int ROUNDS = 300;
    Bytes sent;
    Bytes got;
    for (int round = 0; round < ROUNDS; ++round) {
        Slot slot;
        std::uint8_t buffer[16];
        DWORD count = 0;
        // What the last round left completes a read at once.
        while (ReadFile(file, buffer, sizeof buffer, &count, &slot.overlapped)) {
            got.insert(got.end(), buffer, buffer + count);
        }
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        std::thread waiter([&slot] { WaitForSingleObject(slot.overlapped.hEvent, PROMPTLY_MS); });
        ASSERT_TRUE(standin::WaitForWaiters(slot.overlapped.hEvent, 1, PROMPTLY));
        sent.push_back(static_cast<std::uint8_t>(round));
        peer->Send({sent.back()});
        CloseFile();
        waiter.join();
        ASSERT_EQ(WaitForSingleObject(slot.overlapped.hEvent, PROMPTLY_MS), WAIT_OBJECT_0);
        if (GetOverlappedResult(file, &slot.overlapped, &count, FALSE)) {
            got.insert(got.end(), buffer, buffer + count);
        } else {
            ASSERT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
        }
        file = Open(card);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
    }
    while (got.size() < sent.size()) {
        Slot slot;
        std::uint8_t buffer[ROUNDS];
        ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped);
        const Result result = Await(file, slot);
        ASSERT_TRUE(result.ok) << "the stream kept " << got.size() << " of " << sent.size()
                               << " bytes";
        got.insert(got.end(), buffer, buffer + result.count);
    }
    EXPECT_EQ(got, sent);
}

// A wait with the PROMPTLY limit from another thread; ended says whether
// something ended it before the limit (a wait that ran out still reports
// an object signalled meanwhile).
struct OtherThreadWait {
    DWORD result = WAIT_FAILED;
    bool ended = false;
    void Run(DWORD count, const HANDLE* objects) {
        const auto start = std::chrono::steady_clock::now();
        result = WaitForMultipleObjects(count, objects, FALSE, PROMPTLY_MS);
        ended = std::chrono::steady_clock::now() - start < PROMPTLY;
    }
};

// A thread that waits for a pending read sleeps on the stream itself and
// reads what comes there. Every way such a wait can end must still end it,
// whichever object ends it, and the read must come out as it would have.
struct WaitEnding {
    const char* name;
    // Done while another thread waits for the read's event or other.
    void (*act)(StreamCardTest& test, HANDLE other);
    DWORD woken;           // what that wait returns
    bool readIsCancelled;  // the read is still pending after it: cancel it
    bool readSucceeds;
};

const WaitEnding WAIT_ENDINGS[] = {
    {"bytes arrive",
     [](StreamCardTest& test, HANDLE) {
         test.peer->Send({4, 14, 4, 1});
     },
     WAIT_OBJECT_0, false, true},
    {"another object is signalled", [](StreamCardTest&, HANDLE other) { SetEvent(other); },
     WAIT_OBJECT_0 + 1, true, false},
    {"the handle is closed", [](StreamCardTest& test, HANDLE) { test.CloseFile(); }, WAIT_OBJECT_0,
     false, false},
    {"the peer hangs up", [](StreamCardTest& test, HANDLE) { test.peer->Close(); }, WAIT_OBJECT_0,
     false, false},
    {"the card is reset", [](StreamCardTest&, HANDLE) { standin::Reset(); }, WAIT_OBJECT_0, false,
     false},
};

TEST_P(StreamCardTest, EveryChangeEndsAWaitOnTheStream) {
    for (const WaitEnding& ending : WAIT_ENDINGS) {
        SCOPED_TRACE(ending.name);
        Connect();
        Slot slot;
        const HANDLE other = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::uint8_t buffer[16];
        ASSERT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        OtherThreadWait wait;
        std::thread waiter([&] {
            const HANDLE objects[] = {slot.overlapped.hEvent, other};
            wait.Run(2, objects);
        });
        // The waiter is asleep in its wait (it lets go of the stand-in only
        // to sleep) before anything changes.
        EXPECT_TRUE(standin::WaitForWaiters(other, 1, PROMPTLY));
        ending.act(*this, other);
        waiter.join();
        EXPECT_TRUE(wait.ended);
        EXPECT_EQ(wait.result, ending.woken);
        if (ending.readIsCancelled) {
            EXPECT_TRUE(CancelIo(file));
        }
        DWORD count = 0;
        EXPECT_EQ(WaitForSingleObject(slot.overlapped.hEvent, PROMPTLY_MS), WAIT_OBJECT_0);
        const BOOL ok = GetOverlappedResult(file, &slot.overlapped, &count, FALSE);
        EXPECT_EQ(ok != FALSE, ending.readSucceeds) << GetLastError();
        if (ending.readSucceeds) {
            EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{4, 14, 4, 1}));
        }
        CloseHandle(other);
    }
}

// Looks at the event without waiting on it, as a caller that polls its
// OVERLAPPED does, until it is signalled (bounded).
void LookUntilSignalled(HANDLE event) {
    const auto deadline = std::chrono::steady_clock::now() + PROMPTLY;
    while (!standin::EventIsSignalled(event) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A wait that gives up leaves the read to the card's own service: the read
// completes when the bytes come, with nobody waiting for it.
TEST_P(StreamCardTest, ReadCompletesAfterItsWaitTimedOut) {
    Slot slot;
    std::uint8_t buffer[16];
    ASSERT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped));
    EXPECT_EQ(WaitForSingleObject(slot.overlapped.hEvent, 20), WAIT_TIMEOUT);
    peer->Send({4, 14, 4, 1});
    LookUntilSignalled(slot.overlapped.hEvent);
    DWORD count = 0;
    ASSERT_TRUE(GetOverlappedResult(file, &slot.overlapped, &count, FALSE)) << GetLastError();
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{4, 14, 4, 1}));
}

// A read that nobody ever waits on completes when the bytes come, too.
TEST_P(StreamCardTest, ReadNobodyWaitsOnCompletesWhenTheBytesCome) {
    Slot slot;
    std::uint8_t buffer[16];
    ASSERT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    peer->Send({4, 14, 4, 1});
    LookUntilSignalled(slot.overlapped.hEvent);
    DWORD count = 0;
    ASSERT_TRUE(GetOverlappedResult(file, &slot.overlapped, &count, FALSE)) << GetLastError();
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{4, 14, 4, 1}));
}

// One thread sleeps on the stream; the others wait as for any event, and
// the read it completes wakes them too.
TEST_P(StreamCardTest, EveryWaiterForOneReadWakes) {
    Slot slot;
    std::uint8_t buffer[16];
    ASSERT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped));
    OtherThreadWait waits[3];
    std::vector<std::thread> waiters;
    for (OtherThreadWait& wait : waits) {
        waiters.emplace_back([&slot, &wait] { wait.Run(1, &slot.overlapped.hEvent); });
    }
    EXPECT_TRUE(standin::WaitForWaiters(slot.overlapped.hEvent, 3, PROMPTLY));
    peer->Send({4, 14});
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    for (const OtherThreadWait& wait : waits) {
        EXPECT_TRUE(wait.ended);
        EXPECT_EQ(wait.result, WAIT_OBJECT_0);
    }
    EXPECT_EQ(Await(file, slot).count, 2u);
}

// Two reads pending, each waited for on its own thread: the bytes go to the
// older read first, as they came.
TEST_P(StreamCardTest, QueuedReadsWaitedForOnTheirOwnThreadsKeepTheirOrder) {
    Slot first;
    Slot second;
    std::uint8_t firstBuffer[2];
    std::uint8_t secondBuffer[2];
    ASSERT_FALSE(ReadFile(file, firstBuffer, sizeof firstBuffer, nullptr, &first.overlapped));
    ASSERT_FALSE(ReadFile(file, secondBuffer, sizeof secondBuffer, nullptr, &second.overlapped));
    OtherThreadWait waits[2];
    std::thread secondWaiter([&] { waits[1].Run(1, &second.overlapped.hEvent); });
    EXPECT_TRUE(standin::WaitForWaiters(second.overlapped.hEvent, 1, PROMPTLY));
    std::thread firstWaiter([&] { waits[0].Run(1, &first.overlapped.hEvent); });
    EXPECT_TRUE(standin::WaitForWaiters(first.overlapped.hEvent, 1, PROMPTLY));
    peer->Send({1, 2, 3, 4});
    firstWaiter.join();
    secondWaiter.join();
    for (const OtherThreadWait& wait : waits) {
        EXPECT_TRUE(wait.ended);
        EXPECT_EQ(wait.result, WAIT_OBJECT_0);
    }
    const Result firstRead = Await(file, first);
    const Result secondRead = Await(file, second);
    ASSERT_EQ(firstRead.count, 2u);
    ASSERT_EQ(secondRead.count, 2u);
    EXPECT_EQ(Bytes(firstBuffer, firstBuffer + 2), (Bytes{1, 2}));
    EXPECT_EQ(Bytes(secondBuffer, secondBuffer + 2), (Bytes{3, 4}));
}

// A write whose buffer cannot be read fails at once with ERROR_NOACCESS and
// leaves no trace (the event, or without one the file, stays signalled),
// whether the probe finds it out or, for a buffer on one page, the send;
// that error comes before a handle's missing right and an event that is
// none. The stream carries only the writes made around them.
TEST_P(StreamCardTest, UnreadableBufferIsRefusedBeforeAByteIsSent) {
    ASSERT_NE(GuardedPages(), nullptr);
    HANDLE readOnly = CreateFileA(standin::CardPath(card).c_str(), GENERIC_READ, CARD_SHARING,
                                  nullptr, OPEN_EXISTING, CARD_FLAGS, nullptr);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    struct Buffer {
        const char* name;
        const std::uint8_t* bytes;
        DWORD size;
    };
    const Buffer buffers[] = {{"on one unreadable page", UnreadablePage() + 16, 8},
                              {"running into an unreadable page", UnreadablePage() - 8, 16}};
    Slot slot;
    struct Way {
        const char* name;
        HANDLE handle;
        HANDLE event;
    };
    const Way ways[] = {{"writable handle", file, slot.overlapped.hEvent},
                        {"no event", file, nullptr},
                        {"read-only handle", readOnly, slot.overlapped.hEvent},
                        {"a file as the event", file, file}};
    // Completed without an event of its own, it leaves the file signalled.
    const Bytes first = {1, 3, 12, 0};
    OVERLAPPED firstWrite{};
    if (!WriteFile(file, first.data(), 4, nullptr, &firstWrite)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_EQ(WaitForSingleObject(file, PROMPTLY_MS), WAIT_OBJECT_0);
    }
    for (const Buffer& buffer : buffers) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(buffer.name) + ", " + way.name);
            SetEvent(slot.overlapped.hEvent);
            OVERLAPPED overlapped{};
            overlapped.hEvent = way.event;
            overlapped.Internal = 0x1234;
            overlapped.InternalHigh = 77;
            DWORD count = 55;
            EXPECT_FALSE(WriteFile(way.handle, buffer.bytes, buffer.size, &count, &overlapped));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
            EXPECT_EQ(count, 55u);
            EXPECT_EQ(overlapped.Internal, 0x1234u);
            EXPECT_EQ(overlapped.InternalHigh, 77u);
            EXPECT_TRUE(standin::EventIsSignalled(slot.overlapped.hEvent));
            EXPECT_EQ(WaitForSingleObject(file, 0), WAIT_OBJECT_0);
        }
    }
    EXPECT_EQ(standin::WritesIssued(card), 1u);
    CloseHandle(readOnly);
    const Bytes frame = {1, 3, 12, 1};
    EXPECT_EQ(WriteAndAwait(slot, frame), 4u);
    Bytes both = first;
    both.insert(both.end(), frame.begin(), frame.end());
    EXPECT_EQ(peer->Receive(8), both);
    EXPECT_EQ(standin::WrittenBytes(card), both);
}

// Behind a write still being sent, a buffer on one unreadable page is
// probed, not left to a later send: the call is refused at once, and the
// writes before and after it go out whole.
TEST_P(StreamCardTest, UnreadableBufferBehindAPendingWriteIsRefusedAtOnce) {
    ASSERT_NE(GuardedPages(), nullptr);
    Bytes big(1 << 20);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<std::uint8_t>(i * 7);
    }
    Slot bigSlot;
    EXPECT_FALSE(
        WriteFile(file, big.data(), static_cast<DWORD>(big.size()), nullptr, &bigSlot.overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Slot refused;
    SetEvent(refused.overlapped.hEvent);
    EXPECT_FALSE(WriteFile(file, UnreadablePage() + 16, 8, nullptr, &refused.overlapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    EXPECT_TRUE(standin::EventIsSignalled(refused.overlapped.hEvent));
    const Bytes frame = {1, 3, 12, 0};
    Slot frameSlot;
    const BOOL frameAtOnce = WriteFile(file, frame.data(), 4, nullptr, &frameSlot.overlapped);
    EXPECT_FALSE(frameAtOnce);
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    Bytes got;
    std::thread reader([&] { got = peer->Receive(big.size() + frame.size()); });
    EXPECT_EQ(Await(file, bigSlot).count, big.size());
    EXPECT_EQ(Await(file, frameSlot).count, frame.size());
    reader.join();
    Bytes expected = big;
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(standin::WritesIssued(card), 2u);
}

TEST_P(StreamCardTest, ResetClosesTheStream) {
    // The stream must end although the file handle is still open; TearDown closes that handle
    // afterwards.
    standin::Reset();
    EXPECT_TRUE(peer->SeesEnd());
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamCardTest,
                         ::testing::Values(StreamKind{"socketpair", SocketPair},
                                           StreamKind{"pty", Pty}),
                         [](const ::testing::TestParamInfo<StreamKind>& info) {
                             // GoogleTest builds the test name from this string, so a name may
                             // hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Has no parameter: these tests make their own sockets and rely on how sockets behave.
class SocketStreamTest : public StandinTest {};

// The peer hanging up ends the pending read with ERROR_BROKEN_PIPE, and
// every later read fails at once the same way.
TEST_F(SocketStreamTest, EndOfStreamBreaksThePipe) {
    const Ends ends = SocketPair();
    standin::CardModel cardModel;
    cardModel.interfaceClass = TEST_CARD_CLASS;
    const standin::CardId card = standin::InstallStreamCard(cardModel, ends.card);
    HANDLE file = Open(card);
    Slot slot;
    std::uint8_t buffer[8];
    ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped);
    // The read is issued before the peer's end is closed, so the hang-up has to complete a request
    // already made. The read further down meets a stream that has already ended.
    close(ends.peer);
    const Result result = Await(file, slot);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, ERROR_BROKEN_PIPE);
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, &slot.overlapped));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(file);
}

// On a socketpair, bytes written by the peer are waiting as soon as its
// write returns, so the read completes at once.
TEST_F(SocketStreamTest, WaitingBytesCompleteTheReadAtOnce) {
    const Ends ends = SocketPair();
    const standin::CardId card = standin::InstallStreamCard(standin::CardModel{}, ends.card);
    HANDLE file = Open(card);
    Peer peer(ends.peer);
    peer.Send({4, 14, 4});
    Slot slot;
    std::uint8_t buffer[8];
    DWORD count = 0;
    // The read completes in the call itself, so the count comes back through its argument and the
    // event is already signalled, with no Await.
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, &slot.overlapped));
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(standin::EventIsSignalled(slot.overlapped.hEvent));
    peer.Close();
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, &count, &slot.overlapped));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(file);
}

TEST_F(SocketStreamTest, InvalidDescriptorIsNoCard) {
    EXPECT_EQ(standin::InstallStreamCard(standin::CardModel{}, -1), standin::NO_CARD);
}

// A listening Unix socket in a private directory.
class Listener {
  public:
    Listener() {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // six X characters.
        char dir[] = "/tmp/standin-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            return;
        }
        dir_ = dir;
        path_ = dir_ + "/controller";
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        // bind creates the socket's file, and listen lets a client connect before Accept is
        // called. After a failure fd_ is -1, which Ok reports.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 1) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Listener() {
        if (fd_ >= 0) {
            close(fd_);
        }
        // Closing a Unix socket leaves its file in place, and rmdir removes only an empty
        // directory, so the file has to go first.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    bool Ok() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    std::string Dir() const { return dir_; }
    // The connection a client made, or -1 (bounded).
    int Accept() {
        pollfd readable{fd_, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(PROMPTLY_MS)) != 1) {
            return -1;
        }
        return accept(fd_, nullptr, nullptr);
    }

  private:
    std::string dir_;
    std::string path_;
    int fd_ = -1;
};

TEST_F(SocketStreamTest, UnixSocketCardTalksToTheListener) {
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    standin::CardModel cardModel;
    cardModel.interfaceClass = TEST_CARD_CLASS;
    // Connecting and accepting can follow each other on one thread because the kernel queues the
    // connection on the listening socket until Accept takes it.
    const standin::CardId card = standin::InstallUnixSocketCard(cardModel, listener.Path());
    ASSERT_NE(card, standin::NO_CARD);
    Peer peer(listener.Accept());
    HANDLE file = Open(card);
    Slot readSlot;
    std::uint8_t buffer[8];
    ReadFile(file, buffer, sizeof buffer, nullptr, &readSlot.overlapped);
    peer.Send({4, 14});
    EXPECT_EQ(Await(file, readSlot).count, 2u);
    Slot writeSlot;
    const std::uint8_t command[4] = {1, 3, 12, 0};
    // No count is asked for here; if the write completes at once, the peer's Receive below is what
    // checks it.
    if (!WriteFile(file, command, 4, nullptr, &writeSlot.overlapped)) {
        EXPECT_EQ(Await(file, writeSlot).count, 4u);
    }
    EXPECT_EQ(peer.Receive(4), (Bytes{1, 3, 12, 0}));
    CloseHandle(file);
}

TEST_F(SocketStreamTest, UnixSocketWithoutListenerIsNoCard) {
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    // Cleared so that the ENOENT below must come from the call. The listener's directory exists,
    // and only the name in it is missing.
    errno = 0;
    EXPECT_EQ(standin::InstallUnixSocketCard(standin::CardModel{}, listener.Dir() + "/nobody"),
              standin::NO_CARD);
    EXPECT_EQ(errno, ENOENT);
    // 200 characters do not fit in sun_path, which holds 108 bytes on Linux, so the error is about
    // the length and not about a missing file.
    EXPECT_EQ(standin::InstallUnixSocketCard(standin::CardModel{}, std::string(200, 'x')),
              standin::NO_CARD);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
