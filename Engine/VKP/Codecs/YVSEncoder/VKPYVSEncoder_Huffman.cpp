#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder_Huffman.h"

#include <emmintrin.h>

#include <bit>
#include <cstring>

#include "foundation/YBitStream.h"
#include "foundation/YLogger.h"

namespace {

constexpr const char* kVKPYVSEncoderHuffmanTag = "YVSHuff";
constexpr int32_t kVKPYVSEncoderHuffmanWarn = 1;

}  // namespace

const uint8_t YVSHuff::kLumaDCBits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t YVSHuff::kLumaDCValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t YVSHuff::kChromaDCBits[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t YVSHuff::kChromaDCValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t YVSHuff::kLumaACBits[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t YVSHuff::kLumaACValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};
const uint8_t YVSHuff::kChromaACBits[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t YVSHuff::kChromaACValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};
const uint8_t YVSHuff::kZigZagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

// For byte b of a natural-order bit map and its value, the same bits in zig-zag order.
struct NaturalToZigZagBits {
    uint64_t bits[8][256];
    NaturalToZigZagBits() {
        uint8_t zigzagOf[64];
        for (int32_t k = 0; k < 64; ++k)
            zigzagOf[YVSHuff::kZigZagToNatural[k]] = static_cast<uint8_t>(k);
        for (int32_t b = 0; b < 8; ++b)
            for (int32_t v = 0; v < 256; ++v) {
                uint64_t out = 0;
                for (int32_t i = 0; i < 8; ++i)
                    if (v & (1 << i))
                        out |= uint64_t{1} << zigzagOf[8 * b + i];
                bits[b][v] = out;
            }
    }
};

const NaturalToZigZagBits kNaturalToZigZagBits;

}  // namespace

void YVSHuffTables::setDefaults() {
    // The standard's tables are complete: building them cannot fail.
    (void)YVSHuff::makeDerivedTable(YVSHuff::kLumaDCBits, YVSHuff::kLumaDCValues, true, &dc[0]);
    (void)YVSHuff::makeDerivedTable(YVSHuff::kChromaDCBits, YVSHuff::kChromaDCValues, true, &dc[1]);
    (void)YVSHuff::makeDerivedTable(YVSHuff::kLumaACBits, YVSHuff::kLumaACValues, false, &ac[0]);
    (void)YVSHuff::makeDerivedTable(YVSHuff::kChromaACBits, YVSHuff::kChromaACValues, false, &ac[1]);
    std::memset(dcCounts, 0, sizeof dcCounts);
    std::memset(acCounts, 0, sizeof acCounts);
}

YResult YVSHuff::makeDerivedTable(const uint8_t bits[17], const uint8_t* huffval, bool isDC, YVSHuffTable* table) {
    uint8_t sizes[257];
    uint32_t codes[257];
    int32_t count = 0;
    for (int32_t length = 1; length <= 16; ++length) {
        if (count + bits[length] > 256) {
            logMessage(kVKPYVSEncoderHuffmanTag, nullptr, kVKPYVSEncoderHuffmanWarn, "bad huff table 1!");
            return kYResultFail;
        }
        for (int32_t i = 0; i < bits[length]; ++i)
            sizes[count++] = static_cast<uint8_t>(length);
    }
    sizes[count] = 0;
    if (count == 0)
        return kYResultFail;

    uint32_t code = 0;
    int32_t size = sizes[0];
    for (int32_t p = 0; sizes[p];) {
        while (sizes[p] == size)
            codes[p++] = code++;
        if (code >= (uint32_t{1} << size)) {
            logMessage(kVKPYVSEncoderHuffmanTag, nullptr, kVKPYVSEncoderHuffmanWarn, "bad huff table 2!");
            return kYResultFail;
        }
        code <<= 1;
        ++size;
    }

    std::memset(table->length, 0, sizeof table->length);
    std::memset(table->code, 0, sizeof table->code);
    for (int32_t p = 0; p < count; ++p) {
        const uint8_t symbol = huffval[p];
        if ((isDC && symbol > 15) || table->length[symbol]) {
            logMessage(kVKPYVSEncoderHuffmanTag, nullptr, kVKPYVSEncoderHuffmanWarn, "bad huff table 3!");
            return kYResultFail;
        }
        table->code[symbol] = codes[p];
        table->length[symbol] = sizes[p];
    }
    return kYResultOK;
}

namespace {

// |v| without a branch on the sign, which random data would mispredict half the time.
uint32_t magnitudeOf(int32_t value) {
    const uint32_t sign = static_cast<uint32_t>(value >> 31);
    return (static_cast<uint32_t>(value) ^ sign) - sign;
}

// The size low bits of v, or of v - 1 when negative (v + (v >> 31)), without a branch.
uint32_t extraBits(int32_t value, int32_t size) {
    return static_cast<uint32_t>(value + (value >> 31)) & ((uint32_t{1} << size) - 1);
}

// Bit length of a magnitude known to be nonzero: one bit scan, no test for zero.
int32_t nonzeroBitLength(uint32_t magnitude) {
    return 32 - __builtin_clz(magnitude);
}

// Bytes one DC value or one AC range can take: at most 63 symbols of 26 bits, 3 runs of 16 zeros and
// the end of block (16 bits each), plus the pending bits; and the 8 bytes every store writes.
constexpr uint64_t kMaxRangeBytes = 224;
constexpr uint64_t kStoreBytes = 8;

// Packs codes straight into the writer's storage: the writer's pending bits and each code join a
// 64-bit register whose top bytes are stored unconditionally after every code (one unaligned
// 8-byte store), the pointer moving on by the whole bytes. No branch on the fill level and one
// capacity check per range; the bits come out as writeBits would put them.
class BitSink {
public:
    // Room for ranges DC values or AC ranges.
    BitSink(YBitStreamWriter* writer, uint64_t ranges)
        : m_writer(writer),
          m_start(writer->reserveBytes(ranges * kMaxRangeBytes + kStoreBytes)),
          m_out(m_start),
          m_bits(writer->pendingBits()),
          m_count(static_cast<uint32_t>(writer->pendingBitCount())) {}
    BitSink(const BitSink&) = delete;
    BitSink& operator=(const BitSink&) = delete;
    // Hands the whole bytes and the rest back to the writer, on every path.
    ~BitSink() {
        m_writer->commitBytes(static_cast<uint64_t>(m_out - m_start),
                              static_cast<uint32_t>(m_bits) & ((1u << m_count) - 1),
                              static_cast<int32_t>(m_count));
    }

    // length 1 to 27 (a 16-bit code and 11 extra bits); bits above length are zero.
    void put(uint32_t length, uint32_t bits) {
        m_bits = (m_bits << length) | bits;
        m_count += length;
        // m_count is 1 to 34 here: the register's m_count low bits are the unstored ones.
        const uint64_t aligned = __builtin_bswap64(m_bits << (64 - m_count));
        std::memcpy(m_out, &aligned, sizeof aligned);
        m_out += m_count >> 3;
        m_count &= 7;
    }

private:
    YBitStreamWriter* m_writer;
    uint8_t* m_start;
    uint8_t* m_out;
    uint64_t m_bits;
    uint32_t m_count;
};

YResult putSymbol(BitSink& sink, const YVSHuffTable& table, int32_t symbol, uint64_t* counts) {
    const uint32_t length = table.length[symbol];
    if (!length)
        return kYResultFail;
    ++counts[symbol];
    sink.put(length, table.code[symbol]);
    return kYResultOK;
}

// The symbol's code followed by size extra bits of value (v, or v - 1 when negative).
YResult putSymbolAndExtra(BitSink& sink,
                          const YVSHuffTable& table,
                          int32_t symbol,
                          int32_t value,
                          int32_t size,
                          uint64_t* counts) {
    const uint32_t length = table.length[symbol];
    if (!length)
        return kYResultFail;
    ++counts[symbol];
    sink.put(length + static_cast<uint32_t>(size), (table.code[symbol] << size) | extraBits(value, size));
    return kYResultOK;
}

}  // namespace

namespace {

// Inlined into each caller so that the sink's register stays in registers.
[[gnu::always_inline]] inline YResult encodeDCInto(BitSink& sink,
                                                   int32_t value,
                                                   const YVSHuffTable& table,
                                                   uint64_t* counts) {
    const int32_t size = YVSHuff::bitLength(magnitudeOf(value));
    if (size > 11) {
        logMessage(kVKPYVSEncoderHuffmanTag, nullptr, kVKPYVSEncoderHuffmanWarn, "DC numBits: %d.", size);
        return kYResultFail;
    }
    return putSymbolAndExtra(sink, table, size, value, size, counts);
}

// from < to, both within 0 to 64.
[[gnu::always_inline]] inline YResult encodeACInto(BitSink& sink,
                                                   const int16_t* block,
                                                   int32_t from,
                                                   int32_t to,
                                                   const YVSHuffTable& table,
                                                   uint64_t* counts) {
    // Nonzero map in natural order from SSE2 compares, then moved to zig-zag order a byte at a
    // time through kNaturalToZigZagBits: the coder then visits only the nonzero coefficients.
    const __m128i zero = _mm_setzero_si128();
    uint64_t natural = 0;
    for (int32_t i = 0; i < 64; i += 16) {
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i)), zero);
        const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8)), zero);
        const uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
        natural |= static_cast<uint64_t>(~zeros & 0xFFFF) << i;
    }
    uint64_t nonzero = 0;
    for (int32_t b = 0; b < 8; ++b)
        nonzero |= kNaturalToZigZagBits.bits[b][(natural >> (8 * b)) & 0xFF];
    // Positions from .. to - 1 only.
    if (to < 64)
        nonzero &= (uint64_t{1} << to) - 1;
    nonzero &= ~((uint64_t{1} << from) - 1);
    int32_t last = from - 1;
    while (nonzero) {
        const int32_t k = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        int32_t run = k - last - 1;
        last = k;
        while (run > 15) [[unlikely]] {
            Y_RETURN_IF_FAILED(putSymbol(sink, table, 0xF0, counts));
            run -= 16;
        }
        const int32_t v = block[YVSHuff::kZigZagToNatural[k]];
        const int32_t size = nonzeroBitLength(magnitudeOf(v));
        if (size > 10) [[unlikely]] {
            logMessage(kVKPYVSEncoderHuffmanTag, nullptr, kVKPYVSEncoderHuffmanWarn,
                       "AC numBits: %d (coeff: %d).", size, v < 0 ? v - 1 : v);
            return kYResultFail;
        }
        const int32_t symbol = (run << 4) + size;
        const uint32_t length = table.length[symbol];
        if (!length) [[unlikely]]
            return kYResultFail;
        ++counts[symbol];
        sink.put(length + static_cast<uint32_t>(size), (table.code[symbol] << size) | extraBits(v, size));
    }
    if (last < to - 1)
        return putSymbol(sink, table, 0x00, counts);
    return kYResultOK;
}

}  // namespace

YResult YVSHuff::encodeDC(YBitStreamWriter* writer, int32_t value, const YVSHuffTable& table, uint64_t counts[16]) {
    BitSink sink(writer, 1);
    return encodeDCInto(sink, value, table, counts);
}

YResult YVSHuff::encodeACRange(YBitStreamWriter* writer,
                               const int16_t block[64],
                               int32_t from,
                               int32_t to,
                               const YVSHuffTable& table,
                               uint64_t counts[256]) {
    if (from < 0 || to > 64)
        return kYResultInvalidArguments;
    if (from >= to)
        return kYResultOK;
    BitSink sink(writer, 1);
    return encodeACInto(sink, block, from, to, table, counts);
}

YResult YVSHuff::encodeBlocks(YBitStreamWriter* writer,
                              const int16_t blocks[3][64],
                              bool withDC,
                              int32_t from,
                              int32_t to,
                              YVSHuffTables* tables) {
    if (from < 0 || to > 64)
        return kYResultInvalidArguments;
    BitSink sink(writer, 6);
    for (int32_t c = 0; c < 3; ++c) {
        const int32_t t = c == 0 ? 0 : 1;
        if (withDC)
            Y_RETURN_IF_FAILED(encodeDCInto(sink, blocks[c][0], tables->dc[t], tables->dcCounts[t]));
        if (from < to)
            Y_RETURN_IF_FAILED(encodeACInto(sink, blocks[c], from, to, tables->ac[t], tables->acCounts[t]));
    }
    return kYResultOK;
}

int32_t YVSHuff::generateOptimalTable(int64_t counts[257], uint8_t bitsOut[17], uint8_t huffval[256]) {
    constexpr int64_t kNeverChosen = 1000000000;
    int32_t codeSize[257] = {};
    int32_t others[257];
    for (int32_t& o : others)
        o = -1;
    counts[256] = 1;

    for (;;) {
        int32_t c1 = -1;
        int64_t v = kNeverChosen;
        for (int32_t i = 0; i <= 256; ++i)
            if (counts[i] && counts[i] <= v) {
                v = counts[i];
                c1 = i;
            }
        int32_t c2 = -1;
        v = kNeverChosen;
        for (int32_t i = 0; i <= 256; ++i)
            if (counts[i] && counts[i] <= v && i != c1) {
                v = counts[i];
                c2 = i;
            }
        if (c2 < 0)
            break;
        counts[c1] += counts[c2];
        counts[c2] = 0;
        ++codeSize[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++codeSize[c1];
        }
        others[c1] = c2;
        ++codeSize[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++codeSize[c2];
        }
    }

    int32_t bits[33] = {};
    for (int32_t i = 0; i <= 256; ++i) {
        if (!codeSize[i])
            continue;
        if (codeSize[i] > 32) {
            logMessage(kVKPYVSEncoderHuffmanTag, nullptr, kVKPYVSEncoderHuffmanWarn, "codelen overflow!");
            return kYResultFail;
        }
        ++bits[codeSize[i]];
    }
    for (int32_t i = 32; i > 16; --i) {
        while (bits[i] > 0) {
            int32_t j = i - 2;
            while (bits[j] == 0)
                --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int32_t last = 16;
    while (last > 0 && bits[last] == 0)
        --last;
    if (last > 0)
        --bits[last];

    for (int32_t i = 0; i <= 16; ++i)
        bitsOut[i] = static_cast<uint8_t>(bits[i]);
    bitsOut[0] = 0;
    int32_t p = 0;
    for (int32_t size = 1; size <= 32; ++size)
        for (int32_t symbol = 0; symbol <= 255; ++symbol)
            if (codeSize[symbol] == size)
                huffval[p++] = static_cast<uint8_t>(symbol);
    return p;
}
