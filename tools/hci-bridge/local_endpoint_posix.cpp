/*
 * Serves the owner-only endpoint through a Unix socket file. Listen checks the path, clears a dead
 * socket of the same user from it, then binds and listens, handing the descriptor and path to an
 * endpoint object that closes and unlinks them when destroyed. Accept takes one waiting client at
 * a time and lets it through only after the kernel's record of its uid matches the bridge's
 * effective uid.
 */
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
    // The size must leave room for the terminating null: with Linux's 108-byte sun_path, 107
    // characters fit and 108 are refused.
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
    // lstat does not follow a symbolic link, so a link at path fails the socket test below even if
    // it points to a socket.
    if (lstat(path.c_str(), &info) != 0) {
        // A missing file is success, since the path is already free; any other error sets why and
        // yields false through the comma expression.
        return errno == ENOENT || (*why = path + ": " + LastSocketError(), false);
    }
    if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
        *why = path + " exists and is not a socket of this user";
        return false;
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answers = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&address),
                                               sizeof address) == 0;
    // Saved before close, which may change errno.
    const int probeError = errno;
    if (probe >= 0) {
        close(probe);
    }
    // Only ECONNREFUSED shows a socket file without a listener. Any other failure, even of making
    // the probe, counts as in use, so the file stays.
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

class UnixSocketEndpoint : public LocalEndpoint {
  public:
    UnixSocketEndpoint(int listener, const std::string& path) : listener_(listener), path_(path) {}
    ~UnixSocketEndpoint() override {
        close(listener_);
        unlink(path_.c_str());
    }
    WaitHandle Ready() const override { return listener_; }
    std::unique_ptr<ClientStream> Accept(std::string* peer, std::string* why,
                                         bool* broken) override;
    std::string Name() const override { return path_; }

  private:
    const int listener_;
    const std::string path_;
};

}  // namespace

std::unique_ptr<LocalEndpoint> LocalEndpoint::Listen(const std::string& path, std::string* why) {
    sockaddr_un address;
    if (!FillAddress(path, &address, why) || !ClearStaleSocket(path, address, why)) {
        return nullptr;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = "socket: " + LastSocketError();
        return nullptr;
    }
    // The file is made owner-only as it is made: there is no moment in
    // which another user could open it. The bridge has no other threads yet.
    const mode_t before = umask(0177);
    // bind creates the file with mode 0777 less the mask 0177, which gives 0600.
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(before);
    if (!bound || listen(fd, 128) != 0) {
        *why = "listening on " + path + ": " + LastSocketError();
        close(fd);
        // If bind failed, whatever is at path was not made here and must stay.
        if (bound) {
            unlink(path.c_str());
        }
        return nullptr;
    }
    return std::unique_ptr<LocalEndpoint>(new UnixSocketEndpoint(fd, path));
}

std::unique_ptr<ClientStream> UnixSocketEndpoint::Accept(std::string* peer, std::string* why,
                                                         bool* broken) {
    *broken = false;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        *why = "accept: " + LastSocketError();
        // broken stays false, so the caller keeps waiting for clients after a failed accept.
        return nullptr;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        *why = "a local client whose credentials cannot be read was refused: " + LastSocketError();
        close(fd);
        return nullptr;
    }
    *peer =
        "local uid " + std::to_string(credentials.uid) + " pid " + std::to_string(credentials.pid);
    // Root is refused too, unless the bridge itself runs as root.
    if (credentials.uid != geteuid()) {
        static const char message[] = "hci-bridge: refused: not the bridge's user\n";
        // One less than the array's size leaves out the terminating null.
        SendAll(fd, reinterpret_cast<const uint8_t*>(message), sizeof message - 1);
        close(fd);
        *why = "client " + *peer + " refused: not the bridge's user";
        return nullptr;
    }
    return SocketClientStream(fd);
}
