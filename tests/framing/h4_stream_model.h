// A deliberately plain reading of a whole received H4 stream, used as the
// reference for the reassembler: it sees the stream at once, never in
// pieces, and spells out each packet kind by itself.
#ifndef FRAMING_H4_STREAM_MODEL_H
#define FRAMING_H4_STREAM_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace h4 {

struct StreamReading {
    // Every packet the stream holds, indicator included, in order.
    std::vector<std::vector<uint8_t>> packets;
    // Where the incomplete packet at the end starts; the stream's size when
    // nothing is left over.
    std::size_t leftoverFrom;
};

StreamReading ReadWholeStream(const uint8_t* stream, std::size_t size);
StreamReading ReadWholeStream(const std::vector<uint8_t>& stream);

}  // namespace h4

#endif  // FRAMING_H4_STREAM_MODEL_H
