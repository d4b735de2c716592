#include "h4_stream_model.h"

namespace h4 {
namespace {

// Total packet size from the indicator on, 0 when the stream ends inside the
// header, -1 when the byte at i starts no packet the transport accepts.
long PacketSizeAt(const uint8_t* stream, std::size_t size, std::size_t i) {
    const std::size_t left = size - i;
    switch (stream[i]) {
        case 0x04:  // event: code, parameter length
            return left < 3 ? 0 : 3 + long{stream[i + 2]};
        case 0x03:  // SCO: handle (2), data length
            return left < 4 ? 0 : 4 + long{stream[i + 3]};
        case 0x02: {  // ACL: handle and flags (2), data total length (2)
            if (left < 5) {
                return 0;
            }
            const long payload = long{stream[i + 3]} + 256 * long{stream[i + 4]};
            return payload > 4604 ? -1 : 5 + payload;
        }
        default:
            return -1;
    }
}

}  // namespace

StreamReading ReadWholeStream(const uint8_t* stream, std::size_t size) {
    StreamReading reading;
    std::size_t i = 0;
    while (i < size) {
        const long packetSize = PacketSizeAt(stream, size, i);
        if (packetSize < 0) {
            ++i;
            continue;
        }
        if (packetSize == 0 || static_cast<std::size_t>(packetSize) > size - i) {
            break;
        }
        reading.packets.emplace_back(stream + i, stream + i + packetSize);
        i += static_cast<std::size_t>(packetSize);
    }
    reading.leftoverFrom = i;
    return reading;
}

StreamReading ReadWholeStream(const std::vector<uint8_t>& stream) {
    return ReadWholeStream(stream.data(), stream.size());
}

}  // namespace h4
