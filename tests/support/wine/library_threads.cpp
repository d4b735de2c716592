/*
 * Finds the running threads of this process that began inside a given module, by comparing each
 * thread's start address with the module's image range. OpenThreadsStartedIn does the search and
 * hands out open handles; CountThreadsStartedIn and WaitForThreadsStartedIn build on it and close
 * those handles themselves. Each call works from one snapshot, so a thread started afterwards is
 * not seen.
 */
#include "library_threads.h"

#include <tlhelp32.h>

#include <cstdint>
#include <vector>

namespace {

constexpr ULONG kThreadQuerySetWin32StartAddress = 9;
using NtQueryInformationThreadFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, ULONG*);

// Half-open: begin belongs to the image, end is the first address past it.
struct ImageRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};

// A module handle is the address its image is mapped at, so the headers can be read in place. A
// base of 0x10000000 with a SizeOfImage of 0x20000 gives an end of 0x10020000.
ImageRange RangeOf(HMODULE module) {
    const auto base = reinterpret_cast<uintptr_t>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return ImageRange{base, base + nt->OptionalHeader.SizeOfImage};
}

void CloseAll(std::vector<HANDLE>* threads) {
    for (HANDLE thread : *threads) {
        CloseHandle(thread);
    }
    threads->clear();
}

}  // namespace

bool OpenThreadsStartedIn(const char* moduleName, std::vector<HANDLE>* threads,
                          std::string* error) {
    HMODULE module = GetModuleHandleA(moduleName);
    if (module == nullptr) {
        // Not an error: a module that is not loaded adds nothing to threads.
        return true;
    }
    const ImageRange image = RangeOf(module);
    auto query = reinterpret_cast<NtQueryInformationThreadFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    if (query == nullptr) {
        *error = "ntdll has no NtQueryInformationThread";
        return false;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        *error = "CreateToolhelp32Snapshot failed with error " + std::to_string(GetLastError());
        return false;
    }
    // A thread snapshot covers the whole system, so other processes' threads are sorted out by
    // owner.
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != self) {
            continue;
        }
        // A thread that ended since the snapshot cannot be opened: not running.
        HANDLE thread =
            OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) {
            continue;
        }
        void* start = nullptr;
        const bool known =
            query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) == 0;
        const auto address = reinterpret_cast<uintptr_t>(start);
        DWORD exitCode = 0;
        // An ended thread can still be opened while someone holds a handle to it, so the exit code
        // is checked as well.
        const bool running = GetExitCodeThread(thread, &exitCode) && exitCode == STILL_ACTIVE;
        if (known && running && address >= image.begin && address < image.end) {
            // Ownership passes to the caller here; handles that do not match are closed at once.
            threads->push_back(thread);
        } else {
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
    return true;
}

int CountThreadsStartedIn(const char* moduleName, std::string* error) {
    std::vector<HANDLE> threads;
    if (!OpenThreadsStartedIn(moduleName, &threads, error)) {
        return -1;
    }
    const int count = static_cast<int>(threads.size());
    CloseAll(&threads);
    return count;
}

bool WaitForThreadsStartedIn(const char* moduleName, std::chrono::milliseconds limit,
                             std::string* error) {
    std::vector<HANDLE> threads;
    if (!OpenThreadsStartedIn(moduleName, &threads, error)) {
        return false;
    }
    // WaitForMultipleObjects does not accept a count of zero.
    if (threads.empty()) {
        return true;
    }
    if (threads.size() > MAXIMUM_WAIT_OBJECTS) {
        *error = "more threads than one wait can take";
        CloseAll(&threads);
        return false;
    }
    // TRUE waits for all of them, so the limit covers the threads together and not one by one.
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(),
                                                TRUE, static_cast<DWORD>(limit.count()));
    CloseAll(&threads);
    // Success lies in 0 to 63. WAIT_TIMEOUT (258) and WAIT_FAILED (0xFFFFFFFF) fall above that;
    // neither sets error.
    return result < WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS;
}
