// The BTSnoop bytes as the format's readers expect them, the timestamps
// checked by a reader of the format that is not ours.
#include "btsnoop_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(BtsnoopFormat, FileHeaderNamesTheFormatVersionAndDatalink) {
    struct Case {
        uint32_t datalink;
        uint8_t low;
        uint8_t lowest;
    };
    for (const Case& c :
         {Case{btsnoop::DATALINK_H4, 0x03, 0xea}, Case{btsnoop::DATALINK_MONITOR, 0x07, 0xd1}}) {
        // The filler is neither zero nor a value the header holds, so a byte that PutFileHeader
        // leaves unwritten shows up, even where zero is expected.
        std::vector<uint8_t> header(btsnoop::FILE_HEADER_SIZE, 0xee);
        btsnoop::PutFileHeader(header.data(), c.datalink);
        // Eight bytes of name with its closing zero, then the version and the datalink as
        // big-endian 32-bit numbers: 1002 ends in 03 ea, 2001 in 07 d1.
        const std::vector<uint8_t> expected = {'b', 't', 's', 'n', 'o', 'o', 'p',   0,
                                               0,   0,   0,   1,   0,   0,   c.low, c.lowest};
        EXPECT_EQ(header, expected) << c.datalink;
    }
}

TEST(BtsnoopFormat, RecordHeaderFieldsAreBigEndianInTheirPlaces) {
    uint8_t header[btsnoop::RECORD_HEADER_SIZE];
    // The two lengths differ, so swapping them in the writer or in the readers below fails.
    btsnoop::PutRecordHeader(header, 0x01020304, 0x00000005, 0x00010003, 0);
    // Original length, included length, flags, then a drop count of zero. The timestamp that
    // follows these 16 bytes is not compared here.
    const uint8_t expected[16] = {1, 2, 3, 4, 0, 0, 0, 5, 0, 1, 0, 3, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(header, header + 16),
              std::vector<uint8_t>(expected, expected + 16));
    EXPECT_EQ(btsnoop::RecordOriginalLength(header), 0x01020304u);
    EXPECT_EQ(btsnoop::RecordIncludedLength(header), 5u);
}

#if !defined(_WIN32)
// Returns what the command printed on standard output. The exit status is dropped, and a pipe that
// fails to open gives the same empty string as a silent command.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
            out.append(chunk, n);
        }
        pclose(pipe);
    }
    return out;
}

// A reader that is not ours takes the record times as the Unix times they
// were written from, to the microsecond. A reading with our own constant
// would pass with any constant.
TEST(BtsnoopFormat, WiresharkReadsTheTimesThatWereWritten) {
    if (Output("command -v tshark").empty()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // The last two are one microsecond apart, so a time rounded on its way through the file would
    // not match.
    const uint64_t times[] = {951782400000001ULL,  // 2000-02-29 00:00:00.000001
                              1798142107123456ULL, 1798142107123457ULL};
    std::vector<uint8_t> file(btsnoop::FILE_HEADER_SIZE);
    btsnoop::PutFileHeader(file.data(), btsnoop::DATALINK_H4);
    const uint8_t event[] = {0x04, 0x0e, 0x01, 0x00};
    for (uint64_t time : times) {
        uint8_t header[btsnoop::RECORD_HEADER_SIZE];
        btsnoop::PutRecordHeader(header, sizeof event, sizeof event,
                                 btsnoop::H4_FLAG_RECEIVED | btsnoop::H4_FLAG_COMMAND_OR_EVENT,
                                 time);
        file.insert(file.end(), header, header + sizeof header);
        file.insert(file.end(), event, event + sizeof event);
    }
    const std::string path = testing::TempDir() + "btsnoop_format_times.btsnoop";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
    // Closing flushes the buffered bytes, which tshark needs in the file before it starts.
    std::fclose(out);

    const std::string read =
        Output("tshark -r '" + path + "' -T fields -e frame.time_epoch 2>/dev/null");
    std::string expected;
    for (uint64_t time : times) {
        char line[64];
        // The output expected has nine decimals. The fraction is padded to six digits and three
        // zeros follow, so the first time reads 951782400.000001000; unpadded, its 1 would land in
        // the tenths.
        std::snprintf(line, sizeof line, "%llu.%06llu000\n",
                      static_cast<unsigned long long>(time / 1000000),
                      static_cast<unsigned long long>(time % 1000000));
        expected += line;
    }
    EXPECT_EQ(read, expected);
    // Reached after a mismatch too, since EXPECT_EQ does not leave the test.
    std::remove(path.c_str());
}
#endif

}  // namespace
