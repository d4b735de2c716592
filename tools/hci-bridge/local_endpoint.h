// The endpoint beside TCP that serves the bridge's own user only. The TCP
// port is open to every local user of the machine; a host stack that can
// reach the card this way should.
//
// POSIX: a Unix socket whose file only its owner may open, and whose peers'
// credentials are checked as well (root opens any file).
#ifndef HCI_BRIDGE_LOCAL_ENDPOINT_H
#define HCI_BRIDGE_LOCAL_ENDPOINT_H

#include <string>

#include "socket_io.h"

// Listens at path. A socket file left there by a bridge that is gone is
// replaced; anything else there (a live bridge, a file that is no socket,
// another user's socket) is a failure with why set.
SocketHandle ListenLocal(const std::string& path, std::string* why);

// The next connection, or NO_SOCKET with why set when it failed or came
// from another user (that client is told so and closed).
SocketHandle AcceptLocalClient(SocketHandle listener, std::string* peer, std::string* why);

// Closes the listener and removes its file.
void StopListeningLocal(SocketHandle listener, const std::string& path);

#endif  // HCI_BRIDGE_LOCAL_ENDPOINT_H
