#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder_Huffman.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "foundation/YBitStream.h"
#include "tests/support/YTestLogging.h"

namespace {

// The tables libjpeg installs by default are the same Annex K tables: one mistyped entry among the
// 162 shows here.
TEST(VKPYVSEncoder_HuffmanTest, DefaultListsEqualLibjpegDefaults) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    struct Row {
        const char* name;
        JHUFF_TBL* table;
        const uint8_t* bits;
        const uint8_t* values;
        int count;
    };
    const Row rows[] = {
        {"luma DC", c.dc_huff_tbl_ptrs[0], YVSHuff::kLumaDCBits, YVSHuff::kLumaDCValues, 12},
        {"chroma DC", c.dc_huff_tbl_ptrs[1], YVSHuff::kChromaDCBits, YVSHuff::kChromaDCValues, 12},
        {"luma AC", c.ac_huff_tbl_ptrs[0], YVSHuff::kLumaACBits, YVSHuff::kLumaACValues, 162},
        {"chroma AC", c.ac_huff_tbl_ptrs[1], YVSHuff::kChromaACBits, YVSHuff::kChromaACValues, 162},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.table);
        EXPECT_EQ(std::memcmp(row.table->bits, row.bits, 17), 0);
        EXPECT_EQ(std::memcmp(row.table->huffval, row.values, static_cast<size_t>(row.count)), 0);
        int total = 0;
        for (int i = 1; i <= 16; ++i)
            total += row.bits[i];
        EXPECT_EQ(total, row.count);
    }
    jpeg_destroy_compress(&c);
}

TEST(VKPYVSEncoder_HuffmanTest, RefusedTables) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bits;  // BITS[1..16]
        std::vector<uint8_t> values;
        bool isDC;
        const char* message;  // null: refused without a message
    };
    std::vector<uint8_t> many(16, 0);
    many[15] = 255;
    many[14] = 2;
    std::vector<uint8_t> sequential(256);
    for (int i = 0; i < 256; ++i)
        sequential[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    const Row rows[] = {
        {"more than 256 codes", many, sequential, false, "bad huff table 1!"},
        {"three codes of length 1", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2}, false, "bad huff table 2!"},
        {"DC symbol above 15", {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 16}, true, "bad huff table 3!"},
        {"repeated symbol", {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {7, 7}, false, "bad huff table 3!"},
        {"no codes", std::vector<uint8_t>(16, 0), {}, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t bits[17] = {};
        std::memcpy(bits + 1, row.bits.data(), 16);
        std::vector<uint8_t> values = row.values;
        values.resize(256);
        ytest::LogCapture log;
        YVSHuffTable table;
        EXPECT_EQ(YVSHuff::makeDerivedTable(bits, values.data(), row.isDC, &table), -1);
        if (row.message)
            EXPECT_EQ(log.count(row.message), 1);
        else
            EXPECT_EQ(log.count("bad huff table"), 0);
    }
}

TEST(VKPYVSEncoder_HuffmanTest, OversizedValuesAreRefused) {
    YVSHuffTables tables;
    tables.setDefaults();
    YSmartPtr<YBitStreamWriter> writer = YBitStreamWriter::writer();
    ytest::LogCapture log;
    EXPECT_EQ(YVSHuff::encodeDC(writer, 4096, tables.dc[0], tables.dcCounts[0]), -1);
    EXPECT_EQ(log.count("DC numBits: 13."), 1);
    int16_t block[64] = {};
    block[1] = -1024;
    EXPECT_EQ(YVSHuff::encodeACRange(writer, block, 1, 2, tables.ac[0], tables.acCounts[0]), -1);
    EXPECT_EQ(log.count("AC numBits: 11 (coeff: -1025)."), 1);
    EXPECT_EQ(writer->length(), 0u);
    EXPECT_EQ(writer->pendingBitCount(), 0);
    // Counts follow the codes written.
    EXPECT_EQ(YVSHuff::encodeDC(writer, -1, tables.dc[1], tables.dcCounts[1]), 0);
    EXPECT_EQ(tables.dcCounts[1][1], 1u);
}

// One pass of three blocks in one go equals the per-range calls, whatever bits are pending and
// however sparse the blocks: bits, pending bits and symbol counts.
TEST(VKPYVSEncoder_HuffmanTest, BlocksEqualRangeByRange) {
    struct Row {
        bool withDC;
        int from;
        int to;
        int prefixBits;
        int density;  // percent of nonzero coefficients
    };
    const Row rows[] = {
        {true, 1, 64, 0, 100}, {true, 1, 64, 3, 50},  {true, 1, 64, 7, 3},  {false, 0, 64, 5, 30},
        {false, 17, 40, 1, 60}, {true, 1, 1, 6, 100}, {false, 63, 64, 2, 0}, {true, 1, 33, 4, 10},
    };
    std::mt19937 random(24);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.from << ".." << row.to << " prefix " << row.prefixBits);
        int16_t blocks[3][64];
        for (auto& block : blocks)
            for (int16_t& v : block)
                v = static_cast<int16_t>(int(random() % 100) < row.density ? int(random() % 2047) - 1023 : 0);
        YVSHuffTables together;
        together.setDefaults();
        YVSHuffTables apart;
        apart.setDefaults();
        YSmartPtr<YBitStreamWriter> one = YBitStreamWriter::writer();
        YSmartPtr<YBitStreamWriter> many = YBitStreamWriter::writer();
        ASSERT_EQ(one->writeBits8(static_cast<uint32_t>(row.prefixBits), 0x55), 0);
        ASSERT_EQ(many->writeBits8(static_cast<uint32_t>(row.prefixBits), 0x55), 0);
        ASSERT_EQ(YVSHuff::encodeBlocks(one, blocks, row.withDC, row.from, row.to, &together), 0);
        for (int c = 0; c < 3; ++c) {
            const int t = c == 0 ? 0 : 1;
            if (row.withDC) {
                ASSERT_EQ(YVSHuff::encodeDC(many, blocks[c][0], apart.dc[t], apart.dcCounts[t]), 0);
            }
            ASSERT_EQ(YVSHuff::encodeACRange(many, blocks[c], row.from, row.to, apart.ac[t], apart.acCounts[t]), 0);
        }
        ASSERT_EQ(one->length(), many->length());
        EXPECT_EQ(std::memcmp(one->bytes(), many->bytes(), one->length()), 0);
        EXPECT_EQ(one->pendingBitCount(), many->pendingBitCount());
        EXPECT_EQ(one->pendingBits(), many->pendingBits());
        EXPECT_EQ(std::memcmp(together.dcCounts, apart.dcCounts, sizeof apart.dcCounts), 0);
        EXPECT_EQ(std::memcmp(together.acCounts, apart.acCounts, sizeof apart.acCounts), 0);
    }
}

// Lengths of an optimal table's codes, by symbol.
std::vector<int> lengthsOf(const uint8_t bits[17], const uint8_t* values) {
    std::vector<int> lengths(256, 0);
    int p = 0;
    for (int l = 1; l <= 16; ++l)
        for (int i = 0; i < bits[l]; ++i)
            lengths[values[p++]] = l;
    return lengths;
}

TEST(VKPYVSEncoder_HuffmanTest, OptimalTables) {
    {
        SCOPED_TRACE("one symbol gets a 1-bit code");
        int64_t counts[257] = {};
        counts[0x41] = 12;
        uint8_t bits[17], values[256];
        EXPECT_EQ(YVSHuff::generateOptimalTable(counts, bits, values), 1);
        EXPECT_EQ(bits[1], 1);
        EXPECT_EQ(values[0], 0x41);
    }
    {
        SCOPED_TRACE("equal counts: the highest symbols merge first");
        int64_t counts[257] = {};
        counts[1] = counts[2] = counts[3] = 5;
        uint8_t bits[17], values[256];
        ASSERT_EQ(YVSHuff::generateOptimalTable(counts, bits, values), 3);
        std::vector<int> lengths = lengthsOf(bits, values);
        // The pseudo-symbol (count 1) pairs with 3, that pair (6) with... 1 and 2 pair at 10.
        EXPECT_EQ(lengths[1], 2);
        EXPECT_EQ(lengths[2], 2);
        EXPECT_EQ(lengths[3], 2);
        YVSHuffTable table;
        EXPECT_EQ(YVSHuff::makeDerivedTable(bits, values, false, &table), 0);
    }
    {
        SCOPED_TRACE("Fibonacci counts are limited to 16 bits and stay a complete prefix code");
        int64_t counts[257] = {};
        int64_t a = 1, b = 1;
        for (int i = 0; i < 40; ++i) {
            counts[i] = a;
            const int64_t next = a + b;
            a = b;
            b = next;
        }
        uint8_t bits[17], values[256];
        ASSERT_EQ(YVSHuff::generateOptimalTable(counts, bits, values), 40);
        int total = 0;
        double kraft = 0;
        for (int l = 1; l <= 16; ++l) {
            total += bits[l];
            kraft += bits[l] / static_cast<double>(1 << l);
        }
        EXPECT_EQ(total, 40);
        EXPECT_LT(kraft, 1.0);  // the pseudo-symbol's slot stays free
        EXPECT_EQ(bits[0], 0);
        YVSHuffTable table;
        EXPECT_EQ(YVSHuff::makeDerivedTable(bits, values, false, &table), 0);
        std::vector<int> lengths = lengthsOf(bits, values);
        EXPECT_LE(lengths[39], lengths[0]);  // more frequent, not longer
    }
}

}  // namespace
