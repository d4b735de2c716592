// The DLL as a host finds it: loaded from beside the program, and each
// entry point doing its own job whether the host bound it by name or by
// ordinal.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dll_card_test.h"
#include "h4_frames.h"

namespace {

constexpr char kLibraryName[] = "pcmcia_transport.dll";

std::string DirectoryOf(const char* path) {
    const std::string full(path);
    return full.substr(0, full.find_last_of("\\/"));
}

class ExportedFunctionsTest : public DllCardTest,
                              public ::testing::WithParamInterface<TransportBinding> {
  protected:
    void SetUp() override {
        DllCardTest::SetUp();
        Bind(GetParam());
    }
};

// A host's whole use of the port, every function called through the one
// binding, and each one's own effect seen: a name or an ordinal that led to
// another function shows as a wrong result, a packet not delivered, a frame
// not written or a port left open. (Which ordinals and names the export
// table holds, and nothing else, is the dll_tables test's.)
TEST_P(ExportedFunctionsTest, EachDoesItsOwnJob) {
    const CardFixture::Card card = cards->InstallCard();
    ASSERT_EQ(api.ConfigCommPort(), 1);
    const int32_t opened = api.OpenCommPort();
    ASSERT_NE(opened, 0);

    // The handlers came in through RegisterAddRcvData and RegisterHandleRcvData.
    cards->Feed(card, ResetComplete(), Delivery::AfterPending);
    ASSERT_TRUE(received::WaitForCount(1, kTrafficLimit));
    const std::vector<ReceivedPacket> packets = received::Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].bytes, ResetComplete());
    EXPECT_EQ(packets[0].device, AsDevice(opened));
    EXPECT_TRUE(received::Faults().empty()) << received::Faults().front();

    const std::vector<uint8_t> record{4, 0, 0, 0, 0x01, 0x03, 0x0C, 0x00};
    const auto* sent = reinterpret_cast<const PacketBuffer*>(record.data());
    EXPECT_EQ(api.SendDataToInt(sent), 4);
    ASSERT_TRUE(cards->WaitForWritten(card, 4, kTrafficLimit));
    EXPECT_EQ(cards->Written(card), std::vector<uint8_t>(record.begin() + 4, record.end()));

    EXPECT_TRUE(ClosePromptly());
    EXPECT_TRUE(cards->WaitForLibraryThreads(kPromptly)) << "the receive thread still runs";
    EXPECT_EQ(api.SendDataToInt(sent), 0) << "a send after the close";
    EXPECT_EQ(cards->Written(card).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Bindings, ExportedFunctionsTest,
                         ::testing::Values(TransportBinding::DllByName,
                                           TransportBinding::DllByOrdinal),
                         [](const ::testing::TestParamInfo<TransportBinding>& info) {
                             return ::testing::PrintToString(info.param);
                         });

// What is tested is the DLL this build made, not a copy found elsewhere.
TEST(DllExports, TheDllLoadsFromBesideTheProgram) {
    HMODULE module = LoadLibraryA(kLibraryName);
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    char libraryPath[MAX_PATH] = {};
    char programPath[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameA(module, libraryPath, MAX_PATH), 0u);
    ASSERT_NE(GetModuleFileNameA(nullptr, programPath, MAX_PATH), 0u);
    EXPECT_EQ(DirectoryOf(libraryPath), DirectoryOf(programPath));
    FreeLibrary(module);
}

}  // namespace
