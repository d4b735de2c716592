// Fuzzes the reassembler with any byte stream cut into reads of any size.
//
// Input: 4 bytes seeding the read sizes, 1 byte setting how often a record
// allocation fails, 1 byte saying how many times the rest is repeated to
// make the stream (so that small inputs reach a full buffer), then the
// bytes. Every read lands at the fill level and is followed by a pass, as
// on the receive thread. Checked throughout: the
// fill level stays within the buffer, a pass over a full buffer makes room,
// at most one incomplete packet is left at the front, every record starts
// with an indicator and its length matches its header, the packets match a
// plain reading of the whole stream, once each and in order (less those
// whose allocation failed), and no block is left behind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "h4_stream_model.h"
#include "rcv_feed.h"
#include "recording_host.h"
#include "test_heap.h"
#include "transport_state.h"

namespace {

constexpr std::size_t CONTROL_BYTES = 6;
constexpr uint32_t MOST_REPEATS = 32;

[[noreturn]] void Broken(const char* what, std::size_t at) {
    std::fprintf(stderr, "reassembler invariant broken: %s (at %zu)\n", what, at);
    std::abort();
}

void Require(bool holds, const char* what, std::size_t at = 0) {
    if (!holds) {
        Broken(what, at);
    }
}

struct Xorshift {
    uint32_t state;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

uint32_t LoadLittleEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

std::size_t NextReadSize(Xorshift& sizes, std::size_t room) {
    const uint32_t pick = sizes.Next() % 8;
    if (pick < 3) {
        return 1 + sizes.Next() % 8;
    }
    if (pick == 3) {
        return room;
    }
    return 1 + sizes.Next() % room;
}

// The record's length from its own header, read independently of the
// transport's packet table.
long LengthFromHeader(const std::vector<uint8_t>& data) {
    if (data.empty()) {
        return -1;
    }
    switch (data[0]) {
        case 0x04:
            return data.size() < 3 ? -1 : 3 + long{data[2]};
        case 0x03:
            return data.size() < 4 ? -1 : 4 + long{data[3]};
        case 0x02:
            return data.size() < 5 ? -1 : 5 + long{data[3]} + 256 * long{data[4]};
        default:
            return -1;
    }
}

void CheckPassLeftRoom(int32_t filledBefore, std::size_t fed) {
    Require(rcvLength >= 0 && rcvLength <= RCV_BUFFER_SIZE, "fill level outside the buffer", fed);
    if (filledBefore >= RCV_BUFFER_SIZE) {
        Require(rcvLength < RCV_BUFFER_SIZE, "a pass over a full buffer made no room", fed);
    }
    Require(rcvLength <= 4608, "more than one incomplete packet left", fed);
    Require(rcvLength == 0 || (RcvBuffer[0] >= 0x02 && RcvBuffer[0] <= 0x04),
            "the bytes left do not start with an indicator", fed);
}

void CheckRecords(const std::vector<std::vector<uint8_t>>& expected) {
    const std::vector<recording_host::DeliveredRecord>& delivered = recording_host::Delivered();
    Require(delivered.size() == expected.size(), "not every packet delivered exactly once");
    for (std::size_t k = 0; k < delivered.size(); ++k) {
        const recording_host::DeliveredRecord& record = delivered[k];
        Require(!record.data.empty(), "record without data", k);
        Require(record.data[0] >= 0x02 && record.data[0] <= 0x04,
                "record does not start with an indicator", k);
        Require(LengthFromHeader(record.data) == long{record.length},
                "record length disagrees with its header", k);
        Require(record.offset == 0, "record offset is not 0", k);
        Require(record.blockSize == std::size_t{record.length} + 6,
                "record block is not length + 6 bytes", k);
        Require(record.device == rcv_feed::TestDevice(), "handler got another device", k);
        Require(record.handleCallsAfter == 1, "AddRcvData not followed by one HandleRcvData", k);
        Require(record.data == expected[k], "packet differs from the stream's, or out of order", k);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, std::size_t size) {
    if (size < CONTROL_BYTES) {
        return 0;
    }
    const std::size_t repeats = 1 + input[5] % MOST_REPEATS;
    std::vector<uint8_t> repeated;
    repeated.reserve((size - CONTROL_BYTES) * repeats);
    for (std::size_t k = 0; k < repeats; ++k) {
        repeated.insert(repeated.end(), input + CONTROL_BYTES, input + size);
    }
    const uint8_t* stream = repeated.data();
    const std::size_t streamSize = repeated.size();
    Xorshift sizes{LoadLittleEndian32(input) | 1u};
    const uint32_t failPer256 = input[4] >> 3;

    const h4::StreamReading reading = h4::ReadWholeStream(stream, streamSize);
    std::vector<std::vector<uint8_t>> expected;
    std::vector<int> failing;
    Xorshift failures{LoadLittleEndian32(input) ^ 0x9E3779B9u};
    for (std::size_t k = 0; k < reading.packets.size(); ++k) {
        if (failures.Next() % 256 < failPer256) {
            failing.push_back(static_cast<int>(k));
        } else {
            expected.push_back(reading.packets[k]);
        }
    }

    test_heap::Install();
    test_heap::FailAllocations(failing);
    recording_host::Install(recording_host::Handlers::Both);
    rcv_feed::ClearRcvBuffer();

    std::size_t fed = 0;
    while (fed < streamSize) {
        const std::size_t room = rcv_feed::RoomLeft();
        Require(room > 0, "no room for the next read", fed);
        std::size_t count = NextReadSize(sizes, room);
        if (count > streamSize - fed) {
            count = streamSize - fed;
        }
        const int32_t filledBefore = rcvLength + static_cast<int32_t>(count);
        Require(rcv_feed::ReadThenParse(stream + fed, count), "read did not fit", fed);
        fed += count;
        CheckPassLeftRoom(filledBefore, fed);
    }

    CheckRecords(expected);
    const std::vector<uint8_t> leftOver = rcv_feed::Unconsumed();
    Require(leftOver.size() == streamSize - reading.leftoverFrom &&
                std::equal(leftOver.begin(), leftOver.end(), stream + reading.leftoverFrom),
            "bytes left over are not the stream's incomplete tail");
    Require(test_heap::LiveBlocks() == 0, "a record was leaked");
    Require(test_heap::BadReleases() == 0, "a block was released twice or not from the heap");

    recording_host::Uninstall();
    test_heap::Uninstall();
    return 0;
}
