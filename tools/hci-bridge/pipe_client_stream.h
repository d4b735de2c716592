// A client connected to an instance of a named pipe as a client stream.
// The pipe is opened for overlapped I/O, so that a wait for it can end on
// ShutDown from another thread: Windows XP cannot cancel another thread's
// I/O.
#ifndef HCI_BRIDGE_PIPE_CLIENT_STREAM_H
#define HCI_BRIDGE_PIPE_CLIENT_STREAM_H

#include <windows.h>

#include <memory>

#include "client_stream.h"

// Takes the connected pipe instance; nullptr (the pipe closed) if the
// stream's events cannot be made.
std::unique_ptr<ClientStream> PipeClientStream(HANDLE pipe);

#endif  // HCI_BRIDGE_PIPE_CLIENT_STREAM_H
