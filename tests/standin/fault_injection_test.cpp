// Fault injection, call counting, call recording and the counting heap.
#include <thread>

#include "standin_test.h"

namespace {

using standin::Service;

// Serves twice: as the body of a thread that ends immediately, and as an address inside this
// module for the GetModuleHandleExA row.
DWORD WINAPI ReturnAtOnce(LPVOID) { return 0; }

// Everything a service needs to succeed, made before a fault is armed.
struct World {
    // The initialisers run in the order the members are declared, not the order written here, so
    // the two should stay alike. All of this happens before the test arms its fault; otherwise one
    // of these calls could use the fault up.
    explicit World(standin::CardId cardId)
        : card(cardId),
          file(StandinTest::OpenForTest(cardId)),
          event(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          set(SetupDiGetClassDevsA(&TEST_CARD_CLASS, nullptr, nullptr,
                                   DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
        // The SetupDi calls check this size to recognise the structure, so it has to be set before
        // the enumeration fills in the rest.
        data.cbSize = sizeof data;
        SetupDiEnumDeviceInterfaces(set, nullptr, &TEST_CARD_CLASS, 0, &data);
        // Queued before the read so that the read completes at once. The GetOverlappedResult row
        // then has a finished operation to ask about, and the card starts with exactly one read
        // issued.
        standin::QueueReadBytes(card, {1});
        ReadFile(file, buffer, sizeof buffer, nullptr, &done.overlapped);
    }
    // Members are destroyed after this body, so the file is closed while the slots and the buffer
    // its operations point to still exist.
    ~World() {
        SetupDiDestroyDeviceInfoList(set);
        CloseHandle(event);
        CloseHandle(file);
    }
    standin::CardId card;
    HANDLE file;
    HANDLE event;
    HDEVINFO set;
    SP_DEVICE_INTERFACE_DATA data{};
    Slot done;  // a read that completed
    Slot slot;  // free for the call
    // Shared by the read, write and interface detail rows. For the last it must hold the structure
    // together with the card's path.
    std::uint8_t buffer[64] = {};
};

struct FaultCase {
    Service service;
    // Makes one call that would succeed; true when it returned the
    // service's failure value.
    bool (*callFails)(World& w);
};

// Parameters print by name: their padding bytes are never set.
[[maybe_unused]] void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << standin::ServiceName(c.service);
}

class FaultTest : public StandinTest, public ::testing::WithParamInterface<FaultCase> {};

// Runs each row's call twice, first with the fault armed and then without. A row must therefore
// release whatever it makes, and on failure must leave the service's error as the last error,
// because the test reads it after the row returns.
TEST_P(FaultTest, NextCallFailsWithTheGivenErrorAndDoesNothingElse) {
    const FaultCase& c = GetParam();
    World world(InstallCard());
    // Taken once the world is complete, so its own handles and blocks belong to the baseline and
    // only a leak by the failing call shows.
    const std::size_t handles = standin::OpenHandleCount();
    const std::size_t blocks = standin::LiveHeapBlockCount();
    // For the ReadFile row. The failed call must not consume this byte, so that the repeat can
    // complete at once; a read left pending returns FALSE and would look like a second failure.
    standin::QueueReadBytes(world.card, {2});

    // The count of 1 means the next call of this service only. Rows may call other services on the
    // way, such as CreateEventA before CloseHandle, without setting the fault off.
    standin::FailNthCall(c.service, 1, ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(c.callFails(world));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(standin::OpenHandleCount(), handles);
    EXPECT_EQ(standin::LiveHeapBlockCount(), blocks);
    EXPECT_EQ(standin::ReadsIssued(world.card), 1u);  // only the world's own read
    EXPECT_EQ(standin::WritesIssued(world.card), 0u);

    // The fault is spent: the same call succeeds now.
    EXPECT_FALSE(c.callFails(world));
}

// Arms the fault without naming an error, so the service's default applies. Which one it is does
// not matter here, only that the caller sees something other than ERROR_SUCCESS.
TEST_P(FaultTest, UsualErrorIsAnError) {
    World world(InstallCard());
    standin::FailNthCall(GetParam().service, 1);
    SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(GetParam().callFails(world));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

HANDLE Opened(World& w) { return StandinTest::OpenForTest(w.card); }

// Tests are named after the service, so a service can have only one row; a second would produce a
// duplicate test name.
INSTANTIATE_TEST_SUITE_P(
    Services, FaultTest,
    ::testing::Values(
        FaultCase{Service::CreateEventA,
                  [](World&) {
                      HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
                      if (event == nullptr) {
                          return true;
                      }
                      CloseHandle(event);
                      return false;
                  }},
        FaultCase{Service::SetEvent, [](World& w) { return !SetEvent(w.event); }},
        FaultCase{Service::ResetEvent, [](World& w) { return !ResetEvent(w.event); }},
        FaultCase{Service::WaitForSingleObject,
                  [](World& w) { return WaitForSingleObject(w.event, 0) == WAIT_FAILED; }},
        FaultCase{
            Service::WaitForMultipleObjects,
            [](World& w) { return WaitForMultipleObjects(1, &w.event, FALSE, 0) == WAIT_FAILED; }},
        FaultCase{Service::CloseHandle,
                  [](World&) {
                      // Makes its own event, because a successful close uses the handle up and the
                      // world's event is still needed by its destructor.
                      HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
                      const bool failed = !CloseHandle(event);
                      if (failed) {
                          // A close that failed leaves the event open, so it is closed again to
                          // bring the handle count back to the baseline. The error is saved around
                          // that second close so that the test still sees the injected one.
                          const DWORD error = GetLastError();
                          CloseHandle(event);
                          SetLastError(error);
                      }
                      return failed;
                  }},
        FaultCase{Service::CreateThread,
                  [](World&) {
                      HANDLE thread = CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr);
                      if (thread == nullptr) {
                          return true;
                      }
                      // Waits for the thread to end before going on, with a limit so that a thread
                      // that never finishes cannot hang the test.
                      WaitForSingleObject(thread, PROMPTLY_MS);
                      CloseHandle(thread);
                      return false;
                  }},
        FaultCase{Service::GetModuleHandleExA,
                  [](World& w) {
                      // Starts as a non-null value, so a null afterwards proves that the failing
                      // call cleared it and did not just leave it alone.
                      HMODULE module = reinterpret_cast<HMODULE>(&w);  // must be cleared
                      // With this flag the second argument is an address inside the module, not a
                      // name. As the flag that leaves the reference count unchanged is not given,
                      // success takes a reference: the count is 0 after the failed call and 1
                      // after the repeat.
                      const BOOL found =
                          GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                             reinterpret_cast<LPCSTR>(&ReturnAtOnce), &module);
                      EXPECT_EQ(module == nullptr, found == FALSE);
                      EXPECT_EQ(standin::ModuleReferenceCount(), found ? 1u : 0u);
                      return found == FALSE;
                  }},
        FaultCase{Service::CreateFileA,
                  [](World& w) {
                      HANDLE file = Opened(w);
                      // Failure here is INVALID_HANDLE_VALUE, not null as for events and threads.
                      if (file == INVALID_HANDLE_VALUE) {
                          return true;
                      }
                      CloseHandle(file);
                      return false;
                  }},
        FaultCase{Service::ReadFile,
                  [](World& w) {
                      // True also for a read that was merely left pending, so this row relies on a
                      // byte being queued whenever the call is meant to succeed.
                      return !ReadFile(w.file, w.buffer, sizeof w.buffer, nullptr,
                                       &w.slot.overlapped);
                  }},
        FaultCase{
            Service::WriteFile,
            [](World& w) { return !WriteFile(w.file, w.buffer, 4, nullptr, &w.slot.overlapped); }},
        FaultCase{Service::GetOverlappedResult,
                  [](World& w) {
                      DWORD count = 0;
                      // Asks to wait, but the world's read has already completed, so the call
                      // cannot block.
                      return !GetOverlappedResult(w.file, &w.done.overlapped, &count, TRUE);
                  }},
        FaultCase{Service::CancelIo, [](World& w) { return !CancelIo(w.file); }},
        FaultCase{Service::SetupDiGetClassDevsA,
                  [](World&) {
                      HDEVINFO set = SetupDiGetClassDevsA(&TEST_CARD_CLASS, nullptr, nullptr,
                                                          DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
                      if (set == INVALID_HANDLE_VALUE) {
                          return true;
                      }
                      SetupDiDestroyDeviceInfoList(set);
                      return false;
                  }},
        FaultCase{Service::SetupDiEnumDeviceInterfaces,
                  [](World& w) {
                      // A structure of its own, so that the world's data stays as enumerated for
                      // the detail row.
                      SP_DEVICE_INTERFACE_DATA data{};
                      data.cbSize = sizeof data;
                      return !SetupDiEnumDeviceInterfaces(w.set, nullptr, &TEST_CARD_CLASS, 0,
                                                          &data);
                  }},
        FaultCase{Service::SetupDiGetDeviceInterfaceDetailA,
                  [](World& w) {
                      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(w.buffer);
                      // The size of the fixed structure, not of the buffer; the room available is
                      // passed separately as sizeof w.buffer.
                      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
                      return !SetupDiGetDeviceInterfaceDetailA(w.set, &w.data, detail,
                                                               sizeof w.buffer, nullptr, nullptr);
                  }},
        FaultCase{Service::SetupDiDestroyDeviceInfoList,
                  [](World&) {
                      HDEVINFO set = SetupDiGetClassDevsA(&TEST_CARD_CLASS, nullptr, nullptr,
                                                          DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
                      // Same pattern as the CloseHandle row: after an injected failure the set
                      // still exists, so it is destroyed for real and the injected error is put
                      // back.
                      const bool failed = !SetupDiDestroyDeviceInfoList(set);
                      if (failed) {
                          const DWORD error = GetLastError();
                          SetupDiDestroyDeviceInfoList(set);
                          SetLastError(error);
                      }
                      return failed;
                  }},
        FaultCase{Service::HeapAllocate,
                  [](World&) {
                      void* block = standin::HeapAllocate(16);
                      // Needs no branch, because releasing null is allowed and does nothing.
                      standin::HeapRelease(block);
                      return block == nullptr;
                  }}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        return std::string(standin::ServiceName(info.param.service));
    });

class CallsTest : public StandinTest {};

// Both counts start when the faults are armed, not one after the other. With 2 and 3 armed before
// four calls, the second and third fail and the first and fourth succeed.
TEST_F(CallsTest, NthCallFromNowFailsAndFaultsStack) {
    standin::FailNthCall(Service::CreateEventA, 2);
    standin::FailNthCall(Service::CreateEventA, 3, ERROR_ACCESS_DENIED);
    std::vector<HANDLE> made;
    for (int i = 0; i < 4; ++i) {
        made.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    }
    EXPECT_NE(made[0], nullptr);
    EXPECT_EQ(made[1], nullptr);
    EXPECT_EQ(made[2], nullptr);
    // Read after the fourth call, which succeeded, so this also requires that a successful create
    // leaves the last error alone.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_NE(made[3], nullptr);
    // Failed calls count as well, hence four and not two.
    EXPECT_EQ(standin::CallCount(Service::CreateEventA), 4u);
    CloseHandle(made[0]);
    CloseHandle(made[3]);
}

// ClearFaults drops an armed fault. Reset does so too and also sets the call counts to zero, which
// is checked before the next SetEvent raises the count again. The event made before the Reset must
// still work after it.
TEST_F(CallsTest, ClearFaultsAndResetDisarm) {
    standin::FailNthCall(Service::SetEvent, 1);
    standin::ClearFaults();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(SetEvent(event));
    standin::FailNthCall(Service::SetEvent, 1);
    standin::Reset();
    EXPECT_EQ(standin::CallCount(Service::SetEvent), 0u);
    EXPECT_TRUE(SetEvent(event));
    CloseHandle(event);
}

TEST_F(CallsTest, RecordingKeepsArgumentsInOrder) {
    const standin::CardId card = InstallCard();
    HANDLE before = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // not recorded
    standin::StartRecording();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE file = OpenForTest(card);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    std::uint8_t buffer[32];
    // No bytes are queued, so this read stays pending. That is why its record below shows a call
    // that did not succeed, with ERROR_IO_PENDING.
    ReadFile(file, buffer, sizeof buffer, nullptr, &overlapped);
    // Closes the file with the read still pending, while the buffer and the OVERLAPPED on this
    // stack frame are alive.
    CloseHandle(file);
    standin::StopRecording();
    CloseHandle(event);  // not recorded
    CloseHandle(before);

    const std::vector<standin::CallRecord> calls = standin::RecordedCalls();
    // An assertion, since the checks below index the four records directly.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].service, Service::CreateEventA);
    EXPECT_TRUE(calls[0].manualReset);
    EXPECT_FALSE(calls[0].initialState);
    EXPECT_TRUE(calls[0].nameWasNull);
    EXPECT_EQ(calls[0].result, event);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());

    EXPECT_EQ(calls[1].service, Service::CreateFileA);
    EXPECT_EQ(calls[1].path, standin::CardPath(card));
    EXPECT_EQ(calls[1].access, CARD_ACCESS);
    EXPECT_EQ(calls[1].sharing, CARD_SHARING);
    EXPECT_EQ(calls[1].creation, OPEN_EXISTING);
    EXPECT_EQ(calls[1].flags, CARD_FLAGS);
    EXPECT_TRUE(calls[1].securityWasNull);
    EXPECT_TRUE(calls[1].templateWasNull);
    EXPECT_EQ(calls[1].result, file);

    EXPECT_EQ(calls[2].service, Service::ReadFile);
    EXPECT_EQ(calls[2].handle, file);
    // The record keeps the pointer the caller passed, so the address itself is compared, not any
    // contents.
    EXPECT_EQ(calls[2].buffer, buffer);
    EXPECT_EQ(calls[2].size, sizeof buffer);
    EXPECT_EQ(calls[2].overlapped, &overlapped);
    EXPECT_FALSE(calls[2].succeeded);
    EXPECT_EQ(calls[2].error, ERROR_IO_PENDING);

    EXPECT_EQ(calls[3].service, Service::CloseHandle);
    EXPECT_EQ(calls[3].handle, file);
    EXPECT_TRUE(calls[3].succeeded);

    EXPECT_EQ(standin::RecordedCalls(Service::ReadFile).size(), 1u);
    standin::StartRecording();
    // Starting again discards the earlier records, whereas stopping kept them readable above.
    EXPECT_TRUE(standin::RecordedCalls().empty());
    standin::StopRecording();
}

// A call that returns late is still listed where it was made.
TEST_F(CallsTest, RecordingListsCallsInTheOrderTheyWereMade) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    standin::StartRecording();
    std::thread waiter([event] { WaitForSingleObject(event, PROMPTLY_MS); });
    // The wait has started once it is counted; bounded, so a failure cannot hang.
    const auto deadline = std::chrono::steady_clock::now() + PROMPTLY;
    while (standin::CallCount(Service::WaitForSingleObject) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // Made while the other thread's wait is still under way, so the wait returns after this call
    // has begun. A list built as calls return could put SetEvent first.
    SetEvent(event);
    // Joined before recording stops, so that the wait has returned and its record is complete when
    // the list is read.
    waiter.join();
    standin::StopRecording();
    const auto calls = standin::RecordedCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].service, Service::WaitForSingleObject);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[1].service, Service::SetEvent);
    CloseHandle(event);
}

TEST_F(CallsTest, RecordingSeesDiscoveryArguments) {
    InstallCard();
    standin::StartRecording();
    HDEVINFO set = SetupDiGetClassDevsA(&TEST_CARD_CLASS, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    SetupDiEnumDeviceInterfaces(set, nullptr, &TEST_CARD_CLASS, 0, &data);
    DWORD size = 0;
    // The usual size query: no buffer and a size of 0. It fails with ERROR_INSUFFICIENT_BUFFER by
    // design, and the record must show both that error and that a place for the required size was
    // given.
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    SetupDiDestroyDeviceInfoList(set);
    standin::StopRecording();

    const auto calls = standin::RecordedCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].flags, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_TRUE(calls[0].enumeratorWasNull);
    EXPECT_TRUE(calls[0].parentWasNull);
    EXPECT_EQ(calls[0].result, set);
    EXPECT_EQ(calls[1].handle, set);
    EXPECT_EQ(calls[1].cbSize, sizeof(SP_DEVICE_INTERFACE_DATA));
    EXPECT_EQ(calls[1].memberIndex, 0u);
    EXPECT_TRUE(calls[1].deviceInfoWasNull);
    EXPECT_EQ(calls[2].buffer, nullptr);
    EXPECT_EQ(calls[2].size, 0u);
    EXPECT_FALSE(calls[2].requiredSizeWasNull);
    EXPECT_EQ(calls[2].error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(calls[3].service, Service::SetupDiDestroyDeviceInfoList);
}

// A block of zero bytes is still a block, with its own non-null address, and counts like any
// other. Releasing null changes nothing: the count goes from before + 2 to before + 1 across the
// two releases, and back to before only with the empty block.
TEST_F(CallsTest, HeapCountsItsBlocks) {
    const std::size_t before = standin::LiveHeapBlockCount();
    void* first = standin::HeapAllocate(13);
    void* empty = standin::HeapAllocate(0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(first, empty);
    EXPECT_EQ(standin::LiveHeapBlockCount(), before + 2);
    standin::HeapRelease(first);
    standin::HeapRelease(nullptr);
    EXPECT_EQ(standin::LiveHeapBlockCount(), before + 1);
    standin::HeapRelease(empty);
    EXPECT_EQ(standin::LiveHeapBlockCount(), before);
}

TEST_F(CallsTest, HeapStopsAtABlockItDidNotHandOut) {
    // The threadsafe style runs the test program again for each death check instead of continuing
    // in a bare fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int notFromTheHeap = 0;
    EXPECT_DEATH(standin::HeapRelease(&notFromTheHeap), "not a live block");
    void* block = standin::HeapAllocate(4);
    standin::HeapRelease(block);
    // The first check used an address that was never handed out; this one uses a block that was,
    // but has already been released. The dying call runs in a child process, so the heap of the
    // test process is not affected.
    EXPECT_DEATH(standin::HeapRelease(block), "not a live block");
}

}  // namespace
