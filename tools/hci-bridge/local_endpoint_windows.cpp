// sddl.h's conversions need windows.h first.
#include <windows.h>

#include <sddl.h>

#include <vector>

#include "local_endpoint.h"
#include "pipe_client_stream.h"

namespace {

constexpr const char PIPE_PREFIX[] = "\\\\.\\pipe\\";
constexpr DWORD PIPE_BUFFER = 64 * 1024;

std::string WindowsError(const std::string& what, DWORD error = GetLastError()) {
    return what + ": Windows error " + std::to_string(error);
}

// The process's user as an SDDL SID string ("S-1-5-21-..."), or "" with why
// set.
std::string CurrentUserSid(std::string* why) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        *why = WindowsError("OpenProcessToken");
        return "";
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size == 0 ? 1 : size);
    char* text = nullptr;
    const bool found =
        size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
    if (!found) {
        *why = WindowsError("reading the bridge's user");
    }
    CloseHandle(token);
    const std::string sid = found ? text : "";
    if (text != nullptr) {
        LocalFree(text);
    }
    return sid;
}

class PipeEndpoint : public LocalEndpoint {
  public:
    PipeEndpoint(const std::string& name, PSECURITY_DESCRIPTOR ownerOnly, HANDLE connected)
        : name_(name), ownerOnly_(ownerOnly), connected_(connected) {}
    ~PipeEndpoint() override {
        if (listening_ != INVALID_HANDLE_VALUE) {
            // The wait for a client ends before connecting_ goes.
            DWORD unused = 0;
            CancelIo(listening_);
            GetOverlappedResult(listening_, &connecting_, &unused, TRUE);
            CloseHandle(listening_);
        }
        CloseHandle(connected_);
        LocalFree(ownerOnly_);
    }

    // A new instance of the pipe waiting for a client. The first one must be
    // new: FILE_FLAG_FIRST_PIPE_INSTANCE fails if the name is taken, so a
    // pipe some other process made first (with a descriptor of its making)
    // is never served. After it one instance waits at all times, so the
    // name never falls free while the bridge runs.
    bool ListenAgain(bool first, std::string* why);

    WaitHandle Ready() const override { return reinterpret_cast<WaitHandle>(connected_); }
    std::unique_ptr<ClientStream> Accept(std::string* peer, std::string* why,
                                         bool* broken) override;
    std::string Name() const override { return name_; }

  private:
    const std::string name_;
    const PSECURITY_DESCRIPTOR ownerOnly_;
    const HANDLE connected_;  // set while a client is connected to listening_
    HANDLE listening_ = INVALID_HANDLE_VALUE;
    OVERLAPPED connecting_{};
    bool connectedAtOnce_ = false;
};

bool PipeEndpoint::ListenAgain(bool first, std::string* why) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, ownerOnly_, FALSE};
    listening_ = CreateNamedPipeA(
        name_.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, PIPE_BUFFER,
        PIPE_BUFFER, 0, &attributes);
    if (listening_ == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *why = error == ERROR_ACCESS_DENIED && first
                   ? name_ + " is in use"
                   : WindowsError("creating the pipe " + name_, error);
        return false;
    }
    // Where the flag is not kept (Wine), the count of instances tells: a
    // first instance is the only one.
    DWORD instances = 0;
    if (first &&
        (!GetNamedPipeHandleStateA(listening_, nullptr, &instances, nullptr, nullptr, nullptr, 0) ||
         instances != 1)) {
        *why = name_ + " is in use";
        CloseHandle(listening_);
        listening_ = INVALID_HANDLE_VALUE;
        return false;
    }
    ResetEvent(connected_);
    connecting_ = {};
    connecting_.hEvent = connected_;
    connectedAtOnce_ = false;
    if (!ConnectNamedPipe(listening_, &connecting_)) {
        const DWORD error = GetLastError();
        // A client that came between the create and the connect.
        connectedAtOnce_ = error == ERROR_PIPE_CONNECTED;
        if (connectedAtOnce_) {
            SetEvent(connected_);
        } else if (error != ERROR_IO_PENDING) {
            *why = WindowsError("waiting for clients on " + name_, error);
            CloseHandle(listening_);
            listening_ = INVALID_HANDLE_VALUE;
            return false;
        }
    }
    return true;
}

std::unique_ptr<ClientStream> PipeEndpoint::Accept(std::string* peer, std::string* why,
                                                   bool* broken) {
    *broken = false;
    DWORD unused = 0;
    if (!connectedAtOnce_ && !GetOverlappedResult(listening_, &connecting_, &unused, FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE) {
            return nullptr;
        }
        // A client that left before it was taken: this instance waits for
        // the next one.
        *why = WindowsError("a client of " + name_ + " left at once", error);
        DisconnectNamedPipe(listening_);
        CloseHandle(listening_);
        listening_ = INVALID_HANDLE_VALUE;
        *broken = !ListenAgain(false, why);
        return nullptr;
    }
    const HANDLE client = listening_;
    listening_ = INVALID_HANDLE_VALUE;
    if (!ListenAgain(false, why)) {
        CloseHandle(client);
        *broken = true;
        return nullptr;
    }
    *peer = "on " + name_;
    std::unique_ptr<ClientStream> stream = PipeClientStream(client);
    if (stream == nullptr) {
        *why = WindowsError("serving a client of " + name_);
    }
    return stream;
}

}  // namespace

std::unique_ptr<LocalEndpoint> LocalEndpoint::Listen(const std::string& name, std::string* why) {
    const std::string prefix = PIPE_PREFIX;
    const std::string path = name.compare(0, prefix.size(), prefix) == 0 ? name : prefix + name;
    if (path.size() == prefix.size() || path.size() > 256) {
        *why = "\"" + name + "\" cannot name a pipe";
        return nullptr;
    }
    const std::string sid = CurrentUserSid(why);
    if (sid.empty()) {
        return nullptr;
    }
    // Protected (no inherited entries): network logons denied everything
    // (a remote client of the same user included; Windows XP has no flag
    // that keeps remote clients off a pipe), the bridge's user allowed
    // everything, and no one else anything.
    const std::string descriptor = "D:P(D;;GA;;;NU)(A;;GA;;;" + sid + ")";
    PSECURITY_DESCRIPTOR ownerOnly = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(descriptor.c_str(), SDDL_REVISION_1,
                                                              &ownerOnly, nullptr)) {
        *why = WindowsError("making the pipe's security descriptor");
        return nullptr;
    }
    const HANDLE connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (connected == nullptr) {
        *why = WindowsError("CreateEvent");
        LocalFree(ownerOnly);
        return nullptr;
    }
    std::unique_ptr<PipeEndpoint> endpoint(new PipeEndpoint(path, ownerOnly, connected));
    if (!endpoint->ListenAgain(true, why)) {
        return nullptr;
    }
    return std::unique_ptr<LocalEndpoint>(endpoint.release());
}
