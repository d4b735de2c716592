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

bool IsCardGuid(const GUID& guid) {
    static_assert(sizeof(GUID) == sizeof(kCardGuidBytes), "a GUID is 16 bytes");
    return std::memcmp(&guid, kCardGuidBytes, sizeof(kCardGuidBytes)) == 0;
}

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
        const std::size_t handles = standin::OpenHandleCount();
        const std::size_t blocks = standin::LiveHeapBlockCount();
        standin::StartRecording();
        const HANDLE device = OpenFirstCard();
        standin::StopRecording();
        calls = standin::RecordedCalls();
        EXPECT_EQ(standin::LiveHeapBlockCount(), blocks) << "the detail block was kept";
        EXPECT_EQ(standin::OpenHandleCount(), handles + (device != INVALID_HANDLE_VALUE ? 1 : 0))
            << "a device information set or a handle was left open";
        for (const standin::CallRecord& call : calls) {
            if (call.service == standin::Service::SetupDiGetClassDevsA && call.succeeded) {
                EXPECT_EQ(Destroyed(call.result), 1) << "the set must be destroyed exactly once";
            }
        }
        return device;
    }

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

    void CloseDevice(HANDLE device) {
        if (device != INVALID_HANDLE_VALUE) {
            CloseHandle(device);
        }
    }

    std::vector<standin::CallRecord> calls;
};

TEST_F(DiscoveryTest, PassesTheDocumentedArgumentsInOrder) {
    const standin::CardId card = InstallCard();
    const HANDLE device = OpenRecorded();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(standin::OpenFileCount(card), 1u);

    using S = standin::Service;
    ASSERT_EQ(Services(calls),
              (std::vector<S>{S::SetupDiGetClassDevsA, S::SetupDiEnumDeviceInterfaces,
                              S::SetupDiGetDeviceInterfaceDetailA, S::HeapAllocate,
                              S::SetupDiGetDeviceInterfaceDetailA, S::CreateFileA,
                              S::SetupDiDestroyDeviceInfoList}));
    const standin::CallRecord& classDevs = calls[0];
    EXPECT_TRUE(IsCardGuid(classDevs.guid));
    EXPECT_TRUE(classDevs.enumeratorWasNull);
    EXPECT_TRUE(classDevs.parentWasNull);
    EXPECT_EQ(classDevs.flags, 0x12u);
    const HANDLE set = classDevs.result;

    const standin::CallRecord& enumerate = calls[1];
    EXPECT_EQ(enumerate.handle, set);
    EXPECT_TRUE(enumerate.deviceInfoWasNull);
    EXPECT_TRUE(IsCardGuid(enumerate.guid));
    EXPECT_EQ(enumerate.memberIndex, 0u);
    EXPECT_EQ(enumerate.cbSize, sizeof(SP_DEVICE_INTERFACE_DATA));

    const standin::CallRecord& sizeQuery = calls[2];
    EXPECT_EQ(sizeQuery.handle, set);
    EXPECT_EQ(sizeQuery.buffer, nullptr);
    EXPECT_EQ(sizeQuery.size, 0u);
    EXPECT_FALSE(sizeQuery.requiredSizeWasNull);
    EXPECT_TRUE(sizeQuery.deviceInfoWasNull);

    // The block is exactly the size SetupAPI asked for, and is the one fetched into.
    const standin::CallRecord& block = calls[3];
    const std::string path = standin::CardPath(card);
    EXPECT_GT(block.size, path.size());
    const standin::CallRecord& fetch = calls[4];
    EXPECT_EQ(fetch.handle, set);
    EXPECT_EQ(fetch.buffer, block.buffer);
    EXPECT_EQ(fetch.size, block.size);
    EXPECT_EQ(fetch.cbSize, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    EXPECT_TRUE(fetch.requiredSizeWasNull);
    EXPECT_TRUE(fetch.deviceInfoWasNull);
    EXPECT_TRUE(fetch.succeeded);

    const standin::CallRecord& open = calls[5];
    EXPECT_EQ(open.path, path);
    EXPECT_EQ(open.access, 0xC0000000u);
    EXPECT_EQ(open.sharing, 3u);
    EXPECT_TRUE(open.securityWasNull);
    EXPECT_EQ(open.creation, 3u);
    EXPECT_EQ(open.flags, 0x40000080u);
    EXPECT_TRUE(open.templateWasNull);
    EXPECT_EQ(open.result, device);

    EXPECT_EQ(calls[6].handle, set);
    CloseDevice(device);
}

// Cards that are not there, not of this class or not openable: nothing is
// opened and nothing is left behind.
struct NoUsableCardRow {
    const char* name;
    std::vector<standin::CardModel> cards;
};

std::ostream& operator<<(std::ostream& out, const NoUsableCardRow& row) { return out << row.name; }

standin::CardModel Card(bool present = true, DWORD refuseOpenError = ERROR_SUCCESS) {
    standin::CardModel cardModel;
    cardModel.interfaceClass = CARD_INTERFACE_GUID;
    cardModel.present = present;
    cardModel.refuseOpenError = refuseOpenError;
    return cardModel;
}

standin::CardModel OtherClassCard() {
    standin::CardModel cardModel = Card();
    cardModel.interfaceClass.Data1 ^= 1;
    return cardModel;
}

const NoUsableCardRow kNoUsableCardRows[] = {
    {"no_card", {}},
    {"card_not_present", {Card(false)}},
    {"card_of_another_class", {OtherClassCard()}},
    {"open_refused", {Card(true, ERROR_ACCESS_DENIED)}},
    {"open_refused_as_missing", {Card(true, ERROR_FILE_NOT_FOUND)}},
};

class NoUsableCardTest : public DiscoveryTest,
                         public ::testing::WithParamInterface<NoUsableCardRow> {};

TEST_P(NoUsableCardTest, NothingIsOpened) {
    std::vector<standin::CardId> installed;
    for (const standin::CardModel& cardModel : GetParam().cards) {
        installed.push_back(standin::InstallCard(cardModel));
    }
    EXPECT_EQ(OpenRecorded(), INVALID_HANDLE_VALUE);
    for (standin::CardId card : installed) {
        EXPECT_EQ(standin::OpenFileCount(card), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, NoUsableCardTest, ::testing::ValuesIn(kNoUsableCardRows),
                         [](const ::testing::TestParamInfo<NoUsableCardRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DiscoveryTest, OpensTheFirstOfTwoCardsAndNeverLooksAtTheSecond) {
    const standin::CardId first = InstallCard();
    const standin::CardId second = InstallCard();
    const HANDLE device = OpenRecorded();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(standin::OpenFileCount(first), 1u);
    EXPECT_EQ(standin::OpenFileCount(second), 0u);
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

// Each step failing in turn, the way Windows fails it.
struct FailingStepRow {
    const char* name;
    standin::Service service;
    unsigned nth;
};

std::ostream& operator<<(std::ostream& out, const FailingStepRow& row) { return out << row.name; }

const FailingStepRow kFailingSteps[] = {
    {"device_information_set", standin::Service::SetupDiGetClassDevsA, 1},
    {"interface_enumeration", standin::Service::SetupDiEnumDeviceInterfaces, 1},
    {"detail_size_query", standin::Service::SetupDiGetDeviceInterfaceDetailA, 1},
    {"detail_block", standin::Service::HeapAllocate, 1},
    {"detail_fetch", standin::Service::SetupDiGetDeviceInterfaceDetailA, 2},
    {"card_open", standin::Service::CreateFileA, 1},
};

class FailingStepTest : public DiscoveryTest,
                        public ::testing::WithParamInterface<FailingStepRow> {};

TEST_P(FailingStepTest, LeavesNothingBehind) {
    const FailingStepRow& row = GetParam();
    const standin::CardId card = InstallCard();
    standin::FailNthCall(row.service, row.nth);
    EXPECT_EQ(OpenRecorded(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(standin::OpenFileCount(card), 0u);

    // The failing call was made and nothing after it was tried.
    std::size_t failing = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!calls[i].succeeded && calls[i].service == row.service) {
            failing = i;
        }
    }
    ASSERT_LT(failing, calls.size()) << "the step never failed";
    for (std::size_t i = failing + 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].service, standin::Service::SetupDiDestroyDeviceInfoList)
            << "call " << i << " (" << standin::ServiceName(calls[i].service)
            << ") after the failing step";
    }

    // With nothing failing any more the same card opens.
    const HANDLE device = OpenFirstCard();
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    CloseDevice(device);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingStepTest, ::testing::ValuesIn(kFailingSteps),
                         [](const ::testing::TestParamInfo<FailingStepRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
