#include "foundation/YUnicode.h"

#include <cstring>

#include "foundation/YDebugConsole.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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

uint64_t utf16ToUTF8Length(const char16_t* source, uint64_t count) {
    // utf16ToUTF8 writes, for every unit it has taken, what is counted here, and stores 8 bytes at
    // once only while 8 or more units remain, each of which is counted at least one byte.
    uint64_t length = count;
    for (uint64_t i = 0; i < count; ++i) {
        const char16_t u = source[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
            length += 2;
            ++i;
            continue;
        }
        length += (u >= 0x80) + (u >= 0x800);
    }
    return length;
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
