// Byte-stream sockets as the end-to-end tests and the bridge's benchmark use
// them: whether a controller listens, and writing a whole buffer.
#ifndef PCMCIA_TESTS_E2E_STREAM_SOCKET_H
#define PCMCIA_TESTS_E2E_STREAM_SOCKET_H

#include <cstdint>
#include <string>
#include <vector>

// True if something accepts connections on the Unix socket.
bool SocketAnswers(const std::string& path);

// Sends every byte on the connected socket fd; false if it cannot (the
// peer gone), without raising SIGPIPE.
bool SendAll(int fd, const std::vector<uint8_t>& bytes);

#endif  // PCMCIA_TESTS_E2E_STREAM_SOCKET_H
