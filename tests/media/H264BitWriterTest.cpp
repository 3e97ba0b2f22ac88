#include "media/H264BitWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The bits written, as a string of 0s and 1s (the bit count's worth of the finished bytes).
std::string bitString(H264BitWriter& writer) {
    const uint32_t count = writer.bitCount();
    const std::vector<uint8_t> bytes = writer.finish();
    std::string bits;
    for (uint32_t i = 0; i < count; ++i)
        bits += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return bits;
}

TEST(H264BitWriterTest, ExpGolombCodes) {
    struct Row {
        const char* name;
        bool isSigned;
        int64_t value;
        const char* bits;
    } rows[] = {
        {"ue 0 is a single 1", false, 0, "1"},
        {"ue 1", false, 1, "010"},
        {"ue 2", false, 2, "011"},
        {"ue 4", false, 4, "00101"},
        {"ue 7 takes the next length", false, 7, "0001000"},
        {"ue 65534: 15 zeros", false, 65534, "000000000000000" "1111111111111111"},
        {"ue 2^32-2: 31 zeros and 32 bits", false, 0xFFFFFFFEll,
         "0000000000000000000000000000000" "11111111111111111111111111111111"},
        {"ue 2^32-1: the leading 1 beyond 32 bits", false, 0xFFFFFFFFll,
         "00000000000000000000000000000000" "1" "00000000000000000000000000000000"},
        {"se 0", true, 0, "1"},
        {"se 1 is ue 1", true, 1, "010"},
        {"se -1 is ue 2", true, -1, "011"},
        {"se -13 is ue 26", true, -13, "000011011"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        H264BitWriter writer;
        if (row.isSigned)
            writer.putSE(int32_t(row.value));
        else
            writer.putUE(uint32_t(row.value));
        EXPECT_EQ(bitString(writer), row.bits);
    }
}

TEST(H264BitWriterTest, WordsStayBigEndianAcrossBoundariesAndGrowth) {
    H264BitWriter writer;
    writer.putBits(1, 32);  // a start code fills the first word exactly
    writer.putNALHeader(3, 7);
    writer.putBits(0x4D, 8);
    writer.putBits(0, 0);  // nothing
    writer.putBits(0xABCDE, 20);  // crosses into the second word
    writer.putBits(0xFFFFFFFF, 3);  // only the low bits count; the trailing 1 completes the byte
    EXPECT_EQ(writer.bitCount(), 32u + 8 + 8 + 20 + 3);
    writer.rbspTrailingBits();
    EXPECT_TRUE(writer.byteAligned());
    EXPECT_EQ(writer.finish(), (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x4D, 0xAB, 0xCD, 0xEF}));

    // Past the first 16 KiB, bit for bit as written.
    H264BitWriter big;
    for (uint32_t i = 0; i < 5000; ++i)
        big.putBits(i * 2654435761u, 32);
    big.putBits(5, 3);
    const std::vector<uint8_t> bytes = big.finish();
    ASSERT_EQ(bytes.size(), 20001u);
    for (uint32_t i = 0; i < 5000; ++i) {
        const uint32_t word = i * 2654435761u;
        ASSERT_EQ(bytes[4 * i], uint8_t(word >> 24));
        ASSERT_EQ(bytes[4 * i + 3], uint8_t(word));
    }
    EXPECT_EQ(bytes[20000], 0xA0);
}

TEST(H264BitWriterTest, AlignmentFills) {
    H264BitWriter ones;
    ones.putBits(0, 3);
    ones.alignWithOnes();
    ones.alignWithOnes();  // already aligned: nothing
    EXPECT_EQ(bitString(ones), "00011111");

    H264BitWriter trailing;
    trailing.putBits(0, 8);
    trailing.rbspTrailingBits();  // aligned already: a whole byte 80
    EXPECT_EQ(bitString(trailing), "0000000010000000");
}

}  // namespace
