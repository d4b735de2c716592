// A card as the simulated driver keeps it, and the pieces of the overlapped
// I/O path that the card kinds share. Internal to platform/posix; every
// function here expects the state's lock held unless it says otherwise.
#ifndef WIN32_STANDIN_CARD_H
#define WIN32_STANDIN_CARD_H

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "standin_state.h"

namespace standin::detail {

// One read or write that has started and not completed.
struct PendingIo {
    std::uint64_t id = 0;
    bool isRead = true;
    std::shared_ptr<FileObject> file;
    std::thread::id issuer;
    OVERLAPPED* overlapped = nullptr;
    std::shared_ptr<Object> event;  // referenced at the start, as Windows does
    std::uint8_t* readBuffer = nullptr;
    const std::uint8_t* writeData = nullptr;
    DWORD size = 0;
    DWORD transferred = 0;  // stream writes: bytes sent so far
    // Stream writes: the buffer, on one page, was not probed; a send that
    // cannot read it refuses the write (Start::Refused).
    bool sendProbes = false;
    // Simulated reads: the step that will complete this read from the
    // driver's thread; reads without one wait for data.
    bool hasStep = false;
    ReadStep readStep;
    // Simulated reads on a card that delays cancelled completions: CancelIo
    // asked for it, and then the test released it to the driver.
    bool cancelRequested = false;
    bool cancelReleased = false;
    WriteStep writeStep;
};

struct StreamEnd;

struct Card {
    CardId id = NO_CARD;
    GUID interfaceClass{};
    std::string path;
    bool present = true;
    DWORD refuseOpenError = ERROR_SUCCESS;
    bool ejected = false;
    bool removed = false;  // by Reset
    bool delayCancelledReads = false;
    bool holdWrites = false;  // writes without a queued step are held

    std::deque<ReadStep> queuedReads;
    std::deque<WriteStep> queuedWrites;
    std::deque<PendingIo> pendingReads;
    std::deque<PendingIo> pendingWrites;

    // What the card carried, kept for the controls only when keepIoRecord;
    // the counts are always kept.
    bool keepIoRecord = true;
    std::size_t readsIssued = 0;
    std::vector<DWORD> readSizes;
    std::size_t writesIssued = 0;
    std::uint64_t bytesAccepted = 0;
    std::vector<std::uint8_t> written;
    // Where each accepted write ends in written: one number a write, not a
    // copy of its own.
    std::vector<std::size_t> acceptedWriteEnds;
    std::vector<const FileObject*> openFiles;

    std::shared_ptr<StreamEnd> stream;  // null for a simulated card

    bool Gone() const { return ejected || removed; }
};

// How an I/O came out when it was issued. Refused: a write's send found
// its buffer unreadable before it had sent a byte; the call fails with
// ERROR_NOACCESS as if the probe had refused it, and leaves no trace.
enum class Start { Completed, Failed, Pending, Refused };
struct StartOutcome {
    Start how;
    DWORD error;
    DWORD count;
};
inline StartOutcome CompletedNow(DWORD count) { return {Start::Completed, ERROR_SUCCESS, count}; }
inline StartOutcome FailedNow(DWORD error) { return {Start::Failed, error, 0}; }
inline StartOutcome PendingNow() { return {Start::Pending, ERROR_SUCCESS, 0}; }
inline StartOutcome RefusedNow() { return {Start::Refused, ERROR_NOACCESS, 0}; }

// overlapped_io.cpp
// Stores the result in the OVERLAPPED and sets its event (or the file when
// it has none). The caller removes the I/O from its list and notifies.
void CompleteIo(PendingIo& io, DWORD error, DWORD count);
// The same for an I/O that completes as it starts: event may be null.
void CompleteOverlapped(OVERLAPPED* overlapped, Object* event, Object& file, DWORD error,
                        DWORD count);
// Completes with error, and removes, every I/O in the list that matches.
void CompleteMatching(std::deque<PendingIo>& list, DWORD error,
                      const std::function<bool(const PendingIo&)>& matches);
// Completes every I/O pending on the card with error.
void CompleteAllPending(Card& card, DWORD error);
// The handle of file was closed: its pending I/O is aborted.
void CloseFile(State& state, FileObject& file);
// The pending I/O with this id in list, or null.
PendingIo* FindIo(std::deque<PendingIo>& list, std::uint64_t id);
void RemoveIo(std::deque<PendingIo>& list, std::uint64_t id);

// simulated_card.cpp (the controls are in card_controls.cpp)
// The starts of every card kind move io into the card only when the I/O
// pends; otherwise the caller's io, and the references in it, stay whole.
StartOutcome StartSimulatedRead(State& state, const std::shared_ptr<Card>& card, PendingIo& io);
StartOutcome StartSimulatedWrite(State& state, const std::shared_ptr<Card>& card, PendingIo& io);
// Adds a card to the installed ones; returns its id.
CardId AddCard(State& state, std::shared_ptr<Card> card, const CardModel& cardModel);
// The installed card with this id, or null.
std::shared_ptr<Card> FindCard(State& state, CardId id);
// Counts the accepted part of a write and, when the card keeps its record,
// takes it into the record; returns the count taken.
DWORD AcceptWrite(Card& card, const std::uint8_t* data, DWORD size, DWORD limit);
// Counts a read that reached the card and, when the card keeps its record,
// notes the size it asked for.
void CountRead(Card& card, DWORD size);
// Completes a read with step (what does not fit stays queued), or a write
// as its step says. The caller removes the I/O from its list.
void CompleteRead(Card& card, PendingIo& io, const ReadStep& step);
void CompleteWrite(Card& card, PendingIo& io);
// The oldest read that waits for data (has no step yet and was not
// cancelled), or null.
PendingIo* WaitingRead(Card& card);
// CancelIo on a simulated card: completes the matching reads, or holds
// them when the card delays cancelled completions.
void CancelSimulatedReads(Card& card, const std::function<bool(const PendingIo&)>& matches);
// The oldest cancelled read not yet released, or null.
PendingIo* HeldCancelledRead(Card& card);
// Hands that read to the driver's thread, which completes it with step
// (or, without one, with ERROR_OPERATION_ABORTED); false when none is held.
bool ReleaseCancelledRead(Card& card, const std::shared_ptr<Card>& owner, const ReadStep* step);
// Completes that read with step and removes it; false when none waits.
bool CompleteWaitingRead(State& state, Card& card, const ReadStep& step);

// stream_card.cpp
StartOutcome StartStreamRead(Card& card, PendingIo& io);
// Whether a write would be sent as it starts: none is queued or being sent.
bool StreamSendsAtOnce(const Card& card);
// Lock held by lock; the send itself runs without it.
StartOutcome StartStreamWrite(std::unique_lock<std::mutex>& lock, Card& card, PendingIo& io);
// Tells the service thread that the pending I/O changed.
void WakeStream(StreamEnd& stream);
// How WaitOnStreamRead came out: nothing to wait on there; woken (by bytes
// or a change); or the deadline passed.
enum class StreamWait { NotForAStream, Woken, TimedOut };
// When the oldest read pending on a stream card would end this wait (it
// completes one of objects) and no other thread waits on that stream: sleeps
// on the stream and the state's change signal at once, until the deadline
// (none: null), and serves the stream's reads on waking. As a card's driver
// completes a read in the sender's time, the bytes reach the waiting thread
// with no hop through the service thread. Otherwise returns NotForAStream
// at once.
StreamWait WaitOnStreamRead(std::unique_lock<std::mutex>& lock,
                            const std::vector<std::shared_ptr<Object>>& objects,
                            const std::chrono::steady_clock::time_point* deadline);
bool StreamServiceRunning(const StreamEnd& stream);
// Without the lock: ends the service thread. The stream closes when the
// last reference goes.
void StopStream(const std::shared_ptr<StreamEnd>& stream);

// driver_worker.cpp
// Runs task on the driver's own thread, without the lock held.
void PostDriverTask(std::function<void()> task);
// Without the lock: runs what was posted and ends the driver's thread; the
// next post starts it again.
void StopDriverWorker();
bool DriverWorkerRunning();

// Ends the stand-in's own threads when the process exits.
void StopBackgroundThreadsAtExit();

}  // namespace standin::detail

#endif  // WIN32_STANDIN_CARD_H
