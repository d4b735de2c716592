#include "service_call.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace standin {

namespace {

constexpr std::size_t SERVICE_COUNT = static_cast<std::size_t>(Service::Count);

struct Fault {
    Service service;
    std::uint64_t callNumber;  // the CallCount value of the call that fails
    DWORD error;
};

// A call with no fault armed and no recording on takes no lock: the
// threads of a busy port would otherwise queue on it at every call.
struct Calls {
    std::mutex mutex;
    std::array<std::atomic<std::uint64_t>, SERVICE_COUNT> counts{};
    std::vector<Fault> faults;           // under mutex
    std::atomic<std::size_t> armed{0};   // faults.size()
    std::atomic<bool> recording{false};  // written under mutex
    // Calls are recorded when they return but listed in the order they
    // were made: a thread started by one call may return from its own
    // calls first.
    std::atomic<std::uint64_t> nextSequence{0};
    std::vector<std::pair<std::uint64_t, CallRecord>> recorded;  // under mutex
};

// Never destroyed, so threads still running at exit, and exit handlers, find the counters and the
// mutex alive.
Calls& TheCalls() {
    static Calls* calls = new Calls;
    return *calls;
}

// One per thread, so a failure on one thread does not show on another. Succeed leaves it alone: an
// earlier error stays readable.
thread_local DWORD lastError = ERROR_SUCCESS;

struct ServiceInfo {
    Service service;
    const char* name;
    DWORD usualError;
};

constexpr std::array<ServiceInfo, SERVICE_COUNT> SERVICES = {{
    {Service::CreateEventA, "CreateEventA", ERROR_NOT_ENOUGH_MEMORY},
    {Service::SetEvent, "SetEvent", ERROR_INVALID_HANDLE},
    {Service::ResetEvent, "ResetEvent", ERROR_INVALID_HANDLE},
    {Service::WaitForSingleObject, "WaitForSingleObject", ERROR_INVALID_HANDLE},
    {Service::WaitForMultipleObjects, "WaitForMultipleObjects", ERROR_INVALID_HANDLE},
    {Service::CloseHandle, "CloseHandle", ERROR_INVALID_HANDLE},
    {Service::CreateThread, "CreateThread", ERROR_NOT_ENOUGH_MEMORY},
    {Service::GetModuleHandleExA, "GetModuleHandleExA", ERROR_MOD_NOT_FOUND},
    {Service::FreeLibraryAndExitThread, "FreeLibraryAndExitThread", ERROR_MOD_NOT_FOUND},
    {Service::CreateFileA, "CreateFileA", ERROR_ACCESS_DENIED},
    {Service::ReadFile, "ReadFile", ERROR_GEN_FAILURE},
    {Service::WriteFile, "WriteFile", ERROR_GEN_FAILURE},
    {Service::GetOverlappedResult, "GetOverlappedResult", ERROR_GEN_FAILURE},
    {Service::CancelIo, "CancelIo", ERROR_INVALID_HANDLE},
    {Service::SetupDiGetClassDevsA, "SetupDiGetClassDevsA", ERROR_NOT_ENOUGH_MEMORY},
    {Service::SetupDiEnumDeviceInterfaces, "SetupDiEnumDeviceInterfaces", ERROR_NO_MORE_ITEMS},
    {Service::SetupDiGetDeviceInterfaceDetailA, "SetupDiGetDeviceInterfaceDetailA",
     ERROR_NOT_ENOUGH_MEMORY},
    {Service::SetupDiDestroyDeviceInfoList, "SetupDiDestroyDeviceInfoList", ERROR_INVALID_HANDLE},
    {Service::HeapAllocate, "HeapAllocate", ERROR_NOT_ENOUGH_MEMORY},
}};

// The table is indexed by service: row i must be service i.
constexpr bool RowsFollowServices() {
    // Catches a forgotten row as well as a misplaced one: a row left out at the end is
    // zero-filled, names service 0 and so differs from its index.
    for (std::size_t i = 0; i < SERVICE_COUNT; ++i) {
        if (static_cast<std::size_t>(SERVICES[i].service) != i) {
            return false;
        }
    }
    return true;
}
static_assert(RowsFollowServices(), "SERVICES lists the services in the order of Service");

std::size_t Index(Service service) { return static_cast<std::size_t>(service); }

}  // namespace

const char* ServiceName(Service service) {
    return Index(service) < SERVICE_COUNT ? SERVICES[Index(service)].name : "?";
}

void FailNthCall(Service service, unsigned nth, DWORD error) {
    if (Index(service) >= SERVICE_COUNT || nth == 0) {
        return;
    }
    Calls& calls = TheCalls();
    std::lock_guard<std::mutex> guard(calls.mutex);
    const DWORD chosen = error != ERROR_SUCCESS ? error : SERVICES[Index(service)].usualError;
    // Armed before the count is read: a call that counts itself after that
    // read sees the fault armed and looks.
    calls.armed.store(calls.faults.size() + 1);
    // The fault is stored under an absolute number: with 3 calls already counted and nth 2, it
    // waits for call 5. Calls from any thread advance the count.
    calls.faults.push_back({service, calls.counts[Index(service)].load() + nth, chosen});
}

void ClearFaults() {
    Calls& calls = TheCalls();
    std::lock_guard<std::mutex> guard(calls.mutex);
    calls.faults.clear();
    calls.armed.store(0);
}

std::uint64_t CallCount(Service service) {
    if (Index(service) >= SERVICE_COUNT) {
        return 0;
    }
    return TheCalls().counts[Index(service)].load();
}

void StartRecording() {
    Calls& calls = TheCalls();
    std::lock_guard<std::mutex> guard(calls.mutex);
    // A call already in progress is recorded too if it returns while recording is on, since the
    // flag is looked at in the destructor alone.
    calls.recorded.clear();
    calls.recording.store(true);
}

void StopRecording() {
    Calls& calls = TheCalls();
    std::lock_guard<std::mutex> guard(calls.mutex);
    calls.recording.store(false);
}

std::vector<CallRecord> RecordedCalls() {
    Calls& calls = TheCalls();
    std::lock_guard<std::mutex> guard(calls.mutex);
    std::vector<std::pair<std::uint64_t, CallRecord>> recorded = calls.recorded;
    // If call 4 starts a thread whose call 5 returns first, the list holds 5, 4 and is sorted to
    // 4, 5. The sort works on a copy, so recording can go on.
    std::sort(recorded.begin(), recorded.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CallRecord> inOrder;
    inOrder.reserve(recorded.size());
    for (auto& entry : recorded) {
        inOrder.push_back(std::move(entry.second));
    }
    return inOrder;
}

std::vector<CallRecord> RecordedCalls(Service service) {
    std::vector<CallRecord> matching;
    for (CallRecord& call : RecordedCalls()) {
        if (call.service == service) {
            matching.push_back(std::move(call));
        }
    }
    return matching;
}

namespace detail {

ServiceCall::ServiceCall(Service service) {
    record_.service = service;
    record_.thread = std::this_thread::get_id();
    Calls& calls = TheCalls();
    sequence_ = calls.nextSequence.fetch_add(1);
    const std::uint64_t number = calls.counts[Index(service)].fetch_add(1) + 1;
    // Counting before this check pairs with the order in FailNthCall: either the count read there
    // already includes this call, or this call sees armed set and waits for the mutex to search
    // the list.
    if (calls.armed.load() == 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(calls.mutex);
    for (auto fault = calls.faults.begin(); fault != calls.faults.end(); ++fault) {
        if (fault->service == service && fault->callNumber == number) {
            faulted_ = true;
            injectedError_ = fault->error;
            // A fault hits once. Erasing invalidates the iterator, so the error is copied out
            // first and the loop ends here.
            calls.faults.erase(fault);
            calls.armed.store(calls.faults.size());
            break;
        }
    }
}

ServiceCall::~ServiceCall() {
    Calls& calls = TheCalls();
    if (!calls.recording.load()) {
        return;
    }
    std::lock_guard<std::mutex> guard(calls.mutex);
    // Checked again because recording may have been stopped or reset while this thread waited for
    // the mutex.
    if (calls.recording.load()) {
        calls.recorded.emplace_back(sequence_, std::move(record_));
    }
}

void ServiceCall::Fail(DWORD error) {
    lastError = error;
    record_.succeeded = false;
    record_.error = error;
}

void ResetCalls() {
    Calls& calls = TheCalls();
    std::lock_guard<std::mutex> guard(calls.mutex);
    for (auto& count : calls.counts) {
        count.store(0);
    }
    // Faults must go together with the counters: one left waiting for call 5 would hit the fifth
    // call after the reset. The sequence number may run on, since it serves only for ordering.
    calls.faults.clear();
    calls.armed.store(0);
    calls.recording.store(false);
    calls.recorded.clear();
}

}  // namespace detail
}  // namespace standin

extern "C" {

DWORD WINAPI GetLastError(void) { return standin::lastError; }

void WINAPI SetLastError(DWORD error) { standin::lastError = error; }

}  // extern "C"
