// The card a behavioural test talks to, whatever sits behind it: the
// stand-in's simulated card on POSIX, a named-pipe card registered with the
// real SetupAPI on Windows. Tests of the device channel and the entry points
// are written once against this and run on both.
//
// What only some backends can do is asked through Supports(); a test that
// needs it starts with SKIP_UNLESS_SUPPORTED(...). Calling an unsupported
// operation fails the test.
#ifndef PCMCIA_TESTS_CARD_FIXTURE_H
#define PCMCIA_TESTS_CARD_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pcmcia_transport.h"
#include "transport_binding.h"

enum class Capability {
    FaultInjection,    // make the nth call of one platform service fail
    CallRecording,     // see which platform calls were made, on which handles
    ExactReadTiming,   // reads complete exactly at once or after pending;
                       // WaitForPendingRead; scripted read errors and
                       // over-reported counts
    WriteScripting,    // writes that pend, fail, come up short or over-report
    HeapCounting,      // live blocks of the heap shared with the library
    ThreadCounting,    // threads the library started that are still running
    LibraryInternals,  // the library is linked in: transportState, RcvBuffer
    OpenCounting,      // OpenCount: how often each card was opened
};

// When a fed chunk reaches the library's read.
enum class Delivery {
    AtOnce,        // already there when the read is issued
    AfterPending,  // arrives once the read is pending
};

// The platform services the library calls, for fault injection, counting
// and recording.
enum class PlatformCall : int {
    CreateEvent,
    SetEvent,
    ResetEvent,
    WaitForSingleObject,
    WaitForMultipleObjects,
    CloseHandle,
    CreateThread,
    GetModuleHandleEx,
    FreeLibraryAndExitThread,
    CreateFile,
    ReadFile,
    WriteFile,
    GetOverlappedResult,
    CancelIo,
    SetupDiGetClassDevs,
    SetupDiEnumDeviceInterfaces,
    SetupDiGetDeviceInterfaceDetail,
    SetupDiDestroyDeviceInfoList,
    HeapAllocate,  // the heap shared with the library
    Count          // not a call
};
const char* PlatformCallName(PlatformCall call);

// What a process can run out of (RunWithout).
enum class Resource {
    ThreadRoom,       // CreateThread fails
    SharedHeapRoom,   // the runtime heap shared with the library: malloc fails
    ProcessHeapRoom,  // the heap SetupAPI keeps its sets on: SetupDiGetClassDevs fails
};

// What a write does (WriteScripting).
struct WriteOutcome {
    bool pends = false;               // completes later instead of at once
    DWORD error = ERROR_SUCCESS;      // non-zero: fails with it
    DWORD acceptLimit = 0xFFFFFFFFu;  // fewer: a short write
    DWORD overReport = 0;             // added to the count the driver reports
};

struct RecordedCall {
    PlatformCall call;
    HANDLE handle;  // the object acted on (closed, read, waited for first...)
    bool succeeded;
};

class CardFixture {
  public:
    using Card = int;

    virtual ~CardFixture() = default;
    virtual const char* Name() const = 0;
    virtual bool Supports(Capability capability) const = 0;

    // No card, nothing fed or scripted, no fault, no recording.
    virtual void Reset() = 0;

    // Cards. Present cards of the card's interface class enumerate in the
    // order they were installed.
    virtual Card InstallCard() = 0;
    // Registered and present, but its path does not open.
    virtual Card InstallUnopenableCard() = 0;
    // Registered but not present: an enumeration of present cards leaves it out.
    virtual Card InstallAbsentCard() = 0;
    // Pending reads fail, later reads fail at once, later opens fail.
    virtual void Eject(Card card) = 0;

    // Reads. One call is one chunk offered to the card's reads; a read may
    // take less than a chunk, and on some backends more than one.
    virtual void Feed(Card card, const std::vector<uint8_t>& bytes, Delivery delivery) = 0;
    // Drops what was fed and not yet read; from now on the card says nothing.
    virtual void GoSilent(Card card) = 0;
    // ExactReadTiming: true once a read is pending on the card.
    virtual bool WaitForPendingRead(Card card, std::chrono::milliseconds limit) = 0;
    // ExactReadTiming: the next read fails with error.
    virtual void FailRead(Card card, DWORD error, Delivery delivery) = 0;
    // ExactReadTiming: the next read delivers bytes and reports extra more.
    virtual void FeedOverReported(Card card, const std::vector<uint8_t>& bytes, DWORD extra,
                                  Delivery delivery) = 0;
    // ExactReadTiming: ReadFile calls that reached the card and the size each
    // asked for.
    virtual std::vector<DWORD> ReadSizesAsked(Card card) = 0;

    // Writes. All bytes the card accepted, in order.
    virtual std::vector<uint8_t> Written(Card card) = 0;
    // True once at least count bytes were accepted.
    virtual bool WaitForWritten(Card card, std::size_t count, std::chrono::milliseconds limit) = 0;
    // WriteScripting: what the next write does.
    virtual void ScriptWrite(Card card, const WriteOutcome& outcome) = 0;
    // A present card like InstallCard's that can stop taking writes: after
    // StopTakingWrites every write pends and takes nothing until the writer
    // cancels it or its handle is closed; ResumeTakingWrites lets later
    // writes through again.
    virtual Card InstallStallableCard() = 0;
    virtual void StopTakingWrites(Card card) = 0;
    virtual void ResumeTakingWrites(Card card) = 0;
    // True once a write waits on the card without being taken.
    virtual bool WaitForStalledWrite(Card card, std::chrono::milliseconds limit) = 0;

    // Book-keeping.
    virtual std::size_t ProcessHandleCount() = 0;
    virtual std::size_t LiveHeapBlocks() = 0;  // HeapCounting
    // ThreadCounting: true once the library's threads have all returned.
    virtual bool WaitForLibraryThreads(std::chrono::milliseconds limit) = 0;
    // OpenCounting: how many times the card was opened since it was installed.
    virtual std::size_t OpenCount(Card card) = 0;
    // Runs action while the process has none of the resource left, so the
    // library's next call that needs it fails for want of memory. False,
    // with action not run, when that state cannot be made.
    virtual bool RunWithout(Resource resource, const std::function<void()>& action) = 0;

    // FaultInjection: the nth call of the service from now (1 = next) fails
    // the way Windows fails it.
    virtual void FailNthCall(PlatformCall call, unsigned nth) = 0;
    virtual std::uint64_t CallCount(PlatformCall call) = 0;

    // CallRecording.
    virtual void StartRecording() = 0;
    virtual std::vector<RecordedCall> StopRecording() = 0;

    // Puts the library back as it was loaded, as far as this backend can
    // reach it: closes a port a test left open, unregisters the handlers
    // (and, with LibraryInternals, zeroes the transport state and RcvBuffer).
    virtual void RestoreLibrary(const TransportEntryPoints& api) = 0;
};

// The backend of this build.
std::unique_ptr<CardFixture> MakeCardFixture();

// Handlers release each record they receive with this (the heap the
// library allocates from on this backend).
void ReleaseReceivedRecord(PacketBuffer* record);

// Base for behavioural tests: a fresh card fixture and the bound entry
// points, and the library restored afterwards so tests stay independent.
class CardTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<CardFixture> cards;
    TransportEntryPoints api{};
};

#define SKIP_UNLESS_SUPPORTED(capability)                                         \
    do {                                                                          \
        if (!cards->Supports(capability)) {                                       \
            GTEST_SKIP() << #capability " is not available on " << cards->Name(); \
        }                                                                         \
    } while (0)

// Feeds bytes cut at the given sizes (the last chunk takes what is left).
void FeedInChunks(CardFixture& fixture, CardFixture::Card card, const std::vector<uint8_t>& bytes,
                  const std::vector<std::size_t>& chunkSizes, Delivery delivery);

#endif  // PCMCIA_TESTS_CARD_FIXTURE_H
