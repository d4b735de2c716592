// CreateThread on detached std::threads, and the count of those still
// running. A routine ends by returning or through FreeLibraryAndExitThread.
#include <csetjmp>
#include <system_error>
#include <thread>

#include "service_call.h"
#include "standin_state.h"

using standin::ObjectKind;
using standin::Service;
using standin::detail::Global;
using standin::detail::ServiceCall;
using standin::detail::State;
using standin::detail::ThreadObject;

namespace {

thread_local bool createdThread = false;
// Where EndCreatedThread leaves the routine, on each created thread.
thread_local std::jmp_buf* routineExit = nullptr;

// Ends a created thread's book-keeping however its routine ends: by
// returning or through FreeLibraryAndExitThread.
class ThreadEnd {
  public:
    explicit ThreadEnd(std::shared_ptr<ThreadObject> thread) : thread_(std::move(thread)) {}
    ~ThreadEnd() {
        State& state = Global();
        std::lock_guard<std::mutex> guard(state.mutex);
        thread_->signalled = true;
        thread_.reset();  // the last touch of the object happens under the lock
        --state.runningThreads;
        state.changed.notify_all();
    }
    ThreadEnd(const ThreadEnd&) = delete;
    ThreadEnd& operator=(const ThreadEnd&) = delete;

  private:
    std::shared_ptr<ThreadObject> thread_;
};

// Runs the routine until it returns or ends its thread. Ending it jumps back
// here past the routine's frames, unwinding none: the library is built
// without exceptions and ExitThread runs none of its code, so neither may
// the model.
void RunRoutine(LPTHREAD_START_ROUTINE startAddress, LPVOID parameter) {
    std::jmp_buf exitPoint;
    routineExit = &exitPoint;
    if (setjmp(exitPoint) == 0) {
        startAddress(parameter);
    }
    routineExit = nullptr;
}

std::uint32_t NextThreadId() {
    static std::uint32_t next = 1000;  // under the state's lock
    next += 4;
    return next;
}

}  // namespace

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                                      LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                                      DWORD creationFlags, LPDWORD threadId) {
    ServiceCall call(Service::CreateThread);
    call.Record().securityWasNull = attributes == nullptr;
    call.Record().stackSize = stackSize;
    call.Record().parameter = parameter;
    call.Record().creationFlags = creationFlags;
    if (call.Faulted()) {
        call.Fail(call.InjectedError());
        return nullptr;
    }
    // Suspended creation needs ResumeThread, which nothing here declares.
    if (startAddress == nullptr || creationFlags != 0) {
        call.Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    State& state = Global();
    auto thread = std::make_shared<ThreadObject>();
    HANDLE handle;
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        handle = standin::detail::AddHandle(state, thread);
        ++state.runningThreads;
        if (threadId != nullptr) {
            *threadId = NextThreadId();
        }
    }
    try {
        std::thread([thread, startAddress, parameter]() mutable {
            const ThreadEnd end(std::move(thread));
            createdThread = true;
            RunRoutine(startAddress, parameter);
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(state.mutex);
        standin::detail::RemoveHandle(state, handle);
        --state.runningThreads;
        call.Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    call.Record().result = handle;
    call.Succeed();
    return handle;
}

extern "C" void WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace standin {

namespace detail {

bool OnCreatedThread() { return createdThread; }

void EndCreatedThread() { std::longjmp(*routineExit, 1); }

}  // namespace detail

std::size_t RunningThreadCount() {
    State& state = Global();
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.runningThreads;
}

bool WaitForThreadsToEnd(std::chrono::milliseconds limit) {
    State& state = Global();
    std::unique_lock<std::mutex> lock(state.mutex);
    return detail::WaitUntil(lock, limit, [&state] { return state.runningThreads == 0; });
}

}  // namespace standin
