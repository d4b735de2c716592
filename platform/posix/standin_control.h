// Test controls of the Win32 stand-in: the simulated card driver behind
// CreateFileA, the real-stream cards, handle/heap/thread book-keeping,
// fault injection and call recording. POSIX only; ordinary C++.
//
// Every function here is thread safe. Waits take a limit and report whether
// the condition came true, so a failing test fails instead of hanging.
#ifndef WIN32_STANDIN_CONTROL_H
#define WIN32_STANDIN_CONTROL_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "win32_standin.h"

namespace standin {

// ---------------------------------------------------------------------------
// Reset

// Back to no cards, no faults, no recording, call counters at 0. Cards are
// removed as if ejected: I/O still pending on their handles completes with
// ERROR_DEVICE_NOT_CONNECTED and later I/O on those handles fails. Handles
// stay in the table (a leak stays visible) and heap blocks stay counted.
// Call it while no port is open and no thread of the test is using a card.
void Reset();

// ---------------------------------------------------------------------------
// Book-keeping

// Open handles of every kind: events, threads, card files, device
// information sets.
std::size_t OpenHandleCount();

enum class ObjectKind { None, Event, Thread, File, DeviceInfoSet };
// None for a handle that is not open.
ObjectKind KindOf(HANDLE object);

// Whether an event is signalled, without consuming an auto-reset event.
// False for a handle that is not an open event.
bool EventIsSignalled(HANDLE event);
// True once count threads are inside a wait that includes the object (and
// so asleep in it, or about to look at it again); false after the limit.
bool WaitForWaiters(HANDLE object, int count, std::chrono::milliseconds limit);

// The counting heap: install it into the library with
// SetSharedHeapForTesting(standin::HeapAllocate, standin::HeapRelease).
// HeapRelease(nullptr) does nothing; releasing a block this heap did not
// hand out aborts the process with a message (a double free or a foreign
// block is a bug worth stopping at).
void* HeapAllocate(std::size_t size);
void HeapRelease(void* block);
std::size_t LiveHeapBlockCount();

// Threads started by CreateThread whose routine has not returned yet.
std::size_t RunningThreadCount();
// The stand-in's own threads now running: the simulated driver's and one
// per real-stream card. Reset ends them all; the next pending completion
// or stream card starts them again.
std::size_t StandinThreadCount();
// True once every such thread has returned, false after the limit.
bool WaitForThreadsToEnd(std::chrono::milliseconds limit);

// The library's module. The stand-in models one module, which every address
// in the process's loaded images belongs to (an address on a stack or the
// heap, or null, is in none: ERROR_MOD_NOT_FOUND). Lookups by name are not
// modelled and fail with ERROR_MOD_NOT_FOUND.
//
// GetModuleHandleExA with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS takes a
// reference on it unless GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT is
// also given (other flags, pinning included, fail with
// ERROR_INVALID_PARAMETER). FreeLibraryAndExitThread releases one and then
// ends the calling thread as if its routine had returned exitCode. It must
// be called on a thread that CreateThread started (anything else aborts the
// process with a message), and releasing a reference that was never taken
// would unload the library under its host, so that aborts too. A module
// other than the library's is not released, and the thread still ends.
//
// References taken and not yet released. Reset sets it to 0; a thread that
// outlives the Reset may still release what it took before.
std::size_t ModuleReferenceCount();

// ---------------------------------------------------------------------------
// Fault injection and call counting

enum class Service : int {
    CreateEventA,
    SetEvent,
    ResetEvent,
    WaitForSingleObject,
    WaitForMultipleObjects,
    CloseHandle,
    CreateThread,
    GetModuleHandleExA,
    FreeLibraryAndExitThread,
    CreateFileA,
    ReadFile,
    WriteFile,
    GetOverlappedResult,
    CancelIo,
    SetupDiGetClassDevsA,
    SetupDiEnumDeviceInterfaces,
    SetupDiGetDeviceInterfaceDetailA,
    SetupDiDestroyDeviceInfoList,
    HeapAllocate,
    Count  // not a service
};
const char* ServiceName(Service service);

// Makes the nth call of the service from now (1 = the next one) fail the
// way Windows fails it: CreateEventA and CreateThread return NULL,
// CreateFileA and SetupDiGetClassDevsA INVALID_HANDLE_VALUE, the BOOL
// services FALSE (GetModuleHandleExA with a null module), the waits
// WAIT_FAILED, HeapAllocate nullptr. The failing call does nothing else (no
// handle, no event touched, no size reported, no reference taken) and sets
// error as the thread's last error; error 0 picks the service's usual one.
// FreeLibraryAndExitThread cannot report a failure: a fault keeps the
// reference and the thread still ends. Several faults may be armed at once.
// Every line given to OutputDebugStringA since the last clear, in order.
std::vector<std::string> DebugOutput();
void ClearDebugOutput();

void FailNthCall(Service service, unsigned nth, DWORD error = 0);
void ClearFaults();
// Calls made since the last Reset, failed ones included.
std::uint64_t CallCount(Service service);

// ---------------------------------------------------------------------------
// Call recording

// One call as it was made. Fields that a service does not take keep their
// zero value; which ones each service fills:
//   CreateEventA          manualReset, initialState, nameWasNull; result
//   SetEvent, ResetEvent, CloseHandle, CancelIo, SetupDiDestroyDeviceInfoList
//                         handle
//   WaitForSingleObject   handles (one), milliseconds
//   WaitForMultipleObjects handles, waitAll, milliseconds
//   CreateThread          stackSize, creationFlags, parameter; result
//   GetModuleHandleExA    flags, address (the name argument); module (the
//                         one reported, null when it failed)
//   FreeLibraryAndExitThread
//                         module, exitCode
//   CreateFileA           path, access, sharing, securityWasNull, creation,
//                         flags (flags and attributes), templateWasNull; result
//   ReadFile, WriteFile   handle, buffer, size, overlapped
//   GetOverlappedResult   handle, overlapped, wait
//   SetupDiGetClassDevsA  guid, enumeratorWasNull, parentWasNull, flags; result
//   SetupDiEnumDeviceInterfaces
//                         handle, deviceInfoWasNull, guid, memberIndex,
//                         cbSize (of the interface data record)
//   SetupDiGetDeviceInterfaceDetailA
//                         handle, buffer (the detail block), size,
//                         cbSize (the detail's, 0 when buffer is null),
//                         requiredSizeWasNull, deviceInfoWasNull
//   HeapAllocate          size; buffer (the block)
struct CallRecord {
    Service service = Service::Count;
    std::thread::id thread;
    bool succeeded = false;
    DWORD error = ERROR_SUCCESS;  // the last error a failed call set
    HANDLE handle = nullptr;
    HANDLE result = nullptr;
    std::vector<HANDLE> handles;
    DWORD milliseconds = 0;
    bool waitAll = false;
    bool wait = false;
    bool manualReset = false;
    bool initialState = false;
    bool nameWasNull = false;
    SIZE_T stackSize = 0;
    DWORD creationFlags = 0;
    void* parameter = nullptr;
    std::string path;
    DWORD access = 0;
    DWORD sharing = 0;
    bool securityWasNull = false;
    DWORD creation = 0;
    DWORD flags = 0;
    bool templateWasNull = false;
    const void* buffer = nullptr;
    std::size_t size = 0;
    const OVERLAPPED* overlapped = nullptr;
    GUID guid{};
    bool enumeratorWasNull = false;
    bool parentWasNull = false;
    bool deviceInfoWasNull = false;
    bool requiredSizeWasNull = false;
    DWORD memberIndex = 0;
    DWORD cbSize = 0;
    const void* address = nullptr;
    HMODULE module = nullptr;
    DWORD exitCode = 0;
};

// Recording is off after Reset. StartRecording clears what was recorded.
// A call is listed once it has returned, in the order the calls were made.
void StartRecording();
void StopRecording();
std::vector<CallRecord> RecordedCalls();
std::vector<CallRecord> RecordedCalls(Service service);

// ---------------------------------------------------------------------------
// Cards

using CardId = std::uint32_t;  // 0 is never a card
constexpr CardId NO_CARD = 0;

struct CardModel {
    GUID interfaceClass{};
    // Empty: a path in the style SetupAPI reports, unique among the cards
    // installed since Reset: \\?\root#btcard#0000#{interface class in lower
    // case} for the first, then #0001# and so on.
    std::string path;
    bool present = true;
    // Non-zero: CreateFileA on the card's path fails with this error.
    DWORD refuseOpenError = ERROR_SUCCESS;
    // False: the card keeps no copy of what it carries for the controls to
    // read back (WrittenBytes, AcceptedWrites and ReadSizesAsked stay
    // empty), only its counts (ReadsIssued, WritesIssued,
    // WaitForWrittenBytes), so that the card of a program that runs for
    // hours does not grow with every byte it sends.
    bool keepIoRecord = true;
};

// A simulated card, driven by the functions below. Present cards of a class
// enumerate in installation order; the path opens case-insensitively.
//
// What the card driver accepts: CreateFileA with OPEN_EXISTING and
// FILE_FLAG_OVERLAPPED (anything else fails with ERROR_INVALID_PARAMETER),
// the usual sharing rule between open handles (ERROR_SHARING_VIOLATION),
// and ReadFile/WriteFile only with an OVERLAPPED. CancelIo and CloseHandle
// complete the I/O they abort before they return, with
// ERROR_OPERATION_ABORTED, unless the card delays cancelled reads (below).
CardId InstallCard(const CardModel& cardModel);
std::string CardPath(CardId card);
void SetCardPresent(CardId card, bool present);
void RefuseOpens(CardId card, DWORD error);  // ERROR_SUCCESS accepts again
// Pending reads and writes complete with ERROR_DEVICE_NOT_CONNECTED, later
// I/O fails at once with it, later opens fail with ERROR_FILE_NOT_FOUND and
// SetupAPI no longer lists the card.
void EjectCard(CardId card);
// Open handles to the card.
std::size_t OpenFileCount(CardId card);

// Reads. A read takes at most one queued step, so the chunking a test
// queues is the chunking the library sees. A chunk bigger than the read's
// room delivers room bytes and stays queued with the rest. With nothing
// queued a read pends until a step is queued, CancelIo, CloseHandle or
// EjectCard. A step queued while a read is pending completes that read
// straight away, whatever its timing.
enum class ReadTiming {
    AtOnce,        // a read issued while the step is queued completes at once
    AfterPending,  // the read pends; the driver completes it right after,
                   // from its own thread
};
struct ReadStep {
    std::vector<std::uint8_t> bytes;
    DWORD error = ERROR_SUCCESS;  // non-zero: the read fails with it, no bytes
    DWORD overReport = 0;         // added to the count reported
    ReadTiming timing = ReadTiming::AtOnce;
};
void QueueRead(CardId card, ReadStep step);
void QueueReadBytes(CardId card, std::vector<std::uint8_t> bytes,
                    ReadTiming timing = ReadTiming::AtOnce);
void QueueReadError(CardId card, DWORD error, ReadTiming timing = ReadTiming::AtOnce);
// Drops queued steps that no read has taken yet.
void DiscardQueuedReads(CardId card);

// "Pending" below means pending and waiting for data: a read that already
// took an AfterPending step is in flight, not waiting.
// True once a read on the card is pending; false after the limit.
bool WaitForPendingRead(CardId card, std::chrono::milliseconds limit);
// Completes the oldest pending read with the step now, on this thread
// (timing is ignored; bytes beyond the read's room stay queued). False when
// no read is pending.
bool CompletePendingRead(CardId card, const ReadStep& step);
std::size_t PendingReadCount(CardId card);
// Cancellation that the driver completes later, as a real driver does: with
// delay on, a read that CancelIo cancels stays pending (it no longer waits
// for data and no step completes it) until the test releases it; CloseHandle,
// EjectCard and Reset still complete it at once. Turning delay off releases
// the reads it holds.
void DelayCancelledReads(CardId card, bool delay);
// True once the card holds a cancelled read; false after the limit.
bool WaitForCancelledRead(CardId card, std::chrono::milliseconds limit);
// Hands the oldest held cancelled read to the driver's thread, which
// completes it with ERROR_OPERATION_ABORTED and no bytes, or as the step
// says (the driver had finished the read before it saw the cancel; timing
// is ignored). Returns at once; false when no cancelled read is held.
bool ReleaseCancelledRead(CardId card);
bool ReleaseCancelledRead(CardId card, const ReadStep& step);
std::size_t CancelledReadCount(CardId card);  // held, not yet released
// ReadFile calls that reached the card, and the size each one asked for.
std::size_t ReadsIssued(CardId card);
std::vector<DWORD> ReadSizesAsked(CardId card);

// Writes. Each write takes the next queued step; with none queued it
// completes at once, accepting every byte.
enum class WriteTiming {
    AtOnce,
    Pending,  // pends; the driver completes it shortly after, from its own thread
    Held,     // pends until ReleaseHeldWrite, CancelIo, CloseHandle or EjectCard
};
struct WriteStep {
    WriteTiming timing = WriteTiming::AtOnce;
    DWORD error = ERROR_SUCCESS;      // non-zero: the write fails with it, nothing taken
    DWORD acceptLimit = 0xFFFFFFFFu;  // fewer: a short write, that many bytes taken
    DWORD overReport = 0;             // added to the count reported
};
void QueueWrite(CardId card, WriteStep step);
// Completes the oldest held write. False when none is held.
bool ReleaseHeldWrite(CardId card);
// A card that takes nothing: while on, every write with no queued step is
// held. Turning it off leaves the writes already held as they are.
void HoldWrites(CardId card, bool hold);
// True once a write is held on the card; false after the limit.
bool WaitForHeldWrite(CardId card, std::chrono::milliseconds limit);
std::size_t WritesIssued(CardId card);
// The bytes the card accepted, all writes in order, and one entry per
// accepted write.
std::vector<std::uint8_t> WrittenBytes(CardId card);
std::vector<std::vector<std::uint8_t>> AcceptedWrites(CardId card);
// True once at least count bytes were accepted (also on a card that keeps
// no record); false after the limit.
bool WaitForWrittenBytes(CardId card, std::size_t count, std::chrono::milliseconds limit);

// ---------------------------------------------------------------------------
// Real-stream cards

// A card whose reads and writes go to a connected byte stream (socket,
// socketpair end, pty master). The stand-in takes ownership of fd, makes it
// non-blocking and closes it at Reset. A read takes what one read(2)
// returns, up to the room asked: at once when bytes are waiting, as a named
// pipe does, and otherwise it pends until any byte arrives. The end of the
// stream fails the read with ERROR_BROKEN_PIPE and a stream error with
// ERROR_GEN_FAILURE, and every later read fails at once the same way. A
// write completes at once when the stream takes every byte straight away;
// otherwise it pends until every byte is sent. NO_CARD if fd is invalid.
CardId InstallStreamCard(const CardModel& cardModel, int fd);
// Connects to a Unix stream socket (e.g. /tmp/bt-server-bredr) and installs
// the connection as above. NO_CARD, with errno set, if it does not connect.
CardId InstallUnixSocketCard(const CardModel& cardModel, const std::string& socketPath);

}  // namespace standin

#endif  // WIN32_STANDIN_CONTROL_H
