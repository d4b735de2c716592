// The endpoint beside TCP that serves the bridge's own user only. The TCP
// port is open to every local user of the machine; a host stack that can
// reach the card this way should.
//
// POSIX: a Unix socket whose file only its owner may open, and whose peers'
// credentials are checked as well (root opens any file).
// Windows: the named pipe \\.\pipe\NAME, whose security descriptor lets
// the bridge's user alone open it and keeps network logons out; the bridge
// creates its first instance, so no other process can have made it first.
#ifndef HCI_BRIDGE_LOCAL_ENDPOINT_H
#define HCI_BRIDGE_LOCAL_ENDPOINT_H

#include <memory>
#include <string>

#include "client_stream.h"
#include "socket_io.h"

class LocalEndpoint {
  public:
    // Listens at name (POSIX: a path; Windows: a pipe name, with or without
    // \\.\pipe\ in front). On POSIX a socket file left there by a bridge
    // that is gone is replaced; anything else there (a live bridge, a file
    // that is no socket, another user's socket, on Windows a pipe of that
    // name) is a failure: nullptr with why set.
    static std::unique_ptr<LocalEndpoint> Listen(const std::string& name, std::string* why);

    // Stops listening; on POSIX the socket file is removed.
    virtual ~LocalEndpoint() = default;

    // What WaitForConnection watches for the next client.
    virtual WaitHandle Ready() const = 0;
    // The next client, or nullptr with why set when it failed or came from
    // another user (that client is told so and closed); broken set when the
    // endpoint can take no more clients.
    virtual std::unique_ptr<ClientStream> Accept(std::string* peer, std::string* why,
                                                 bool* broken) = 0;
    // The endpoint as the log names it.
    virtual std::string Name() const = 0;
};

#endif  // HCI_BRIDGE_LOCAL_ENDPOINT_H
