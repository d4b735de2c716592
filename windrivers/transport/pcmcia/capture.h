// An opt-in capture of one port's life: every packet delivered to the host
// and every frame it sent, with notes on what the transport consumed
// without delivering, failed reads and writes, and the port opening and
// closing. On when PCMCIA_TRANSPORT_CAPTURE names a file at OpenCommPort;
// a file that cannot be created leaves the port without capture.
//
// Records go to a buffer that is written out when it fills, when the
// receive thread is about to wait for the card, and at close. Every
// function here does nothing while no capture is on.
#ifndef PCMCIA_CAPTURE_H
#define PCMCIA_CAPTURE_H

#include <cstdint>

#include "platform.h"

// OpenCommPort, once the card is open and before the receive thread
// starts: begins a capture if the switch asks for one.
void CaptureStart(const char* devicePath);
// CloseCommPort, after the receive thread has ended: the closing note,
// everything still buffered, and the file closed.
void CaptureStop();

// SendDataToInt, after the write: the frame as the host gave it, and a note
// when the driver took less (taken) or failed (error).
void CaptureSent(const uint8_t* frame, uint16_t length, uint32_t taken, DWORD error);

// The receive thread, after each read and before parsing it: failed or
// not, and with which error. A run of identical failures is noted once,
// with its count when it ends. The packets parsed from it carry its time.
void CaptureReadEnded(bool failed, DWORD error);
// The receive thread, before it waits: writes out what is buffered.
void CaptureFlush();

#endif  // PCMCIA_CAPTURE_H
