// Reset, and the end of the stand-in's own threads at exit.
#include <cstdlib>

#include "card.h"
#include "service_call.h"

namespace standin::detail {

namespace {

// Without the lock: ends every stream's service thread and the driver's
// thread. Streams of removed cards have been stopped already.
void StopBackgroundThreads() {
    // Holds its own shared pointers, so a stream stays alive between the release of the lock and
    // StopStream even if its card is dropped meanwhile.
    std::vector<std::shared_ptr<StreamEnd>> streams;
    {
        State& state = Global();
        std::lock_guard<std::mutex> guard(state.mutex);
        for (const auto& card : state.cards) {
            if (card->stream != nullptr) {
                streams.push_back(card->stream);
            }
        }
    }
    for (const auto& stream : streams) {
        StopStream(stream);
    }
    StopDriverWorker();
}

}  // namespace

void StopBackgroundThreadsAtExit() {
    // A static local is initialised once, even when several threads arrive together, so repeated
    // calls register the handler once. A failed registration is not retried.
    static const bool registered = std::atexit(StopBackgroundThreads) == 0;
    (void)registered;
}

}  // namespace standin::detail

namespace standin {

void Reset() {
    detail::State& state = detail::Global();
    std::vector<std::shared_ptr<detail::StreamEnd>> streams;
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        for (const auto& card : state.cards) {
            // The card may outlive the list, since a queued driver task holds it by shared
            // pointer. Such a task looks its I/O up by id and does nothing once that I/O has been
            // completed here.
            card->removed = true;
            card->queuedReads.clear();
            card->queuedWrites.clear();
            detail::CompleteAllPending(*card, ERROR_DEVICE_NOT_CONNECTED);
            if (card->stream != nullptr) {
                streams.push_back(card->stream);
            }
        }
        state.cards.clear();
        state.cardsInstalledSinceReset = 0;
        // Outstanding references move to the forgotten count: with 2 outstanding and 1 forgotten
        // before, 0 and 3 remain.
        state.forgottenModuleReferences += state.moduleReferences;
        state.moduleReferences = 0;
        state.changed.notify_all();
    }
    for (const auto& stream : streams) {
        detail::StopStream(stream);
    }
    detail::StopDriverWorker();
    detail::ResetCalls();
}

}  // namespace standin

namespace standin {

std::size_t StandinThreadCount() {
    std::size_t count = detail::DriverWorkerRunning() ? 1 : 0;
    detail::State& state = detail::Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    for (const auto& card : state.cards) {
        if (card->stream != nullptr && detail::StreamServiceRunning(*card->stream)) {
            ++count;
        }
    }
    return count;
}

}  // namespace standin
