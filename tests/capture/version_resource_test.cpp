// The library's version read from the bytes of a version resource, as a
// resource compiler lays them out.
#include "version_resource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value));
    Put16(out, static_cast<uint16_t>(value >> 16));
}

void PutKey(std::vector<uint8_t>& out, const std::string& key) {
    for (char c : key) {
        Put16(out, static_cast<uint8_t>(c));
    }
    Put16(out, 0);
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}

// A VS_VERSIONINFO block: header, key, the fixed part, then a string table
// child as the real ones have.
std::vector<uint8_t> VersionBlock(uint32_t versionHigh, uint32_t versionLow,
                                  const std::string& key = "VS_VERSION_INFO",
                                  uint32_t signature = 0xFEEF04BD) {
    std::vector<uint8_t> block;
    Put16(block, 0);   // length, set below
    Put16(block, 52);  // the fixed part's size
    Put16(block, 0);   // binary
    PutKey(block, key);
    Put32(block, signature);
    Put32(block, 0x00010000);  // structure version
    Put32(block, versionHigh);
    Put32(block, versionLow);
    Put32(block, 0x00090008);  // product version: other numbers on purpose
    Put32(block, 0x00070006);
    for (int i = 0; i < 7; ++i) {
        Put32(block, 0);  // flags, OS, type, subtype, date
    }
    const std::size_t child = block.size();
    Put16(block, 0);
    Put16(block, 0);
    Put16(block, 1);
    PutKey(block, "StringFileInfo");
    block[child] = static_cast<uint8_t>(block.size() - child);
    block[0] = static_cast<uint8_t>(block.size());
    block[1] = static_cast<uint8_t>(block.size() >> 8);
    return block;
}

std::string Read(const std::vector<uint8_t>& block, std::size_t size) {
    FileVersion version = {};
    if (!ReadFileVersion(block.data(), size, &version)) {
        return "none";
    }
    return std::to_string(version.part[0]) + "." + std::to_string(version.part[1]) + "." +
           std::to_string(version.part[2]) + "." + std::to_string(version.part[3]);
}

TEST(VersionResource, ReadsTheFileVersionOfTheFixedPart) {
    const std::vector<uint8_t> block = VersionBlock(0x00010002, 0x00030004);
    EXPECT_EQ(Read(block, block.size()), "1.2.3.4");
    const std::vector<uint8_t> large = VersionBlock(0xfffe0000, 0x8000ffff);
    EXPECT_EQ(Read(large, large.size()), "65534.0.32768.65535");
}

TEST(VersionResource, RefusesWhatIsNotAWholeVersionBlock) {
    const std::vector<uint8_t> good = VersionBlock(0x00010002, 0x00030004);
    const std::size_t fixedEnd = 40 + 52;
    EXPECT_EQ(Read(good, fixedEnd), "1.2.3.4");
    EXPECT_EQ(Read(good, fixedEnd - 1), "none") << "the fixed part cut short";
    EXPECT_EQ(Read(good, 10), "none") << "the key cut short";
    EXPECT_EQ(Read(good, 0), "none");
    const std::vector<uint8_t> otherKey = VersionBlock(0x00010002, 0x00030004, "VS_VERSION_INFP");
    EXPECT_EQ(Read(otherKey, otherKey.size()), "none");
    const std::vector<uint8_t> badSignature =
        VersionBlock(0x00010002, 0x00030004, "VS_VERSION_INFO", 0xFEEF04BC);
    EXPECT_EQ(Read(badSignature, badSignature.size()), "none");
    std::vector<uint8_t> noValue = good;
    noValue[2] = 0;  // a block that says it has no fixed part
    EXPECT_EQ(Read(noValue, noValue.size()), "none");
    std::vector<uint8_t> shortDeclared = good;
    shortDeclared[0] = static_cast<uint8_t>(fixedEnd - 4);  // its own length ends inside
    shortDeclared[1] = 0;
    EXPECT_EQ(Read(shortDeclared, shortDeclared.size()), "none");
}

}  // namespace
