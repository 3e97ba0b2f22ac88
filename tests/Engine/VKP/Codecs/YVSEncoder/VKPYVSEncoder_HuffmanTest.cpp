/*
 * Checks the Huffman stage of the encoder against independent results: libjpeg's default tables,
 * the per-range calls, and a plain coding procedure written out here. Blocks lie in natural order
 * and are coded by half-open ranges of zigzag positions, component 0 with table 0 and components 1
 * and 2 with table 1. Symbol counts sit beside the tables and grow as codes are written, so each
 * side of a comparison gets its own copy. Prefix bits shift the codes off byte boundaries. The
 * last test builds optimal tables from counts and passes some of them back to the table builder.
 */
#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder_Huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // The compressor serves just as a holder of tables: no destination is set and no compression
    // is started. The input colour space has to be set before jpeg_set_defaults, which derives the
    // component setup from it.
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
        // Seventeen bytes take in entry 0, which stands for no code length, so both lists must
        // agree there too.
        EXPECT_EQ(std::memcmp(row.table->bits, row.bits, 17), 0);
        EXPECT_EQ(std::memcmp(row.table->huffval, row.values, static_cast<size_t>(row.count)), 0);
        // The counts per length must add up to the number of symbols. For AC that is 16 runs x 10
        // sizes, plus the end code and the code for 16 zeros: 162.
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
    // A count is one byte, so a single length cannot exceed 255 codes. With 255 codes of 16 bits
    // and 2 of 15 bits the total is 257, one too many, though that many codes would still fit at
    // these lengths.
    std::vector<uint8_t> many(16, 0);
    many[15] = 255;
    many[14] = 2;
    // Distinct symbols keep the repeated-symbol check from being the cause of the refusal.
    std::vector<uint8_t> sequential(256);
    for (int i = 0; i < 256; ++i)
        sequential[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    // The rows break one rule each. Only two 1-bit codes exist, so a third cannot be placed; 16 is
    // refused because the row is marked as DC; and an empty table is an error that stays silent.
    const Row rows[] = {
        {"more than 256 codes", many, sequential, false, "bad huff table 1!"},
        {"three codes of length 1", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2}, false, "bad huff table 2!"},
        {"DC symbol above 15", {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 16}, true, "bad huff table 3!"},
        {"repeated symbol", {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {7, 7}, false, "bad huff table 3!"},
        {"no codes", std::vector<uint8_t>(16, 0), {}, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows list lengths 1 to 16, so they are copied one entry up and entry 0 stays zero.
        uint8_t bits[17] = {};
        std::memcpy(bits + 1, row.bits.data(), 16);
        // Padding to 256 zero-filled entries gives the builder a full list, even for the row that
        // has no values.
        std::vector<uint8_t> values = row.values;
        values.resize(256);
        // A fresh capture for each row is needed because two rows expect the same message exactly
        // once.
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
    // 4096 is 2 to the power 12 and so takes 13 bits, past the 11 that a DC value may have.
    EXPECT_EQ(YVSHuff::encodeDC(writer, 4096, tables.dc[0], tables.dcCounts[0]), -1);
    EXPECT_EQ(log.count("DC numBits: 13."), 1);
    int16_t block[64] = {};
    // The magnitude 1024 takes 11 bits, one more than an AC value may have. The message shows
    // -1025 because a negative value is lowered by one before its low bits are taken.
    block[1] = -1024;
    EXPECT_EQ(YVSHuff::encodeACRange(writer, block, 1, 2, tables.ac[0], tables.acCounts[0]), -1);
    EXPECT_EQ(log.count("AC numBits: 11 (coeff: -1025)."), 1);
    // Neither whole bytes nor pending bits may remain, so both values must be refused before
    // anything reaches the writer.
    EXPECT_EQ(writer->length(), 0u);
    EXPECT_EQ(writer->pendingBitCount(), 0);
    // Counts follow the codes written.
    EXPECT_EQ(YVSHuff::encodeDC(writer, -1, tables.dc[1], tables.dcCounts[1]), 0);
    EXPECT_EQ(tables.dcCounts[1][1], 1u);
}

// One pass of three blocks in one go equals the per-range calls, whatever bits are pending and
// however sparse the blocks: bits, pending bits and symbol counts.
TEST(VKPYVSEncoder_HuffmanTest, BlocksEqualRangeByRange) {
    // The ranges are half-open, so 1..1 holds no AC position and codes the DC alone, while 63..64
    // at density 0 comes down to one end code per block.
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
        // Values run from -1023 to 1023, which fits the 10-bit AC limit as well as the DC limit,
        // so no call here may fail. The second draw can itself give 0, so even density 100 leaves
        // an occasional zero.
        for (auto& block : blocks)
            for (int16_t& v : block)
                v = static_cast<int16_t>(int(random() % 100) < row.density ? int(random() % 2047) - 1023 : 0);
        YVSHuffTables together;
        together.setDefaults();
        YVSHuffTables apart;
        apart.setDefaults();
        YSmartPtr<YBitStreamWriter> one = YBitStreamWriter::writer();
        YSmartPtr<YBitStreamWriter> many = YBitStreamWriter::writer();
        // Both writers start with the same pending bits; a prefix of 7 leaves one free bit, so the
        // first code crosses into the next byte.
        ASSERT_EQ(one->writeBits8(static_cast<uint32_t>(row.prefixBits), 0x55), 0);
        ASSERT_EQ(many->writeBits8(static_cast<uint32_t>(row.prefixBits), 0x55), 0);
        ASSERT_EQ(YVSHuff::encodeBlocks(one, blocks, row.withDC, row.from, row.to, &together), 0);
        for (int c = 0; c < 3; ++c) {
            // The two chroma components share one table and one set of counts, so their symbols
            // add up in the same entries.
            const int t = c == 0 ? 0 : 1;
            if (row.withDC) {
                ASSERT_EQ(YVSHuff::encodeDC(many, blocks[c][0], apart.dc[t], apart.dcCounts[t]), 0);
            }
            ASSERT_EQ(YVSHuff::encodeACRange(many, blocks[c], row.from, row.to, apart.ac[t], apart.acCounts[t]), 0);
        }
        // Equal lengths must be established first, since the byte comparison reads that many bytes
        // from both writers.
        ASSERT_EQ(one->length(), many->length());
        EXPECT_EQ(std::memcmp(one->bytes(), many->bytes(), one->length()), 0);
        EXPECT_EQ(one->pendingBitCount(), many->pendingBitCount());
        EXPECT_EQ(one->pendingBits(), many->pendingBits());
        EXPECT_EQ(std::memcmp(together.dcCounts, apart.dcCounts, sizeof apart.dcCounts), 0);
        EXPECT_EQ(std::memcmp(together.acCounts, apart.acCounts, sizeof apart.acCounts), 0);
    }
}

// The coding of one component as its procedure reads, on the plain writer: each code through the
// 32-bit writer, each value's extra bits through the 16-bit one, no map of nonzero coefficients.
YResult plainComponent(YBitStreamWriter* w,
                       const int16_t* block,
                       bool withDC,
                       int from,
                       int to,
                       const YVSHuffTable& dc,
                       uint64_t* dcCounts,
                       const YVSHuffTable& ac,
                       uint64_t* acCounts) {
    // Length 0 marks a symbol without a code. The check comes before the count and the write, so a
    // missing symbol changes neither, and what was written earlier stays.
    auto code = [w](const YVSHuffTable& t, int symbol, uint64_t* counts) -> YResult {
        if (!t.length[symbol])
            return -1;
        ++counts[symbol];
        return w->writeBits32(t.length[symbol], t.code[symbol]);
    };
    // Counts the bits of the magnitude: 5 is binary 101 and gives 3, -1 gives 1, 0 gives 0.
    // Working in int lets -32768 be negated without overflow; it gives 16.
    auto sizeOf = [](int v) {
        int s = 0;
        for (int a = v < 0 ? -v : v; a; a >>= 1)
            ++s;
        return s;
    };
    // A positive value is written as it is, a negative one as the low bits of v - 1. With size 3,
    // 5 becomes 101 and -5 becomes -6 & 7 = 010, so the leading bit tells the sign.
    auto extra = [w](int v, int s) {
        return w->writeBits16(static_cast<uint32_t>(s),
                              static_cast<uint16_t>((v < 0 ? v - 1 : v) & ((1 << s) - 1)));
    };
    // The DC is coded from the block's own value, not as a difference from an earlier block. Size
    // 0 is a valid symbol and has no extra bits.
    if (withDC) {
        const int s = sizeOf(block[0]);
        if (s > 11 || code(dc, s, dcCounts) < 0)
            return -1;
        if (s && extra(block[0], s) < 0)
            return -1;
    }
    int run = 0;
    for (int k = from; k < to; ++k) {
        const int v = block[YVSHuff::kZigZagToNatural[k]];
        if (!v) {
            ++run;
            continue;
        }
        // Each 0xF0 stands for 16 zeros, and they are written only once a nonzero value follows. A
        // run of 40 gives two of them and leaves 8 for the value's own symbol.
        for (; run > 15; run -= 16)
            if (code(ac, 0xF0, acCounts) < 0)
                return -1;
        // The symbol holds the run in its upper four bits and the size in the lower four: run 2
        // with size 3 is 0x23. A value that is too large fails here, after the codes for its long
        // run have already been written.
        const int s = sizeOf(v);
        if (s > 10 || code(ac, 16 * run + s, acCounts) < 0 || extra(v, s) < 0)
            return -1;
        run = 0;
    }
    // The end code is due only when zeros trail. A range that ends on a nonzero value, or an empty
    // range, writes nothing here and succeeds.
    return run > 0 ? code(ac, 0x00, acCounts) : 0;
}

// A table from the default list without one of its symbols (a shorter, still canonical code).
YVSHuffTable tableWithout(const uint8_t bits[17],
                          const uint8_t* values,
                          int count,
                          bool isDC,
                          uint8_t symbol) {
    uint8_t fewerBits[17];
    std::memcpy(fewerBits, bits, 17);
    std::vector<uint8_t> fewer;
    // Walks the values with the code length each belongs to; left is how many codes of that length
    // remain. With no 1-bit codes and two 2-bit codes, the first step moves on to length 2 and
    // stays there for two values. The count must equal the sum of bits, or the walk would leave
    // the array.
    for (int i = 0, length = 1, left = bits[1]; i < count; ++i, --left) {
        while (left == 0)
            left = bits[++length];
        // The symbol's own length loses one code, which keeps the counts in step with the
        // shortened value list.
        if (values[i] == symbol)
            --fewerBits[length];
        else
            fewer.push_back(values[i]);
    }
    fewer.resize(256);
    YVSHuffTable table;
    // A fatal assertion returns without a value, which a function with a result cannot do, so this
    // check is a non-fatal one.
    EXPECT_EQ(YVSHuff::makeDerivedTable(fewerBits, fewer.data(), isDC, &table), 0);
    return table;
}

// Both forms of the pass coder (the 256-bit one where the processor has it, and SSE2) write what
// the plain procedure writes, bit for bit with the same counts and result, whatever bits are
// pending or lead in the coder's register: pairs of codes of every length sharing one store of the register,
// runs of 16 zeros and more, the end code, partial ranges, and the checked path (coefficients beyond 1,023,
// tables that lack a symbol), where a failure keeps what was written before it.
TEST(VKPYVSEncoder_HuffmanTest, PassCodersEqualThePlainWriter) {
    struct Case {
        int16_t blocks[3][64];
        bool withDC;
        int from, to, prefixBits;
    };
    std::vector<Case> cases;
    // Gives the smallest, largest or a middle magnitude of a size, negative for odd i: size 4
    // yields 8, 15 or 12. The middle one is three quarters of the next power of two, so it stays
    // within the size.
    auto valueOfSize = [](int size, int i) {
        const int magnitude = i % 3 == 0 ? 1 << (size - 1) : i % 3 == 1 ? (1 << size) - 1 : (3 << size) / 4;
        return static_cast<int16_t>(i % 2 ? -magnitude : magnitude);
    };
    // Every pair of sizes after each run: the code lengths of a pair cover 2 to 26 bits each, and
    // the eight prefixes every fill of the register before the pair.
    const int runs[] = {0, 1, 15, 16, 17, 40};
    for (int a = 1; a <= 10; ++a)
        for (int b = 1; b <= 10; ++b)
            for (int run : runs) {
                Case c = {};
                for (int comp = 0; comp < 3; ++comp) {
                    int i = 0;
                    // Even entries have size a and odd ones size b, and the full run follows the
                    // odd ones. For run 16 the positions are 3, 12, 29, 38 and 55, so gaps of 8
                    // and 16 zeros alternate.
                    for (int k = 1 + run % 7; k < 64; k += 1 + (i % 2 ? run : run / 2), ++i)
                        c.blocks[comp][YVSHuff::kZigZagToNatural[k]] = valueOfSize(i % 2 ? b : a, i + comp);
                    // DC sizes cycle through 1 to 11, one size more than AC values may have.
                    c.blocks[comp][0] = valueOfSize(1 + (a + b + comp) % 11, a);
                }
                c.withDC = true, c.from = 1, c.to = 64, c.prefixBits = (a * 3 + b + run) % 8;
                cases.push_back(c);
            }
    std::mt19937 random(25);
    for (int i = 0; i < 3000; ++i) {
        Case c = {};
        const int density = static_cast<int>(random() % 101);
        const int largest = 1 + static_cast<int>(random() % 10);
        for (auto& block : c.blocks)
            for (int16_t& v : block)
                if (static_cast<int>(random() % 100) < density)
                    v = valueOfSize(1 + static_cast<int>(random() % static_cast<uint32_t>(largest)),
                                    static_cast<int>(random()));
        c.withDC = random() % 4 != 0;
        // With a DC the range starts at 1, since position 0 is then coded separately. The end is
        // drawn from the start up to 64, so empty ranges occur as well.
        c.from = c.withDC ? 1 : static_cast<int>(random() % 64);
        c.to =
            random() % 3 == 0 ? 64 : c.from + static_cast<int>(random() % static_cast<uint32_t>(65 - c.from));
        c.prefixBits = static_cast<int>(random() % 8);
        cases.push_back(c);
    }
    // The checked path: values the tables cannot code, and values just inside.
    const int16_t edges[] = {1023, -1023, 1024, -1024, 2047, -2048, 32767, -32768};
    for (int16_t edge : edges)
        for (int at : {0, 1, 63}) {
            Case c = {};
            for (int k = 1; k < 64; k += 3)
                c.blocks[1][YVSHuff::kZigZagToNatural[k]] = 5;
            // The value sits in the second component, so the first one is already written when
            // coding fails and has to be kept.
            c.blocks[1][YVSHuff::kZigZagToNatural[at]] = edge;
            c.withDC = true, c.from = 1, c.to = 64, c.prefixBits = at % 8;
            cases.push_back(c);
            // A narrow range, mapped position by position, that holds the value or just misses it.
            c.from = at == 0 ? 1 : at, c.to = std::min(c.from + 2, 64), c.withDC = at == 0;
            cases.push_back(c);
            // For position 63 both ends become 64, an empty range that must succeed although the
            // block holds a value that may be refused.
            c.from = at + 1, c.to = std::min(at + 3, 64), c.withDC = false;
            cases.push_back(c);
        }

    YVSHuffTables defaults;
    defaults.setDefaults();
    struct Tables {
        const char* name;
        YVSHuffTables tables;
    };
    std::vector<Tables> tableSets = {{"default tables", defaults}};
    // Replaces the chroma AC table or the luma DC table in a copy of the defaults. The complete
    // flag must then be false; the copy is otherwise unchanged, so other symbols still have codes.
    auto without = [&](const char* name, int which, uint8_t symbol) {
        Tables t = {name, defaults};
        if (which == 0)
            t.tables.ac[1] =
                tableWithout(YVSHuff::kChromaACBits, YVSHuff::kChromaACValues, 162, false, symbol);
        else
            t.tables.dc[0] = tableWithout(YVSHuff::kLumaDCBits, YVSHuff::kLumaDCValues, 12, true, symbol);
        EXPECT_FALSE(which == 0 ? t.tables.ac[1].complete : t.tables.dc[0].complete);
        tableSets.push_back(t);
    };
    without("chroma AC without the end code", 0, 0x00);
    without("chroma AC without 16 zeros", 0, 0xF0);
    without("chroma AC without run 2 size 3", 0, 0x23);
    without("luma DC without size 4", 1, 4);
    EXPECT_TRUE(defaults.ac[0].complete && defaults.ac[1].complete && defaults.dc[0].complete &&
                defaults.dc[1].complete);

    ytest::LogCapture log;  // the refused values' messages
    int failures = 0;
    for (const Tables& set : tableSets) {
        SCOPED_TRACE(set.name);
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(testing::Message() << "case " << i << ", " << c.from << ".." << c.to);
            YVSHuffTables plainTables = set.tables;
            YSmartPtr<YBitStreamWriter> plain = YBitStreamWriter::writer();
            ASSERT_EQ(plain->writeBits8(static_cast<uint32_t>(c.prefixBits), 0x5A), 0);
            YResult expected = 0;
            // The reference stops at the first component that fails, so its writer and counts hold
            // exactly what a pass coder must leave behind.
            for (int comp = 0; comp < 3 && expected == 0; ++comp) {
                const int t = comp == 0 ? 0 : 1;
                expected =
                    plainComponent(plain, c.blocks[comp], c.withDC, c.from, c.to, plainTables.dc[t],
                                   plainTables.dcCounts[t], plainTables.ac[t], plainTables.acCounts[t]);
            }
            failures += expected < 0;
            for (int form = 0; form < 3; ++form) {
                SCOPED_TRACE(form == 0   ? "chosen form"
                             : form == 1 ? "SSE2 form"
                                         : "prefix as the leading field");
                YVSHuffTables tables = set.tables;
                YSmartPtr<YBitStreamWriter> writer = YBitStreamWriter::writer();
                // The third form gets no prefix in its writer; the bits go in as arguments
                // instead. The checks below expect the same stream from it, prefix included, even
                // when coding fails.
                if (form < 2) {
                    ASSERT_EQ(writer->writeBits8(static_cast<uint32_t>(c.prefixBits), 0x5A), 0);
                }
                const YResult result =
                    form == 0   ? YVSHuff::encodeBlocks(writer, c.blocks, c.withDC, c.from, c.to, &tables)
                    : form == 1 ? YVSHuff::encodeBlocksSSE2(writer, c.blocks, c.withDC, c.from, c.to, &tables)
                                : YVSHuff::encodeBlocksAfter(writer, static_cast<uint32_t>(c.prefixBits),
                                                             0x5A, c.blocks, c.withDC, c.from, c.to, &tables);
                ASSERT_EQ(result, expected);
                ASSERT_EQ(writer->length(), plain->length());
                // (The plain writer has no storage before its first whole byte.)
                ASSERT_TRUE(plain->length() == 0 ||
                            std::memcmp(writer->bytes(), plain->bytes(), plain->length()) == 0);
                ASSERT_EQ(writer->pendingBitCount(), plain->pendingBitCount());
                ASSERT_EQ(writer->pendingBits(), plain->pendingBits());
                ASSERT_EQ(std::memcmp(tables.dcCounts, plainTables.dcCounts, sizeof tables.dcCounts), 0);
                ASSERT_EQ(std::memcmp(tables.acCounts, plainTables.acCounts, sizeof tables.acCounts), 0);
            }
        }
    }
    // The refusals are there to be compared.
    EXPECT_GT(failures, 30);
}

// Lengths of an optimal table's codes, by symbol.
std::vector<int> lengthsOf(const uint8_t bits[17], const uint8_t* values) {
    // Values are listed by rising code length, so one running index is enough to pair them with
    // the counts. Length 0 is left for symbols without a code.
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
        // Entry 256 lies past the byte symbols and is left at zero by the caller. The lone symbol
        // still gets a 1-bit code, since the pseudo-symbol takes the other branch.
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
        // The generated lists must be accepted by the table builder as they stand; three 2-bit
        // codes leave the fourth one unused.
        YVSHuffTable table;
        EXPECT_EQ(YVSHuff::makeDerivedTable(bits, values, false, &table), 0);
    }
    {
        SCOPED_TRACE("Fibonacci counts are limited to 16 bits and stay a complete prefix code");
        // Counts of 1, 1, 2, 3, 5 and so on make each merge join the tree built so far, so 40
        // symbols would reach far deeper than 16 levels without a limit.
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
        // Each code of length l takes up 1 / 2^l of the code space, and a full code adds up to 1.
        // These fractions are exact in a double, so the strict comparison below needs no
        // tolerance.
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
