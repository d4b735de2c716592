// The test controls of simulated cards: installing them, scripting reads
// and writes, and reading back what the card saw.
#include <algorithm>

#include "card.h"

namespace standin {

using detail::Card;
using detail::FindCard;
using detail::Global;
using detail::State;

// Takes the state's mutex itself, since the detail functions expect it held. The mutex is not
// recursive, so no control here may be called by a thread that already holds it.
CardId InstallCard(const CardModel& cardModel) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    return detail::AddCard(state, std::make_shared<Card>(), cardModel);
}

// Returns a copy made under the lock; an unknown id gives an empty string, not an error.
std::string CardPath(CardId id) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    return card != nullptr ? card->path : std::string();
}

// Changes the flag alone: I/O already pending and queued steps stay as they are, unlike in
// EjectCard. An unknown id is ignored.
void SetCardPresent(CardId id, bool present) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (auto card = FindCard(state, id)) {
        card->present = present;
    }
}

void RefuseOpens(CardId id, DWORD error) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (auto card = FindCard(state, id)) {
        card->refuseOpenError = error;
    }
}

// Marks the card Gone, so QueueRead drops later steps. Unplayed read steps are discarded and
// pending I/O fails, but queued write steps and the record of past writes stay readable.
void EjectCard(CardId id) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (auto card = FindCard(state, id)) {
        card->ejected = true;
        card->queuedReads.clear();
        detail::CompleteAllPending(*card, ERROR_DEVICE_NOT_CONNECTED);
        // The completions changed what waiting threads test, so they must be woken to look again.
        state.changed.notify_all();
    }
}

std::size_t OpenFileCount(CardId id) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    return card != nullptr ? card->openFiles.size() : 0;
}

// A read that already waits gets the step at once; only when none waits is the step kept for a
// later read. Steps for an unknown, ejected or removed card are dropped silently.
void QueueRead(CardId id, ReadStep step) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    if (card == nullptr || card->Gone()) {
        return;
    }
    // CompleteWaitingRead takes the step by const reference, so after a false return it is still
    // whole and can be moved into the queue.
    if (!detail::CompleteWaitingRead(state, *card, step)) {
        card->queuedReads.push_back(std::move(step));
    }
}

void QueueReadBytes(CardId card, std::vector<std::uint8_t> bytes, ReadTiming timing) {
    ReadStep step;
    step.bytes = std::move(bytes);
    step.timing = timing;
    // The lock is left to QueueRead; taking it here as well would deadlock.
    QueueRead(card, std::move(step));
}

void QueueReadError(CardId card, DWORD error, ReadTiming timing) {
    ReadStep step;
    step.error = error;
    step.timing = timing;
    QueueRead(card, std::move(step));
}

// Drops only steps no read has taken. A pending read that already has its step carries it in its
// own readStep and still completes with it.
void DiscardQueuedReads(CardId id) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (auto card = FindCard(state, id)) {
        card->queuedReads.clear();
    }
}

bool WaitForPendingRead(CardId id, std::chrono::milliseconds limit) {
    State& state = Global();
    // A unique_lock, because the wait has to let go of the mutex for other threads to issue the
    // read. The local shared_ptr keeps the card alive for the predicate meanwhile.
    std::unique_lock<std::mutex> lock(state.mutex);
    auto card = FindCard(state, id);
    if (card == nullptr) {
        return false;
    }
    return detail::WaitUntil(lock, limit,
                             [&card] { return detail::WaitingRead(*card) != nullptr; });
}

// Unlike QueueRead, keeps nothing when no read waits: the step is lost and the result is false.
bool CompletePendingRead(CardId id, const ReadStep& step) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    return card != nullptr && detail::CompleteWaitingRead(state, *card, step);
}

std::size_t PendingReadCount(CardId id) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    if (card == nullptr) {
        return 0;
    }
    // Leaves out reads that will complete without new data. With three pending, one holding a step
    // and one cancelled, the result is 1.
    return static_cast<std::size_t>(std::count_if(
        card->pendingReads.begin(), card->pendingReads.end(),
        [](const detail::PendingIo& io) { return !io.hasStep && !io.cancelRequested; }));
}

void DelayCancelledReads(CardId id, bool delay) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    if (card == nullptr) {
        return;
    }
    card->delayCancelledReads = delay;
    if (!delay) {
        // Each call hands over one held read and marks it released, so the next finds the one
        // after it; false ends the loop. The reads complete on the driver's thread, possibly after
        // this returns.
        while (detail::ReleaseCancelledRead(*card, card, nullptr)) {
        }
    }
}

bool WaitForCancelledRead(CardId id, std::chrono::milliseconds limit) {
    State& state = Global();
    std::unique_lock<std::mutex> lock(state.mutex);
    auto card = FindCard(state, id);
    if (card == nullptr) {
        return false;
    }
    return detail::WaitUntil(lock, limit,
                             [&card] { return detail::HeldCancelledRead(*card) != nullptr; });
}

// True means the read was handed to the driver's thread, not that it has completed.
bool ReleaseCancelledRead(CardId id) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    return card != nullptr && detail::ReleaseCancelledRead(*card, card, nullptr);
}

// Lets a cancelled read still end with data or an error of the test's choice, as when the
// completion overtakes the cancel.
bool ReleaseCancelledRead(CardId id, const ReadStep& step) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    return card != nullptr && detail::ReleaseCancelledRead(*card, card, &step);
}

std::size_t CancelledReadCount(CardId id) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    if (card == nullptr) {
        return 0;
    }
    // A cancelled read moves from PendingReadCount to this count. Once released it is in neither,
    // though it stays in pendingReads until it completes.
    return static_cast<std::size_t>(std::count_if(
        card->pendingReads.begin(), card->pendingReads.end(),
        [](const detail::PendingIo& io) { return io.cancelRequested && !io.cancelReleased; }));
}

std::size_t ReadsIssued(CardId id) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    return card != nullptr ? card->readsIssued : 0;
}

std::vector<DWORD> ReadSizesAsked(CardId id) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    return card != nullptr ? card->readSizes : std::vector<DWORD>();
}

// Never touches a write already pending, unlike QueueRead with a waiting read; a held one needs
// ReleaseHeldWrite.
void QueueWrite(CardId id, WriteStep step) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (auto card = FindCard(state, id)) {
        card->queuedWrites.push_back(step);
    }
}

bool ReleaseHeldWrite(CardId id) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    if (card == nullptr) {
        return false;
    }
    for (auto io = card->pendingWrites.begin(); io != card->pendingWrites.end(); ++io) {
        if (io->writeStep.timing == WriteTiming::Held) {
            // Moved out first because erase destroys the element. Erasing also invalidates the
            // iterator, so the loop must return here rather than go on.
            detail::PendingIo taken = std::move(*io);
            card->pendingWrites.erase(io);
            detail::CompleteWrite(*card, taken);
            state.changed.notify_all();
            return true;
        }
    }
    return false;
}

// Turning this off does not complete writes already held; each still needs its own
// ReleaseHeldWrite.
void HoldWrites(CardId id, bool hold) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (auto card = FindCard(state, id)) {
        card->holdWrites = hold;
    }
}

bool WaitForHeldWrite(CardId id, std::chrono::milliseconds limit) {
    State& state = Global();
    std::unique_lock<std::mutex> lock(state.mutex);
    auto card = FindCard(state, id);
    if (card == nullptr) {
        return false;
    }
    return detail::WaitUntil(lock, limit, [&card] {
        for (const detail::PendingIo& io : card->pendingWrites) {
            if (io.writeStep.timing == WriteTiming::Held) {
                return true;
            }
        }
        return false;
    });
}

std::size_t WritesIssued(CardId id) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    return card != nullptr ? card->writesIssued : 0;
}

std::vector<std::uint8_t> WrittenBytes(CardId id) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    return card != nullptr ? card->written : std::vector<std::uint8_t>();
}

std::vector<std::vector<std::uint8_t>> AcceptedWrites(CardId id) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto card = FindCard(state, id);
    std::vector<std::vector<std::uint8_t>> writes;
    if (card == nullptr) {
        return writes;
    }
    writes.reserve(card->acceptedWriteEnds.size());
    std::size_t start = 0;
    // Each end is also the next write's start: ends 3 and 8 give bytes 0 to 2, then 3 to 7.
    for (const std::size_t end : card->acceptedWriteEnds) {
        const auto bytes = card->written.begin();
        writes.emplace_back(bytes + static_cast<std::ptrdiff_t>(start),
                            bytes + static_cast<std::ptrdiff_t>(end));
        start = end;
    }
    return writes;
}

bool WaitForWrittenBytes(CardId id, std::size_t count, std::chrono::milliseconds limit) {
    State& state = Global();
    std::unique_lock<std::mutex> lock(state.mutex);
    auto card = FindCard(state, id);
    if (card == nullptr) {
        return false;
    }
    // Compares the running total, not bytes since this call: with 6 accepted already, a count of
    // 10 waits for 4 more. The total grows even when the card keeps no record, where the size of
    // written would not.
    return detail::WaitUntil(lock, limit, [&card, count] { return card->bytesAccepted >= count; });
}

}  // namespace standin
