#include "standin_test.h"

const GUID TEST_CARD_CLASS = CARD_INTERFACE_GUID;
const GUID OTHER_CARD_CLASS = {
    0x0A11CE55, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};

Slot::Slot() { overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }

Slot::~Slot() { CloseHandle(overlapped.hEvent); }

void StandinTest::SetUp() {
    standin::Reset();
    handlesBefore = standin::OpenHandleCount();
}

void StandinTest::TearDown() {
    standin::Reset();
    EXPECT_EQ(standin::OpenHandleCount(), handlesBefore) << "the test left a handle open";
    EXPECT_EQ(standin::StandinThreadCount(), 0u) << "Reset left a thread of the stand-in running";
    EXPECT_TRUE(standin::WaitForThreadsToEnd(PROMPTLY)) << "a thread the test started still runs";
}

standin::CardId StandinTest::InstallCard(const GUID& interfaceClass) {
    standin::CardModel cardModel;
    cardModel.interfaceClass = interfaceClass;
    return standin::InstallCard(cardModel);
}

HANDLE StandinTest::OpenForTest(standin::CardId card) {
    return CreateFileA(standin::CardPath(card).c_str(), CARD_ACCESS, CARD_SHARING, nullptr,
                       OPEN_EXISTING, CARD_FLAGS, nullptr);
}

StandinTest::Result StandinTest::Await(HANDLE file, Slot& slot) {
    Result result;
    if (WaitForSingleObject(slot.overlapped.hEvent, PROMPTLY_MS) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the I/O did not complete";
        result.error = WAIT_TIMEOUT;
        return result;
    }
    // The event is manual-reset, so it is still signalled after the wait above, and this waiting
    // call does not hang on it.
    result.ok = GetOverlappedResult(file, &slot.overlapped, &result.count, TRUE) != FALSE;
    result.error = result.ok ? ERROR_SUCCESS : GetLastError();
    return result;
}
