// The DLL's version as Windows reports it to an installer or to Explorer:
// read with the version API from the file that LoadLibraryA loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string LoadedLibraryPath() {
    HMODULE module = LoadLibraryA("pcmcia_transport.dll");
    if (module == nullptr) {
        return "";
    }
    char path[MAX_PATH] = {};
    // A failed call gives length 0 and so an empty string, which the caller handles just like a
    // failed load.
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    FreeLibrary(module);
    return std::string(path, length);
}

std::string StringValue(std::vector<char>& info, const char* name) {
    void* value = nullptr;
    UINT length = 0;
    // The block is named by language 0409, US English, and code page 04B0, which is 1200, Unicode.
    // Strings filed under another pair are not found.
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), key.c_str(), &value, &length) || length == 0) {
        return "(none)";
    }
    // `value` points into `info`, so the text is copied out here and outlives the buffer.
    return static_cast<const char*>(value);
}

TEST(DllVersion, TheVersionApiReadsTheProjectVersion) {
    const std::string path = LoadedLibraryPath();
    ASSERT_FALSE(path.empty()) << "error " << GetLastError();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << path << " has no version resource (error " << GetLastError() << ")";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedLength));
    ASSERT_GE(fixedLength, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first, so minor goes before major: version 1.2.3 makes `high`
    // 0x00010002 and `low` 0x00030000, the patch in the upper half and a fourth part of 0 below
    // it.
    const DWORD high = MAKELONG(PCMCIA_VERSION_MINOR, PCMCIA_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, PCMCIA_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    EXPECT_EQ(StringValue(info, "FileVersion"), PCMCIA_VERSION);
    EXPECT_EQ(StringValue(info, "ProductVersion"), PCMCIA_VERSION);
    EXPECT_EQ(StringValue(info, "OriginalFilename"), "pcmcia_transport.dll");
    // Only presence is checked, through the "(none)" that StringValue returns for a missing or
    // empty entry; the wording can change freely.
    EXPECT_NE(StringValue(info, "FileDescription"), "(none)");
}

}  // namespace
