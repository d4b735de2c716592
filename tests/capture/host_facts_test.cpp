// The opening note's facts about the host, from the system and in words,
// and the closing note's totals.
#include "host_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "note_text.h"
#include "own_process_id.h"
#include "session_totals.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Exercises the helpers behind a capture's opening and closing notes one at a time. Host facts are
// gathered from the running process in one test and put into words from hand-filled values in
// another, so whole sentences are compared only where the input is fixed. Session counters are
// raised from several threads, read back as totals, and the wording of totals is checked from a
// table. The setting test changes the process environment and removes its variable again before
// the last check.
TEST(HostFacts, GatheredFromTheRunningProcess) {
    HostFacts facts;
    GatherHostFacts(&facts);
    EXPECT_EQ(facts.processId, OwnProcessId());
    // rfind with start 0 can match only at the beginning, so this is a prefix test that leaves
    // room for a suffix such as .exe. It ties the test to the name its executable is built under.
    EXPECT_EQ(std::string(facts.program).rfind("capture_notes_tests", 0), 0u) << facts.program;
#if defined(_WIN32)
    EXPECT_EQ(std::string(facts.system).rfind("Windows ", 0), 0u) << facts.system;
    // Linked into this program, the library is the program.
    EXPECT_EQ(std::string(facts.library), std::string(facts.program));
#else
    EXPECT_EQ(std::string(facts.library), "pcmcia_transport");
    EXPECT_EQ(std::string(facts.libraryVersion), PCMCIA_TRANSPORT_VERSION);
    // The text depends on the machine the test runs on, so only its presence is checked.
    EXPECT_NE(std::string(facts.system), "");
#endif
}

TEST(HostFacts, SaidInOneLineWithWhatIsUnknownSaidSo) {
    HostFacts facts = {};
    CopyText(facts.library, sizeof facts.library, "pcmcia_transport.dll");
    CopyText(facts.libraryVersion, sizeof facts.libraryVersion, "1.0.0.0");
    CopyText(facts.program, sizeof facts.program, "host.exe");
    facts.processId = 4242;
    CopyText(facts.system, sizeof facts.system, "Windows 5.1 build 2600 Service Pack 3");
    NoteText note;
    EXPECT_STREQ(AddHostFacts(note, facts).Text(),
                 "pcmcia_transport.dll 1.0.0.0 in host.exe (process 4242) on Windows 5.1 build "
                 "2600 Service Pack 3");

    // Value-initialised facts hold no text and process id 0. Each missing text gets words of its
    // own, while the id is still printed, as 0.
    const HostFacts unknown = {};
    NoteText empty;
    EXPECT_STREQ(AddHostFacts(empty, unknown).Text(),
                 "the transport library of unknown version in an unknown program (process 0) on "
                 "an unknown system");
}

// Both separators count on every platform, and a path that ends in one has an empty file name.
TEST(HostFacts, FileNamePartAndCopyText) {
    EXPECT_STREQ(FileNamePart("C:\\Program Files\\Host\\host.exe"), "host.exe");
    EXPECT_STREQ(FileNamePart("/usr/bin/tool"), "tool");
    EXPECT_STREQ(FileNamePart("plain"), "plain");
    EXPECT_STREQ(FileNamePart("folder\\"), "");
    char small[4];
    // The size includes the terminator: 4 bytes take three characters of "abcdef" and the null.
    CopyText(small, sizeof small, "abcdef");
    EXPECT_STREQ(small, "abc");
}

TEST(CaptureSetting, ReadsTheProcessEnvironment) {
    const char* name = "PCMCIA_TRANSPORT_CAPTURE_NOTES_TEST_SETTING";
    char value[8] = "x";
#if defined(_WIN32)
    SetEnvironmentVariableA(name, "on");
#else
    setenv(name, "on", 1);
#endif
    EXPECT_TRUE(CaptureSetting(name, value, sizeof value));
    EXPECT_STREQ(value, "on");
    // True means the variable is set, not that its value fitted: size 2 holds the "o" of "on" and
    // the terminator.
    EXPECT_TRUE(CaptureSetting(name, value, 2)) << "a value that does not fit";
    EXPECT_STREQ(value, "o");
#if defined(_WIN32)
    SetEnvironmentVariableA(name, nullptr);
#else
    unsetenv(name);
#endif
    // value still holds "o" from the call before, so the empty string below shows that an unset
    // variable clears the buffer.
    EXPECT_FALSE(CaptureSetting(name, value, sizeof value));
    EXPECT_STREQ(value, "");
}

TEST(SessionTotals, CountedFromSendingThreadsAndTheReceiver) {
    SessionCounters counters;
    constexpr int SENDERS = 4;
    constexpr int SENDS = 2000;
    std::vector<std::thread> senders;
    for (int i = 0; i < SENDERS; ++i) {
        senders.emplace_back([&counters] {
            for (int n = 0; n < SENDS; ++n) {
                counters.CountSent(7);
                // True for n = 0, 100, up to 1900: 20 times a thread and 80 over the four senders,
                // which is the 8000 / 100 expected below.
                if (n % 100 == 0) {
                    counters.CountFailedWrite();
                }
            }
        });
    }
    std::thread receiver([&counters] {
        for (int n = 0; n < SENDS; ++n) {
            counters.CountReceived(1021);
        }
        counters.CountDropped();
        counters.CountSkipped(3);
        counters.CountFailedRead();
        counters.CountUnconfigured(12);
    });
    for (std::thread& sender : senders) {
        sender.join();
    }
    // Totals are read only after every thread is joined; a reading taken earlier would have no
    // exact value to compare.
    receiver.join();
    const SessionTotals totals = counters.Totals();
    EXPECT_EQ(totals.sentPackets, uint64_t{SENDERS * SENDS});
    EXPECT_EQ(totals.sentBytes, uint64_t{SENDERS * SENDS * 7});
    EXPECT_EQ(totals.failedWrites, uint64_t{SENDERS * SENDS / 100});
    EXPECT_EQ(totals.receivedPackets, uint64_t{SENDS});
    EXPECT_EQ(totals.receivedBytes, uint64_t{SENDS} * 1021);
    EXPECT_EQ(totals.droppedPackets, 1u);
    EXPECT_EQ(totals.skippedBytes, 3u);
    EXPECT_EQ(totals.failedReads, 1u);
    EXPECT_EQ(totals.unconfiguredBytes, 12u);
}

TEST(SessionTotals, SaidInWords) {
    struct Case {
        SessionTotals totals;
        const char* words;
    };
    // The totals are filled by position: sent packets, sent bytes, failed writes, received
    // packets, received bytes, dropped, skipped, failed reads, unconfigured bytes. Reordering the
    // struct's fields would move the numbers to other words. The rows cover 0, 1 and larger counts
    // because 0 takes the plural and 1 the singular.
    const Case cases[] = {
        {{},
         "sent 0 packets (0 bytes), 0 failed writes; received 0 packets (0 bytes), 0 dropped; "
         "0 bytes skipped; 0 failed reads; 0 bytes discarded before the port was configured"},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1},
         "sent 1 packet (1 byte), 1 failed write; received 1 packet (1 byte), 1 dropped; 1 byte "
         "skipped; 1 failed read; 1 byte discarded before the port was configured"},
        // Beyond 32 bits: a long session's byte counts.
        {{50, 350, 2, 4294967296ULL, 6000000000ULL, 3, 17, 4, 12},
         "sent 50 packets (350 bytes), 2 failed writes; received 4294967296 packets (6000000000 "
         "bytes), 3 dropped; 17 bytes skipped; 4 failed reads; 12 bytes discarded before the "
         "port was configured"},
    };
    for (const Case& c : cases) {
        NoteText note;
        EXPECT_STREQ(AddSessionTotals(note, c.totals).Text(), c.words);
    }
}

}  // namespace
