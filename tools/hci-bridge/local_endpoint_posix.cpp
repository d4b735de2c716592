#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "local_endpoint.h"

namespace {

bool FillAddress(const std::string& path, sockaddr_un* address, std::string* why) {
    *address = {};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) {
        *why = "\"" + path + "\" cannot name a Unix socket";
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket file of ours at path that nothing answers on any more is removed;
// true if path is free now.
bool ClearStaleSocket(const std::string& path, const sockaddr_un& address, std::string* why) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT || (*why = path + ": " + LastSocketError(), false);
    }
    if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
        *why = path + " exists and is not a socket of this user";
        return false;
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answers = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&address),
                                               sizeof address) == 0;
    const int probeError = errno;
    if (probe >= 0) {
        close(probe);
    }
    if (answers || probeError != ECONNREFUSED) {
        *why = path + " is in use";
        return false;
    }
    if (unlink(path.c_str()) != 0) {
        *why = "removing the stale " + path + ": " + LastSocketError();
        return false;
    }
    return true;
}

}  // namespace

SocketHandle ListenLocal(const std::string& path, std::string* why) {
    sockaddr_un address;
    if (!FillAddress(path, &address, why) || !ClearStaleSocket(path, address, why)) {
        return NO_SOCKET;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = "socket: " + LastSocketError();
        return NO_SOCKET;
    }
    // The file is made owner-only as it is made: there is no moment in
    // which another user could open it. The bridge has no other threads yet.
    const mode_t before = umask(0177);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(before);
    if (!bound || listen(fd, 128) != 0) {
        *why = "listening on " + path + ": " + LastSocketError();
        close(fd);
        if (bound) {
            unlink(path.c_str());
        }
        return NO_SOCKET;
    }
    return fd;
}

SocketHandle AcceptLocalClient(SocketHandle listener, std::string* peer, std::string* why) {
    const int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        *why = "accept: " + LastSocketError();
        return NO_SOCKET;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        *why = "a local client whose credentials cannot be read was refused: " + LastSocketError();
        close(fd);
        return NO_SOCKET;
    }
    *peer =
        "local uid " + std::to_string(credentials.uid) + " pid " + std::to_string(credentials.pid);
    if (credentials.uid != geteuid()) {
        static const char message[] = "hci-bridge: refused: not the bridge's user\n";
        SendAll(fd, reinterpret_cast<const uint8_t*>(message), sizeof message - 1);
        close(fd);
        *why = "client " + *peer + " refused: not the bridge's user";
        return NO_SOCKET;
    }
    return fd;
}

void StopListeningLocal(SocketHandle listener, const std::string& path) {
    close(static_cast<int>(listener));
    unlink(path.c_str());
}
