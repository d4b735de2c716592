// ReadFile, WriteFile, GetOverlappedResult and CancelIo on card handles,
// and the completion path every card kind shares.
//
// As on Windows, the OVERLAPPED carries the state of the operation:
// Internal is STATUS_PENDING until the driver completes it and then the
// final status, InternalHigh the count. Starting an I/O resets the caller's
// event; completing it sets that event, or the file when there is none.
#include <algorithm>
#include <array>

#include "buffer_probe.h"
#include "card.h"
#include "service_call.h"

using standin::ObjectKind;
using standin::Service;
using standin::detail::Card;
using standin::detail::EventObject;
using standin::detail::FileObject;
using standin::detail::Find;
using standin::detail::Global;
using standin::detail::Object;
using standin::detail::OnOnePage;
using standin::detail::PendingIo;
using standin::detail::Readable;
using standin::detail::ServiceCall;
using standin::detail::Start;
using standin::detail::StartOutcome;
using standin::detail::State;

namespace {

constexpr ULONG_PTR STATUS_SUCCESS = 0;
constexpr ULONG_PTR STATUS_PENDING = 0x103;

// The NT status a completion stores for a Win32 error, for the errors the
// card produces; any other error is carried in a customer status code.
struct StatusOfError {
    DWORD error;
    ULONG_PTR status;
};
constexpr std::array<StatusOfError, 6> STATUS_OF_ERROR = {{
    {ERROR_OPERATION_ABORTED, 0xC0000120},     // STATUS_CANCELLED
    {ERROR_DEVICE_NOT_CONNECTED, 0xC000009D},  // STATUS_DEVICE_NOT_CONNECTED
    {ERROR_BROKEN_PIPE, 0xC000014B},           // STATUS_PIPE_BROKEN
    {ERROR_GEN_FAILURE, 0xC0000001},           // STATUS_UNSUCCESSFUL
    {ERROR_ACCESS_DENIED, 0xC0000022},         // STATUS_ACCESS_DENIED
    {ERROR_NOT_ENOUGH_MEMORY, 0xC0000017},     // STATUS_NO_MEMORY
}};
constexpr ULONG_PTR CUSTOMER_ERROR_STATUS = 0xE0000000;

ULONG_PTR StatusOf(DWORD error) {
    if (error == ERROR_SUCCESS) {
        return STATUS_SUCCESS;
    }
    for (const StatusOfError& entry : STATUS_OF_ERROR) {
        if (entry.error == error) {
            return entry.status;
        }
    }
    return CUSTOMER_ERROR_STATUS | error;
}

DWORD ErrorOf(ULONG_PTR status) {
    for (const StatusOfError& entry : STATUS_OF_ERROR) {
        if (entry.status == status) {
            return entry.error;
        }
    }
    return static_cast<DWORD>(status & ~CUSTOMER_ERROR_STATUS);
}

struct IoRequest {
    bool isRead;
    HANDLE file;
    std::uint8_t* readBuffer;
    const std::uint8_t* writeData;
    DWORD size;
    LPDWORD count;
    OVERLAPPED* overlapped;
};

// Lock held. Whether a write to the card would be sent at once, before
// the lock is let go: the card is on a stream, present, and no write is
// queued or being sent.
bool SendsAtOnce(const Card& card) {
    return card.stream != nullptr && !card.Gone() && standin::detail::StreamSendsAtOnce(card);
}

StartOutcome StartOnCard(std::unique_lock<std::mutex>& lock, State& state,
                         const std::shared_ptr<Card>& card, PendingIo& io) {
    if (card->Gone()) {
        return standin::detail::FailedNow(ERROR_DEVICE_NOT_CONNECTED);
    }
    if (card->stream != nullptr) {
        return io.isRead ? StartStreamRead(*card, io) : StartStreamWrite(lock, *card, io);
    }
    return io.isRead ? StartSimulatedRead(state, card, io) : StartSimulatedWrite(state, card, io);
}

// What the checks of a read or write found, under the lock.
struct Checked {
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<FileObject> file;
    std::shared_ptr<Object> event;
    // The buffer was not probed: the send that starts the write at once
    // refuses it if it cannot read it.
    bool sendProbes = false;
    // The probe is still to be made, without the lock.
    bool probeFirst = false;
};

// Lock held. The checks, in the order their errors win. probed: whether
// the buffer was probed yet, and unreadable its outcome.
Checked Check(State& state, const IoRequest& request, bool probed, bool unreadable) {
    Checked checked;
    checked.file = Find<FileObject>(state, request.file, ObjectKind::File);
    if (checked.file == nullptr) {
        checked.error = ERROR_INVALID_HANDLE;
        return checked;
    }
    // Every card handle is opened for overlapped I/O; without an OVERLAPPED
    // there is nothing to report the result in.
    if (request.overlapped == nullptr) {
        checked.error = ERROR_INVALID_PARAMETER;
        return checked;
    }
    const bool hasBuffer =
        request.isRead ? request.readBuffer != nullptr : request.writeData != nullptr;
    if (!hasBuffer && request.size != 0) {
        checked.error = ERROR_NOACCESS;
        return checked;
    }
    const bool allowed =
        (checked.file->access & (request.isRead ? GENERIC_READ : GENERIC_WRITE)) != 0;
    if (request.overlapped->hEvent != nullptr) {
        checked.event = Find<EventObject>(state, request.overlapped->hEvent, ObjectKind::Event);
    }
    const bool eventValid = request.overlapped->hEvent == nullptr || checked.event != nullptr;
    if (!probed) {
        // Only a write that will start at once can leave the probe to its
        // send; the probe's system call is made without the lock.
        checked.sendProbes = allowed && eventValid && SendsAtOnce(*checked.file->card);
        checked.probeFirst = !checked.sendProbes;
        if (checked.probeFirst) {
            return checked;
        }
    }
    if (unreadable) {
        checked.error = ERROR_NOACCESS;
    } else if (!allowed) {
        checked.error = ERROR_ACCESS_DENIED;
    } else if (!eventValid) {
        checked.error = ERROR_INVALID_HANDLE;
    }
    return checked;
}

// What starting an I/O changes, kept to be put back when its send refuses
// the buffer: a refused call leaves no trace.
struct Before {
    bool eventSignalled;
    bool fileSignalled;
    ULONG_PTR internal;
    ULONG_PTR internalHigh;
    DWORD count;
};

// ReadFile and WriteFile: the checks, then the start on the card.
BOOL StartIo(Service service, const IoRequest& request) {
    ServiceCall call(service);
    call.Record().handle = request.file;
    call.Record().buffer = request.isRead ? static_cast<const void*>(request.readBuffer)
                                          : static_cast<const void*>(request.writeData);
    call.Record().size = request.size;
    call.Record().overlapped = request.overlapped;
    if (call.Faulted()) {
        call.Fail(call.InjectedError());
        return FALSE;
    }
    const bool probes = !request.isRead && request.size != 0 && request.writeData != nullptr;
    // Probed before the lock is taken: it costs system calls, and only the
    // caller's buffer is looked at. A buffer on one page may be left to the
    // send that starts the write.
    bool probed = !probes || !OnOnePage(request.writeData, request.size);
    bool unreadable = probes && probed && !Readable(request.writeData, request.size);
    State& state = Global();
    std::unique_lock<std::mutex> lock(state.mutex);
    Checked checked = Check(state, request, probed, unreadable);
    if (checked.probeFirst) {
        lock.unlock();
        unreadable = !Readable(request.writeData, request.size);
        probed = true;
        lock.lock();
        checked = Check(state, request, probed, unreadable);
    }
    if (checked.error != ERROR_SUCCESS) {
        call.Fail(checked.error);
        return FALSE;
    }
    FileObject& file = *checked.file;
    Object* const event = checked.event.get();
    // Both stay referenced by io below unless the I/O pends, and then by
    // the card, which nobody else can touch before this call lets go.
    const Before before{event != nullptr && event->signalled, file.signalled,
                        request.overlapped->Internal, request.overlapped->InternalHigh,
                        request.count != nullptr ? *request.count : 0};
    if (request.count != nullptr) {
        *request.count = 0;
    }
    if (event != nullptr) {
        event->signalled = false;
    }
    file.signalled = false;
    request.overlapped->Internal = STATUS_PENDING;
    request.overlapped->InternalHigh = 0;

    PendingIo io;
    io.id = state.nextIoId++;
    io.isRead = request.isRead;
    io.file = std::move(checked.file);
    io.issuer = std::this_thread::get_id();
    io.overlapped = request.overlapped;
    io.event = std::move(checked.event);
    io.readBuffer = request.readBuffer;
    io.writeData = request.writeData;
    io.size = request.size;
    io.sendProbes = checked.sendProbes;
    const StartOutcome outcome = StartOnCard(lock, state, file.card, io);
    switch (outcome.how) {
        case Start::Completed:
            standin::detail::CompleteOverlapped(request.overlapped, event, file, ERROR_SUCCESS,
                                                outcome.count);
            if (request.count != nullptr) {
                *request.count = outcome.count;
            }
            standin::detail::NotifySignalled(state, event != nullptr ? *event : file);
            call.Succeed();
            return TRUE;
        case Start::Failed:
            // Failed before the driver queued it: no completion, so the
            // event stays reset and the OVERLAPPED says pending.
            call.Fail(outcome.error);
            return FALSE;
        case Start::Refused:
            if (request.count != nullptr) {
                *request.count = before.count;
            }
            request.overlapped->Internal = before.internal;
            request.overlapped->InternalHigh = before.internalHigh;
            file.signalled = before.fileSignalled;
            if (event != nullptr) {
                event->signalled = before.eventSignalled;
            }
            // Another thread may have begun to wait on them meanwhile.
            if (before.fileSignalled) {
                standin::detail::NotifySignalled(state, file);
            }
            if (before.eventSignalled) {
                standin::detail::NotifySignalled(state, *event);
            }
            call.Fail(ERROR_NOACCESS);
            return FALSE;
        case Start::Pending:
            break;
    }
    // Nothing is signalled yet; a test may be waiting for the I/O to start.
    standin::detail::NotifyConditionWaiters(state);
    call.Fail(ERROR_IO_PENDING);
    return FALSE;
}

}  // namespace

namespace standin::detail {

void CompleteOverlapped(OVERLAPPED* overlapped, Object* event, Object& file, DWORD error,
                        DWORD count) {
    overlapped->InternalHigh = count;
    overlapped->Internal = StatusOf(error);
    if (event != nullptr) {
        event->signalled = true;
    } else {
        file.signalled = true;
    }
}

void CompleteIo(PendingIo& io, DWORD error, DWORD count) {
    CompleteOverlapped(io.overlapped, io.event.get(), *io.file, error, count);
}

void CompleteMatching(std::deque<PendingIo>& list, DWORD error,
                      const std::function<bool(const PendingIo&)>& matches) {
    for (auto io = list.begin(); io != list.end();) {
        if (matches(*io)) {
            CompleteIo(*io, error, 0);
            io = list.erase(io);
        } else {
            ++io;
        }
    }
}

void CompleteAllPending(Card& card, DWORD error) {
    const auto all = [](const PendingIo&) { return true; };
    CompleteMatching(card.pendingReads, error, all);
    CompleteMatching(card.pendingWrites, error, all);
    if (card.stream != nullptr) {
        WakeStream(*card.stream);
    }
}

void CloseFile(State& state, FileObject& file) {
    Card& card = *file.card;
    const auto ofFile = [&file](const PendingIo& io) { return io.file.get() == &file; };
    CompleteMatching(card.pendingReads, ERROR_OPERATION_ABORTED, ofFile);
    CompleteMatching(card.pendingWrites, ERROR_OPERATION_ABORTED, ofFile);
    card.openFiles.erase(std::remove(card.openFiles.begin(), card.openFiles.end(), &file),
                         card.openFiles.end());
    if (card.stream != nullptr) {
        WakeStream(*card.stream);
    }
    state.changed.notify_all();
}

PendingIo* FindIo(std::deque<PendingIo>& list, std::uint64_t id) {
    for (PendingIo& io : list) {
        if (io.id == id) {
            return &io;
        }
    }
    return nullptr;
}

void RemoveIo(std::deque<PendingIo>& list, std::uint64_t id) {
    list.erase(
        std::remove_if(list.begin(), list.end(), [id](const PendingIo& io) { return io.id == id; }),
        list.end());
}

}  // namespace standin::detail

extern "C" {

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                     LPOVERLAPPED overlapped) {
    return StartIo(Service::ReadFile, {true, file, static_cast<std::uint8_t*>(buffer), nullptr,
                                       bytesToRead, bytesRead, overlapped});
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped) {
    return StartIo(Service::WriteFile,
                   {false, file, nullptr, static_cast<const std::uint8_t*>(buffer), bytesToWrite,
                    bytesWritten, overlapped});
}

BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                                BOOL wait) {
    ServiceCall call(Service::GetOverlappedResult);
    call.Record().handle = file;
    call.Record().overlapped = overlapped;
    call.Record().wait = wait != FALSE;
    if (call.Faulted()) {
        call.Fail(call.InjectedError());
        return FALSE;
    }
    if (overlapped == nullptr) {
        call.Fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& state = Global();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (overlapped->Internal == STATUS_PENDING) {
        if (wait == FALSE) {
            call.Fail(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // Waits for what the completion signals: the event, or the file.
        std::shared_ptr<Object> signal =
            overlapped->hEvent != nullptr
                ? Find<EventObject>(state, overlapped->hEvent, ObjectKind::Event)
                : std::static_pointer_cast<Object>(Find<FileObject>(state, file, ObjectKind::File));
        if (signal == nullptr) {
            call.Fail(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        standin::detail::WaitForObjects(lock, {signal}, false, INFINITE);
    }
    // The wait ends with the event, not with the I/O: when something else
    // set it while the I/O is still in flight, the result is a success with
    // the count so far, as kernel32 reports it.
    if (bytesTransferred != nullptr) {
        *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    }
    const ULONG_PTR status = overlapped->Internal;
    if (status != STATUS_SUCCESS && status != STATUS_PENDING) {
        call.Fail(ErrorOf(status));
        return FALSE;
    }
    call.Succeed();
    return TRUE;
}

BOOL WINAPI CancelIo(HANDLE file) {
    ServiceCall call(Service::CancelIo);
    call.Record().handle = file;
    if (call.Faulted()) {
        call.Fail(call.InjectedError());
        return FALSE;
    }
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto object = Find<FileObject>(state, file, ObjectKind::File);
    if (object == nullptr) {
        call.Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only what this thread issued on this handle, as CancelIo does.
    const std::thread::id self = std::this_thread::get_id();
    const auto mine = [&object, self](const PendingIo& io) {
        return io.file == object && io.issuer == self;
    };
    Card& card = *object->card;
    if (card.stream != nullptr) {
        standin::detail::CompleteMatching(card.pendingReads, ERROR_OPERATION_ABORTED, mine);
    } else {
        standin::detail::CancelSimulatedReads(card, mine);
    }
    standin::detail::CompleteMatching(card.pendingWrites, ERROR_OPERATION_ABORTED, mine);
    if (card.stream != nullptr) {
        standin::detail::WakeStream(*card.stream);
    }
    state.changed.notify_all();
    call.Succeed();
    return TRUE;
}

}  // extern "C"
