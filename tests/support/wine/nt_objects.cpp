#include "nt_objects.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// The NT calls and records used here, declared as ntdll defines them.
using NtStatus = LONG;
constexpr NtStatus kStatusSuccess = 0;
constexpr NtStatus kStatusInfoLengthMismatch = static_cast<NtStatus>(0xC0000004);
constexpr ULONG kSystemHandleInformation = 16;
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

struct SystemHandleEntry {
    ULONG ownerProcessId;
    BYTE objectType;
    BYTE flags;
    USHORT handleValue;
    PVOID object;
    ACCESS_MASK grantedAccess;
};

struct SystemHandleTable {
    ULONG count;
    SystemHandleEntry entries[1];
};

using NtCreateSymbolicLinkObjectFn = NtStatus(NTAPI*)(HANDLE*, ACCESS_MASK, NtObjectAttributes*,
                                                      NtUnicodeString*);
using NtQuerySystemInformationFn = NtStatus(NTAPI*)(ULONG, PVOID, ULONG, ULONG*);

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

long CountProcessHandles(const std::vector<HANDLE>& excluded, std::string* error) {
    auto query = NtdllFunction<NtQuerySystemInformationFn>("NtQuerySystemInformation", error);
    if (query == nullptr) {
        return -1;
    }
    // The table is system-wide and grows between calls: retry with more
    // room until it fits.
    std::vector<uint8_t> table(64 * 1024);
    for (;;) {
        ULONG needed = 0;
        const NtStatus status = query(kSystemHandleInformation, table.data(),
                                      static_cast<ULONG>(table.size()), &needed);
        if (status == kStatusInfoLengthMismatch) {
            table.resize(table.size() * 2);
            continue;
        }
        if (status != kStatusSuccess) {
            *error = StatusText("NtQuerySystemInformation", status);
            return -1;
        }
        break;
    }
    ULONG entryCount = reinterpret_cast<const SystemHandleTable*>(table.data())->count;
    const std::size_t room =
        (table.size() - offsetof(SystemHandleTable, entries)) / sizeof(SystemHandleEntry);
    if (entryCount > room) {
        *error = "NtQuerySystemInformation reported more handles than it returned";
        return -1;
    }
    const auto* entries = reinterpret_cast<const SystemHandleEntry*>(
        table.data() + offsetof(SystemHandleTable, entries));
    const ULONG self = GetCurrentProcessId();
    // The table gives handle values in 16 bits.
    std::vector<USHORT> skipped;
    for (HANDLE handle : excluded) {
        skipped.push_back(static_cast<USHORT>(reinterpret_cast<uintptr_t>(handle)));
    }
    long count = 0;
    for (ULONG i = 0; i < entryCount; ++i) {
        const SystemHandleEntry& entry = entries[i];
        if (entry.ownerProcessId == self &&
            std::find(skipped.begin(), skipped.end(), entry.handleValue) == skipped.end()) {
            ++count;
        }
    }
    return count;
}
