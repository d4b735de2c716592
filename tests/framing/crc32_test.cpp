// The CRC-32 the demo and the peer both compute over ACL payloads. Their
// totals agreeing shows only that they share the code; here the code is held
// to the published check values of CRC-32 (as zlib, Ethernet and PNG compute
// it), so a wrong polynomial, seed or final inversion fails by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "crc32.h"

namespace {

struct CrcVector {
    const char* name;
    const char* text;
    uint32_t crc;
};

void PrintTo(const CrcVector& v, std::ostream* out) { *out << v.name; }

const CrcVector CRC_VECTORS[] = {
    {"Empty", "", 0x00000000u},
    {"OneLetter", "a", 0xE8B7BE43u},
    {"Abc", "abc", 0x352441C2u},
    {"MessageDigest", "message digest", 0x20159D7Fu},
    {"CheckValue", "123456789", 0xCBF43926u},
    {"QuickBrownFox", "The quick brown fox jumps over the lazy dog", 0x414FA339u},
};

const uint8_t* BytesOf(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

class Crc32Vectors : public ::testing::TestWithParam<CrcVector> {};

TEST_P(Crc32Vectors, MatchThePublishedValue) {
    const CrcVector& v = GetParam();
    EXPECT_EQ(Crc32(0, BytesOf(v.text), std::strlen(v.text)), v.crc);
}

// The tools feed the checksum one payload at a time: cut anywhere, the
// running value ends where the whole text does.
TEST_P(Crc32Vectors, RunningOverPiecesMatchesThePublishedValue) {
    const CrcVector& v = GetParam();
    const std::size_t length = std::strlen(v.text);
    for (std::size_t cut = 0; cut <= length; ++cut) {
        const uint32_t head = Crc32(0, BytesOf(v.text), cut);
        EXPECT_EQ(Crc32(head, BytesOf(v.text) + cut, length - cut), v.crc) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Published, Crc32Vectors, ::testing::ValuesIn(CRC_VECTORS),
                         [](const ::testing::TestParamInfo<CrcVector>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
