// What every backend of the card fixture shares: call names, chunked
// feeding and the test base.
#include <algorithm>

#include "card_fixture.h"

namespace {

// Works as a total because Count comes last and no enumerator has an explicit value: the calls run
// from 0 to 18, so this is 19. A new call must go before Count.
constexpr std::size_t CALL_COUNT = static_cast<std::size_t>(PlatformCall::Count);

struct CallName {
    PlatformCall call;
    const char* name;
};

constexpr CallName CALL_NAMES[] = {
    {PlatformCall::CreateEvent, "CreateEvent"},
    {PlatformCall::SetEvent, "SetEvent"},
    {PlatformCall::ResetEvent, "ResetEvent"},
    {PlatformCall::WaitForSingleObject, "WaitForSingleObject"},
    {PlatformCall::WaitForMultipleObjects, "WaitForMultipleObjects"},
    {PlatformCall::CloseHandle, "CloseHandle"},
    {PlatformCall::CreateThread, "CreateThread"},
    {PlatformCall::GetModuleHandleEx, "GetModuleHandleEx"},
    {PlatformCall::FreeLibraryAndExitThread, "FreeLibraryAndExitThread"},
    {PlatformCall::CreateFile, "CreateFile"},
    {PlatformCall::ReadFile, "ReadFile"},
    {PlatformCall::WriteFile, "WriteFile"},
    {PlatformCall::GetOverlappedResult, "GetOverlappedResult"},
    {PlatformCall::CancelIo, "CancelIo"},
    {PlatformCall::SetupDiGetClassDevs, "SetupDiGetClassDevs"},
    {PlatformCall::SetupDiEnumDeviceInterfaces, "SetupDiEnumDeviceInterfaces"},
    {PlatformCall::SetupDiGetDeviceInterfaceDetail, "SetupDiGetDeviceInterfaceDetail"},
    {PlatformCall::SetupDiDestroyDeviceInfoList, "SetupDiDestroyDeviceInfoList"},
    {PlatformCall::HeapAllocate, "HeapAllocate"},
};

// Evaluated at compile time. For every value below Count it counts the rows naming that call: 0
// means a forgotten row, 2 a duplicate, and either makes the static_assert stop the build.
constexpr bool EachCallOnce() {
    for (std::size_t c = 0; c < CALL_COUNT; ++c) {
        int rows = 0;
        for (const CallName& row : CALL_NAMES) {
            rows += static_cast<std::size_t>(row.call) == c ? 1 : 0;
        }
        if (rows != 1) {
            return false;
        }
    }
    return true;
}

static_assert(EachCallOnce(), "each platform call named exactly once");

}  // namespace

const char* PlatformCallName(PlatformCall call) {
    for (const CallName& row : CALL_NAMES) {
        if (row.call == call) {
            return row.name;
        }
    }
    // Reached only for Count or a value outside the enum, since the static_assert gives each real
    // call a row.
    return "?";
}

void FeedInChunks(CardFixture& fixture, CardFixture::Card card, const std::vector<uint8_t>& bytes,
                  const std::vector<std::size_t>& chunkSizes, Delivery delivery) {
    if (chunkSizes.empty()) {
        fixture.Feed(card, bytes, delivery);
        return;
    }
    std::size_t at = 0;
    // Ten bytes with sizes {3, 4, 2} go out as 3, 4 and 3, because the last chunk ignores its own
    // size. With {20, 5} the first chunk is cut to 10 and the loop ends without a second Feed.
    // Empty bytes feed nothing here, while an empty size list still makes one Feed call. A size of
    // 0 before the last feeds an empty chunk.
    for (std::size_t i = 0; i < chunkSizes.size() && at < bytes.size(); ++i) {
        const bool last = i + 1 == chunkSizes.size();
        const std::size_t size =
            last ? bytes.size() - at : std::min(chunkSizes[i], bytes.size() - at);
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        fixture.Feed(card, std::vector<uint8_t>(from, from + static_cast<std::ptrdiff_t>(size)),
                     delivery);
        at += size;
    }
}

// A failed ASSERT returns from here at once, and the framework still runs TearDown, which is why
// TearDown checks both cards and the entry point.
void CardTest::SetUp() {
    cards = MakeCardFixture();
    ASSERT_NE(cards, nullptr);
    std::string error;
    ASSERT_TRUE(BindTransport(NATIVE_TRANSPORT_BINDING, TRANSPORT_DLL_NAME, &api, &error)) << error;
    // Restoring may call the platform; the counts start after it.
    cards->RestoreLibrary(api);
    cards->Reset();
}

void CardTest::TearDown() {
    if (cards == nullptr) {
        return;
    }
    // api starts zeroed, so a null pointer here means binding never supplied the close function
    // that RestoreLibrary calls.
    if (api.CloseCommPort != nullptr) {
        cards->RestoreLibrary(api);
    }
    cards->Reset();
}
