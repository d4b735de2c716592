// The test program's own process id, as the capture's notes give it.
#ifndef PCMCIA_TESTS_OWN_PROCESS_ID_H
#define PCMCIA_TESTS_OWN_PROCESS_ID_H

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

inline uint32_t OwnProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<uint32_t>(getpid());
#endif
}

#endif  // PCMCIA_TESTS_OWN_PROCESS_ID_H
