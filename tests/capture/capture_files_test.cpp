// The capture's files: one growing file per process with a session for
// each port, the bound at which it moves aside, another process's file left
// alone, and the clock its records carry.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "capture_fixture.h"
#include "killable_host.h"
#include "transport_binding.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "standin_control.h"
#endif

namespace {

const h4::Bytes kReset = h4::ResetComplete();
const h4::Bytes kCommand = {0x01, 0x03, 0x0C, 0x00};

// Microseconds since the format's epoch in year 0, as the records count
// them, from the test's own reading of the wall clock. BTSnoop puts
// 1970-01-01 at 0x00dcddb30f2f8000 microseconds.
uint64_t WallClockInRecordTime() {
    const auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<uint64_t>(since1970.count()) + 0x00dcddb30f2f8000ULL;
}

std::vector<std::string> NotesWith(const std::vector<std::string>& notes, const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& note : notes) {
        if (note.find(text) != std::string::npos) {
            found.push_back(note);
        }
    }
    return found;
}

// The session number a "port opened" note names.
unsigned SessionOf(const std::string& note) {
    const std::size_t at = note.rfind("(session ");
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(note.substr(at + 9)));
}

class CaptureFilesTest : public CaptureTest {
  protected:
    void TearDown() override {
        CaptureTest::TearDown();
        RemoveFile(path + ".1");
    }

    // One port's life: open, packets in each way, close.
    void Session(CardFixture::Card card, int packets = 1) {
        Open();
        api.ConfigCommPort();
        for (int i = 0; i < packets; ++i) {
            inbox::Clear();
            FeedAndReceive(card, kReset, kReset);
            EXPECT_EQ(SendAndExpect(kCommand), 4);
        }
        EXPECT_EQ(CloseBounded(), 1);
    }
};

// Three opens in one process: three sessions in one file, each with its
// index and its number, every packet of each in order. Session n carries n
// packets each way, so that a reader that splits the file by session (the
// decoder check does) can tell them apart.
TEST_F(CaptureFilesTest, ThreeOpensLeaveThreeSessionsInOneFile) {
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    for (int packets = 1; packets <= 3; ++packets) {
        Session(card, packets);
    }
    const capture::File file = capture::Read(path);
    ASSERT_TRUE(file.headerValid);
    EXPECT_EQ(file.tornBytes, 0u);
    int indexes = 0;
    for (const capture::Record& record : file.records) {
        indexes += record.opcode == capture::NEW_INDEX ? 1 : 0;
    }
    EXPECT_EQ(indexes, 3);
    const std::vector<std::string> opened = NotesWith(capture::Notes(file), "port opened: ");
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(SessionOf(opened[1]), SessionOf(opened[0]) + 1) << opened[1];
    EXPECT_EQ(SessionOf(opened[2]), SessionOf(opened[0]) + 2) << opened[2];
    EXPECT_EQ(NotesWith(capture::Notes(file), "port closed").size(), 3u);
    EXPECT_EQ(capture::Frames(file), expectedFrames);
}

// Records carry the wall clock's time, to the microsecond, and none goes
// back in time.
TEST_F(CaptureFilesTest, RecordsCarryTheWallClock) {
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    const uint64_t before = WallClockInRecordTime();
    Open();
    const uint64_t opened = WallClockInRecordTime();
    api.ConfigCommPort();
    const uint64_t beforeSend = WallClockInRecordTime();
    EXPECT_EQ(Send(kCommand), 4);
    const uint64_t afterSend = WallClockInRecordTime();
    FeedAndReceive(card, kReset, kReset);
    EXPECT_EQ(CloseBounded(), 1);
    const capture::File file = capture::Read(path);
    ASSERT_GE(file.records.size(), 3u);
    const capture::Record& index = file.records.front();
    EXPECT_GE(index.timestamp, before);
    EXPECT_LE(index.timestamp, opened);
    bool sentSeen = false;
    for (std::size_t i = 0; i < file.records.size(); ++i) {
        const capture::Record& record = file.records[i];
        if (i > 0) {
            EXPECT_GE(record.timestamp, file.records[i - 1].timestamp) << "record " << i;
        }
        if (record.opcode == capture::COMMAND) {
            sentSeen = true;
            EXPECT_GE(record.timestamp, beforeSend);
            EXPECT_LE(record.timestamp, afterSend);
        }
        if (record.opcode == capture::SYSTEM_NOTE) {
            // A note is its text and one terminating zero.
            ASSERT_FALSE(record.data.empty());
            EXPECT_EQ(record.data.back(), 0);
            EXPECT_EQ(std::count(record.data.begin(), record.data.end(), uint8_t{0}), 1);
        }
    }
    EXPECT_TRUE(sentSeen);
}

// The bound: the file moves aside to NAME.1 when it would grow past it,
// between two records; NAME holds the newest records, both files are whole
// and neither passes the bound.
TEST_F(CaptureFilesTest, BoundMovesTheFileAsideAndKeepsTheNewest) {
    SetCaptureSwitch(path);
    SetCaptureLimit("16K");
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    for (uint8_t i = 0; i < 60; ++i) {
        const h4::Bytes packet = h4::Acl(0x2001, h4::Run(static_cast<uint8_t>(0x10 + i), 1000));
        FeedAndReceive(card, packet, packet);
    }
    EXPECT_EQ(CloseBounded(), 1);
    ClearCaptureLimit();

    const capture::File newest = capture::Read(path);
    const capture::File older = capture::Read(path + ".1");
    for (const capture::File* file : {&newest, &older}) {
        ASSERT_TRUE(file->headerValid);
        EXPECT_EQ(file->tornBytes, 0u);
        std::size_t size = 16;
        for (const capture::Record& record : file->records) {
            size += 24 + record.data.size();
        }
        EXPECT_LE(size, 16u * 1024u) << "a file grew past its bound";
    }
    const std::vector<capture::Frame> frames = capture::Frames(newest);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), expectedFrames.back()) << "the newest packet is in the newest file";
    EXPECT_FALSE(NotesWith(capture::Notes(newest), "capture continued").empty());
    EXPECT_EQ(NotesWith(capture::Notes(newest), "port closed").size(), 1u);
}

// The file belongs to another process (it holds it for writing): this one
// leaves it alone and writes a file of its own, named with its process id.
TEST_F(CaptureFilesTest, AFileAnotherProcessWritesIsLeftAlone) {
    const std::string foreign = "written by another process";
#if defined(_WIN32)
    const HANDLE held = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(held, foreign.data(), static_cast<DWORD>(foreign.size()), &written, nullptr);
    const std::string own = path + "." + std::to_string(GetCurrentProcessId());
#else
    const int held = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(write(held, foreign.data(), foreign.size()), static_cast<ssize_t>(foreign.size()));
    const std::string own = path + "." + std::to_string(getpid());
#endif
    RemoveFile(own);
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Session(card);
#if defined(_WIN32)
    CloseHandle(held);
#else
    close(held);
#endif
    std::FILE* kept = std::fopen(path.c_str(), "rb");
    ASSERT_NE(kept, nullptr);
    std::string content(64, '\0');
    content.resize(std::fread(&content[0], 1, content.size(), kept));
    std::fclose(kept);
    EXPECT_EQ(content, foreign) << "the other process's file was changed";
    const capture::File file = capture::Read(own);
    EXPECT_TRUE(file.headerValid) << own;
    EXPECT_EQ(capture::Frames(file), expectedFrames);
    RemoveFile(own);
}

// A file another process left at the path (the last run of the host, say)
// is kept: this process's first session moves it aside to NAME.1 whole and
// starts a new file; its later sessions append to the new one.
TEST_F(CaptureFilesTest, APreviousProcessFileIsKeptAsNameDotOne) {
    const std::string previous = "the capture of the run before";
    {
        std::FILE* left = std::fopen(path.c_str(), "wb");
        ASSERT_NE(left, nullptr);
        std::fwrite(previous.data(), 1, previous.size(), left);
        std::fclose(left);
    }
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Session(card);
    Session(card);
    std::FILE* kept = std::fopen((path + ".1").c_str(), "rb");
    ASSERT_NE(kept, nullptr) << "the previous file is gone";
    std::string content(64, '\0');
    content.resize(std::fread(&content[0], 1, content.size(), kept));
    std::fclose(kept);
    EXPECT_EQ(content, previous);
    const capture::File file = capture::Read(path);
    ASSERT_TRUE(file.headerValid);
    EXPECT_EQ(NotesWith(capture::Notes(file), "port opened: ").size(), 2u);
    EXPECT_EQ(capture::Frames(file), expectedFrames);
}

#if !defined(_WIN32)
// The stand-in keeps what the library gives OutputDebugStringA.
std::vector<std::string> DebugLinesWith(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : standin::DebugOutput()) {
        if (line.find(text) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// A capture that cannot be made, or stops, says so once in the debugger's
// output, naming the file; the packets that follow add nothing.
TEST_F(CaptureFilesTest, ACaptureThatCannotStartOrStopsSaysSoOnce) {
    struct Row {
        std::string destination;
        std::string says;
    };
    const Row rows[] = {
        {path + ".missing/capture.btsnoop", "pcmcia_transport: no capture: cannot write "},
        {"/dev/full", "pcmcia_transport: capture stopped: writing /dev/full failed"},
    };
    const CardFixture::Card card = InstallCard();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.destination);
        standin::ClearDebugOutput();
        SetCaptureSwitch(row.destination);
        Open();
        api.ConfigCommPort();
        inbox::Clear();
        const h4::Bytes packet = h4::Acl(0x2001, h4::Run(0x10, 1000));
        for (int i = 0; i < 50; ++i) {
            cards->Feed(card, packet, Delivery::AtOnce);
            EXPECT_EQ(Send(packet), static_cast<int32_t>(packet.size()));
        }
        EXPECT_TRUE(inbox::WaitForPackets(50));
        EXPECT_EQ(CloseBounded(), 1);
        const std::vector<std::string> said = DebugLinesWith("pcmcia_transport: ");
        ASSERT_EQ(said.size(), 1u) << "one line, never one per packet";
        EXPECT_EQ(said[0].rfind(row.says, 0), 0u) << said[0];
        EXPECT_NE(said[0].find(row.destination), std::string::npos) << said[0];
        EXPECT_EQ(said[0].back(), '\n');
    }
}

// A write that fails stops the capture for good: after its stop note the
// file takes nothing more, although later writes would fit again.
TEST_F(CaptureFilesTest, AFailedWriteStopsTheCaptureForGood) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 8192;
    struct sigaction quiet {};
    quiet.sa_handler = SIG_IGN;
    struct sigaction was {};
    sigaction(SIGXFSZ, &quiet, &was);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    const h4::Bytes packet = h4::Acl(0x2001, h4::Run(0x10, 1000));
    for (int i = 0; i < 20; ++i) {
        inbox::Clear();  // the packets are alike: wait for this one, not an earlier one
        FeedAndReceive(card, packet, packet);
    }
    EXPECT_TRUE(WaitForNote("capture stopped"));
    // Small records that would fit in what the cut gave back.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Send(kCommand), 4);
    }
    EXPECT_EQ(CloseBounded(), 1);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &was, nullptr);
    const capture::File file = capture::Read(path);
    ASSERT_FALSE(file.records.empty());
    EXPECT_EQ(file.tornBytes, 0u);
    EXPECT_EQ(NotesWith(capture::Notes(file), "capture stopped").size(), 1u);
    EXPECT_EQ(capture::Notes(file).back().rfind("capture stopped", 0), 0u)
        << "records were written after the capture stopped";
}

// An open that fails after the capture started (here its receive thread
// does not start) leaves no capture behind: no memory, handle or thread, no
// file, and the next port's session is the process's next one.
TEST_F(CaptureFilesTest, AnOpenThatFailsLeavesNoCaptureBehind) {
    SKIP_UNLESS_SUPPORTED(Capability::FaultInjection);
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Session(card);
    const unsigned first =
        SessionOf(NotesWith(capture::Notes(capture::Read(path)), "port opened")[0]);
    RemoveFile(path);
    RemoveFile(path + ".1");
    const Footprint before = TakeFootprint();
    // The capture's writer is the open's first thread, the receive thread
    // its second.
    cards->FailNthCall(PlatformCall::CreateThread, 2);
    EXPECT_EQ(api.OpenCommPort(), 0);
    ExpectFootprint(before);
    EXPECT_FALSE(capture::Exists(path)) << "the failed open wrote a capture";
    expectedFrames.clear();
    Session(card);
    const capture::File file = capture::Read(path);
    const std::vector<std::string> opened = NotesWith(capture::Notes(file), "port opened");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(SessionOf(opened[0]), first + 1);
    EXPECT_EQ(capture::Frames(file), expectedFrames);
}
#endif

}  // namespace

namespace {

// Run by check_full_disk.sh with the capture kept on a filesystem of 64 KiB
// that the packets fill many times over: the port goes on, the file is cut
// back to its last whole record and ends with the stop note where one fits,
// and the records that follow the stop are not written. The script checks
// the room left where the note is missing, and what tshark reads.
TEST_F(CaptureFilesTest, DISABLED_AFullDiskLeavesOnlyWholeRecords) {
    if (!keep) {
        GTEST_SKIP() << "PCMCIA_TEST_KEEP_CAPTURE names no small filesystem";
    }
    SetCaptureSwitch(path);
    const CardFixture::Card card = InstallCard();
    Open();
    api.ConfigCommPort();
    const h4::Bytes packet = h4::Acl(0x2001, h4::Run(0x10, 4000));
    for (int i = 0; i < 128; ++i) {
        inbox::Clear();  // each packet waited for, not its twin before it
        FeedAndReceive(card, packet, packet);
    }
    // Small records, which would fit in what the cut gave back.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Send(kCommand), 4);
    }
    EXPECT_EQ(CloseBounded(), 1);
    const capture::File file = capture::Read(path);
    ASSERT_TRUE(file.headerValid);
    ASSERT_FALSE(file.records.empty());
    EXPECT_EQ(file.tornBytes, 0u) << "the file ends in a torn record";
    const std::vector<std::string> notes = capture::Notes(file);
    const std::vector<std::string> stopped = NotesWith(notes, "capture stopped");
    EXPECT_LE(stopped.size(), 1u);
    if (!stopped.empty()) {
        EXPECT_EQ(file.records.back().opcode, capture::SYSTEM_NOTE);
        EXPECT_EQ(notes.back().rfind("capture stopped", 0), 0u)
            << "records were written after the capture stopped";
    }
}

// What a killed host did last: 50 commands to a card that never answers.
// Then it says so on its standard output and waits to be killed.
void SendFiftyAndWait(const TransportEntryPoints& api) {
    ASSERT_NE(api.OpenCommPort(), 0);
    api.ConfigCommPort();
    for (uint8_t i = 0; i < 50; ++i) {
        const HostRecord record({0x01, 0x01, 0xFC, 0x01, i}, 0);
        ASSERT_EQ(api.SendDataToInt(record.Get()), 5);
    }
    std::printf("sent\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(30));
}

#if defined(_WIN32)
// Run by AKilledHostLeavesEveryFrameItSent in a process of its own, with
// the switch it inherits. The card is its parent's: cards are registered in
// the Wine prefix, so one this process installed would stay registered
// when it is killed. It takes no card fixture for the same reason (that
// fixture clears the registry).
TEST(KilledHost, DISABLED_SendsToItsParentsSilentCardAndWaits) {
    TransportEntryPoints api{};
    std::string error;
    ASSERT_TRUE(BindTransport(NATIVE_TRANSPORT_BINDING, TRANSPORT_DLL_NAME, &api, &error)) << error;
    inbox::Reset(ReleaseReceivedRecord);
    api.RegisterAddRcvData(inbox::Add);
    api.RegisterHandleRcvData(inbox::Handle);
    SendFiftyAndWait(api);
}
const char kKilledHost[] = "KilledHost.DISABLED_SendsToItsParentsSilentCardAndWaits";
#else
// The same on the stand-in, whose cards live in the process.
TEST_F(CaptureFilesTest, DISABLED_ChildSendsToASilentCardAndWaits) {
    InstallCard();
    SendFiftyAndWait(api);
}
const char kKilledHost[] = "CaptureFilesTest.DISABLED_ChildSendsToASilentCardAndWaits";
#endif

// A host killed a second after sending to a card that stays silent: every
// frame it sent is in the file, although nothing else happened after them.
TEST_F(CaptureFilesTest, AKilledHostLeavesEveryFrameItSent) {
    SetCaptureSwitch(path);
#if defined(_WIN32)
    InstallCard();  // served here, and never answering
#endif
    KillableHost host;
    std::string error;
    ASSERT_TRUE(host.Start(kKilledHost, &error)) << error;
    const bool sent = host.WaitForWord("sent", kPromptly);
    if (sent) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_TRUE(host.Kill(kPromptly)) << "the host did not end";
    ASSERT_TRUE(sent) << "the host did not send: " << host.Said();
    std::size_t frames = 0;
    for (const capture::Frame& frame : capture::Frames(capture::Read(path))) {
        frames += frame.sent ? 1 : 0;
    }
    EXPECT_EQ(frames, 50u) << "frames sent before the kill are missing from the file";
}

}  // namespace
