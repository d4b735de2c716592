#include "nt_objects.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// The NT calls and records used here, declared as ntdll defines them.
using NtStatus = LONG;
constexpr NtStatus kStatusSuccess = 0;
constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ACCESS_MASK kSymbolicLinkAllAccess = STANDARD_RIGHTS_REQUIRED | 0x1;

struct NtUnicodeString {
    USHORT length;  // in bytes, without a terminator
    USHORT maximumLength;
    PWSTR buffer;
};

struct NtObjectAttributes {
    ULONG length;
    HANDLE rootDirectory;
    NtUnicodeString* objectName;
    ULONG attributes;
    PVOID securityDescriptor;
    PVOID securityQualityOfService;
};

using NtCreateSymbolicLinkObjectFn = NtStatus(NTAPI*)(HANDLE*, ACCESS_MASK, NtObjectAttributes*,
                                                      NtUnicodeString*);

template <typename Fn>
Fn NtdllFunction(const char* name, std::string* error) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
    if (found == nullptr) {
        *error = std::string("ntdll has no ") + name;
        return nullptr;
    }
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(found));
}

NtUnicodeString Counted(const std::wstring& text) {
    const auto bytes = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    return NtUnicodeString{bytes, bytes, const_cast<PWSTR>(text.c_str())};
}

std::string StatusText(const char* call, NtStatus status) {
    char text[96];
    snprintf(text, sizeof text, "%s failed with status 0x%08lx", call,
             static_cast<unsigned long>(status));
    return text;
}

}  // namespace

HANDLE CreateNtSymbolicLink(const std::wstring& linkName, const std::wstring& targetName,
                            std::string* error) {
    auto create = NtdllFunction<NtCreateSymbolicLinkObjectFn>("NtCreateSymbolicLinkObject", error);
    if (create == nullptr) {
        return nullptr;
    }
    NtUnicodeString name = Counted(linkName);
    NtUnicodeString target = Counted(targetName);
    NtObjectAttributes attributes{};
    attributes.length = sizeof attributes;
    attributes.objectName = &name;
    attributes.attributes = kObjCaseInsensitive;
    HANDLE link = nullptr;
    const NtStatus status = create(&link, kSymbolicLinkAllAccess, &attributes, &target);
    if (status != kStatusSuccess) {
        *error = StatusText("NtCreateSymbolicLinkObject", status);
        return nullptr;
    }
    return link;
}

// The system's handle table (NtQuerySystemInformation, class 16) would say
// it in one call, but Wine 8's server walks a process whose handle table is
// empty (one that is just starting) past the table's end and crashes, taking
// every process of the prefix with it; ctest starts test processes side by
// side. So each handle value is asked about instead. Wine gives out the
// lowest free handle value, so a process's handles sit packed from the
// bottom, and a long run of free values means there are no more above it.
long CountProcessHandles(const std::vector<HANDLE>& excluded) {
    constexpr uintptr_t kHandleStep = 4;
    constexpr uintptr_t kFreeRunAtTheEnd = 1024;
    long count = 0;
    uintptr_t lastOpen = 0;
    for (uintptr_t value = kHandleStep; value <= lastOpen + kFreeRunAtTheEnd * kHandleStep;
         value += kHandleStep) {
        const auto handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!GetHandleInformation(handle, &flags)) {
            continue;
        }
        lastOpen = value;
        if (std::find(excluded.begin(), excluded.end(), handle) == excluded.end()) {
            ++count;
        }
    }
    return count;
}
