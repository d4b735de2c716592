// A host's side of reception for tests: handlers that copy every received
// packet, release its record and let the test thread wait (bounded) for
// what arrived. The handlers run on the receive thread; everything here is
// guarded by one mutex.
#ifndef PCMCIA_TESTS_PACKET_INBOX_H
#define PCMCIA_TESTS_PACKET_INBOX_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bounded_wait.h"
#include "pcmcia_transport.h"

struct ReceivedPacket {
    HANDLE device;
    std::vector<uint8_t> bytes;  // length bytes from the record's data
    uint16_t offset;             // the record's offset field
};

namespace inbox {

// Frees a record the library handed over, with the heap it came from.
using RecordRelease = void (*)(PacketBuffer* record);

// Forgets what was received and any ordering fault seen; from now on Add
// releases each record with release. Only while no packet is delivered.
void Reset(RecordRelease release);
// Forgets what was received, keeping the release function.
void Clear();

// The handler pair. Add copies and releases the record; Handle checks that
// it follows an Add for the same device.
void PCMCIA_CALL Add(HANDLE device, PacketBuffer* record);
void PCMCIA_CALL Handle(HANDLE device);

std::vector<ReceivedPacket> Packets();
std::vector<std::vector<uint8_t>> PacketBytes();
// Handle calls seen.
std::size_t HandleCalls();
// Faults in the calling pattern: a Handle without its Add, two Adds without a
// Handle between them, a Handle for another device than its Add.
std::vector<std::string> OrderFaults();

// True once at least count packets have arrived and each has had its Handle
// call; false after the limit.
bool WaitForPackets(std::size_t count, std::chrono::milliseconds limit = kPromptly);
// True once a packet with exactly these bytes has arrived and had its
// Handle call; false after the limit.
bool WaitForPacket(const std::vector<uint8_t>& bytes, std::chrono::milliseconds limit = kPromptly);

}  // namespace inbox

#endif  // PCMCIA_TESTS_PACKET_INBOX_H
