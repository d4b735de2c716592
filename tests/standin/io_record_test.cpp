// What a card keeps of the I/O it carries: by default a copy for the
// controls to read back; without the record only the counts, while the I/O
// itself goes exactly as before.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "standin_test.h"

namespace {

// With the sizes WriteNumber gives, 3000 writes use each length from 1 to 600 five times, 901500
// bytes in all.
constexpr int WRITES = 3000;
constexpr int READS = 40;

// Write n: its number, then a pattern of its own, 1 to 600 bytes long.
Bytes WriteNumber(int n) {
    // 37 and 600 share no factor, so 600 numbers in a row give 600 different lengths; n = 17 gives
    // 1 + 629 % 600 = 30 bytes.
    Bytes bytes(static_cast<std::size_t>(1 + (n * 37) % 600));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(n + 3 * i);
    }
    bytes[0] = static_cast<std::uint8_t>(n);
    return bytes;
}

// Sizes run from 1 to 7, so a read always fits the test's 8-byte buffer.
DWORD ReadSize(int n) { return static_cast<DWORD>(1 + n % 7); }

struct RecordCase {
    const char* name;
    bool stream;  // a socketpair stream card, else a simulated one
    bool keepIoRecord;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
[[maybe_unused]] void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class IoRecordTest : public StandinTest, public ::testing::WithParamInterface<RecordCase> {
  protected:
    // A simulated card leaves peer at -1. For a stream card only the far end is closed here, since
    // Install handed the other one to the card.
    void TearDown() override {
        if (peer >= 0) {
            close(peer);
        }
        StandinTest::TearDown();
    }

    standin::CardId Install(const RecordCase& c) {
        standin::CardModel cardModel;
        cardModel.interfaceClass = TEST_CARD_CLASS;
        cardModel.keepIoRecord = c.keepIoRecord;
        if (!c.stream) {
            return standin::InstallCard(cardModel);
        }
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
            return standin::NO_CARD;
        }
        // Stored before the card is installed, so that TearDown closes it even if the installation
        // fails.
        peer = ends[1];
        return standin::InstallStreamCard(cardModel, ends[0]);
    }

    // Everything the peer receives until count bytes or a pause of PROMPTLY.
    Bytes PeerReceives(std::size_t count) const {
        Bytes got;
        while (got.size() < count) {
            pollfd readable{peer, POLLIN, 0};
            std::uint8_t piece[65536];
            // The limit starts anew for each piece. Running out of time, an error or the end of
            // the stream returns what has come so far, and the caller's comparison shows the
            // shortfall.
            if (poll(&readable, 1, static_cast<int>(PROMPTLY_MS)) != 1) {
                break;
            }
            // Asks for a full piece rather than just the missing bytes, so surplus bytes arriving
            // with the last ones stay in the result and spoil the comparison.
            const ssize_t n = read(peer, piece, sizeof piece);
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), piece, piece + n);
        }
        return got;
    }

    int peer = -1;
};

TEST_P(IoRecordTest, CountsAlwaysAndKeepsCopiesOnlyWhenAsked) {
    const RecordCase& c = GetParam();
    const standin::CardId card = Install(c);
    ASSERT_NE(card, standin::NO_CARD);
    HANDLE file = Open(card);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    Bytes stream;
    std::vector<Bytes> writes;
    for (int n = 0; n < WRITES; ++n) {
        writes.push_back(WriteNumber(n));
        stream.insert(stream.end(), writes.back().begin(), writes.back().end());
    }
    Bytes peerGot;
    std::thread reader;
    // The peer has to read while the writes go out: each write is awaited before the next, and a
    // full stream would hold one up until its wait ran out.
    if (c.stream) {
        reader = std::thread([&] { peerGot = PeerReceives(stream.size()); });
    }
    int failed = 0;
    for (const Bytes& bytes : writes) {
        Slot slot;
        DWORD count = 0;
        const auto size = static_cast<DWORD>(bytes.size());
        if (!WriteFile(file, bytes.data(), size, &count, &slot.overlapped)) {
            // An error other than pending counts as 0 bytes, which no write's size equals, so it
            // is a failure below.
            count = GetLastError() == ERROR_IO_PENDING ? Await(file, slot).count : 0;
        }
        // Failures are added up, not asserted on the spot: a fatal assertion would return with the
        // reader still joinable, and destroying such a std::thread terminates the program.
        failed += count == size ? 0 : 1;
    }
    // The join also makes peerGot ready to be read on this thread.
    if (reader.joinable()) {
        reader.join();
    }
    EXPECT_EQ(failed, 0);
    if (c.stream) {
        EXPECT_TRUE(peerGot == stream) << "the peer got " << peerGot.size() << " of "
                                       << stream.size() << " bytes, or in another order";
    }

    std::vector<DWORD> readSizes;
    for (int n = 0; n < READS; ++n) {
        const Bytes sent(ReadSize(n), static_cast<std::uint8_t>(n));
        // Exactly the bytes the read will ask for are offered before it is issued, so nothing is
        // left over for the next round; round 9 sends three bytes of value 9.
        if (c.stream) {
            ASSERT_EQ(write(peer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        } else {
            standin::QueueReadBytes(card, sent);
        }
        Slot slot;
        std::uint8_t buffer[8];
        readSizes.push_back(ReadSize(n));
        // The return value is not needed: Await collects the result whether the read completed at
        // once or pended.
        ReadFile(file, buffer, ReadSize(n), nullptr, &slot.overlapped);
        const Result result = Await(file, slot);
        ASSERT_TRUE(result.ok) << "read " << n;
        EXPECT_EQ(Bytes(buffer, buffer + result.count), sent) << "read " << n;
    }

    EXPECT_EQ(standin::WritesIssued(card), static_cast<std::size_t>(WRITES));
    EXPECT_EQ(standin::ReadsIssued(card), static_cast<std::size_t>(READS));
    // Together the two waits pin the count to the exact total; the second has a zero limit because
    // it is expected to fail.
    EXPECT_TRUE(standin::WaitForWrittenBytes(card, stream.size(), PROMPTLY));
    EXPECT_FALSE(
        standin::WaitForWrittenBytes(card, stream.size() + 1, std::chrono::milliseconds(0)))
        << "the card counted more than it accepted";
    if (c.keepIoRecord) {
        EXPECT_TRUE(standin::WrittenBytes(card) == stream);
        // Unlike the joined bytes above, this also checks where one write ends and the next
        // begins.
        EXPECT_TRUE(standin::AcceptedWrites(card) == writes);
        EXPECT_EQ(standin::ReadSizesAsked(card), readSizes);
    } else {
        EXPECT_EQ(standin::WrittenBytes(card).size(), 0u) << "the card kept what it wrote";
        EXPECT_EQ(standin::AcceptedWrites(card).size(), 0u) << "the card kept its writes";
        EXPECT_EQ(standin::ReadSizesAsked(card).size(), 0u) << "the card kept its read sizes";
    }
    CloseHandle(file);
}

// The names become part of the test names, so they must differ and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cards, IoRecordTest,
                         ::testing::Values(RecordCase{"SimulatedKept", false, true},
                                           RecordCase{"SimulatedNotKept", false, false},
                                           RecordCase{"StreamKept", true, true},
                                           RecordCase{"StreamNotKept", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A short write counts what the card took, not what it was offered.
TEST_F(StandinTest, CardWithoutRecordCountsOnlyTheBytesTaken) {
    standin::CardModel cardModel;
    cardModel.interfaceClass = TEST_CARD_CLASS;
    cardModel.keepIoRecord = false;
    const standin::CardId card = standin::InstallCard(cardModel);
    HANDLE file = Open(card);
    standin::WriteStep shortWrite;
    // Ten bytes are offered and three taken; the write still succeeds at once and reports 3.
    shortWrite.acceptLimit = 3;
    standin::QueueWrite(card, shortWrite);
    const Bytes bytes(10, 0x5a);
    Slot slot;
    DWORD count = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), 10, &count, &slot.overlapped));
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(standin::WaitForWrittenBytes(card, 3, std::chrono::milliseconds(0)));
    EXPECT_FALSE(standin::WaitForWrittenBytes(card, 4, std::chrono::milliseconds(0)));
    EXPECT_TRUE(standin::WrittenBytes(card).empty());
    CloseHandle(file);
}

}  // namespace
