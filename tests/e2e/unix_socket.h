// Whether a controller (btvirt, a test's own) listens on a Unix socket.
#ifndef PCMCIA_TESTS_E2E_UNIX_SOCKET_H
#define PCMCIA_TESTS_E2E_UNIX_SOCKET_H

#include <string>

// True if something accepts connections on the Unix socket.
bool SocketAnswers(const std::string& path);

#endif  // PCMCIA_TESTS_E2E_UNIX_SOCKET_H
