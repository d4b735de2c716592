// An opt-in capture of one port's life: every packet delivered to the host
// and every frame it sent, with notes on what the transport consumed
// without delivering, failed reads and writes, and the port opening and
// closing. On when PCMCIA_TRANSPORT_CAPTURE names a file at OpenCommPort.
//
// Watching never changes the port:
// - Who copies: the receive thread copies its records into memory of its
//   own, with no lock, in the reassembler's pass built with the capture's
//   tap (one call per read, each packet's record inline); the host's sending
//   threads copy theirs into memory they share under a lock, each marked
//   with how far the receive thread had got. None of them waits for the
//   disk. A sent frame is copied before its write is issued, so it always
//   comes before anything its write can cause, and a packet is copied
//   before the host has it, so it comes before the host's answer; the
//   write's outcome is noted after. The host's frame is copied with a copy
//   that cannot fault: a pointer the write refuses does not crash the host,
//   it leaves a note instead of the frame.
// - Who writes: a writer thread of the capture's own opens the file, puts
//   the two sides' records in that order and writes them out, within
//   100 ms of the first one waiting, or at once when memory is half full.
// - A slow destination: what does not fit the memory left is dropped, and a
//   note in their place says how many records were lost. Room is kept for
//   the closing notes, so the file still ends with them. The port's speed
//   is the same. A destination that cannot even be opened (a FIFO without a
//   reader, a dead share) holds up the writer alone; the port opens as
//   without a capture.
// - A full disk, a file-size limit or a reader that went away: the capture
//   stops for good with a note where one still fits; no signal reaches the
//   host's process.
// - Close waits a bounded time for the writer; one stuck in a write
//   finishes alone, and no new capture starts until it has.
// - Files: each port's session is appended to one file per process; the
//   file a previous process left moves aside to NAME.1, and so does a file
//   that reaches the limit setting. Another process writing NAME leaves it
//   alone (this one writes NAME.<process id>). When a capture cannot start
//   or stops, one line says so in the debugger's output.
//
// Every function here does nothing while no capture is on.
#ifndef PCMCIA_CAPTURE_H
#define PCMCIA_CAPTURE_H

#include <cstdint>

#include "platform.h"

// OpenCommPort, once the card is open and before the receive thread
// starts: begins a capture if the switch asks for one. Never blocks.
void CaptureStart(const char* devicePath);
// CloseCommPort, after the receive thread has ended: the closing note,
// everything still buffered written out, the file closed (the wait for the
// writer is bounded).
void CaptureStop();

// OpenCommPort, when it fails after CaptureStart: the capture ends without
// a trace, every file as it was, and the next port's session takes its
// number.
void CaptureDiscard();

// SendDataToInt, before the write: the frame as the host gave it. Returns
// the send's ticket for CaptureSendEnded.
uint32_t CaptureSending(const uint8_t* frame, uint16_t length);
// SendDataToInt, after the write: a note when the driver took less (taken)
// or failed (error).
void CaptureSendEnded(uint32_t ticket, uint16_t length, uint32_t taken, DWORD error);

// The receive thread, after each read and before parsing it: failed or
// not, and with which error. A run of identical failures is noted once,
// with its count when it ends. The packets parsed from it carry its time.
void CaptureReadEnded(bool failed, DWORD error);

// The receive thread, after a read's bytes are accounted for: count bytes
// that were discarded because the port was not configured yet.
void CaptureUnconfiguredDrop(int32_t count);

#endif  // PCMCIA_CAPTURE_H
