// The pending read source on Windows: the client end of a byte-mode named
// pipe that this process serves.
#include "pending_read_source.h"

#include <string>

namespace {

// The process id keeps test processes that run side by side apart, and the counter keeps sources
// within one process apart. InterlockedIncrement returns the new value, so the first name ends in
// 1, and two threads cannot get the same one.
std::string UniquePipeName() {
    static LONG next = 0;
    return "\\\\.\\pipe\\pending-read-source-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(InterlockedIncrement(&next));
}

}  // namespace

PendingReadSource::PendingReadSource() {
    const std::string name = UniquePipeName();
    // The serving end must exist before the client can open the name. It is created without
    // FILE_FLAG_OVERLAPPED, so writes on it are synchronous.
    server_ = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                               nullptr);
    if (server_ == INVALID_HANDLE_VALUE) {
        // file_ keeps INVALID_HANDLE_VALUE, which is how a caller learns of the failure.
        return;
    }
    file_ = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
}

PendingReadSource::~PendingReadSource() {
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
    }
    if (server_ != INVALID_HANDLE_VALUE) {
        CloseHandle(server_);
    }
}

bool PendingReadSource::Deliver(const std::vector<std::uint8_t>& bytes) {
    DWORD written = 0;
    // The null OVERLAPPED fits the synchronous serving end. A write that transfers fewer bytes
    // than given counts as a failure.
    return WriteFile(server_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}
