// Finding and opening the card through SetupAPI: what is passed, what is
// opened, and that every way of failing leaves nothing behind.
#include <cstring>
#include <string>
#include <vector>

#include "channel_test.h"

namespace {

// The interface class as it lies in memory.
const uint8_t kCardGuidBytes[16] = {0x11, 0xA0, 0x3C, 0xF2, 0x2A, 0xAA, 0xE5, 0x4A,
                                    0xA3, 0xBF, 0xFC, 0x67, 0xDD, 0x4B, 0x73, 0x94};

// Compares raw memory and not field by field, so a field with its bytes in the wrong order fails
// as well.
bool IsCardGuid(const GUID& guid) {
    static_assert(sizeof(GUID) == sizeof(kCardGuidBytes), "a GUID is 16 bytes");
    return std::memcmp(&guid, kCardGuidBytes, sizeof(kCardGuidBytes)) == 0;
}

// Reduces the records to their services, so that a whole sequence of calls can be compared in one
// assertion.
std::vector<standin::Service> Services(const std::vector<standin::CallRecord>& calls) {
    std::vector<standin::Service> services;
    for (const standin::CallRecord& call : calls) {
        services.push_back(call.service);
    }
    return services;
}

class DiscoveryTest : public ChannelTest {
  protected:
    // OpenFirstCard with every call recorded; the counts must come back to
    // where they were whenever no card was opened.
    HANDLE OpenRecorded() {
        // Both counts are taken before the recording starts and compared after it ends, so they
        // measure this one OpenFirstCard and whatever the test opened earlier does not matter.
        const std::size_t handles = standin::OpenHandleCount();
        const std::size_t blocks = standin::LiveHeapBlockCount();
        standin::StartRecording();
        const HANDLE device = OpenFirstCard();
        standin::StopRecording();
        calls = standin::RecordedCalls();
        EXPECT_EQ(standin::LiveHeapBlockCount(), blocks) << "the detail block was kept";
        // A device that was opened accounts for exactly one more handle. A failed open must give
        // the old count, and a set still open would show up as one too many in either case.
        EXPECT_EQ(standin::OpenHandleCount(), handles + (device != INVALID_HANDLE_VALUE ? 1 : 0))
            << "a device information set or a handle was left open";
        for (const standin::CallRecord& call : calls) {
            // A SetupDiGetClassDevsA that failed made no set, so there is nothing to look for in
            // that case.
            if (call.service == standin::Service::SetupDiGetClassDevsA && call.succeeded) {
                EXPECT_EQ(Destroyed(call.result), 1) << "the set must be destroyed exactly once";
            }
        }
        return device;
    }

    // Matches on the handle as well as the service, so destroying some other handle does not count
    // for this set. A result of 0 is a leak and 2 a double release.
    int Destroyed(HANDLE set) const {
        int count = 0;
        for (const standin::CallRecord& call : calls) {
            if (call.service == standin::Service::SetupDiDestroyDeviceInfoList &&
                call.handle == set) {
                ++count;
            }
        }
        return count;
    }

    // Accepts the result of a failed open, so a test can call it without checking first, even
    // after an EXPECT that did not hold.
    void CloseDevice(HANDLE device) {
        if (device != INVALID_HANDLE_VALUE) {
            CloseHandle(device);
        }
    }

    // The calls of the latest OpenRecorded, replaced by the next one. Calls made after the
    // recording stopped, such as closing the device, are not in it.
    std::vector<standin::CallRecord> calls;
};

TEST_F(DiscoveryTest, PassesTheDocumentedArgumentsInOrder) {
    const standin::CardId card = InstallCard();
    const HANDLE device = OpenRecorded();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(standin::OpenFileCount(card), 1u);

    using S = standin::Service;
    // An ASSERT, because the checks below index this list from 0 to 6. The detail call appears
    // twice: first to ask for the size, then, after the allocation, to fill the block. The set is
    // destroyed after the card is opened.
    ASSERT_EQ(Services(calls),
              (std::vector<S>{S::SetupDiGetClassDevsA, S::SetupDiEnumDeviceInterfaces,
                              S::SetupDiGetDeviceInterfaceDetailA, S::HeapAllocate,
                              S::SetupDiGetDeviceInterfaceDetailA, S::CreateFileA,
                              S::SetupDiDestroyDeviceInfoList}));
    const standin::CallRecord& classDevs = calls[0];
    EXPECT_TRUE(IsCardGuid(classDevs.guid));
    EXPECT_TRUE(classDevs.enumeratorWasNull);
    EXPECT_TRUE(classDevs.parentWasNull);
    const HANDLE set = classDevs.result;

    const standin::CallRecord& enumerate = calls[1];
    EXPECT_EQ(enumerate.handle, set);
    EXPECT_TRUE(enumerate.deviceInfoWasNull);
    EXPECT_TRUE(IsCardGuid(enumerate.guid));

    // The size query passes no buffer and a size of 0, so the pointer for the required size is the
    // one way the answer can come back; it must not be null.
    const standin::CallRecord& sizeQuery = calls[2];
    EXPECT_EQ(sizeQuery.handle, set);
    EXPECT_EQ(sizeQuery.buffer, nullptr);
    EXPECT_EQ(sizeQuery.size, 0u);
    EXPECT_FALSE(sizeQuery.requiredSizeWasNull);
    EXPECT_TRUE(sizeQuery.deviceInfoWasNull);

    // The stand-in refuses a detail block of the wrong size or cbSize, so a
    // fetch that succeeded had the right one.
    const std::string path = standin::CardPath(card);
    // Index 4, since index 3 is the allocation of the block that this call fills.
    const standin::CallRecord& fetch = calls[4];
    EXPECT_EQ(fetch.handle, set);
    EXPECT_TRUE(fetch.requiredSizeWasNull);
    EXPECT_TRUE(fetch.deviceInfoWasNull);
    EXPECT_TRUE(fetch.succeeded);

    const standin::CallRecord& open = calls[5];
    EXPECT_EQ(open.path, path);
    EXPECT_TRUE(open.securityWasNull);
    EXPECT_TRUE(open.templateWasNull);
    EXPECT_EQ(open.result, device);

    // The last call releases the same set that the first one returned.
    EXPECT_EQ(calls[6].handle, set);
    CloseDevice(device);
}

// What the card was opened for, as the driver and other programs see it:
// the handle reads and writes overlapped, and the card stays open to a
// second reader and writer (a tool beside the host) while the port has it.
TEST_F(DiscoveryTest, CardIsOpenedForOverlappedReadingAndWritingAndShared) {
    const standin::CardId card = InstallCard();
    const HANDLE device = OpenRecorded();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);

    OVERLAPPED slot{};
    // A manual-reset event that starts unsignalled. One slot serves the read and then the write,
    // which works because each has finished before the slot is used again.
    slot.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Queued before the read, so that ReadFile can finish at once and return TRUE; with nothing to
    // deliver, an overlapped read would be left pending.
    standin::QueueReadBytes(card, {0x04, 0x0E});
    uint8_t buffer[8] = {};
    DWORD count = 0;
    EXPECT_TRUE(ReadFile(device, buffer, sizeof buffer, &count, &slot)) << GetLastError();
    // The buffer has room for 8 bytes, but the read ends with the 2 that the card had.
    EXPECT_EQ(count, 2u);
    const uint8_t frame[] = {0x01, 0x03, 0x0C, 0x00};
    EXPECT_TRUE(WriteFile(device, frame, sizeof frame, &count, &slot)) << GetLastError();
    EXPECT_EQ(standin::WrittenBytes(card), std::vector<uint8_t>(frame, frame + sizeof frame));

    // Sharing is checked in both directions: the port's handle must allow this one to read and
    // write, and the share flags given here must allow the access that the port's handle already
    // has.
    const HANDLE beside = CreateFileA(standin::CardPath(card).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(beside, INVALID_HANDLE_VALUE) << "the port's handle shut others out";
    CloseDevice(beside);
    CloseHandle(slot.hEvent);
    CloseDevice(device);
}

TEST_F(DiscoveryTest, OpensTheFirstOfTwoCardsAndNeverLooksAtTheSecond) {
    const standin::CardId first = InstallCard();
    const standin::CardId second = InstallCard();
    const HANDLE device = OpenRecorded();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(standin::OpenFileCount(first), 1u);
    EXPECT_EQ(standin::OpenFileCount(second), 0u);
    // The index check shows which member was asked for. The call counts after the loop add that it
    // was asked for once and that one open was enough.
    for (const standin::CallRecord& call : calls) {
        if (call.service == standin::Service::SetupDiEnumDeviceInterfaces) {
            EXPECT_EQ(call.memberIndex, 0u) << "the second member was enumerated";
        }
        if (call.service == standin::Service::CreateFileA) {
            EXPECT_EQ(call.path, standin::CardPath(first));
        }
    }
    EXPECT_EQ(standin::CallCount(standin::Service::SetupDiEnumDeviceInterfaces), 1u);
    EXPECT_EQ(standin::CallCount(standin::Service::CreateFileA), 1u);
    CloseDevice(device);
}

// The defaults describe a card that can be found and opened; each failing row changes just the
// property it is about.
standin::CardModel Card(bool present = true, DWORD refuseOpenError = ERROR_SUCCESS) {
    standin::CardModel cardModel;
    cardModel.interfaceClass = CARD_INTERFACE_GUID;
    cardModel.present = present;
    cardModel.refuseOpenError = refuseOpenError;
    return cardModel;
}

standin::CardModel OtherClassCard() {
    standin::CardModel cardModel = Card();
    // Flips a single bit, so that the class differs as little as it can and a comparison of only
    // part of the GUID is more likely to be caught.
    cardModel.interfaceClass.Data1 ^= 1;
    return cardModel;
}

// Every way of not getting a card: each step failing in turn the way
// Windows fails it, and cards that are not there, not of this class or not
// openable. Nothing is opened, nothing is left behind, and nothing but the
// set's release follows the failing call.
struct DiscoveryFailureRow {
    // Also becomes the last part of the test's name, so it must be unique among the rows and made
    // of letters, digits and underscores.
    const char* name;
    std::vector<standin::CardModel> cards;
    bool injected;             // the call is made to fail; otherwise the cards fail it
    standin::Service failing;  // the call that fails
    // Counted from 1. The size query and the fetch are the same service, so only this number tells
    // them apart: 1 is the query and 2 the fetch.
    unsigned nth;              // which call of it
};

// Lets the test framework print a row by its name; without it the bytes of the struct would be
// printed.
std::ostream& operator<<(std::ostream& out, const DiscoveryFailureRow& row) {
    return out << row.name;
}

using S = standin::Service;

// The injected rows follow the order of the calls in a successful open, one row for each call that
// can stop it. In the rows without a usable card the set is still made, and it is the enumeration
// that fails. The last row has a good card in second place, which must not be tried once the first
// has refused.
const DiscoveryFailureRow kDiscoveryFailures[] = {
    {"device_information_set", {Card()}, true, S::SetupDiGetClassDevsA, 1},
    {"interface_enumeration", {Card()}, true, S::SetupDiEnumDeviceInterfaces, 1},
    {"detail_size_query", {Card()}, true, S::SetupDiGetDeviceInterfaceDetailA, 1},
    {"detail_block", {Card()}, true, S::HeapAllocate, 1},
    {"detail_fetch", {Card()}, true, S::SetupDiGetDeviceInterfaceDetailA, 2},
    {"card_open", {Card()}, true, S::CreateFileA, 1},
    {"no_card", {}, false, S::SetupDiEnumDeviceInterfaces, 1},
    {"card_not_present", {Card(false)}, false, S::SetupDiEnumDeviceInterfaces, 1},
    {"card_of_another_class", {OtherClassCard()}, false, S::SetupDiEnumDeviceInterfaces, 1},
    {"open_refused", {Card(true, ERROR_ACCESS_DENIED)}, false, S::CreateFileA, 1},
    {"open_refused_as_missing", {Card(true, ERROR_FILE_NOT_FOUND)}, false, S::CreateFileA, 1},
    {"open_refused_before_a_good_card",
     {Card(true, ERROR_ACCESS_DENIED), Card()},
     false,
     S::CreateFileA,
     1},
};

class DiscoveryFailureTest : public DiscoveryTest,
                             public ::testing::WithParamInterface<DiscoveryFailureRow> {};

TEST_P(DiscoveryFailureTest, NothingIsOpenedOrLeftBehind) {
    const DiscoveryFailureRow& row = GetParam();
    std::vector<standin::CardId> installed;
    for (const standin::CardModel& cardModel : row.cards) {
        // Installed directly and not through the fixture's InstallCard, because that one takes no
        // model and would give each row the same plain card.
        installed.push_back(standin::InstallCard(cardModel));
    }
    if (row.injected) {
        // Set after the cards are in place and just before the open, so that the count of calls
        // starts with the open under test.
        standin::FailNthCall(row.failing, row.nth);
    }
    // OpenRecorded also makes its own checks of handles, blocks and sets, so each row is tested
    // for leaks here.
    EXPECT_EQ(OpenRecorded(), INVALID_HANDLE_VALUE);
    for (standin::CardId card : installed) {
        EXPECT_EQ(standin::OpenFileCount(card), 0u);
    }

    // Positions in the recording of the calls to the failing service. For detail_fetch they are 2
    // and 4; nth is 2, so the failing call is at 4 and the loop below checks from 5 on.
    std::vector<std::size_t> callsOfFailing;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].service == row.failing) {
            callsOfFailing.push_back(i);
        }
    }
    // Has to stop the test here, since the next line would otherwise index past the end of the
    // list.
    ASSERT_GE(callsOfFailing.size(), row.nth) << "the failing call was never made";
    const std::size_t failing = callsOfFailing[row.nth - 1];
    // Guards against a row that names the wrong call: the open could have failed at some other
    // step and still returned INVALID_HANDLE_VALUE.
    EXPECT_FALSE(calls[failing].succeeded) << "the call meant to fail succeeded";
    for (std::size_t i = failing + 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].service, standin::Service::SetupDiDestroyDeviceInfoList)
            << "call " << i << " (" << standin::ServiceName(calls[i].service)
            << ") after the failing step";
    }

    if (row.injected) {
        // With nothing failing any more the same card opens.
        const HANDLE device = OpenFirstCard();
        // Shows that the failure came from the injected call and not from the card, and that the
        // failed attempt left nothing that blocks a later one. Rows whose cards are at fault would
        // fail again, so they skip this.
        EXPECT_NE(device, INVALID_HANDLE_VALUE);
        CloseDevice(device);
    }
}

// Each row becomes a test of its own, so one failing row does not hide the others.
INSTANTIATE_TEST_SUITE_P(Ways, DiscoveryFailureTest, ::testing::ValuesIn(kDiscoveryFailures),
                         [](const ::testing::TestParamInfo<DiscoveryFailureRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
