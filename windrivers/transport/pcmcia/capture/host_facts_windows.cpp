#include <windows.h>

#include "host_facts.h"
#include "note_text.h"
#include "version_resource.h"

namespace {

// The version block's resource name, as resource compilers give it.
constexpr WORD VERSION_RESOURCE_ID = 1;

template <typename Function>
Function NtdllFunction(const char* name) {
    // ntdll is in every process; looked up by name, it adds no import.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    FARPROC address = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

void LibraryFacts(HostFacts* facts) {
    HMODULE library = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&GatherHostFacts), &library)) {
        return;
    }
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(library, path, sizeof path);
    if (length > 0 && length < sizeof path) {
        CopyText(facts->library, sizeof facts->library, FileNamePart(path));
    }
    // The block as built into the file; GetFileVersionInfo would need
    // version.dll.
    HRSRC found = FindResourceA(library, MAKEINTRESOURCEA(VERSION_RESOURCE_ID), RT_VERSION);
    HGLOBAL loaded = found != nullptr ? LoadResource(library, found) : nullptr;
    const void* block = loaded != nullptr ? LockResource(loaded) : nullptr;
    FileVersion version;
    if (block != nullptr && ReadFileVersion(static_cast<const uint8_t*>(block),
                                            SizeofResource(library, found), &version)) {
        NoteText text;
        text.Add(version.part[0]).Add(".").Add(version.part[1]).Add(".");
        text.Add(version.part[2]).Add(".").Add(version.part[3]);
        CopyText(facts->libraryVersion, sizeof facts->libraryVersion, text.Text());
    }
}

// The version Windows really is: RtlGetVersion, where GetVersionEx answers
// what the host's manifest claims to support.
bool RealVersion(OSVERSIONINFOW* version) {
    using RtlGetVersionProc = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto rtlGetVersion = NtdllFunction<RtlGetVersionProc>("RtlGetVersion");
    version->dwOSVersionInfoSize = sizeof *version;
    return rtlGetVersion != nullptr && rtlGetVersion(version) == 0;
}

void SystemFacts(HostFacts* facts) {
    NoteText text;
    OSVERSIONINFOW real = {};
    OSVERSIONINFOA claimed = {};
    claimed.dwOSVersionInfoSize = sizeof claimed;
    char servicePack[sizeof claimed.szCSDVersion] = {};
    if (RealVersion(&real)) {
        text.Add("Windows ").Add(real.dwMajorVersion).Add(".").Add(real.dwMinorVersion);
        text.Add(" build ").Add(real.dwBuildNumber);
        // Service pack names are ASCII.
        for (std::size_t i = 0; i + 1 < sizeof servicePack && real.szCSDVersion[i] != 0; ++i) {
            servicePack[i] =
                real.szCSDVersion[i] < 0x80 ? static_cast<char>(real.szCSDVersion[i]) : '?';
        }
    } else if (GetVersionExA(&claimed)) {
        text.Add("Windows ").Add(claimed.dwMajorVersion).Add(".").Add(claimed.dwMinorVersion);
        text.Add(" build ").Add(claimed.dwBuildNumber);
        CopyText(servicePack, sizeof servicePack, claimed.szCSDVersion);
    } else {
        return;
    }
    if (servicePack[0] != '\0') {
        text.Add(" ").Add(servicePack);
    }
    // A Windows program run by Wine: worth knowing when reading its capture.
    using WineGetVersionProc = const char*(CDECL*)();
    const auto wineGetVersion = NtdllFunction<WineGetVersionProc>("wine_get_version");
    if (wineGetVersion != nullptr) {
        text.Add(" under Wine ").Add(wineGetVersion());
    }
    CopyText(facts->system, sizeof facts->system, text.Text());
}

}  // namespace

void GatherHostFacts(HostFacts* facts) {
    *facts = HostFacts{};
    LibraryFacts(facts);
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length > 0 && length < sizeof path) {
        CopyText(facts->program, sizeof facts->program, FileNamePart(path));
    }
    facts->processId = GetCurrentProcessId();
    SystemFacts(facts);
}

bool CaptureSetting(const char* name, char* value, std::size_t size) {
    // The process's environment block, which SetEnvironmentVariableA
    // changes; the C runtime keeps a copy of its own.
    const DWORD length = GetEnvironmentVariableA(name, value, static_cast<DWORD>(size));
    if (length == 0) {
        value[0] = '\0';
        return false;
    }
    if (length >= size) {
        // Too long for value, which the call left alone: as much as fits.
        char whole[1024];
        const DWORD got = GetEnvironmentVariableA(name, whole, sizeof whole);
        CopyText(value, size, got > 0 && got < sizeof whole ? whole : "?");
    }
    return true;
}
