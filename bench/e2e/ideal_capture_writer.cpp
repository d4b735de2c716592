#include "ideal_capture_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "btsnoop_format.h"

namespace {

constexpr std::size_t BLOCK_SIZE = std::size_t{256} * 1024;
constexpr std::size_t RECORD_HEADER_SIZE = btsnoop::RECORD_HEADER_SIZE;
// The most one read of the transport brings: the clock is read once per as
// many bytes, as the capture reads it once per read.
constexpr std::size_t READ_SIZE = 9216;
// The monitor datalink's opcodes for a received event and ACL frame.
constexpr uint32_t EVENT_OPCODE = 3;
constexpr uint32_t ACL_RX_OPCODE = 5;

uint64_t UnixMicroseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// The whole length of the packet that starts at bytes: the bench streams
// hold ACL frames and events only.
std::size_t PacketLength(const uint8_t* bytes) {
    // An ACL frame with fd 03 at bytes 3 and 4 is 5 + 1021 = 1026 long; an event with 4 at byte 2
    // is 3 + 4 = 7.
    return bytes[0] == 0x02 ? 5u + (bytes[3] | (bytes[4] << 8)) : 3u + bytes[2];
}

bool WriteAll(int fd, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        // write may take only part of the bytes, so the loop goes on with the rest.
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

// The room past BLOCK_SIZE is for the record that crosses the mark, as Run writes out only after
// appending.
IdealCaptureWriter::IdealCaptureWriter(const std::string& path)
    : path_(path), block_(BLOCK_SIZE + RECORD_HEADER_SIZE + 65536) {
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

IdealCaptureWriter::~IdealCaptureWriter() {
    if (fd_ >= 0) {
        close(fd_);
    }
    std::remove(path_.c_str());
}

double IdealCaptureWriter::Run(const BenchStream& stream) {
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
        return -1;
    }
    const uint8_t* bytes = stream.bytes.data();
    const std::size_t size = stream.bytes.size();
    const auto start = std::chrono::steady_clock::now();
    std::size_t used = 0;
    uint64_t time = 0;
    std::size_t nextRead = 0;
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = PacketLength(bytes + at);
        if (at >= nextRead) {
            time = UnixMicroseconds();
            nextRead = at + READ_SIZE;
        }
        unsigned char* record = block_.data() + used;
        // The header as the file must have it: big-endian lengths, the
        // kind and direction, no drops, the time.
        const auto stored = static_cast<uint32_t>(length - 1);
        btsnoop::PutRecordHeader(record, stored, stored,
                                 bytes[at] == 0x02 ? ACL_RX_OPCODE : EVENT_OPCODE, time);
        std::memcpy(record + RECORD_HEADER_SIZE, bytes + at + 1, length - 1);
        used += RECORD_HEADER_SIZE + length - 1;
        at += length;
        if (used >= BLOCK_SIZE) {
            if (!WriteAll(fd_, block_.data(), used)) {
                return -1;
            }
            used = 0;
        }
    }
    if (used > 0 && !WriteAll(fd_, block_.data(), used)) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
