// The library's module: references taken by GetModuleHandleExA and released
// by FreeLibraryAndExitThread, which ends its thread where it stands, with
// the book-keeping of a return.
#include <atomic>
#include <cstdlib>
#include <memory>

#include "standin_test.h"

namespace {

using standin::Service;

// Its address serves in two ways: as a place inside the test's image for lookups, and as a
// non-null HMODULE value that is not the library's module.
int staticDatum = 0;

// Never run; the test needs an address in code.
DWORD WINAPI SomeRoutine(LPVOID) { return 0; }

// GetModuleHandleExA takes its name argument as a string pointer, and with the FROM_ADDRESS flag
// that same argument is an address.
LPCSTR AddressOf(const void* address) { return static_cast<LPCSTR>(address); }

// Takes a reference on the module that holds the address.
HMODULE Reference(const void* address, DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    // Stays null if the lookup fails: the failed EXPECT is reported, but the caller goes on and
    // gets null. If flags include UNCHANGED_REFCOUNT, the module is returned without a reference
    // being counted.
    HMODULE module = nullptr;
    EXPECT_TRUE(GetModuleHandleExA(flags, AddressOf(address), &module));
    return module;
}

class ModuleTest : public StandinTest {};

TEST_F(ModuleTest, EveryAddressInAnImageNamesTheOneModule) {
    EXPECT_EQ(standin::ModuleReferenceCount(), 0u);
    const HMODULE fromCode = Reference(reinterpret_cast<const void*>(&SomeRoutine));
    ASSERT_NE(fromCode, nullptr);
    EXPECT_EQ(standin::ModuleReferenceCount(), 1u);
    EXPECT_EQ(Reference(&staticDatum), fromCode);
    EXPECT_EQ(standin::ModuleReferenceCount(), 2u);
    // The library's own code, in the stand-in's image.
    EXPECT_EQ(Reference(reinterpret_cast<const void*>(&CreateEventA)), fromCode);
    EXPECT_EQ(standin::ModuleReferenceCount(), 3u);
}

TEST_F(ModuleTest, UnchangedRefcountLooksUpWithoutAReference) {
    const HMODULE module =
        Reference(&staticDatum, GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
    EXPECT_NE(module, nullptr);
    EXPECT_EQ(standin::ModuleReferenceCount(), 0u);
    // The same module again, this time counted. Going from 0 to 1 shows that the first lookup left
    // no reference behind.
    EXPECT_EQ(Reference(&staticDatum), module);
    EXPECT_EQ(standin::ModuleReferenceCount(), 1u);
}

TEST_F(ModuleTest, ResetForgetsReferences) {
    // The result is dropped on purpose: the reference is left for Reset to forget.
    Reference(&staticDatum);
    standin::Reset();
    EXPECT_EQ(standin::ModuleReferenceCount(), 0u);
}

struct LookupFailure {
    const char* name;
    DWORD flags;
    // The name argument; null: an address on the test's stack.
    const void* (*address)();
    bool nullModule;  // no variable for the module
    DWORD expectedError;
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const LookupFailure& c, std::ostream* os) { *os << c.name; }

class LookupFailureTest : public StandinTest,
                          public ::testing::WithParamInterface<LookupFailure> {};

// A failed lookup must do three things: report its error, overwrite the module variable with null
// when there is one, and leave the reference count at zero.
TEST_P(LookupFailureTest, FailsWithoutAModuleOrAReference) {
    const LookupFailure& c = GetParam();
    const int onTheStack = 0;
    // The stack address is made here because a lambda could give only the address of a local that
    // is gone once it returns.
    const void* address = c.address != nullptr ? c.address() : &onTheStack;
    auto module = reinterpret_cast<HMODULE>(&staticDatum);  // must be cleared
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetModuleHandleExA(c.flags, AddressOf(address), c.nullModule ? nullptr : &module));
    EXPECT_EQ(GetLastError(), c.expectedError);
    if (!c.nullModule) {
        EXPECT_EQ(module, nullptr);
    }
    EXPECT_EQ(standin::ModuleReferenceCount(), 0u);
}

constexpr DWORD FROM_ADDRESS = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;

// Addresses and names that match no module give ERROR_MOD_NOT_FOUND. The last three cases pass
// &staticDatum, which would be found, so their ERROR_INVALID_PARAMETER must come from the missing
// variable or the flags.
INSTANTIATE_TEST_SUITE_P(
    Lookups, LookupFailureTest,
    ::testing::Values(
        LookupFailure{"null_address", FROM_ADDRESS, []() -> const void* { return nullptr; }, false,
                      ERROR_MOD_NOT_FOUND},
        LookupFailure{"heap_address", FROM_ADDRESS,
                      []() -> const void* {
                          // Static, so the block is still allocated when the address is looked up
                          // after the lambda has returned.
                          static const std::unique_ptr<int> block = std::make_unique<int>(0);
                          return block.get();
                      },
                      false, ERROR_MOD_NOT_FOUND},
        LookupFailure{"stack_address", FROM_ADDRESS, nullptr, false, ERROR_MOD_NOT_FOUND},
        LookupFailure{"by_name", 0, []() -> const void* { return "pcmcia_transport.dll"; }, false,
                      ERROR_MOD_NOT_FOUND},
        LookupFailure{"no_module_variable", FROM_ADDRESS,
                      []() -> const void* { return &staticDatum; }, true, ERROR_INVALID_PARAMETER},
        LookupFailure{"pinned", FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                      []() -> const void* { return &staticDatum; }, false, ERROR_INVALID_PARAMETER},
        LookupFailure{"unknown_flag", FROM_ADDRESS | 0x100,
                      []() -> const void* { return &staticDatum; }, false,
                      ERROR_INVALID_PARAMETER}),
    [](const ::testing::TestParamInfo<LookupFailure>& info) {
        return std::string(info.param.name);
    });

// A thread that waits for the test and then ends through
// FreeLibraryAndExitThread (every wait bounded).
struct ExitingThread {
    ExitingThread()
        : started(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          release(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    // The thread reads this object and waits on release, so it has to end before the handles are
    // closed. If no thread was created, thread is still null and its CloseHandle merely fails.
    ~ExitingThread() {
        SetEvent(release);
        standin::WaitForThreadsToEnd(PROMPTLY);
        CloseHandle(thread);
        CloseHandle(started);
        CloseHandle(release);
    }
    // Returns true once the routine has been reached and is held at release. The routine reads
    // module and exitCode after that wait, so they must be set before release is.
    bool Start() {
        thread = CreateThread(nullptr, 0, Routine, this, 0, nullptr);
        return thread != nullptr && WaitForSingleObject(started, PROMPTLY_MS) == WAIT_OBJECT_0;
    }
    static DWORD WINAPI Routine(LPVOID parameter) {
        auto* self = static_cast<ExitingThread*>(parameter);
        SetEvent(self->started);
        WaitForSingleObject(self->release, PROMPTLY_MS);
        // Does not return, hence no return statement. If release is never set, the wait above runs
        // out and the thread still leaves through here.
        FreeLibraryAndExitThread(self->module, self->exitCode);
    }
    HANDLE started;
    HANDLE release;
    HANDLE thread = nullptr;
    HMODULE module = nullptr;
    DWORD exitCode = 7;
};

TEST_F(ModuleTest, FreeLibraryAndExitThreadReleasesAndEndsTheThreadAsAReturnWould) {
    ExitingThread exiting;
    exiting.module = Reference(&staticDatum);
    ASSERT_TRUE(exiting.Start());
    EXPECT_EQ(standin::RunningThreadCount(), 1u);
    EXPECT_EQ(WaitForSingleObject(exiting.thread, 0), WAIT_TIMEOUT);
    EXPECT_EQ(standin::ModuleReferenceCount(), 1u);

    // Starts while the thread is held at release, so that its exit call falls within the
    // recording.
    standin::StartRecording();
    SetEvent(exiting.release);
    EXPECT_EQ(WaitForSingleObject(exiting.thread, PROMPTLY_MS), WAIT_OBJECT_0);
    // The counts below are read after this, when the thread's book-keeping is done and not just
    // its handle signalled.
    EXPECT_TRUE(standin::WaitForThreadsToEnd(PROMPTLY));
    EXPECT_EQ(standin::RunningThreadCount(), 0u);
    EXPECT_EQ(standin::ModuleReferenceCount(), 0u);

    const auto calls = standin::RecordedCalls(Service::FreeLibraryAndExitThread);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].module, exiting.module);
    EXPECT_EQ(calls[0].exitCode, 7u);
    EXPECT_TRUE(calls[0].succeeded);
    // The call is recorded under the thread that made it, not the test's.
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
}

// The library is built without exceptions, so nothing may unwind through
// its frames: a routine that lets no exception out (as the receive thread's
// cannot) still ends in FreeLibraryAndExitThread, and nothing after the
// call runs.
std::atomic<bool> ranPastTheExit{false};

// An exception leaving a noexcept function calls std::terminate, so an exit that unwound by
// throwing would take down the whole test process here.
DWORD WINAPI RoutineThatLetsNothingOut(LPVOID module) noexcept {
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
    ranPastTheExit = true;
    return 1;
}

TEST_F(ModuleTest, FreeLibraryAndExitThreadEndsARoutineThatLetsNoExceptionOut) {
    // The reference goes to the thread as its parameter and is released there, taking the count
    // from 1 to 0.
    const HMODULE module = Reference(&staticDatum);
    ranPastTheExit = false;
    const HANDLE thread = CreateThread(nullptr, 0, RoutineThatLetsNothingOut, module, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, PROMPTLY_MS), WAIT_OBJECT_0);
    EXPECT_TRUE(standin::WaitForThreadsToEnd(PROMPTLY));
    CloseHandle(thread);
    EXPECT_EQ(standin::ModuleReferenceCount(), 0u);
    EXPECT_FALSE(ranPastTheExit);
}

// A module that is not the library's is not released; the thread still ends.
TEST_F(ModuleTest, FreeLibraryAndExitThreadOfAnotherModuleStillEndsTheThread) {
    ExitingThread exiting;
    // A real reference that must survive: the thread passes a different module value, so the count
    // stays at 1 and the recorded call shows ERROR_MOD_NOT_FOUND.
    Reference(&staticDatum);
    exiting.module = reinterpret_cast<HMODULE>(&staticDatum);
    ASSERT_TRUE(exiting.Start());
    standin::StartRecording();
    SetEvent(exiting.release);
    EXPECT_EQ(WaitForSingleObject(exiting.thread, PROMPTLY_MS), WAIT_OBJECT_0);
    EXPECT_TRUE(standin::WaitForThreadsToEnd(PROMPTLY));
    EXPECT_EQ(standin::ModuleReferenceCount(), 1u);
    const auto calls = standin::RecordedCalls(Service::FreeLibraryAndExitThread);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].succeeded);
    EXPECT_EQ(calls[0].error, ERROR_MOD_NOT_FOUND);
}

TEST_F(ModuleTest, FaultedFreeLibraryAndExitThreadKeepsTheReferenceAndEndsTheThread) {
    ExitingThread exiting;
    exiting.module = Reference(&staticDatum);
    ASSERT_TRUE(exiting.Start());
    // Set while the thread is held, so the fault meets its exit call. That call still counts as
    // made, but it releases nothing; the thread must end all the same, as the real function has no
    // way to return a failure.
    standin::FailNthCall(Service::FreeLibraryAndExitThread, 1);
    SetEvent(exiting.release);
    EXPECT_EQ(WaitForSingleObject(exiting.thread, PROMPTLY_MS), WAIT_OBJECT_0);
    EXPECT_TRUE(standin::WaitForThreadsToEnd(PROMPTLY));
    EXPECT_EQ(standin::ModuleReferenceCount(), 1u);
    EXPECT_EQ(standin::CallCount(Service::FreeLibraryAndExitThread), 1u);
}

// The fixture pulls the cards with Reset to free a stuck thread; that
// thread's release afterwards is no over-release.
TEST_F(ModuleTest, ThreadThatOutlivesResetMayStillRelease) {
    ExitingThread exiting;
    exiting.module = Reference(&staticDatum);
    ASSERT_TRUE(exiting.Start());
    // Brings the count to 0 while the thread still holds the reference it was given. Its release
    // afterwards must leave the count at 0 and not stop the process as a release of something
    // never taken does.
    standin::Reset();
    SetEvent(exiting.release);
    EXPECT_EQ(WaitForSingleObject(exiting.thread, PROMPTLY_MS), WAIT_OBJECT_0);
    EXPECT_TRUE(standin::WaitForThreadsToEnd(PROMPTLY));
    EXPECT_EQ(standin::ModuleReferenceCount(), 0u);
}

TEST_F(ModuleTest, RecordingSeesFlagsAndAddress) {
    standin::StartRecording();
    const HMODULE module = Reference(&staticDatum);
    HMODULE none = nullptr;
    // A null address makes this lookup fail, so the recording holds one success and one failure,
    // the latter with a null module and its error.
    GetModuleHandleExA(FROM_ADDRESS, nullptr, &none);
    standin::StopRecording();
    const auto calls = standin::RecordedCalls(Service::GetModuleHandleExA);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].flags, FROM_ADDRESS);
    EXPECT_EQ(calls[0].address, &staticDatum);
    EXPECT_EQ(calls[0].module, module);
    EXPECT_TRUE(calls[0].succeeded);
    EXPECT_EQ(calls[1].address, nullptr);
    EXPECT_EQ(calls[1].module, nullptr);
    EXPECT_EQ(calls[1].error, ERROR_MOD_NOT_FOUND);
}

TEST_F(ModuleTest, MisuseStopsTheProcess) {
    // In this style the child process runs the test again from its start instead of continuing
    // from a fork, which suits a process that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HMODULE module = nullptr;
    // Looked up without a reference, so the module value is genuine but the count is 0. Calling
    // Reference with its default flags would make the release below legitimate.
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        AddressOf(&staticDatum), &module);
    // Runs on the thread of the death test itself, which CreateThread did not start.
    EXPECT_DEATH(FreeLibraryAndExitThread(module, 0), "CreateThread did not start");
    // The thread is created inside the statement so that it lives in the process expected to die.
    // The wait at the end gives it time to reach the release before the statement finishes.
    EXPECT_DEATH(
        {
            ExitingThread exiting;
            exiting.module = module;
            exiting.Start();
            SetEvent(exiting.release);
            WaitForSingleObject(exiting.thread, PROMPTLY_MS);
        },
        "never taken");
}

}  // namespace
