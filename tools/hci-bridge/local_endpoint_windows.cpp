#include "local_endpoint.h"

// The owner-only endpoint of the Windows build is not there yet: asking for
// it fails as a listen that cannot be made, rather than serving without it.
SocketHandle ListenLocal(const std::string& path, std::string* why) {
    *why = "--local " + path + ": the owner-only endpoint is not available in this build";
    return NO_SOCKET;
}

SocketHandle AcceptLocalClient(SocketHandle /*listener*/, std::string* /*peer*/, std::string* why) {
    *why = "the owner-only endpoint is not available in this build";
    return NO_SOCKET;
}

void StopListeningLocal(SocketHandle /*listener*/, const std::string& /*path*/) {}
