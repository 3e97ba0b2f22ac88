#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder_Huffman.h"

#include <immintrin.h>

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
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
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
    std::memset(table->lengthWithExtra, 0, sizeof table->lengthWithExtra);
    std::memset(table->codeWithRoom, 0, sizeof table->codeWithRoom);
    table->complete = false;
    for (int32_t p = 0; p < count; ++p) {
        const uint8_t symbol = huffval[p];
        if ((isDC && symbol > 15) || table->length[symbol]) {
            logMessage(kVKPYVSEncoderHuffmanTag, nullptr, kVKPYVSEncoderHuffmanWarn, "bad huff table 3!");
            return kYResultFail;
        }
        table->code[symbol] = codes[p];
        table->length[symbol] = sizes[p];
        // At most 16 + 15 bits.
        const uint32_t extra = symbol & 15u;
        table->codeWithRoom[symbol] = codes[p] << extra;
        table->lengthWithExtra[symbol] = static_cast<uint8_t>(sizes[p] + extra);
    }
    bool complete = true;
    if (isDC) {
        for (int32_t size = 0; size <= 10; ++size)
            complete = complete && table->length[size];
    } else {
        complete = table->length[0x00] && table->length[0xF0];
        for (int32_t run = 0; run < 16; ++run)
            for (int32_t size = 1; size <= 10; ++size)
                complete = complete && table->length[16 * run + size];
    }
    table->complete = complete;
    return kYResultOK;
}

namespace {

// |v| without a branch on the sign, which random data would mispredict half the time.
[[gnu::always_inline]] inline uint32_t magnitudeOf(int32_t value) {
    const uint32_t sign = static_cast<uint32_t>(value >> 31);
    return (static_cast<uint32_t>(value) ^ sign) - sign;
}

// The size low bits of v, or of v - 1 when negative (v + (v >> 31)), without a branch.
[[gnu::always_inline]] inline uint32_t extraBits(int32_t value, int32_t size) {
    return static_cast<uint32_t>(value + (value >> 31)) & ((uint32_t{1} << size) - 1);
}

// Bit length of a magnitude known to be nonzero: one bit scan, no test for zero.
[[gnu::always_inline]] inline int32_t nonzeroBitLength(uint32_t magnitude) {
    return (31 ^ __builtin_clz(magnitude)) + 1;
}

// The coders' view of the writer's storage: the writer's pending bits and each code join a 64-bit
// register whose top bytes are stored unconditionally after every code (one unaligned 8-byte
// store), the pointer moving on by the whole bytes. No branch on the fill level; the bits come out
// as writeBits would put them. Kept in a local by each coder, so that it stays in registers.
struct BitRegister {
    uint8_t* out;
    uint64_t bits;   // the low `count` bits are not stored yet; those above them are stale
    uint32_t count;  // 0 to 7 between codes

    // length 1 to 31 (a code of up to 16 bits and up to 15 extra bits); value has no bits above
    // length.
    [[gnu::always_inline]] void put(uint32_t length, uint32_t value) {
        append(length, value);
        store();
    }
    // Without the store: count + length at most 64.
    [[gnu::always_inline]] void append(uint32_t length, uint32_t value) {
        bits = (bits << length) | value;
        count += length;
    }
    // count 1 to 64: a shift by 64 - count puts the first unstored bit at the top.
    [[gnu::always_inline]] void store() {
        const uint64_t aligned = __builtin_bswap64(bits << ((0u - count) & 63));
        std::memcpy(out, &aligned, sizeof aligned);
        out += count >> 3;
        count &= 7;
    }
};

// Bytes one DC value or one AC range can take: at most 63 symbols of 26 bits, 3 runs of 16 zeros and
// the end of block (16 bits each), plus the pending bits; and the 8 bytes every store writes.
constexpr uint64_t kMaxRangeBytes = 224;
constexpr uint64_t kStoreBytes = 8;

// Lends the writer's storage to a coder: room for a number of DC values or AC ranges, one capacity
// check for them all. The register goes back to the writer on every path.
class BitSink {
public:
    BitSink(YBitStreamWriter* writer, uint64_t ranges)
        : m_writer(writer), m_start(writer->reserveBytes(ranges * kMaxRangeBytes + kStoreBytes)) {
        reg = {m_start, writer->pendingBits(), static_cast<uint32_t>(writer->pendingBitCount())};
    }
    BitSink(const BitSink&) = delete;
    BitSink& operator=(const BitSink&) = delete;
    ~BitSink() {
        m_writer->commitBytes(static_cast<uint64_t>(reg.out - m_start),
                              static_cast<uint32_t>(reg.bits) & ((1u << reg.count) - 1),
                              static_cast<int32_t>(reg.count));
    }

    BitRegister reg;

private:
    YBitStreamWriter* m_writer;
    uint8_t* m_start;
};

[[gnu::always_inline]] inline YResult putSymbol(BitRegister& r,
                                                const YVSHuffTable& table,
                                                int32_t symbol,
                                                uint64_t* counts) {
    const uint32_t length = table.length[symbol];
    if (!length) [[unlikely]]
        return kYResultFail;
    ++counts[symbol];
    r.put(length, table.code[symbol]);
    return kYResultOK;
}

// What the coder needs to know of a block before coding it: its nonzero coefficients as a bit map
// in zig-zag order (bit k for zig-zag position k), and whether every coefficient the pass takes
// lies within -1,023 to 1,023, so that no size is too large for its table.
struct BlockMap {
    uint64_t nonzero;
    bool small;
};

constexpr int16_t kSmallest = -1023;
constexpr int16_t kLargest = 1023;

// With SSE2: the map in natural order from compares, then moved to zig-zag order a byte at a time
// through kNaturalToZigZagBits.
struct BlockMapSSE2 {
    [[gnu::always_inline]] static BlockMap of(const int16_t* block) {
        const __m128i zero = _mm_setzero_si128();
        __m128i low = _mm_set1_epi16(kSmallest), high = _mm_set1_epi16(kLargest);
        uint64_t natural = 0;
        for (int32_t i = 0; i < 64; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
            low = _mm_min_epi16(low, _mm_min_epi16(a, b));
            high = _mm_max_epi16(high, _mm_max_epi16(a, b));
            const uint32_t zeros = static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero))));
            natural |= static_cast<uint64_t>(~zeros & 0xFFFF) << i;
        }
        uint64_t nonzero = 0;
        for (int32_t b = 0; b < 8; ++b)
            nonzero |= kNaturalToZigZagBits.bits[b][(natural >> (8 * b)) & 0xFF];
        const __m128i out = _mm_or_si128(_mm_cmplt_epi16(low, _mm_set1_epi16(kSmallest)),
                                         _mm_cmpgt_epi16(high, _mm_set1_epi16(kLargest)));
        return {nonzero, _mm_movemask_epi8(out) == 0};
    }
};

// With AVX2: the compares packed to one byte per coefficient, and the bytes put in zig-zag order
// by byte shuffles, without the 16 KiB table. After the packing, the four 16-byte quarters hold
// rows 0 and 2, 1 and 3, 4 and 6, 5 and 7; each quarter goes to both halves of a register, and
// each half of the result takes its bytes from all four through shuffle controls built from the
// zig-zag table (a control byte of 0x80 takes nothing).
struct ZigZagShuffles {
    // [half of the result][quarter][byte]
    alignas(32) uint8_t control[2][4][32];
    constexpr ZigZagShuffles() : control{} {
        for (int32_t k = 0; k < 64; ++k) {
            const int32_t n = YVSHuff::kZigZagToNatural[k];
            const int32_t row = n / 8, column = n % 8;
            // Rows 0, 2 in quarter 0; 1, 3 in 1; 4, 6 in 2; 5, 7 in 3; the upper row of a pair at
            // bytes 8 to 15.
            const int32_t quarter = (row / 4) * 2 + (row % 2);
            const int32_t byte = ((row / 2) % 2) * 8 + column;
            for (int32_t q = 0; q < 4; ++q)
                control[k / 32][q][k % 32] = static_cast<uint8_t>(q == quarter ? byte : 0x80);
        }
    }
};

constexpr ZigZagShuffles kZigZagShuffles;

struct BlockMapAVX2 {
    __attribute__((target("avx2"), always_inline)) static inline BlockMap of(const int16_t* block) {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i* rows = reinterpret_cast<const __m256i*>(block);
        const __m256i r0 = _mm256_loadu_si256(rows), r1 = _mm256_loadu_si256(rows + 1);
        const __m256i r2 = _mm256_loadu_si256(rows + 2), r3 = _mm256_loadu_si256(rows + 3);
        const __m256i largest =
            _mm256_max_epu16(_mm256_max_epu16(_mm256_abs_epi16(r0), _mm256_abs_epi16(r1)),
                             _mm256_max_epu16(_mm256_abs_epi16(r2), _mm256_abs_epi16(r3)));
        // Unsigned: the magnitude of -32,768 is 32,768.
        const __m256i over = _mm256_subs_epu16(largest, _mm256_set1_epi16(kLargest));
        const bool small = _mm256_testz_si256(over, over);
        const __m256i low = _mm256_packs_epi16(_mm256_cmpeq_epi16(r0, zero), _mm256_cmpeq_epi16(r1, zero));
        const __m256i high = _mm256_packs_epi16(_mm256_cmpeq_epi16(r2, zero), _mm256_cmpeq_epi16(r3, zero));
        const __m256i quarters[4] = {
            _mm256_permute2x128_si256(low, low, 0x00),
            _mm256_permute2x128_si256(low, low, 0x11),
            _mm256_permute2x128_si256(high, high, 0x00),
            _mm256_permute2x128_si256(high, high, 0x11),
        };
        uint64_t zeros = 0;
        for (int32_t h = 0; h < 2; ++h) {
            __m256i z = _mm256_setzero_si256();
            for (int32_t q = 0; q < 4; ++q)
                z = _mm256_or_si256(
                    z, _mm256_shuffle_epi8(quarters[q], _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                                            kZigZagShuffles.control[h][q]))));
            zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(z))) << (32 * h);
        }
        return {~zeros, small};
    }
};

// A range of few positions (a refinement pass of a small budget) is mapped position by position:
// cheaper than a map of the whole block. Only the positions of the range and, withDC, the DC
// value are checked for size, which is all the coder takes.
constexpr int32_t kNarrowRange = 4;

[[gnu::always_inline]] inline BlockMap narrowMapOf(const int16_t* block,
                                                   int32_t from,
                                                   int32_t to,
                                                   bool withDC) {
    const auto inRange = [](int32_t v) {
        return static_cast<uint32_t>(v - kSmallest) <= uint32_t{kLargest - kSmallest};
    };
    uint64_t nonzero = 0;
    bool small = !withDC || inRange(block[0]);
    for (int32_t k = from; k < to; ++k) {
        const int32_t v = block[YVSHuff::kZigZagToNatural[k]];
        nonzero |= static_cast<uint64_t>(v != 0) << k;
        small = small && inRange(v);
    }
    return {nonzero, small};
}

// Inlined into each caller so that the register stays in registers.
[[gnu::always_inline]] inline YResult encodeDCInto(BitRegister& r,
                                                   int32_t value,
                                                   const YVSHuffTable& table,
                                                   uint64_t* counts) {
    const int32_t size = YVSHuff::bitLength(magnitudeOf(value));
    if (size > 11) [[unlikely]] {
        logMessage(kVKPYVSEncoderHuffmanTag, nullptr, kVKPYVSEncoderHuffmanWarn, "DC numBits: %d.", size);
        return kYResultFail;
    }
    const uint32_t length = table.lengthWithExtra[size];
    if (!length) [[unlikely]]
        return kYResultFail;
    ++counts[size];
    r.put(length, table.codeWithRoom[size] | extraBits(value, size));
    return kYResultOK;
}

// from < to, both within 0 to 64; nonzero: the block's map of nonzero coefficients in zig-zag order.
[[gnu::always_inline]] inline YResult encodeACInto(BitRegister& r,
                                                   const int16_t* block,
                                                   uint64_t nonzero,
                                                   int32_t from,
                                                   int32_t to,
                                                   const YVSHuffTable& table,
                                                   uint64_t* counts) {
    // The coder visits only the nonzero coefficients of positions from .. to - 1.
    if (to < 64)
        nonzero &= (uint64_t{1} << to) - 1;
    nonzero &= ~uint64_t{0} << from;
    // The position after the last one coded.
    int32_t next = from;
    while (nonzero) {
        const int32_t k = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        int32_t run = k - next;
        next = k + 1;
        while (run > 15) [[unlikely]] {
                Y_RETURN_IF_FAILED(putSymbol(r, table, 0xF0, counts));
                run -= 16;
        }
        const int32_t v = block[YVSHuff::kZigZagToNatural[k]];
        const int32_t size = nonzeroBitLength(magnitudeOf(v));
        if (size > 10) [[unlikely]] {
            logMessage(kVKPYVSEncoderHuffmanTag, nullptr, kVKPYVSEncoderHuffmanWarn,
                       "AC numBits: %d (coeff: %d).", size, v < 0 ? v - 1 : v);
            return kYResultFail;
        }
        const int32_t symbol = run * 16 + size;
        const uint32_t length = table.lengthWithExtra[symbol];
        if (!length) [[unlikely]]
            return kYResultFail;
        ++counts[symbol];
        r.put(length, table.codeWithRoom[symbol] | extraBits(v, size));
    }
    if (next < to)
        return putSymbol(r, table, 0x00, counts);
    return kYResultOK;
}

// One nonzero coefficient at zig-zag position k into the register, after the runs of 16 zeros
// before it (each stored at once: with at most one code of 26 bits waiting, there is room);
// next: the position after the last one coded. Nothing can fail: the coefficient lies within
// -1,023 to 1,023 and the table is complete.
[[gnu::always_inline]] inline void appendCovered(BitRegister& r,
                                                 const int16_t* block,
                                                 uint32_t k,
                                                 uint32_t& next,
                                                 const YVSHuffTable& table,
                                                 uint64_t* counts) {
    uint32_t run = k - next;
    next = k + 1;
    if (run > 15) [[unlikely]] {
        for (; run > 15; run -= 16) {
            ++counts[0xF0];
            r.put(table.length[0xF0], table.code[0xF0]);
        }
    }
    const int32_t v = block[YVSHuff::kZigZagToNatural[k]];
    const int32_t size = nonzeroBitLength(magnitudeOf(v));
    const uint32_t symbol = run * 16 + static_cast<uint32_t>(size);
    ++counts[symbol];
    r.append(table.lengthWithExtra[symbol], table.codeWithRoom[symbol] | extraBits(v, size));
}

// encodeACInto where nothing can fail: every coefficient within -1,023 to 1,023 and a complete
// table. Two codes go into the register before each store (at most 7 + 2 x 26 bits).
[[gnu::always_inline]] inline void encodeACCovered(BitRegister& r,
                                                   const int16_t* block,
                                                   uint64_t nonzero,
                                                   uint32_t from,
                                                   uint32_t to,
                                                   const YVSHuffTable& table,
                                                   uint64_t* counts) {
    if (to < 64)
        nonzero &= (uint64_t{1} << to) - 1;
    nonzero &= ~uint64_t{0} << from;
    uint32_t next = from;
    while (nonzero) {
        appendCovered(r, block, static_cast<uint32_t>(std::countr_zero(nonzero)), next, table, counts);
        nonzero &= nonzero - 1;
        if (nonzero) {
            appendCovered(r, block, static_cast<uint32_t>(std::countr_zero(nonzero)), next, table, counts);
            nonzero &= nonzero - 1;
        }
        r.store();
    }
    if (next < to) {
        ++counts[0x00];
        r.put(table.length[0x00], table.code[0x00]);
    }
}

// One component: its DC value when withDC, then its AC positions [from, to) when from < to.
[[gnu::always_inline]] inline YResult encodeComponent(BitRegister& r,
                                                      const int16_t* block,
                                                      const BlockMap& map,
                                                      bool withDC,
                                                      int32_t from,
                                                      int32_t to,
                                                      const YVSHuffTable& dc,
                                                      uint64_t* dcCounts,
                                                      const YVSHuffTable& ac,
                                                      uint64_t* acCounts) {
    if (from < to && map.small && dc.complete && ac.complete) {
        if (withDC) {
            const int32_t v = block[0];
            const int32_t size = YVSHuff::bitLength(magnitudeOf(v));
            ++dcCounts[size];
            r.put(dc.lengthWithExtra[size], dc.codeWithRoom[size] | extraBits(v, size));
        }
        encodeACCovered(r, block, map.nonzero, static_cast<uint32_t>(from), static_cast<uint32_t>(to), ac,
                        acCounts);
        return kYResultOK;
    }
    if (withDC)
        Y_RETURN_IF_FAILED(encodeDCInto(r, block[0], dc, dcCounts));
    if (from < to)
        return encodeACInto(r, block, map.nonzero, from, to, ac, acCounts);
    return kYResultOK;
}

// maps: the three blocks' maps (needed only when from < to). The three components are written out
// one after the other, so that each one's tables and counts lie at fixed places from the tables'
// start.
[[gnu::always_inline]] inline YResult encodeBlocksWith(YBitStreamWriter* writer,
                                                       uint32_t fieldBits,
                                                       uint32_t field,
                                                       const int16_t blocks[3][64],
                                                       const BlockMap maps[3],
                                                       bool withDC,
                                                       int32_t from,
                                                       int32_t to,
                                                       YVSHuffTables* tables) {
    BitSink sink(writer, 6);
    BitRegister r = sink.reg;
    if (fieldBits)
        r.put(fieldBits, field);
    YVSHuffTables& h = *tables;
    YResult result = encodeComponent(r, blocks[0], maps[0], withDC, from, to, h.dc[0], h.dcCounts[0], h.ac[0],
                                     h.acCounts[0]);
    if (result >= 0)
        result = encodeComponent(r, blocks[1], maps[1], withDC, from, to, h.dc[1], h.dcCounts[1], h.ac[1],
                                 h.acCounts[1]);
    if (result >= 0)
        result = encodeComponent(r, blocks[2], maps[2], withDC, from, to, h.dc[1], h.dcCounts[1], h.ac[1],
                                 h.acCounts[1]);
    sink.reg = r;
    return result;
}

// Each form finds the maps in its own instruction set; the coder is inlined into both.
__attribute__((target("avx2,bmi,bmi2"))) YResult encodeBlocksAVX2(YBitStreamWriter* writer,
                                                                  uint32_t fieldBits,
                                                                  uint32_t field,
                                                                  const int16_t blocks[3][64],
                                                                  bool withDC,
                                                                  int32_t from,
                                                                  int32_t to,
                                                                  YVSHuffTables* tables) {
    BlockMap maps[3] = {};
    if (to - from > kNarrowRange)
        for (int32_t c = 0; c < 3; ++c)
            maps[c] = BlockMapAVX2::of(blocks[c]);
    else if (from < to)
        for (int32_t c = 0; c < 3; ++c)
            maps[c] = narrowMapOf(blocks[c], from, to, withDC);
    return encodeBlocksWith(writer, fieldBits, field, blocks, maps, withDC, from, to, tables);
}

YResult encodeBlocksPlain(YBitStreamWriter* writer,
                          uint32_t fieldBits,
                          uint32_t field,
                          const int16_t blocks[3][64],
                          bool withDC,
                          int32_t from,
                          int32_t to,
                          YVSHuffTables* tables) {
    BlockMap maps[3] = {};
    if (to - from > kNarrowRange)
        for (int32_t c = 0; c < 3; ++c)
            maps[c] = BlockMapSSE2::of(blocks[c]);
    else if (from < to)
        for (int32_t c = 0; c < 3; ++c)
            maps[c] = narrowMapOf(blocks[c], from, to, withDC);
    return encodeBlocksWith(writer, fieldBits, field, blocks, maps, withDC, from, to, tables);
}

}  // namespace

YResult YVSHuff::encodeDC(YBitStreamWriter* writer, int32_t value, const YVSHuffTable& table, uint64_t counts[16]) {
    BitSink sink(writer, 1);
    return encodeDCInto(sink.reg, value, table, counts);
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
    return encodeACInto(sink.reg, block, BlockMapSSE2::of(block).nonzero, from, to, table, counts);
}

namespace {

// Asked once, during static initialisation (hence the explicit set-up of the processor model).
const bool kHasAVX2Form = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}();

}  // namespace

bool YVSHuff::hasAVX2Form() {
    return kHasAVX2Form;
}

YResult YVSHuff::encodeBlocks(YBitStreamWriter* writer,
                              const int16_t blocks[3][64],
                              bool withDC,
                              int32_t from,
                              int32_t to,
                              YVSHuffTables* tables) {
    return encodeBlocksAfter(writer, 0, 0, blocks, withDC, from, to, tables);
}

YResult YVSHuff::encodeBlocksAfter(YBitStreamWriter* writer,
                                   uint32_t fieldBits,
                                   uint32_t field,
                                   const int16_t blocks[3][64],
                                   bool withDC,
                                   int32_t from,
                                   int32_t to,
                                   YVSHuffTables* tables) {
    if (from < 0 || to > 64 || fieldBits > 8)
        return kYResultInvalidArguments;
    field &= (1u << fieldBits) - 1;
    if (kHasAVX2Form)
        return encodeBlocksAVX2(writer, fieldBits, field, blocks, withDC, from, to, tables);
    return encodeBlocksPlain(writer, fieldBits, field, blocks, withDC, from, to, tables);
}

YResult YVSHuff::encodeBlocksSSE2(YBitStreamWriter* writer,
                                  const int16_t blocks[3][64],
                                  bool withDC,
                                  int32_t from,
                                  int32_t to,
                                  YVSHuffTables* tables) {
    if (from < 0 || to > 64)
        return kYResultInvalidArguments;
    return encodeBlocksPlain(writer, 0, 0, blocks, withDC, from, to, tables);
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
