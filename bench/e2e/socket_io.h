// Writing the controller's side of a socketpair, bounded by a deadline.
#ifndef PCMCIA_BENCH_E2E_SOCKET_IO_H
#define PCMCIA_BENCH_E2E_SOCKET_IO_H

#include <cstddef>
#include <cstdint>

// Sends every byte, waiting for room as the reader drains; false if the
// stream failed or the deadline passed.
bool SendAll(int fd, const uint8_t* bytes, std::size_t count, double deadlineSeconds);

bool MakeNonBlocking(int fd);

#endif  // PCMCIA_BENCH_E2E_SOCKET_IO_H
