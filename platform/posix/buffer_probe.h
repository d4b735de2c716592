// Whether a write's buffer can be read, as Windows probes it before the
// write starts: a buffer that runs into an unreadable page fails the call
// with ERROR_NOACCESS instead of faulting the process. Internal to
// platform/posix.
#ifndef WIN32_STANDIN_BUFFER_PROBE_H
#define WIN32_STANDIN_BUFFER_PROBE_H

#include "win32_standin.h"

namespace standin::detail {

// Every byte of the size bytes at bytes can be read; false too for a range
// that runs past the top of the address space. Costs a system call per 64
// pages, and none of the caller's locks are needed.
bool Readable(const void* bytes, DWORD size);

// The size (non-zero) bytes at bytes lie on one page, and so are readable
// whole or not at all: a send from them either takes bytes or faults before
// it has read, and so sent, any.
bool OnOnePage(const void* bytes, DWORD size);

}  // namespace standin::detail

#endif  // WIN32_STANDIN_BUFFER_PROBE_H
