// The threads a loaded DLL has started: those of this process whose start
// routine lies inside the DLL's image. Wine keeps each thread's start
// address (NtQueryInformationThread, ThreadQuerySetWin32StartAddress).
#ifndef PCMCIA_TESTS_WINE_LIBRARY_THREADS_H
#define PCMCIA_TESTS_WINE_LIBRARY_THREADS_H

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

// Opens (for waiting) the threads started in the module that have not
// ended yet, appending their handles to threads; the caller closes them.
// False on failure, with the reason in error. The module must stay loaded
// during the call.
bool OpenThreadsStartedIn(const char* moduleName, std::vector<HANDLE>* threads, std::string* error);

// Threads started in the module that have not ended yet; -1 on failure,
// with the reason in error. A module that is not loaded has none.
int CountThreadsStartedIn(const char* moduleName, std::string* error);

// True once every thread started in the module has ended; false after the
// limit or on failure (with the reason in error).
bool WaitForThreadsStartedIn(const char* moduleName, std::chrono::milliseconds limit,
                             std::string* error);

#endif  // PCMCIA_TESTS_WINE_LIBRARY_THREADS_H
