#include "btsnoop_writer.h"

#include "hci_codec.h"

namespace {

constexpr uint32_t BTSNOOP_VERSION = 1;
constexpr uint32_t DATALINK_H4 = 1002;
// Microseconds from 0000-01-01 (the btsnoop epoch) to 1970-01-01.
constexpr int64_t BTSNOOP_EPOCH_OFFSET = 0x00dcddb30f2f8000LL;

constexpr uint32_t FLAG_RECEIVED = 0x1;
constexpr uint32_t FLAG_COMMAND_OR_EVENT = 0x2;

void PutBe32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

void PutBe64(uint8_t* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
    }
}

}  // namespace

BtsnoopWriter::~BtsnoopWriter() { Close(); }

bool BtsnoopWriter::Open(const std::string& path) {
    Close();
    failed_ = false;
    records_ = 0;
    lastTimestamp_ = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        return false;
    }
    uint8_t header[16] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
    PutBe32(header + 8, BTSNOOP_VERSION);
    PutBe32(header + 12, DATALINK_H4);
    if (std::fwrite(header, sizeof header, 1, file_) != 1) {
        failed_ = true;
    }
    return !failed_;
}

bool BtsnoopWriter::Write(Direction direction, const uint8_t* frame, std::size_t size,
                          int64_t unixMicroseconds) {
    if (file_ == nullptr || failed_) {
        return false;
    }
    if (unixMicroseconds < lastTimestamp_) {
        unixMicroseconds = lastTimestamp_;
    }
    lastTimestamp_ = unixMicroseconds;

    uint32_t flags = direction == Direction::ControllerToHost ? FLAG_RECEIVED : 0;
    if (size > 0 &&
        (frame[0] == hci::H4_COMMAND.indicator || frame[0] == hci::H4_EVENT.indicator)) {
        flags |= FLAG_COMMAND_OR_EVENT;
    }
    uint8_t header[24];
    PutBe32(header + 0, static_cast<uint32_t>(size));  // original length
    PutBe32(header + 4, static_cast<uint32_t>(size));  // included length
    PutBe32(header + 8, flags);
    PutBe32(header + 12, 0);  // cumulative drops
    PutBe64(header + 16, static_cast<uint64_t>(unixMicroseconds + BTSNOOP_EPOCH_OFFSET));
    if (std::fwrite(header, sizeof header, 1, file_) != 1 ||
        (size > 0 && std::fwrite(frame, size, 1, file_) != 1)) {
        failed_ = true;
        return false;
    }
    ++records_;
    return true;
}

bool BtsnoopWriter::Close() {
    if (file_ == nullptr) {
        return !failed_;
    }
    if (std::fflush(file_) != 0) {
        failed_ = true;
    }
    if (std::fclose(file_) != 0) {
        failed_ = true;
    }
    file_ = nullptr;
    return !failed_;
}
