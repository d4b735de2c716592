// The Win32 services used by the device channel and the entry points: the
// real headers on Windows, the POSIX stand-in elsewhere. The framing code
// never includes this file.
#ifndef PCMCIA_PLATFORM_H
#define PCMCIA_PLATFORM_H

#if defined(_WIN32)
#include <windows.h>
// setupapi.h needs the types of windows.h.
#include <setupapi.h>
#else
#include "win32_standin.h"
#endif

#endif  // PCMCIA_PLATFORM_H
