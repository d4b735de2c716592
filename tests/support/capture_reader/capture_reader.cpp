/*
 * Reads a btsnoop capture into records and derives packet frames and text notes from them. Read
 * loads a file's bytes and hands them to Parse, which checks the 16-byte file header and then
 * splits off records until one is incomplete. Frames and Notes work on the parsed File. Parse
 * keeps the records even when the header does not match, so callers have to look at headerValid
 * themselves.
 */
#include "capture_reader.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace capture {

namespace {

uint32_t Be32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           bytes[3];
}

uint64_t Be64(const uint8_t* bytes) { return (uint64_t{Be32(bytes)} << 32) | Be32(bytes + 4); }

// The H4 indicator of a packet record, and whether the host sent it; false
// for records that hold no packet.
bool PacketKind(uint16_t opcode, uint8_t* indicator, bool* sent) {
    switch (opcode) {
        case COMMAND:
            *indicator = 0x01;
            *sent = true;
            return true;
        case EVENT:
            *indicator = 0x04;
            *sent = false;
            return true;
        case ACL_TX:
        case ACL_RX:
            *indicator = 0x02;
            *sent = opcode == ACL_TX;
            return true;
        case SCO_TX:
        case SCO_RX:
            *indicator = 0x03;
            *sent = opcode == SCO_TX;
            return true;
        default:
            return false;
    }
}

}  // namespace

File Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return File{};
    }
    return Parse(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>()));
}

File Parse(const std::vector<uint8_t>& bytes) {
    File file;
    if (bytes.size() < 16) {
        return file;
    }
    file.datalink = Be32(bytes.data() + 12);
    // The eight bytes compared include the string's terminating zero.
    file.headerValid = std::memcmp(bytes.data(), "btsnoop", 8) == 0 &&
                       Be32(bytes.data() + 8) == 1 &&
                       (file.datalink == DATALINK_H4 || file.datalink == DATALINK_MONITOR);
    std::size_t at = 16;
    while (at + 24 <= bytes.size()) {
        const uint8_t* header = bytes.data() + at;
        const uint32_t included = Be32(header + 4);
        if (at + 24 + included > bytes.size()) {
            break;
        }
        Record record;
        const uint32_t flags = Be32(header + 8);
        record.flags = flags;
        record.originalLength = Be32(header);
        // Monitor captures pack two values into the flags: 0x00010002 gives index 1 and opcode 2.
        record.opcode = static_cast<uint16_t>(flags & 0xFFFF);
        record.index = static_cast<uint16_t>(flags >> 16);
        record.timestamp = Be64(header + 16);
        record.data.assign(header + 24, header + 24 + included);
        file.records.push_back(std::move(record));
        at += 24 + included;
    }
    // Whatever follows the last whole record. With 50 bytes in all and a first record of 4 data
    // bytes, the next would start at 16 + 24 + 4 = 44, which leaves 6 torn bytes.
    file.tornBytes = bytes.size() - at;
    return file;
}

bool Exists(const std::string& path) { return static_cast<bool>(std::ifstream(path)); }

std::vector<std::string> Notes(const File& file) {
    std::vector<std::string> notes;
    for (const Record& record : file.records) {
        if (record.opcode == SYSTEM_NOTE) {
            // The text stops at the first zero byte, or at the end of the data if there is none.
            const auto end = std::find(record.data.begin(), record.data.end(), uint8_t{0});
            notes.emplace_back(record.data.begin(), end);
        }
    }
    return notes;
}

std::vector<Frame> Frames(const File& file) {
    std::vector<Frame> frames;
    for (const Record& record : file.records) {
        if (file.datalink == DATALINK_H4) {
            // The frame whole; flag bit 0 set for what the controller sent.
            frames.push_back(Frame{(record.flags & 1) == 0, record.data});
            continue;
        }
        uint8_t indicator = 0;
        bool sent = false;
        if (PacketKind(record.opcode, &indicator, &sent)) {
            // Monitor records hold the packet without its indicator, so it is put in front here
            // and both kinds of capture give frames of the same shape.
            Frame frame{sent, {indicator}};
            frame.bytes.insert(frame.bytes.end(), record.data.begin(), record.data.end());
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}

// GoogleTest looks for a function of this form to show a value in a failure message, here as "sent
// 01 03 0c 00".
void PrintTo(const Frame& frame, std::ostream* out) {
    static const char DIGITS[] = "0123456789abcdef";
    *out << (frame.sent ? "sent" : "received");
    for (const uint8_t byte : frame.bytes) {
        *out << ' ' << DIGITS[byte >> 4] << DIGITS[byte & 0x0F];
    }
}

}  // namespace capture
