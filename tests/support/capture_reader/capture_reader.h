// Reads BTSnoop captures back into records, for tests: the library's own
// (monitor datalink, 2001) and the demo's (H4 datalink, 1002). A file still
// being written may end in a partial record: reading stops before it.
#ifndef PCMCIA_TESTS_CAPTURE_READER_H
#define PCMCIA_TESTS_CAPTURE_READER_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace capture {

struct Record {
    uint32_t flags;
    uint16_t opcode;  // monitor datalink: the low half of flags
    uint16_t index;
    uint32_t originalLength;
    uint64_t timestamp;  // microseconds since 0000-01-01
    std::vector<uint8_t> data;
};

constexpr uint32_t DATALINK_H4 = 1002;
constexpr uint32_t DATALINK_MONITOR = 2001;

struct File {
    bool headerValid = false;  // "btsnoop", version 1, one of the datalinks
    uint32_t datalink = 0;
    std::vector<Record> records;
    std::size_t tornBytes = 0;  // after the last whole record
};

constexpr uint16_t NEW_INDEX = 0;
constexpr uint16_t DELETE_INDEX = 1;
constexpr uint16_t COMMAND = 2;
constexpr uint16_t EVENT = 3;
constexpr uint16_t ACL_TX = 4;
constexpr uint16_t ACL_RX = 5;
constexpr uint16_t SCO_TX = 6;
constexpr uint16_t SCO_RX = 7;
constexpr uint16_t SYSTEM_NOTE = 12;

// An empty File (headerValid false) when the file cannot be opened.
File Read(const std::string& path);
File Parse(const std::vector<uint8_t>& bytes);
bool Exists(const std::string& path);

// The text of every system note, in order.
std::vector<std::string> Notes(const File& file);
// Every packet record as its H4 frame (with its indicator), in order, and
// whether each was sent by the host.
struct Frame {
    bool sent;
    std::vector<uint8_t> bytes;
    bool operator==(const Frame& other) const { return sent == other.sent && bytes == other.bytes; }
};
std::vector<Frame> Frames(const File& file);
// "sent 01 03 0c 00", for test failures.
void PrintTo(const Frame& frame, std::ostream* out);

}  // namespace capture

#endif  // PCMCIA_TESTS_CAPTURE_READER_H
