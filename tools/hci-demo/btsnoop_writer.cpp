/*
 * Appends records to a btsnoop file through one stdio handle. Open writes the file header, Write
 * adds records and Close reports whether all of it went out. A failure is remembered in failed_
 * and stops further writes until the next Open.
 */
#include "btsnoop_writer.h"

#include "btsnoop_format.h"
#include "hci_codec.h"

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
    uint8_t header[btsnoop::FILE_HEADER_SIZE];
    btsnoop::PutFileHeader(header, btsnoop::DATALINK_H4);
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
    // A clock set back repeats the last time: after 500, a 480 is stored as 500.
    if (unixMicroseconds < lastTimestamp_) {
        unixMicroseconds = lastTimestamp_;
    }
    lastTimestamp_ = unixMicroseconds;

    uint32_t flags = direction == Direction::ControllerToHost ? btsnoop::H4_FLAG_RECEIVED : 0;
    if (size > 0 &&
        (frame[0] == hci::H4_COMMAND.indicator || frame[0] == hci::H4_EVENT.indicator)) {
        flags |= btsnoop::H4_FLAG_COMMAND_OR_EVENT;
    }
    uint8_t header[btsnoop::RECORD_HEADER_SIZE];
    btsnoop::PutRecordHeader(header, static_cast<uint32_t>(size), static_cast<uint32_t>(size),
                             flags, static_cast<uint64_t>(unixMicroseconds));
    // The size test is needed because fwrite returns 0 for an empty item, which would look like a
    // failure.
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
    // Makes a second Close, such as the destructor's, harmless.
    file_ = nullptr;
    return !failed_;
}
