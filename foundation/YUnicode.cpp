#include "foundation/YUnicode.h"

#include <cstring>

#include "foundation/YDebugConsole.h"
#include "foundation/YUnicodePrivate.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

enum class Decode {
    kOk,
    kFail1,       // two-byte lead without its continuation byte, or the long form of ASCII
    kFail2,       // three- or four-byte lead without its continuation bytes, or a long form
    kFail3,       // continuation byte or 11111xxx as lead
    kSurrogate3,  // three-byte sequence encoding a surrogate
    kSurrogate4,  // four-byte sequence encoding a surrogate or a value above U+10FFFF
};

inline bool isContinuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Copies the ASCII run at s (up to end) into d, widening each byte to one output value, and
// answers how many bytes it took. The run may be empty. Reads only [s, end); writes at most as
// many values as it reads plus, on the vector path, up to 15 more that lie inside the caller's
// room of one value per remaining source byte.
template <class Out>
inline size_t copyASCIIRun(Out* d, const uint8_t* s, const uint8_t* end) {
    const uint8_t* const start = s;
#if defined(__SSE2__)
    if constexpr (sizeof(Out) == 2) {
        const __m128i zero = _mm_setzero_si128();
        while (end - s >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const int mask = _mm_movemask_epi8(v);
            // All 16 values fit in the room of the 16 source bytes; only the ASCII prefix counts.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, zero));
            if (mask != 0) {
                const size_t n = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
                return static_cast<size_t>(s - start) + n;
            }
            s += 16;
            d += 16;
        }
    }
#endif
    while (end - s >= 8) {
        uint64_t word;
        memcpy(&word, s, 8);
        if (word & 0x8080808080808080ull)
            break;
        for (int i = 0; i < 8; ++i)
            d[i] = static_cast<Out>(s[i]);
        s += 8;
        d += 8;
    }
    while (s < end && *s < 0x80)
        *d++ = static_cast<Out>(*s++);
    return static_cast<size_t>(s - start);
}

// The one UTF-8 walk behind both decoders. Out is char16_t (surrogate pairs) or uint32_t (one value
// per sequence). Only the shortest form of a scalar value decodes: over-long forms, encoded
// surrogates and values above U+10FFFF fail, so no other byte sequence can stand for a character
// that a later check looks for ("/" written as C0 AF, say). Never reads outside
// [source, source + count).
template <class Out>
Decode decodeUTF8(Out* destination, const uint8_t* s, uint64_t count, uint64_t* written) {
    const uint8_t* const end = s + count;
    Out* d = destination;
    while (s < end) {
        const uint8_t b = *s;
        if (b < 0x80) {
            const size_t n = copyASCIIRun(d, s, end);
            s += n;
            d += n;
            continue;
        }
        const size_t left = static_cast<size_t>(end - s);
        if ((b & 0xE0) == 0xC0) {
            // C0 and C1 can only start the long form of an ASCII character.
            if (left < 2 || !isContinuation(s[1]) || b < 0xC2)
                return Decode::kFail1;
            *d++ = static_cast<Out>(((b & 0x1F) << 6) | (s[1] & 0x3F));
            s += 2;
        } else if ((b & 0xF0) == 0xE0) {
            if (left < 3 || !isContinuation(s[1]) || !isContinuation(s[2]))
                return Decode::kFail2;
            const uint32_t v = ((b & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
            if (v < 0x800)
                return Decode::kFail2;
            if (v >= 0xD800 && v <= 0xDFFF)
                return Decode::kSurrogate3;
            *d++ = static_cast<Out>(v);
            s += 3;
        } else if ((b & 0xF8) == 0xF0) {
            if (left < 4 || !isContinuation(s[1]) || !isContinuation(s[2]) || !isContinuation(s[3]))
                return Decode::kFail2;
            const uint32_t v =
                ((b & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
            if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
                return Decode::kSurrogate4;
            if (v < 0x10000)
                return Decode::kFail2;
            if constexpr (sizeof(Out) == 2) {
                *d++ = static_cast<Out>(0xD800 + ((v - 0x10000) >> 10));
                *d++ = static_cast<Out>(0xDC00 + ((v - 0x10000) & 0x3FF));
            } else {
                *d++ = static_cast<Out>(v);
            }
            s += 4;
        } else {
            return Decode::kFail3;
        }
    }
    *written = static_cast<uint64_t>(d - destination);
    return Decode::kOk;
}

const char* decodeMessage(Decode result) {
    switch (result) {
        case Decode::kFail1:
            return "conv utf8 fail1";
        case Decode::kFail2:
            return "conv utf8 fail2";
        case Decode::kFail3:
            return "conv utf8 fail3";
        case Decode::kSurrogate3:
            return "conv utf8 fail surrogate1";
        case Decode::kSurrogate4:
            return "utf8 fail surrogate1";
        case Decode::kOk:
            break;
    }
    return "";
}

void reportDecodeFailure(Decode result, const void* source, int64_t count) {
    const int32_t dumpLength = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
    debugHexDump(source, dumpLength, 3);
    if (consoleLogLevel >= 3)
        debugPrint("%s", decodeMessage(result));
}

template <class Out>
bool decodeAndReport(Out* destination, const void* source, int64_t count, uint64_t* outCount) {
    if (count <= 0) {
        if (outCount)
            *outCount = 0;
        return true;
    }
    uint64_t written = 0;
    const Decode result =
        decodeUTF8(destination, static_cast<const uint8_t*>(source), static_cast<uint64_t>(count), &written);
    if (result != Decode::kOk) {
        reportDecodeFailure(result, source, count);
        return false;
    }
    if (outCount)
        *outCount = written;
    return true;
}

}  // namespace

bool utf8ToUTF16(char16_t* destination, const void* source, int64_t count, uint64_t* unitCount) {
    return decodeAndReport(destination, source, count, unitCount);
}

bool utf8ToUTF32(uint32_t* destination, const void* source, int64_t count, uint64_t* valueCount) {
    return decodeAndReport(destination, source, count, valueCount);
}

bool utf16ToUTF8(char* destination,
                 const char16_t* source,
                 uint64_t count,
                 uint64_t* unitsConsumed,
                 uint64_t* bytesWritten,
                 bool allowNonASCII) {
    uint8_t* d = reinterpret_cast<uint8_t*>(destination);
    uint64_t i = 0;
    bool ok = true;
    while (i < count) {
        char16_t u = source[i];
        if (u < 0x80) {
#if defined(__SSE2__)
            // Eight units at a time; the destination has 6 bytes of room per unit, so the 8 bytes
            // stored always fit even when only a prefix of them is ASCII.
            const __m128i highBits = _mm_set1_epi16(static_cast<short>(0xFF80));
            const __m128i zero = _mm_setzero_si128();
            while (count - i >= 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
                const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, highBits), zero);
                const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ascii));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
                if (mask != 0xFFFF) {
                    const uint64_t n = static_cast<uint64_t>(__builtin_ctz(~mask)) / 2;
                    d += n;
                    i += n;
                    break;
                }
                d += 8;
                i += 8;
            }
#endif
            while (i < count && source[i] < 0x80)
                *d++ = static_cast<uint8_t>(source[i++]);
            continue;
        }
        if (!allowNonASCII) {
            ok = false;
            break;
        }
        if (u < 0x800) {
            d[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
            d[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
            d += 2;
            ++i;
        } else if (u < 0xD800 || u > 0xDFFF) {
            d[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
            d[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
            d[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
            d += 3;
            ++i;
        } else if (u <= 0xDBFF && i + 1 < count && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
            const uint32_t v =
                0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (source[i + 1] - 0xDC00);
            d[0] = static_cast<uint8_t>(0xF0 | (v >> 18));
            d[1] = static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F));
            d[2] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
            d[3] = static_cast<uint8_t>(0x80 | (v & 0x3F));
            d += 4;
            i += 2;
        } else {
            ok = false;
            break;
        }
    }
    if (unitsConsumed)
        *unitsConsumed = i;
    if (bytesWritten)
        *bytesWritten = static_cast<uint64_t>(d - reinterpret_cast<uint8_t*>(destination));
    return ok;
}

// utf16ToUTF8 writes, for every unit it has taken, what is counted here, and stores 8 bytes at once
// only while 8 or more units remain, each of which is counted at least one byte. Every path counts
// a unit as 1 + (u >= 0x80) + (u >= 0x800) bytes and takes 2 off for each high surrogate directly
// followed by a low one: the pair's 3 + 3 become its 4. A low surrogate can never start a pair, so
// pairs do not overlap and need no walk.
namespace yunicode {

namespace {

// The bytes of units [from, count), a pair counted whole when its high unit lies in the range.
uint64_t utf16ToUTF8LengthTail(const char16_t* source, uint64_t from, uint64_t count) {
    uint64_t length = count - from;
    for (uint64_t i = from; i < count; ++i) {
        const char16_t u = source[i];
        length += (u >= 0x80) + (u >= 0x800);
        if ((u & 0xFC00) == 0xD800 && i + 1 < count && (source[i + 1] & 0xFC00) == 0xDC00)
            length -= 2;
    }
    return length;
}

}  // namespace

uint64_t utf16ToUTF8LengthScalar(const char16_t* source, uint64_t count) {
    return utf16ToUTF8LengthTail(source, 0, count);
}

#if defined(__SSE2__)
uint64_t utf16ToUTF8LengthSSE2(const char16_t* source, uint64_t count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i above7F = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i above7FF = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogateBits = _mm_set1_epi16(static_cast<short>(0xFC00));
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i low = _mm_set1_epi16(static_cast<short>(0xDC00));
    const __m128i two = _mm_set1_epi16(2);
    const __m128i ones = _mm_set1_epi16(1);
    int64_t extra = 0;
    uint64_t i = 0;
    // Eight units a step, and the unit after them for the pairs; per lane each step adds -2 to 2,
    // so 16-bit sums hold 8192 steps.
    while (count - i >= 9) {
        __m128i sum = zero;
        for (int step = 0; step < 8192 && count - i >= 9; ++step, i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 1));
            // Each compare is -1 where it holds: "below" lanes are added back, pairs subtracted twice.
            const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, above7F), zero);
            const __m128i twoByte = _mm_cmpeq_epi16(_mm_and_si128(v, above7FF), zero);
            const __m128i pair = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(v, surrogateBits), high),
                                               _mm_cmpeq_epi16(_mm_and_si128(next, surrogateBits), low));
            // 2 + ascii + twoByte + 2 * pair: the extra bytes of the unit beyond its first.
            sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_add_epi16(ascii, twoByte), _mm_add_epi16(pair, pair)));
            sum = _mm_add_epi16(sum, two);
        }
        const __m128i pairs32 = _mm_madd_epi16(sum, ones);
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), pairs32);
        extra += static_cast<int64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    }
    return i + static_cast<uint64_t>(extra) + utf16ToUTF8LengthTail(source, i, count);
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint64_t utf16ToUTF8LengthAVX2(const char16_t* source, uint64_t count) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i above7F = _mm256_set1_epi16(static_cast<short>(0xFF80));
    const __m256i above7FF = _mm256_set1_epi16(static_cast<short>(0xF800));
    const __m256i surrogateBits = _mm256_set1_epi16(static_cast<short>(0xFC00));
    const __m256i high = _mm256_set1_epi16(static_cast<short>(0xD800));
    const __m256i low = _mm256_set1_epi16(static_cast<short>(0xDC00));
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i ones = _mm256_set1_epi16(1);
    int64_t extra = 0;
    uint64_t i = 0;
    // As the SSE2 path, sixteen units a step.
    while (count - i >= 17) {
        __m256i sum = zero;
        for (int step = 0; step < 8192 && count - i >= 17; ++step, i += 16) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 1));
            const __m256i ascii = _mm256_cmpeq_epi16(_mm256_and_si256(v, above7F), zero);
            const __m256i twoByte = _mm256_cmpeq_epi16(_mm256_and_si256(v, above7FF), zero);
            const __m256i pair =
                _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_and_si256(v, surrogateBits), high),
                                 _mm256_cmpeq_epi16(_mm256_and_si256(next, surrogateBits), low));
            sum = _mm256_add_epi16(
                sum, _mm256_add_epi16(_mm256_add_epi16(ascii, twoByte), _mm256_add_epi16(pair, pair)));
            sum = _mm256_add_epi16(sum, two);
        }
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_madd_epi16(sum, ones));
        for (int32_t lane : lanes)
            extra += lane;
    }
    return i + static_cast<uint64_t>(extra) + utf16ToUTF8LengthTail(source, i, count);
}

bool hasAVX2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// Byte order: each unit's two bytes exchanged, through memcpy so that either side may be unaligned.
void utf16SwapBytesScalar(void* destination, const void* source, uint64_t count) {
    auto* d = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    for (uint64_t i = 0; i < count; ++i) {
        uint16_t u;
        memcpy(&u, in + 2 * i, 2);
        u = __builtin_bswap16(u);
        memcpy(d + 2 * i, &u, 2);
    }
}

#if defined(__SSE2__)
void utf16SwapBytesSSE2(void* destination, const void* source, uint64_t count) {
    auto* d = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    uint64_t i = 0;
    for (; count - i >= 8; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i),
                         _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
    utf16SwapBytesScalar(d + 2 * i, in + 2 * i, count - i);
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"))) void utf16SwapBytesAVX2(void* destination,
                                                        const void* source,
                                                        uint64_t count) {
    auto* d = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2,
                                           5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    uint64_t i = 0;
    for (; count - i >= 16; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * i), _mm256_shuffle_epi8(v, order));
    }
    utf16SwapBytesScalar(d + 2 * i, in + 2 * i, count - i);
}
#endif

}  // namespace yunicode

uint64_t utf16ToUTF8Length(const char16_t* source, uint64_t count) {
#if defined(__x86_64__)
    if (yunicode::hasAVX2())
        return yunicode::utf16ToUTF8LengthAVX2(source, count);
#endif
#if defined(__SSE2__)
    return yunicode::utf16ToUTF8LengthSSE2(source, count);
#else
    return yunicode::utf16ToUTF8LengthScalar(source, count);
#endif
}

void utf16SwapBytes(void* destination, const void* source, uint64_t count) {
#if defined(__x86_64__)
    if (yunicode::hasAVX2())
        return yunicode::utf16SwapBytesAVX2(destination, source, count);
#endif
#if defined(__SSE2__)
    yunicode::utf16SwapBytesSSE2(destination, source, count);
#else
    yunicode::utf16SwapBytesScalar(destination, source, count);
#endif
}

int32_t utf8SequenceLength(uint8_t lead) {
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    if ((lead & 0xFC) == 0xF8)
        return 5;
    if ((lead & 0xFE) == 0xFC)
        return 6;
    return -1;
}

YUTF8Check utf8CheckSequences(const void* source, uint64_t count) {
    const uint8_t* s = static_cast<const uint8_t*>(source);
    const uint8_t* const end = s + count;
    while (s < end) {
        const uint8_t b = *s;
        if (b < 0x80) {
            ++s;
            while (end - s >= 8) {
                uint64_t word;
                memcpy(&word, s, 8);
                if (word & 0x8080808080808080ull)
                    break;
                s += 8;
            }
            continue;
        }
        const size_t left = static_cast<size_t>(end - s);
        if ((b & 0xE0) == 0xC0) {
            if (left < 2 || !isContinuation(s[1]))
                return YUTF8Check::kBadTwoByte;
            s += 2;
        } else if ((b & 0xF0) == 0xE0) {
            if (left < 3 || !isContinuation(s[1]) || !isContinuation(s[2]))
                return YUTF8Check::kBadMultiByte;
            s += 3;
        } else if ((b & 0xF8) == 0xF0) {
            if (left < 4 || !isContinuation(s[1]) || !isContinuation(s[2]) || !isContinuation(s[3]))
                return YUTF8Check::kBadMultiByte;
            s += 4;
        } else {
            return YUTF8Check::kBadLead;
        }
    }
    return YUTF8Check::kValid;
}
