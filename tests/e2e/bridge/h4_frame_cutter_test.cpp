// The cutter between a host's byte stream and SendDataToInt: every frame
// whole and once, however the stream is split; a stream out of step stops it
// with the offset and value of the byte, and nothing is resynchronised.
#include "h4_frame_cutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// What one run over a stream gave: copies of the delivered frames, the answer of the last Feed,
// and the error text read after it.
struct Cut {
    std::vector<Bytes> frames;
    bool ok = true;
    std::string error;
};

// Feeds stream in pieces of piece bytes (0: all at once).
Cut CutStream(const Bytes& stream, std::size_t piece) {
    H4FrameCutter cutter;
    Cut cut;
    const auto sink = [&cut](const uint8_t* frame, std::size_t size) {
        cut.frames.emplace_back(frame, frame + size);
        return true;
    };
    // A piece of 0 becomes the whole stream, so the loop runs once; an empty stream never enters
    // it.
    const std::size_t step = piece == 0 ? stream.size() : piece;
    // The loop ends at the first refusal, so frames and error show the cutter as it stood when it
    // stopped.
    for (std::size_t at = 0; at < stream.size() && cut.ok; at += step) {
        cut.ok = cutter.Feed(stream.data() + at, std::min(step, stream.size() - at), sink);
    }
    cut.error = cutter.Error();
    return cut;
}

// The header is taken as given: its length field must already agree with bodyLength, or the
// expected frames would not match what the cutter finds.
Bytes Frame(std::initializer_list<uint8_t> header, std::size_t bodyLength) {
    Bytes frame(header);
    for (std::size_t i = 0; i < bodyLength; ++i) {
        // The pattern (7, 38, 69, ...) repeats only after 256 bytes, so a byte lost, doubled or
        // moved at a split shows up in the comparison.
        frame.push_back(static_cast<uint8_t>(i * 31 + 7));
    }
    return frame;
}

Bytes Join(const std::vector<Bytes>& frames) {
    Bytes stream;
    for (const Bytes& frame : frames) {
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

TEST(H4FrameCutter, EveryKindAHostSendsComesOutWholeHoweverTheStreamIsSplit) {
    // Lengths of two bytes come low byte first: 0xfb 0x02 is 0x02fb, 763. In the ISO header 0x20
    // 0xc0 is 0xc020, whose low 14 bits give 32. The last frame has 5 header bytes and 65530 of
    // data, 65535 in all.
    const std::vector<Bytes> frames = {
        Frame({0x01, 0x03, 0x0c, 0x00}, 0),          // Reset, no parameters
        Frame({0x01, 0x01, 0x20, 0xff}, 255),        // the longest command
        Frame({0x02, 0x40, 0x00, 0x00, 0x00}, 0),    // empty ACL
        Frame({0x02, 0x40, 0x20, 0xfb, 0x02}, 763),  // ACL, two-byte length
        Frame({0x03, 0x01, 0x00, 0x30}, 48),         // SCO
        // ISO: the length is the low 14 bits; the top two are flags.
        Frame({0x05, 0x10, 0x00, 0x20, 0xc0}, 0x20),
        Frame({0x02, 0x01, 0x00, 0xfa, 0xff}, 0xfffa),  // the longest a record carries
    };
    const Bytes stream = Join(frames);
    // Pieces of 1 split every header and length field; the first piece of 4096 holds the six short
    // frames (1125 bytes) and the start of the longest.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                              std::size_t{5}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const Cut cut = CutStream(stream, piece);
        EXPECT_TRUE(cut.ok) << cut.error;
        EXPECT_EQ(cut.frames, frames);
    }
}

// framesBefore counts the frames that must still come out ahead of the bad one; error need only be
// a part of the cutter's text.
struct BadStream {
    const char* name;
    Bytes stream;
    std::size_t framesBefore;
    const char* error;
};

// Offsets count from the start of the stream: a 4-byte command and a 5-byte SCO frame put the bad
// zero at 9. The ACL cases end right after the header, so the length alone must cause the refusal,
// with no data to wait for.
const BadStream BAD_STREAMS[] = {
    {"EventIndicator",
     {0x04, 0x0e, 0x04, 0x01, 0x03, 0x0c, 0x00},
     0,
     "byte 0x04 at stream offset 0 begins no H4 frame"},
    {"ZeroAfterTwoFrames",
     {0x01, 0x03, 0x0c, 0x00, 0x03, 0x01, 0x00, 0x01, 0xaa, 0x00, 0x01},
     2,
     "byte 0x00 at stream offset 9 begins no H4 frame"},
    {"AclOneByteTooLong",
     {0x02, 0x01, 0x00, 0xfb, 0xff},
     0,
     "the ACL frame at stream offset 0 announces 65531 data bytes: 65536 bytes in all, more "
     "than the 65535 a transport record carries"},
    {"AclLongestLengthAfterACommand",
     {0x01, 0x03, 0x0c, 0x00, 0x02, 0x01, 0x00, 0xff, 0xff},
     1,
     "the ACL frame at stream offset 4 announces 65535 data bytes"},
};

class H4FrameCutterBadStream : public ::testing::TestWithParam<BadStream> {};

TEST_P(H4FrameCutterBadStream, StopsAtTheBadByteNamingItsOffsetAndValue) {
    // Fed whole or byte by byte, the stream must give the same offset, so a position counted
    // within one piece would fail here.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const Cut cut = CutStream(GetParam().stream, piece);
        EXPECT_FALSE(cut.ok);
        EXPECT_EQ(cut.frames.size(), GetParam().framesBefore);
        EXPECT_NE(cut.error.find(GetParam().error), std::string::npos) << cut.error;
    }
}

INSTANTIATE_TEST_SUITE_P(H4FrameCutter, H4FrameCutterBadStream, ::testing::ValuesIn(BAD_STREAMS),
                         [](const ::testing::TestParamInfo<BadStream>& info) {
                             return std::string(info.param.name);
                         });

TEST(H4FrameCutter, TakesNothingOnceStoppedNotEvenGoodFrames) {
    H4FrameCutter cutter;
    std::size_t delivered = 0;
    const auto sink = [&delivered](const uint8_t*, std::size_t) {
        ++delivered;
        return true;
    };
    const Bytes bad = {0xff};
    const Bytes reset = {0x01, 0x03, 0x0c, 0x00};
    EXPECT_FALSE(cutter.Feed(bad.data(), bad.size(), sink));
    EXPECT_FALSE(cutter.Feed(reset.data(), reset.size(), sink));
    EXPECT_EQ(delivered, 0u);
    EXPECT_TRUE(cutter.Failed());
}

// The sink records the second frame before refusing it, hence two delivered and the third never
// offered. Error stays empty because the stream itself was in step: Failed is what tells of the
// stop.
TEST(H4FrameCutter, ASinkThatRefusesAFrameStopsTheCutterBeforeTheNext) {
    H4FrameCutter cutter;
    std::vector<Bytes> delivered;
    const auto refuseSecond = [&delivered](const uint8_t* frame, std::size_t size) {
        delivered.emplace_back(frame, frame + size);
        return delivered.size() < 2;
    };
    const Bytes stream = {0x01, 0x03, 0x0c, 0x00, 0x01, 0x01, 0x10, 0x00, 0x01, 0x03, 0x0c, 0x00};
    EXPECT_FALSE(cutter.Feed(stream.data(), stream.size(), refuseSecond));
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_TRUE(cutter.Failed());
    EXPECT_EQ(cutter.Error(), "");
}

TEST(H4FrameCutter, HoldsAnUnfinishedFrameUntilItsLastByte) {
    H4FrameCutter cutter;
    std::size_t delivered = 0;
    const auto sink = [&delivered](const uint8_t*, std::size_t) {
        ++delivered;
        return true;
    };
    // The header announces 3 data bytes and only 2 are here, so 7 of 8 bytes wait; Pending counts
    // the header's bytes too.
    const Bytes start = {0x02, 0x01, 0x00, 0x03, 0x00, 0xaa, 0xbb};
    const Bytes last = {0xcc};
    EXPECT_TRUE(cutter.Feed(start.data(), start.size(), sink));
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(cutter.Pending(), start.size());
    EXPECT_TRUE(cutter.Feed(last.data(), last.size(), sink));
    EXPECT_EQ(delivered, 1u);
    EXPECT_EQ(cutter.Pending(), 0u);
}

}  // namespace
