// Events, waits, threads, CloseHandle and the per-thread last error.
#include <atomic>
#include <thread>

#include "standin_test.h"

namespace {

using standin::ObjectKind;

// One step on an event and what it must give.
enum class Act { Set, Reset, Wait, Peek };
// A Set or Reset step does not look at expected; those calls just have to succeed.
struct Step {
    Act act;
    DWORD expected;  // Wait: the wait's result; Peek: 1 signalled, 0 not
};

// The steps run in order on a single event, so each one starts from the state the previous one
// left behind.
struct EventCase {
    const char* name;
    bool manualReset;
    bool initialState;
    std::vector<Step> steps;
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class EventRulesTest : public StandinTest, public ::testing::WithParamInterface<EventCase> {};

// Creates the event as the case describes and walks through its steps. Failures name the step's
// index, since one case can hold the same step several times.
TEST_P(EventRulesTest, FollowsResetRules) {
    const EventCase& c = GetParam();
    HANDLE event = CreateEventA(nullptr, c.manualReset, c.initialState, nullptr);
    ASSERT_NE(event, nullptr);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        switch (step.act) {
            case Act::Set:
                EXPECT_TRUE(SetEvent(event)) << "step " << i;
                break;
            case Act::Reset:
                EXPECT_TRUE(ResetEvent(event)) << "step " << i;
                break;
            case Act::Wait:
                // A zero timeout makes the wait a poll: it returns at once, and when satisfied it
                // clears an auto-reset event. This is what separates it from Peek, which reads the
                // state and leaves it alone.
                EXPECT_EQ(WaitForSingleObject(event, 0), step.expected) << "step " << i;
                break;
            case Act::Peek:
                EXPECT_EQ(standin::EventIsSignalled(event), step.expected != 0) << "step " << i;
                break;
        }
    }
    EXPECT_TRUE(CloseHandle(event));
}

// Named steps for the tables below, so that a case reads as a sequence of actions and outcomes.
const Step SET{Act::Set, 0};
const Step RESET{Act::Reset, 0};
const Step SATISFIED{Act::Wait, WAIT_OBJECT_0};
const Step TIMES_OUT{Act::Wait, WAIT_TIMEOUT};
const Step SIGNALLED{Act::Peek, 1};
const Step NOT_SIGNALLED{Act::Peek, 0};

// In auto_reset_sets_do_not_add_up the second SET finds the event already signalled and adds
// nothing: the first wait consumes the signal and the next gives WAIT_TIMEOUT. A manual-reset
// event satisfies wait after wait until ResetEvent clears it.
INSTANTIATE_TEST_SUITE_P(
    Events, EventRulesTest,
    ::testing::Values(
        EventCase{"auto_reset_created_clear", false, false, {NOT_SIGNALLED, TIMES_OUT}},
        EventCase{"auto_reset_wait_consumes", false, false, {SET, SATISFIED, TIMES_OUT}},
        EventCase{"auto_reset_created_set", false, true, {SATISFIED, TIMES_OUT}},
        EventCase{"auto_reset_sets_do_not_add_up", false, false, {SET, SET, SATISFIED, TIMES_OUT}},
        EventCase{"auto_reset_peek_does_not_consume",
                  false,
                  false,
                  {SET, SIGNALLED, SIGNALLED, SATISFIED, NOT_SIGNALLED}},
        EventCase{"manual_reset_stays_set", true, false, {SET, SATISFIED, SATISFIED, SIGNALLED}},
        EventCase{"manual_reset_created_set", true, true, {SATISFIED, SATISFIED}},
        EventCase{"manual_reset_cleared_by_reset", true, true, {RESET, TIMES_OUT, NOT_SIGNALLED}},
        EventCase{"reset_of_clear_event", false, false, {RESET, TIMES_OUT, SET, SATISFIED}}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// The three vectors run in parallel, one entry per event. They must have the same length, because
// the loops take their bound from manualReset and index the other two with it.
struct MultiWaitCase {
    const char* name;
    std::vector<bool> manualReset;  // one event each
    std::vector<bool> set;          // which are set before the wait
    bool waitAll;
    DWORD expected;
    std::vector<bool> setAfter;  // which are still set after it
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const MultiWaitCase& c, std::ostream* os) { *os << c.name; }

class MultipleWaitTest : public StandinTest, public ::testing::WithParamInterface<MultiWaitCase> {};

TEST_P(MultipleWaitTest, ReportsAndConsumes) {
    const MultiWaitCase& c = GetParam();
    std::vector<HANDLE> events;
    for (std::size_t i = 0; i < c.manualReset.size(); ++i) {
        events.push_back(CreateEventA(nullptr, c.manualReset[i], c.set[i], nullptr));
        ASSERT_NE(events.back(), nullptr);
    }
    // The zero timeout makes an unsatisfied wait return WAIT_TIMEOUT at once. A satisfied wait for
    // any event returns WAIT_OBJECT_0 plus the index of the event that ended it.
    EXPECT_EQ(
        WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), c.waitAll, 0),
        c.expected);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Peeking instead of waiting keeps the check from consuming the state it examines.
        EXPECT_EQ(standin::EventIsSignalled(events[i]), c.setAfter[i]) << "event " << i;
        CloseHandle(events[i]);
    }
}

// With two auto-reset events both set, a wait for any returns index 0 and leaves {false, true}:
// the second signal is kept for a later wait. A wait for all that times out consumes nothing, so
// {true, false} stays as it was. When it succeeds it clears the auto-reset events and leaves the
// manual-reset one in the middle set.
INSTANTIATE_TEST_SUITE_P(
    Waits, MultipleWaitTest,
    ::testing::Values(
        MultiWaitCase{
            "any_none_set", {false, false}, {false, false}, false, WAIT_TIMEOUT, {false, false}},
        MultiWaitCase{"any_second_set",
                      {false, false},
                      {false, true},
                      false,
                      WAIT_OBJECT_0 + 1,
                      {false, false}},
        MultiWaitCase{"any_lowest_index_wins_and_only_it_is_consumed",
                      {false, false},
                      {true, true},
                      false,
                      WAIT_OBJECT_0,
                      {false, true}},
        MultiWaitCase{"all_needs_every_one",
                      {false, false},
                      {true, false},
                      true,
                      WAIT_TIMEOUT,
                      {true, false}},
        MultiWaitCase{"all_consumes_every_auto_reset",
                      {false, true, false},
                      {true, true, true},
                      true,
                      WAIT_OBJECT_0,
                      {false, true, false}}),
    [](const ::testing::TestParamInfo<MultiWaitCase>& info) {
        return std::string(info.param.name);
    });

// A failing call returns its failure value and sets the thread's last error.
struct MisuseCase {
    const char* name;
    DWORD expectedError;
    // Sets up what the call needs, makes it, and says whether it failed the
    // way a failing call of that service fails.
    bool (*call)(HANDLE event, HANDLE closed);
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

class MisuseTest : public StandinTest, public ::testing::WithParamInterface<MisuseCase> {};

// Gives each case an open, unsignalled event and a handle that has just been closed. The case
// makes one failing call, and the error is read on the same thread straight afterwards.
TEST_P(MisuseTest, FailsWithError) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The closed value stays unassigned until something new is created, since closed values are
    // handed out again. A case that uses it must therefore not create an object first, or the
    // handle would be valid again.
    ASSERT_TRUE(CloseHandle(closed));
    // Clears whatever earlier calls left, so that the error checked below comes from the call
    // under test.
    SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(GetParam().call(event, closed));
    EXPECT_EQ(GetLastError(), GetParam().expectedError);
    CloseHandle(event);
}

// A non-null value that is made up here and did not come from a create call.
HANDLE NotAHandle() { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7770)); }

// Each lambda compares with the failure value of its own service: WAIT_FAILED for the waits, FALSE
// for set, reset and close, and null for the two create calls.
INSTANTIATE_TEST_SUITE_P(
    Errors, MisuseTest,
    ::testing::Values(
        MisuseCase{
            "wait_on_closed_handle", ERROR_INVALID_HANDLE,
            [](HANDLE, HANDLE closed) { return WaitForSingleObject(closed, 0) == WAIT_FAILED; }},
        MisuseCase{"wait_on_null", ERROR_INVALID_HANDLE,
                   [](HANDLE, HANDLE) { return WaitForSingleObject(nullptr, 0) == WAIT_FAILED; }},
        MisuseCase{"set_unknown_handle", ERROR_INVALID_HANDLE,
                   [](HANDLE, HANDLE) { return SetEvent(NotAHandle()) == FALSE; }},
        MisuseCase{"reset_closed_handle", ERROR_INVALID_HANDLE,
                   [](HANDLE, HANDLE closed) { return ResetEvent(closed) == FALSE; }},
        MisuseCase{"close_twice", ERROR_INVALID_HANDLE,
                   [](HANDLE, HANDLE closed) { return CloseHandle(closed) == FALSE; }},
        MisuseCase{"close_invalid_handle_value", ERROR_INVALID_HANDLE,
                   [](HANDLE, HANDLE) { return CloseHandle(INVALID_HANDLE_VALUE) == FALSE; }},
        MisuseCase{"wait_for_none", ERROR_INVALID_PARAMETER,
                   [](HANDLE event, HANDLE) {
                       // The pointer is valid and the event is open, so the count of zero is the
                       // one thing wrong.
                       return WaitForMultipleObjects(0, &event, FALSE, 0) == WAIT_FAILED;
                   }},
        MisuseCase{"wait_for_too_many", ERROR_INVALID_PARAMETER,
                   [](HANDLE event, HANDLE) {
                       // One entry more than the limit, each naming an open event, so no invalid
                       // handle can be the cause of the failure.
                       std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event);
                       return WaitForMultipleObjects(static_cast<DWORD>(many.size()), many.data(),
                                                     FALSE, 0) == WAIT_FAILED;
                   }},
        MisuseCase{"wait_all_for_one_event_twice", ERROR_INVALID_PARAMETER,
                   [](HANDLE event, HANDLE) {
                       // The same pair of handles is refused because the wait is for all of them;
                       // both entries are otherwise valid.
                       const HANDLE twice[] = {event, event};
                       return WaitForMultipleObjects(2, twice, TRUE, 0) == WAIT_FAILED;
                   }},
        MisuseCase{"wait_any_with_one_closed", ERROR_INVALID_HANDLE,
                   [](HANDLE event, HANDLE closed) {
                       // The open event comes first and is not set. One bad handle must fail the
                       // whole call, not leave it to time out on the good one.
                       const HANDLE both[] = {event, closed};
                       return WaitForMultipleObjects(2, both, FALSE, 0) == WAIT_FAILED;
                   }},
        MisuseCase{"named_event", ERROR_INVALID_PARAMETER,
                   [](HANDLE, HANDLE) {
                       // Apart from the name, these are the arguments that create an event
                       // successfully elsewhere in these tests.
                       return CreateEventA(nullptr, TRUE, FALSE, "Global\\card") == nullptr;
                   }},
        MisuseCase{"suspended_thread", ERROR_INVALID_PARAMETER,
                   [](HANDLE, HANDLE) {
                       // The creation flag must be refused outright, not ignored, or the caller
                       // would get a thread that is already running.
                       return CreateThread(
                                  nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr,
                                  4 /* CREATE_SUSPENDED */, nullptr) == nullptr;
                   }}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

class KernelObjectsTest : public StandinTest {};

TEST_F(KernelObjectsTest, WaitEndsWhenAnotherThreadSetsTheEvent) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The set may come before the wait or during it. The event remembers it, so both orders
    // satisfy the wait.
    std::thread setter([event] { SetEvent(event); });
    EXPECT_EQ(WaitForSingleObject(event, PROMPTLY_MS), WAIT_OBJECT_0);
    // The wait can end before SetEvent has returned in the other thread, so join first and close
    // the handle afterwards.
    setter.join();
    CloseHandle(event);
}

TEST_F(KernelObjectsTest, HandlesAreCountedByKind) {
    // Comparing with a baseline keeps handles that were open before this point out of the result.
    const std::size_t before = standin::OpenHandleCount();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(standin::KindOf(event), ObjectKind::Event);
    EXPECT_EQ(standin::OpenHandleCount(), before + 1);
    CloseHandle(event);
    EXPECT_EQ(standin::KindOf(event), ObjectKind::None);
    EXPECT_EQ(standin::OpenHandleCount(), before);
}

// As on Windows, a closed handle's value is handed out again, so a stale
// handle can name a new object.
TEST_F(KernelObjectsTest, ClosedHandleValueIsReused) {
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(first);
    // Created signalled, while the first event was not. A satisfied wait through the old handle
    // therefore proves that it now names this new event.
    HANDLE second = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    // Both variables hold the same value, so this one call closes the only open event.
    CloseHandle(second);
}

TEST_F(KernelObjectsTest, LastErrorBelongsToEachThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD otherThreadsError = ERROR_SUCCESS;
    std::thread other([&otherThreadsError] {
        // Fails on purpose to set an error in this thread. The error has to be read here as well,
        // because GetLastError on the test's thread would give that thread's own value.
        CloseHandle(nullptr);
        otherThreadsError = GetLastError();
    });
    other.join();
    EXPECT_EQ(otherThreadsError, ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// A thread routine that reports its start and then waits for the test
// (bounded, so that a failing test cannot leave it behind).
struct ThreadProbe {
    // Both events are manual-reset: once set they stay set, so it does not matter whether the
    // other side is already waiting or how often it waits.
    ThreadProbe()
        : started(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          release(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    // The routine uses this object and its handles, so it must be let go and have ended before
    // they are closed. Setting release again after the test has done so is harmless. This also
    // runs when an ASSERT leaves the test early.
    ~ThreadProbe() {
        SetEvent(release);
        standin::WaitForThreadsToEnd(PROMPTLY);
        CloseHandle(started);
        CloseHandle(release);
    }
    HANDLE started;
    HANDLE release;
    // Atomic because the probe's thread writes it and the test's thread reads it.
    std::atomic<LPVOID> seenParameter{nullptr};
};

DWORD WINAPI ProbeRoutine(LPVOID parameter) {
    auto* probe = static_cast<ThreadProbe*>(parameter);
    // Stored before started is set, so a test that has waited for started finds the value in
    // place.
    probe->seenParameter.store(parameter);
    SetEvent(probe->started);
    WaitForSingleObject(probe->release, PROMPTLY_MS);
    return 0;
}

TEST_F(KernelObjectsTest, ThreadRunsItsRoutineAndIsSignalledWhenItReturns) {
    ThreadProbe probe;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ProbeRoutine, &probe, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(standin::KindOf(thread), ObjectKind::Thread);
    // From here the routine is held at release, so the running count and the unsignalled thread
    // handle below do not depend on timing.
    ASSERT_EQ(WaitForSingleObject(probe.started, PROMPTLY_MS), WAIT_OBJECT_0);
    EXPECT_EQ(probe.seenParameter.load(), &probe);
    EXPECT_EQ(standin::RunningThreadCount(), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

    SetEvent(probe.release);
    EXPECT_EQ(WaitForSingleObject(thread, PROMPTLY_MS), WAIT_OBJECT_0);
    EXPECT_TRUE(standin::WaitForThreadsToEnd(PROMPTLY));
    // A thread stays signalled: waiting again is satisfied again.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST_F(KernelObjectsTest, ThreadKeepsRunningAfterItsHandleIsClosed) {
    ThreadProbe probe;
    HANDLE thread = CreateThread(nullptr, 0, ProbeRoutine, &probe, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Closed before the test knows whether the routine has begun. From then on the end of the
    // thread can no longer be seen through a handle, which is why WaitForThreadsToEnd is used
    // below.
    EXPECT_TRUE(CloseHandle(thread));
    ASSERT_EQ(WaitForSingleObject(probe.started, PROMPTLY_MS), WAIT_OBJECT_0);
    EXPECT_EQ(standin::RunningThreadCount(), 1u);
    SetEvent(probe.release);
    EXPECT_TRUE(standin::WaitForThreadsToEnd(PROMPTLY));
}

}  // namespace
