/*
 * Pins the exact bits that YVSFrameWriter, the YVSHuff coders and the tile transform give for
 * known inputs. A frame test hands a fresh YBitStreamWriter to a frame writer, makes the calls in
 * stream order (header, region, tile codes, end) and compares the result with a stream worked out
 * field by field. bytesOf sees complete bytes only; bitsOf also shows the pending bits, which the
 * single codes need because they seldom end on a byte boundary.
 */
#include "Engine/VKP/Codecs/YVSEncoder/YVSFrameWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder_Huffman.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernels.h"
#include "foundation/YBitStream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads pairs of hex digits with optional spaces between pairs; the two digits of a byte must
// stand together. The loop runs while i is below the text's size, so an empty text gives no bytes.
Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size() + 1;) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Copies complete bytes only: up to seven pending bits at the end are left out, and the frame
// sizes expected below count on that.
Bytes bytesOf(YBitStreamWriter* writer) {
    return Bytes(writer->bytes(), writer->bytes() + writer->length());
}

// The writer's bits so far, pending ones included, as '0'/'1'.
std::string bitsOf(YBitStreamWriter* writer) {
    std::string out;
    for (uint64_t i = 0; i < writer->length(); ++i)
        for (int b = 7; b >= 0; --b)
            out += ((writer->bytes()[i] >> b) & 1) ? '1' : '0';
    // Complete the pending byte with ones to read its bits without touching the stream's content.
    const int pending = writer->pendingBitCount();
    // The ones go into the writer itself, so the stream is longer and byte-aligned afterwards:
    // call this after the last write and after checks of length(). With 3 bits pending it adds 5
    // ones, then reads bits 7 to 5 of the completed byte.
    if (pending) {
        (void)writer->writeOneBits(static_cast<uint64_t>(8 - pending));
        const uint8_t last = writer->bytes()[writer->length() - 1];
        for (int b = 7; b >= 8 - pending; --b)
            out += ((last >> b) & 1) ? '1' : '0';
    }
    return out;
}

TEST(YVSFrameWriterTest, SolidRedFrameIsSeventeenBytes) {
    YSmartPtr<YBitStreamWriter> bits = YBitStreamWriter::writer();
    YVSFrameWriter frame(bits);
    ASSERT_EQ(frame.writeHeader(nullptr, nullptr, nullptr, 8, false), 0);
    ASSERT_EQ(frame.writeRegion(0, 0, 8, 8, 10), 0);
    const uint8_t red[3] = {255, 0, 0};
    ASSERT_EQ(frame.writeSolid(red), 0);
    ASSERT_EQ(frame.writeEnd(), 0);
    // Header 9 bits (flags 010, then 8 in six bits), region 66, solid colour 28 (code 0010, then
    // red, green, blue), end 34: 137 bits, so 17 complete bytes and one pending zero. The region's
    // last field holds the argument less one, here 10 as 001001.
    EXPECT_EQ(bytesOf(bits), hex("44 00 00 00 00 00 40 00 41 25 FE 00 01 00 00 00 00"));
}

TEST(YVSFrameWriterTest, GradientFrameFromTheTransformIsThirtyTwoBytes) {
    uint8_t pixels[8][32];
    const uint8_t* rows[8];
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Bytes are blue, green, red, unused. Blue is flat, green rises down the tile and red
            // across it, so the only nonzero coefficients lie in the first row and the first
            // column.
            pixels[y][4 * x] = 128;
            pixels[y][4 * x + 1] = static_cast<uint8_t>(32 * y);
            pixels[y][4 * x + 2] = static_cast<uint8_t>(32 * x);
            pixels[y][4 * x + 3] = 0;
        }
        rows[y] = pixels[y];
    }
    YVSQuantTables tables;
    tables.setQuantFactor(8);
    int16_t blocks[3][64];
    yvsTransformTile(YVSBlockKernels::select(), rows, 8, 8, tables, blocks);
    // Pairs of index (row * 8 + column) and quantised value, for luma and then the blue and red
    // differences. Index 0 follows the mean colour: 0.299 * 112 + 0.587 * 112 + 0.114 * 128 is
    // about 114, and less 128 that is -14.
    const std::vector<std::pair<int, int>> expected[3] = {
        {{0, -14}, {1, -29}, {3, -3}, {8, -68}, {24, -4}, {40, -1}},
        {{0, 8}, {1, 11}, {8, 21}, {24, 1}},
        {{0, -1}, {1, -32}, {3, -1}, {8, 27}, {24, 1}},
    };
    for (int c = 0; c < 3; ++c) {
        // Starts at zero so that the indices not listed above are checked to be zero too.
        int16_t want[64] = {};
        for (auto [index, value] : expected[c])
            want[index] = static_cast<int16_t>(value);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(blocks[c][i], want[i]) << "component " << c << " index " << i;
    }

    YSmartPtr<YBitStreamWriter> bits = YBitStreamWriter::writer();
    YVSFrameWriter frame(bits);
    YVSHuffTables huff;
    huff.setDefaults();
    int32_t sent = 0;
    // The factor must be the one given to setQuantFactor above, or the header would not describe
    // these coefficients.
    ASSERT_EQ(frame.writeHeader(nullptr, nullptr, nullptr, 8, false), 0);
    ASSERT_EQ(frame.writeRegion(0, 0, 8, 8, 64), 0);
    ASSERT_EQ(frame.writeDCTPass(true, false, blocks, 64, &sent, &huff), 0);
    ASSERT_EQ(frame.writeEnd(), 0);
    EXPECT_EQ(sent, 64);
    // After the region come the code 0111 and the flags 1 and 0, then luma DC -14: size 4 as 101
    // and the bits 0001, because a negative value sends the low bits of value - 1. That fills the
    // low five bits of EF and the byte 51.
    EXPECT_EQ(bytesOf(bits), hex("44 00 00 00 00 00 40 00 47 EF 51 D0 BE 1D FD CF DD FE 95 D1 8B CD 7C C5 C3 F9 DE DA 90 00 00 00"));
}

// Codes of the default tables used below: luma DC size 0 "00", size 1 "010"; luma AC end of range
// "1010", sixteen zeros "11111111001", 0x01 "00", 0x11 "1100", 0x41 "111011".
TEST(YVSFrameWriterTest, EdgeCases) {
    struct Row {
        const char* name;
        std::function<YResult(YVSFrameWriter&, YVSHuffTables&)> write;
        // Adjacent literals mark the fields. A skip count has 16 bits, so 70,000 goes out as
        // 65,535 and 4,465, each behind its own 1010.
        std::string bits;  // expected bits, '0'/'1'
    };
    int16_t zeros[3][64] = {};
    const Row rows[] = {
        {"empty frame", [](YVSFrameWriter& f, YVSHuffTables&) {
             YResult r = f.writeHeader(nullptr, nullptr, nullptr, -1, false);
             return r < 0 ? r : f.writeEnd();
         }, "000" "10" + std::string(32, '0')},
        {"skip run of 70,000", [](YVSFrameWriter& f, YVSHuffTables&) { return f.writeSkip(70000); },
         "1010" "1111111111111111" "1010" "0001000101110001"},
        {"skip run of 65,535", [](YVSFrameWriter& f, YVSHuffTables&) { return f.writeSkip(65535); },
         "1010" "1111111111111111"},
        {"skip run of 0", [](YVSFrameWriter& f, YVSHuffTables&) { return f.writeSkip(0); }, ""},
        {"DC -1 and DC 0", [](YVSFrameWriter& f, YVSHuffTables& h) {
             // -1 has size 1 and sends the low bit of -2, a 0; zero has size 0 and no value bits.
             YResult r = YVSHuff::encodeDC(f.bitWriter(), -1, h.dc[0], h.dcCounts[0]);
             return r < 0 ? r : YVSHuff::encodeDC(f.bitWriter(), 0, h.dc[0], h.dcCounts[0]);
         }, "010" "0" "00"},
        {"all-zero range is one end code", [&](YVSFrameWriter& f, YVSHuffTables& h) {
             // The end position is exclusive. Trailing zeros give the end code alone, with no
             // sixteen-zero codes before it.
             return YVSHuff::encodeACRange(f.bitWriter(), zeros[0], 1, 64, h.ac[0], h.acCounts[0]);
         }, "1010"},
        {"empty range writes nothing", [&](YVSFrameWriter& f, YVSHuffTables& h) {
             return YVSHuff::encodeACRange(f.bitWriter(), zeros[0], 5, 5, h.ac[0], h.acCounts[0]);
         }, ""},
        {"range ending at 63 on a nonzero has no end code", [](YVSFrameWriter& f, YVSHuffTables& h) {
             int16_t block[64] = {};
             // Zigzag position 63 is also natural index 63, so it needs no mapping. It is the last
             // position of the range, which leaves nothing for an end code to stand for.
             block[63] = 1;
             return YVSHuff::encodeACRange(f.bitWriter(), block, 63, 64, h.ac[0], h.acCounts[0]);
         }, "00" "1"},
        {"20 zeros then a 1: 0xF0 and 0x41", [](YVSFrameWriter& f, YVSHuffTables& h) {
             int16_t block[64] = {};
             // Positions 1 to 20 are zero: 0xF0 takes sixteen, and the other four join the value's
             // size as 0x41.
             block[YVSHuff::kZigZagToNatural[21]] = -1;
             return YVSHuff::encodeACRange(f.bitWriter(), block, 1, 22, h.ac[0], h.acCounts[0]);
         }, "11111111001" "111011" "0"},
        {"16 zeros then a 1 and trailing zeros", [](YVSFrameWriter& f, YVSHuffTables& h) {
             int16_t block[64] = {};
             // Positions 1 to 16 are exactly one 0xF0, so the value follows with run 0 as 0x01.
             // Positions 18 and 19 stay zero and need the end code.
             block[YVSHuff::kZigZagToNatural[17]] = 1;
             return YVSHuff::encodeACRange(f.bitWriter(), block, 1, 20, h.ac[0], h.acCounts[0]);
         }, "11111111001" "00" "1" "1010"},
        {"budget 1 on a new tile sends the three DC values", [&](YVSFrameWriter& f, YVSHuffTables& h) {
             int32_t sent = 0;
             YResult r = f.writeDCTPass(true, false, zeros, 1, &sent, &h);
             // A wrong count becomes -1, so the loop's check for 0 catches it.
             return r < 0 ? r : (sent == 1 ? 0 : -1);
         }, "0111" "1" "0" "00" "00" "00"},
        {"continuation with budget 64 sends positions 1 to 63", [&](YVSFrameWriter& f, YVSHuffTables& h) {
             // sent is read as well as written: 1 means the DC values are out, so coding resumes
             // at position 1.
             int32_t sent = 1;
             YResult r = f.writeDCTPass(false, true, zeros, 64, &sent, &h);
             return r < 0 ? r : (sent == 64 ? 0 : -1);
         }, "0111" "0" "1" "1010" "00" "00"},  // chroma AC end of range is "00"
        {"cache position and continue", [](YVSFrameWriter& f, YVSHuffTables&) {
             YResult r = f.writeCachePosition(49999);
             return r < 0 ? r : f.writeCacheContinue();
         }, "1000" "1100001101001111" "1001"},
        {"black, white, mask", [](YVSFrameWriter& f, YVSHuffTables&) {
             // Mask bytes go out in index order, high bit first.
             const uint8_t mask[8] = {0x01, 0, 0, 0, 0, 0, 0, 0x80};
             YResult r = f.writeBlack();
             r = r < 0 ? r : f.writeWhite();
             return r < 0 ? r : f.writeMask(mask);
         }, "0000" "0001" "0011" "00000001" + std::string(48, '0') + "10000000"},
        {"region fields", [](YVSFrameWriter& f, YVSHuffTables&) { return f.writeRegion(8191, 1, 65535, 3, 1); },
         "00" "1111111111111" "0000000000001" "1111111111111111" "0000000000000011" "000000"},
        {"tile x past 13 bits", [](YVSFrameWriter& f, YVSHuffTables&) {
             // 8192 needs 14 bits. The empty expected string also checks that the refusal comes
             // before a single bit is written.
             return f.writeRegion(8192, 0, 8, 8, 1) == -5 ? 0 : -1;
         }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YBitStreamWriter> bits = YBitStreamWriter::writer();
        YVSFrameWriter frame(bits);
        YVSHuffTables huff;
        huff.setDefaults();
        ASSERT_EQ(row.write(frame, huff), 0);
        EXPECT_EQ(bitsOf(bits), row.bits);
    }
}

TEST(YVSFrameWriterTest, EmptyFrameDeliversFourBytes) {
    YSmartPtr<YBitStreamWriter> bits = YBitStreamWriter::writer();
    YVSFrameWriter frame(bits);
    ASSERT_EQ(frame.writeHeader(nullptr, nullptr, nullptr, -1, false), 0);
    ASSERT_EQ(frame.writeEnd(), 0);
    EXPECT_EQ(bytesOf(bits), hex("10 00 00 00"));
}

TEST(YVSFrameWriterTest, HeaderWithTablesCarriesFourTimes179Bytes) {
    YSmartPtr<YBitStreamWriter> bits = YBitStreamWriter::writer();
    YVSFrameWriter frame(bits);
    const uint8_t* tableBits[4] = {YVSHuff::kLumaDCBits, YVSHuff::kLumaACBits, YVSHuff::kChromaDCBits, YVSHuff::kChromaACBits};
    const uint8_t* values[4] = {YVSHuff::kLumaDCValues, YVSHuff::kLumaACValues, YVSHuff::kChromaDCValues, YVSHuff::kChromaACValues};
    const int32_t counts[4] = {12, 162, 12, 162};
    ASSERT_EQ(frame.writeHeader(tableBits, values, counts, 1, true), 0);
    ASSERT_EQ(frame.writeEnd(), 0);
    // 3 flags + 4 * 179 * 8 + 6 + 2 + 32 bits.
    EXPECT_EQ(bits->length(), (3 + 4 * 179 * 8 + 6 + 2 + 32) / 8u);
    // Comes after the length check because it completes the 3 bits pending from 5,771, which would
    // raise length() from 721 to 722.
    const std::string all = bitsOf(bits);
    EXPECT_EQ(all.substr(0, 3), "111");
    // Luma DC: a zero byte, its 16 counts, 12 values, 150 zero bytes; luma AC follows.
    EXPECT_EQ(all.substr(3 + 8 * 17, 8 * 12).substr(8 * 11, 8), "00001011");
    EXPECT_EQ(all.substr(3 + 8 * (17 + 12), 8 * 150), std::string(8 * 150, '0'));
    EXPECT_EQ(all.substr(3 + 8 * 179 + 8 * 16, 8), "01111101");  // 0x7d codes of length 16
}

}  // namespace
