/*
 * Times how long one thread needs to copy a stream's packets into memory as records and write them
 * to a file. Run empties the file, walks the stream by PacketLength, appends each record to block_
 * and writes the block out whenever it reaches BLOCK_SIZE. The constructor opens the file, so
 * Ready must be true before Run is called.
 */
#include "ideal_capture_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t BLOCK_SIZE = std::size_t{256} * 1024;
constexpr std::size_t RECORD_HEADER_SIZE = 24;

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
    // Both calls are needed: truncating leaves the file offset where it was, and the next write
    // would then leave a hole. Neither is timed.
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
        return -1;
    }
    const uint8_t* bytes = stream.bytes.data();
    const std::size_t size = stream.bytes.size();
    const auto start = std::chrono::steady_clock::now();
    std::size_t used = 0;
    uint64_t time = 0;
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = PacketLength(bytes + at);
        unsigned char* record = block_.data() + used;
        // The fields a record header holds: lengths, flags, drops, time.
        const uint32_t stored = static_cast<uint32_t>(length - 1);
        // The packet's type byte is left out, so a 7-byte event stores 6, in both length fields.
        std::memcpy(record, &stored, 4);
        std::memcpy(record + 4, &stored, 4);
        std::memset(record + 8, 0, 8);
        // A running number stands in for the time, so no clock is read per record.
        std::memcpy(record + 16, &++time, 8);
        std::memcpy(record + RECORD_HEADER_SIZE, bytes + at + 1, length - 1);
        used += RECORD_HEADER_SIZE + length - 1;
        at += length;
        // A 1026-byte frame takes 24 + 1025 = 1049 bytes, so the 250th one triggers the write, at
        // 262250 bytes.
        if (used >= BLOCK_SIZE) {
            if (!WriteAll(fd_, block_.data(), used)) {
                return -1;
            }
            used = 0;
        }
    }
    // Writes the remainder; 8192 events of 30 bytes each make 245760, so that stream is written
    // only here.
    if (used > 0 && !WriteAll(fd_, block_.data(), used)) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
