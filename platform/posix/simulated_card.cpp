// The simulated card driver: reads take the steps a test queued, writes
// follow the steps a test scripted and are captured.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "card.h"

namespace standin::detail {

namespace {

struct ReadResult {
    DWORD error;
    DWORD count;
};

// Fills the read from step; bytes that do not fit stay queued at the front.
ReadResult TakeStep(Card& card, const PendingIo& io, const ReadStep& step) {
    // A failing step delivers nothing: any bytes and overReport it carries are dropped with it,
    // not put back in the queue.
    if (step.error != ERROR_SUCCESS) {
        return {step.error, 0};
    }
    const std::size_t taken = std::min<std::size_t>(step.bytes.size(), io.size);
    // An empty step may hand out a null data pointer, which memcpy must not get even for zero
    // bytes.
    if (taken != 0) {
        std::memcpy(io.readBuffer, step.bytes.data(), taken);
    }
    // A 10-byte step meeting a 4-byte read delivers 4 bytes and leaves 6 for the next read. The
    // rest keeps the timing but not overReport, so the extra count is reported once, with the
    // first part.
    if (taken < step.bytes.size()) {
        ReadStep rest;
        rest.bytes.assign(step.bytes.begin() + static_cast<std::ptrdiff_t>(taken),
                          step.bytes.end());
        rest.timing = step.timing;
        // At the front, so the stream stays in order ahead of later steps. The step being taken
        // must already be off the queue.
        card.queuedReads.push_front(std::move(rest));
    }
    // overReport changes the count alone: 4 bytes copied with an overReport of 2 report 6, which
    // may exceed the room the read had.
    return {ERROR_SUCCESS, static_cast<DWORD>(taken) + step.overReport};
}

}  // namespace

// Does not touch pendingReads: callers move the I/O out of the list and remove its entry first.
void CompleteRead(Card& card, PendingIo& io, const ReadStep& step) {
    const ReadResult result = TakeStep(card, io, step);
    CompleteIo(io, result.error, result.count);
}

// A write that pended is captured here, when it completes, so the record follows the order of
// completion. A failed write leaves no trace in it.
void CompleteWrite(Card& card, PendingIo& io) {
    if (io.writeStep.error != ERROR_SUCCESS) {
        CompleteIo(io, io.writeStep.error, 0);
        return;
    }
    CompleteIo(io, ERROR_SUCCESS,
               AcceptWrite(card, io.writeData, io.size, io.writeStep.acceptLimit) +
                   io.writeStep.overReport);
}

namespace {

// Driver-thread completions find their I/O by id: it may have been
// cancelled, closed or completed by a test in the meantime.
void CompleteReadLater(const std::shared_ptr<Card>& card, std::uint64_t id) {
    // The task holds its own reference to the card, so the card outlives its removal from the
    // state until the task has run.
    PostDriverTask([card, id] {
        State& state = Global();
        std::lock_guard<std::mutex> guard(state.mutex);
        PendingIo* io = FindIo(card->pendingReads, id);
        if (io == nullptr) {
            return;
        }
        PendingIo taken = std::move(*io);
        RemoveIo(card->pendingReads, id);
        CompleteRead(*card, taken, taken.readStep);
        // Wakes threads asleep in a wait, which then look at their objects again.
        state.changed.notify_all();
    });
}

void CompleteWriteLater(const std::shared_ptr<Card>& card, std::uint64_t id) {
    PostDriverTask([card, id] {
        State& state = Global();
        std::lock_guard<std::mutex> guard(state.mutex);
        PendingIo* io = FindIo(card->pendingWrites, id);
        if (io == nullptr) {
            return;
        }
        PendingIo taken = std::move(*io);
        RemoveIo(card->pendingWrites, id);
        CompleteWrite(*card, taken);
        state.changed.notify_all();
    });
}

std::string LowerCaseGuid(const GUID& guid) {
    // The text is 36 characters and a terminator.
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

}  // namespace

// Moves from io only when the read pends; after an immediate result the caller still has it whole.
StartOutcome StartSimulatedRead(State& /*state*/, const std::shared_ptr<Card>& card,
                                PendingIo& io) {
    CountRead(*card, io.size);
    if (card->queuedReads.empty()) {
        card->pendingReads.push_back(std::move(io));
        return PendingNow();
    }
    ReadStep step = std::move(card->queuedReads.front());
    // Popped before TakeStep runs, which may push the unread rest to the front; popping afterwards
    // would throw that rest away.
    card->queuedReads.pop_front();
    if (step.timing == ReadTiming::AtOnce) {
        const ReadResult result = TakeStep(*card, io, step);
        return result.error != ERROR_SUCCESS ? FailedNow(result.error) : CompletedNow(result.count);
    }
    // Marks the read as in flight, so WaitingRead passes over it and it cannot be given a second
    // step.
    io.hasStep = true;
    io.readStep = std::move(step);
    // Copied out before the move below gives io away.
    const std::uint64_t id = io.id;
    card->pendingReads.push_back(std::move(io));
    CompleteReadLater(card, id);
    return PendingNow();
}

StartOutcome StartSimulatedWrite(State& /*state*/, const std::shared_ptr<Card>& card,
                                 PendingIo& io) {
    ++card->writesIssued;
    // A scripted step wins over holdWrites, which applies when the queue is empty.
    if (!card->queuedWrites.empty()) {
        io.writeStep = card->queuedWrites.front();
        card->queuedWrites.pop_front();
    } else if (card->holdWrites) {
        io.writeStep.timing = WriteTiming::Held;
    }
    switch (io.writeStep.timing) {
        case WriteTiming::AtOnce:
            if (io.writeStep.error != ERROR_SUCCESS) {
                return FailedNow(io.writeStep.error);
            }
            return CompletedNow(
                AcceptWrite(*card, io.writeData, io.size, io.writeStep.acceptLimit) +
                io.writeStep.overReport);
        case WriteTiming::Pending: {
            const std::uint64_t id = io.id;
            card->pendingWrites.push_back(std::move(io));
            CompleteWriteLater(card, id);
            return PendingNow();
        }
        // No driver task is posted, so the write stays listed until some other call completes it.
        case WriteTiming::Held:
            card->pendingWrites.push_back(std::move(io));
            return PendingNow();
    }
    // Reached only when timing holds a value outside the enumeration, since each case returns.
    return FailedNow(ERROR_GEN_FAILURE);
}

DWORD AcceptWrite(Card& card, const std::uint8_t* data, DWORD size, DWORD limit) {
    const DWORD taken = std::min(size, limit);
    // Counted even without a record, so waiting for a byte total works on such a card too.
    card.bytesAccepted += taken;
    if (card.keepIoRecord) {
        card.written.insert(card.written.end(), data, data + taken);
        // Stores end offsets into written: accepted writes of 3 and 5 bytes give 3 and 8, so a
        // write spans from the previous end to its own. One that took no bytes repeats the
        // previous end.
        card.acceptedWriteEnds.push_back(card.written.size());
    }
    return taken;
}

// Records the room asked for, whatever the read later delivers.
void CountRead(Card& card, DWORD size) {
    ++card.readsIssued;
    if (card.keepIoRecord) {
        card.readSizes.push_back(size);
    }
}

CardId AddCard(State& state, std::shared_ptr<Card> card, const CardModel& cardModel) {
    card->id = state.nextCardId++;
    card->interfaceClass = cardModel.interfaceClass;
    card->present = cardModel.present;
    card->refuseOpenError = cardModel.refuseOpenError;
    card->keepIoRecord = cardModel.keepIoRecord;
    if (cardModel.path.empty()) {
        char instance[8];
        // The remainder keeps the number to four digits, which fit in instance with the
        // terminator.
        std::snprintf(instance, sizeof instance, "%04u", state.cardsInstalledSinceReset % 10000);
        card->path = std::string("\\\\?\\root#btcard#") + instance + "#{" +
                     LowerCaseGuid(cardModel.interfaceClass) + "}";
    } else {
        card->path = cardModel.path;
    }
    // Cards that bring their own path count too: a generated path after one such card has #0001#.
    ++state.cardsInstalledSinceReset;
    state.cards.push_back(card);
    return card->id;
}

std::shared_ptr<Card> FindCard(State& state, CardId id) {
    for (const auto& card : state.cards) {
        if (card->id == id) {
            return card;
        }
    }
    return nullptr;
}

// New reads join at the back, so the first match is the oldest.
PendingIo* WaitingRead(Card& card) {
    for (PendingIo& io : card.pendingReads) {
        if (!io.hasStep && !io.cancelRequested) {
            return &io;
        }
    }
    return nullptr;
}

void CancelSimulatedReads(Card& card, const std::function<bool(const PendingIo&)>& matches) {
    if (!card.delayCancelledReads) {
        CompleteMatching(card.pendingReads, ERROR_OPERATION_ABORTED, matches);
        return;
    }
    for (PendingIo& io : card.pendingReads) {
        if (matches(io)) {
            // The read stays in the list, marked so that WaitingRead skips it, until it is
            // released or otherwise completed.
            io.cancelRequested = true;
        }
    }
}

// Skips reads already handed to the driver thread, so two releases in a row pick two different
// reads.
PendingIo* HeldCancelledRead(Card& card) {
    for (PendingIo& io : card.pendingReads) {
        if (io.cancelRequested && !io.cancelReleased) {
            return &io;
        }
    }
    return nullptr;
}

// owner must point to the same card as card: the read is chosen through one and looked up again
// through the other.
bool ReleaseCancelledRead(Card& card, const std::shared_ptr<Card>& owner, const ReadStep* step) {
    PendingIo* io = HeldCancelledRead(card);
    if (io == nullptr) {
        return false;
    }
    io->cancelReleased = true;
    ReadStep completion;
    if (step != nullptr) {
        // Copied, as the caller's step may be gone by the time the task runs.
        completion = *step;
    } else {
        completion.error = ERROR_OPERATION_ABORTED;
    }
    const std::uint64_t id = io->id;
    PostDriverTask([owner, id, completion] {
        State& state = Global();
        std::lock_guard<std::mutex> guard(state.mutex);
        PendingIo* held = FindIo(owner->pendingReads, id);
        if (held == nullptr) {
            return;  // closed, ejected or reset in the meantime
        }
        PendingIo taken = std::move(*held);
        RemoveIo(owner->pendingReads, id);
        CompleteRead(*owner, taken, completion);
        state.changed.notify_all();
    });
    return true;
}

// On false the step has not been used, and the caller still has it to queue.
bool CompleteWaitingRead(State& state, Card& card, const ReadStep& step) {
    PendingIo* io = WaitingRead(card);
    if (io == nullptr) {
        return false;
    }
    PendingIo taken = std::move(*io);
    // Looks up the id in taken, since the entry behind io has been moved from; io must not be used
    // after this.
    RemoveIo(card.pendingReads, taken.id);
    CompleteRead(card, taken, step);
    state.changed.notify_all();
    return true;
}

}  // namespace standin::detail
