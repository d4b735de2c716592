// The DLL as a host finds it: loaded from beside the program, each entry
// point reachable by its name and by its ordinal, and nothing at other
// ordinals.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "transport_api.h"

namespace {

constexpr char kLibraryName[] = "pcmcia_transport.dll";

struct ExportCase {
    const char* name;
    WORD ordinal;
};

const ExportCase kExports[] = {
    {"CloseCommPort", 1},      {"ConfigCommPort", 2},        {"OpenCommPort", 3},
    {"RegisterAddRcvData", 4}, {"RegisterHandleRcvData", 5}, {"SendDataToInt", 6},
};

std::string DirectoryOf(const char* path) {
    const std::string full(path);
    return full.substr(0, full.find_last_of("\\/"));
}

TEST(DllExports, EachOrdinalResolvesToTheFunctionOfItsName) {
    HMODULE module = LoadLibraryA(kLibraryName);
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    for (const ExportCase& entry : kExports) {
        SCOPED_TRACE(entry.name);
        FARPROC byName = GetProcAddress(module, entry.name);
        EXPECT_NE(byName, nullptr);
        EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(entry.ordinal)), byName);
    }
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(7)), nullptr);
    FreeLibrary(module);
}

TEST(DllExports, BothBindingsReachTheSameFunctions) {
    std::string error;
    const TransportApi byName = LoadTransportApi(ApiBinding::DllByName, &error);
    ASSERT_NE(byName.OpenCommPort, nullptr) << error;
    const TransportApi byOrdinal = LoadTransportApi(ApiBinding::DllByOrdinal, &error);
    ASSERT_NE(byOrdinal.OpenCommPort, nullptr) << error;
    EXPECT_EQ(byName.CloseCommPort, byOrdinal.CloseCommPort);
    EXPECT_EQ(byName.ConfigCommPort, byOrdinal.ConfigCommPort);
    EXPECT_EQ(byName.OpenCommPort, byOrdinal.OpenCommPort);
    EXPECT_EQ(byName.RegisterAddRcvData, byOrdinal.RegisterAddRcvData);
    EXPECT_EQ(byName.RegisterHandleRcvData, byOrdinal.RegisterHandleRcvData);
    EXPECT_EQ(byName.SendDataToInt, byOrdinal.SendDataToInt);
}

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
