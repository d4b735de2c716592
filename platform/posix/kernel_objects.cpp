// Events, waits, CloseHandle and the handle book-keeping.
#include <algorithm>

#include "card.h"
#include "service_call.h"
#include "standin_state.h"

using standin::ObjectKind;
using standin::Service;
using standin::detail::EventObject;
using standin::detail::Find;
using standin::detail::FindObject;
using standin::detail::Global;
using standin::detail::Object;
using standin::detail::ServiceCall;
using standin::detail::State;

namespace {

// Events, threads and card files can be waited for; a device information
// set is not a kernel object.
bool Waitable(const Object& object) { return object.kind != ObjectKind::DeviceInfoSet; }

// Shared body of both wait calls; the caller has already filled in the call's record. An injected
// fault wins over bad arguments and is reported before the state's lock is taken.
DWORD Wait(ServiceCall& call, const HANDLE* objects, DWORD count, bool waitAll,
           DWORD milliseconds) {
    if (call.Faulted()) {
        call.Fail(call.InjectedError());
        return WAIT_FAILED;
    }
    // Tested before anything is read through objects. The limit is 64, so a count of 64 passes and
    // 65 fails.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
        call.Fail(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    State& state = Global();
    std::unique_lock<std::mutex> lock(state.mutex);
    // These references keep the objects alive for the whole wait, even if another thread closes
    // one of the handles meanwhile.
    std::vector<std::shared_ptr<Object>> waited;
    // Handles are checked in order and the first bad one decides the error. For a wait-all on {A,
    // A, unknown}, the second A fails with ERROR_INVALID_PARAMETER before the unknown handle is
    // looked up. Every failure returns, so waited[i] belongs to objects[i].
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<Object> object = FindObject(state, objects[i]);
        if (object == nullptr || !Waitable(*object)) {
            call.Fail(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Windows refuses the same object twice in a wait for all.
        if (waitAll && std::find(waited.begin(), waited.end(), object) != waited.end()) {
            call.Fail(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        waited.push_back(std::move(object));
    }
    // The call is marked succeeded whatever the wait returns; only the failures above set an
    // error.
    const DWORD result = standin::detail::WaitForObjects(lock, waited, waitAll, milliseconds);
    call.Succeed();
    return result;
}

// SetEvent and ResetEvent: only setting one can end a wait.
BOOL SignalEvent(Service service, HANDLE event, bool signalled) {
    ServiceCall call(service);
    call.Record().handle = event;
    if (call.Faulted()) {
        call.Fail(call.InjectedError());
        return FALSE;
    }
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto object = Find<EventObject>(state, event, ObjectKind::Event);
    if (object == nullptr) {
        call.Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Changed under the lock and before the notification, so a waiter that is woken finds the new
    // state.
    object->signalled = signalled;
    if (signalled) {
        standin::detail::NotifySignalled(state, *object);
    }
    call.Succeed();
    return TRUE;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCSTR name) {
    ServiceCall call(Service::CreateEventA);
    call.Record().manualReset = manualReset != FALSE;
    call.Record().initialState = initialState != FALSE;
    call.Record().nameWasNull = name == nullptr;
    call.Record().securityWasNull = attributes == nullptr;
    if (call.Faulted()) {
        call.Fail(call.InjectedError());
        return nullptr;
    }
    if (name != nullptr) {
        // Named events are shared across processes; nothing here needs them.
        call.Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Any nonzero BOOL counts as true: a manualReset of 2 gives autoReset false. The object is
    // built before the lock is taken, as no other thread can reach it until it has a handle.
    auto event = std::make_shared<EventObject>();
    event->autoReset = manualReset == FALSE;
    event->signalled = initialState != FALSE;
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    HANDLE handle = standin::detail::AddHandle(state, std::move(event));
    call.Record().result = handle;
    call.Succeed();
    return handle;
}

BOOL WINAPI SetEvent(HANDLE event) { return SignalEvent(Service::SetEvent, event, true); }

BOOL WINAPI ResetEvent(HANDLE event) { return SignalEvent(Service::ResetEvent, event, false); }

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    ServiceCall call(Service::WaitForSingleObject);
    call.Record().handle = object;
    call.Record().handles = {object};
    call.Record().milliseconds = milliseconds;
    // The parameter itself serves as an array of one; it outlives the wait because Wait returns
    // first.
    return Wait(call, &object, 1, false, milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll,
                                    DWORD milliseconds) {
    ServiceCall call(Service::WaitForMultipleObjects);
    // Recording must not read through a null array or trust an oversized count. With count 65
    // nothing is copied, and Wait then refuses the call. With count 0 the list stays empty and
    // objects[0] is not read.
    if (objects != nullptr && count <= MAXIMUM_WAIT_OBJECTS) {
        call.Record().handles.assign(objects, objects + count);
        call.Record().handle = count > 0 ? objects[0] : nullptr;
    }
    call.Record().waitAll = waitAll != FALSE;
    call.Record().milliseconds = milliseconds;
    return Wait(call, objects, count, waitAll != FALSE, milliseconds);
}

BOOL WINAPI CloseHandle(HANDLE object) {
    ServiceCall call(Service::CloseHandle);
    call.Record().handle = object;
    if (call.Faulted()) {
        call.Fail(call.InjectedError());
        return FALSE;
    }
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    // This reference keeps the object usable after its handle is removed below.
    std::shared_ptr<Object> found = FindObject(state, object);
    // A device information set is released with SetupDiDestroyDeviceInfoList.
    if (found == nullptr || found->kind == ObjectKind::DeviceInfoSet) {
        call.Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    standin::detail::RemoveHandle(state, object);
    // CloseFile aborts the I/O still pending on this file and takes it off its card's list. It
    // does not lock, so the mutex must already be held here.
    if (found->kind == ObjectKind::File) {
        standin::detail::CloseFile(state, static_cast<standin::detail::FileObject&>(*found));
    }
    // Needed for events and threads, which do not pass through CloseFile and its own notification.
    state.changed.notify_all();
    call.Succeed();
    return TRUE;
}

}  // extern "C"

namespace standin {

// Counts device information sets too, since they share the handle table.
std::size_t OpenHandleCount() {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.handles.size();
}

ObjectKind KindOf(HANDLE object) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    std::shared_ptr<Object> found = FindObject(state, object);
    return found != nullptr ? found->kind : ObjectKind::None;
}

// False for an unset event and also for a handle that names no event; callers cannot tell these
// apart. Looking does not reset an auto-reset event.
bool EventIsSignalled(HANDLE event) {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto object = Find<EventObject>(state, event, ObjectKind::Event);
    return object != nullptr && object->signalled;
}

// count is a minimum: asking for 2 is also met by 3 waiters. An unknown handle returns false at
// once, without using up the limit.
bool WaitForWaiters(HANDLE object, int count, std::chrono::milliseconds limit) {
    State& state = Global();
    std::unique_lock<std::mutex> lock(state.mutex);
    std::shared_ptr<Object> found = FindObject(state, object);
    if (found == nullptr) {
        return false;
    }
    return standin::detail::WaitUntil(lock, limit,
                                      [&found, count] { return found->waiters >= count; });
}

}  // namespace standin
