/*
 * Runs the port's close on a second thread, so that a close that hangs becomes a reported failure
 * where possible. SetUp and Bind register the packet handlers through the same `api` table that
 * ClosePromptly later closes through.
 */
#include "dll_card_test.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct CloseCall {
    const TransportEntryPoints* api;
    int32_t result = 0;
};

DWORD WINAPI CallCloseCommPort(LPVOID call) {
    auto* close = static_cast<CloseCall*>(call);
    close->result = close->api->CloseCommPort();
    return 0;
}

}  // namespace

void PrintTo(TransportBinding binding, std::ostream* out) {
    *out << (binding == TransportBinding::DllByName ? "ByName" : "ByOrdinal");
}

void DllCardTest::SetUp() {
    CardTest::SetUp();
    received::Clear();
    // With no entry points bound yet there is nothing to register through; Bind does it once it
    // has filled the table.
    if (api.OpenCommPort != nullptr) {
        received::Register(api);
    }
}

void DllCardTest::Bind(TransportBinding binding) {
    std::string error;
    ASSERT_TRUE(BindTransport(binding, TRANSPORT_DLL_NAME, &api, &error)) << error;
    received::Register(api);
}

bool DllCardTest::ClosePromptly() {
    CloseCall call{&api};
    HANDLE closer = CreateThread(nullptr, 0, CallCloseCommPort, &call, 0, nullptr);
    if (closer == nullptr) {
        ADD_FAILURE() << "cannot start a thread to close the port";
        return false;
    }
    const bool inTime =
        WaitForSingleObject(closer, static_cast<DWORD>(kPromptly.count())) == WAIT_OBJECT_0;
    if (!inTime) {
        ADD_FAILURE() << "CloseCommPort did not return within " << kPromptly.count() << " ms";
        Wine().EjectAll();
        // `call` lives in this stack frame and the closer still writes to it, so returning before
        // that thread ends would leave it a dangling pointer; hence the abort.
        if (WaitForSingleObject(closer, static_cast<DWORD>(kTrafficLimit.count())) !=
            WAIT_OBJECT_0) {
            fprintf(stderr, "CloseCommPort does not return even with every card ejected\n");
            fflush(stderr);
            std::abort();
        }
    }
    CloseHandle(closer);
    EXPECT_EQ(call.result, 1);
    return inTime && call.result == 1;
}
