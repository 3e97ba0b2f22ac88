#include "foundation/YFormatter.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/MTextOutput.h"
#include "foundation/YMemory.h"
#include "foundation/YMutableString.h"
#include "foundation/YMutableStringPosix.h"
#include "foundation/YObject.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "foundation/YUnicode.h"

// One engine, a template over the format's unit type (char16_t or char) and over a target adapter.
// The adapters map the engine's few kinds of output onto the target's append operations, so every
// target receives the same characters:
// - BufferedStringTarget: a YMutableStringPosix, the one concrete string class (the normal case).
//   Output is collected in a stack buffer and appended with as few appendCharacters calls as
//   possible, normally one per engine call. See the class for why that is the same as one append per
//   piece of output.
// - StringTarget: any other YMutableString (there is none today); one append per piece, through the
//   operations the formatter's contract names.
// - OutputTarget: an MTextOutput; one call per piece, exactly as the contract's table says (the
//   operations an implementation receives are observable, so they are never merged).

namespace {

constexpr char16_t kSpace = u' ';

// Scratch sizes. Integers: 64 binary digits plus sign, and zero padding up to this size in one
// append; wider zero padding is written in pieces. Floating: width is capped at 256, so 256 units
// of padded number plus the longest fallback text of the C library ("%.19f" of DBL_MAX: 309 digits,
// point, 19 decimals) fit.
constexpr size_t kIntegerScratch = 128;
constexpr int32_t kFloatMaxWidth = 256;
constexpr int32_t kFloatMaxPrecision = 19;
constexpr size_t kFloatScratch = 640;
// "s" decoding: inputs below this many bytes decode on the stack, from it on into a heap block.
constexpr size_t kStackDecodeBytes = 4096;
// The output buffer of BufferedStringTarget; at least the largest single conversion (kFloatScratch).
constexpr size_t kStringBuffer = 1024;
static_assert(kStringBuffer >= kFloatScratch && kStringBuffer >= kIntegerScratch);

// Spaces and zeros handed out in pieces for padding wider than a scratch buffer.
constexpr size_t kFillerLength = 64;
constexpr char16_t kSpaces[kFillerLength] = {
    u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ',
    u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ',
    u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ',
    u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' '};
constexpr char16_t kZeros[kFillerLength] = {
    u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0',
    u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0',
    u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0',
    u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0', u'0'};

constexpr char16_t kLowerDigits[] = u"0123456789abcdef";
constexpr char16_t kUpperDigits[] = u"0123456789ABCDEF";

// "00" to "99": decimal digits two at a time (one division by 100 instead of two by 10).
constexpr char kTwoDigits[] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr char16_t kNullText[] = u"(null)";

constexpr uint64_t kPowersOfTen[kFloatMaxPrecision + 1] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

// 2^64 as a double (exact). Any double at or above it does not convert to uint64_t.
constexpr double kTwoTo64 = 18446744073709551616.0;

// --- Small text helpers ---------------------------------------------------------------------------

inline void fillUnits(char16_t* d, size_t count, char16_t unit) {
    for (size_t i = 0; i < count; ++i)
        d[i] = unit;
}

// Widens count bytes, all below 0x80, to UTF-16 units (the UTF-8 decoding of ASCII text). Literal
// runs are mostly short, so short counts are done with two overlapping vector stores rather than a
// loop; nothing outside the count bytes and count units is read or written.
inline void widenASCII(char16_t* d, const char* s, size_t count) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto widen8 = [&](char16_t* to, const char* from) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(v, zero));
    };
    auto widen4 = [&](char16_t* to, const char* from) {
        int32_t word;
        memcpy(&word, from, 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero));
    };
    if (count >= 16) {
        size_t i = 0;
        for (; count - i >= 16; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), _mm_unpackhi_epi8(v, zero));
        }
        if (i < count) {
            widen8(d + count - 16, s + count - 16);
            widen8(d + count - 8, s + count - 8);
        }
        return;
    }
    if (count >= 8) {
        widen8(d, s);
        widen8(d + count - 8, s + count - 8);
        return;
    }
    if (count >= 4) {
        widen4(d, s);
        widen4(d + count - 4, s + count - 4);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i)
        d[i] = static_cast<char16_t>(static_cast<unsigned char>(s[i]));
}

// True when every one of the count bytes is below 0x80.
inline bool isASCII(const char* s, size_t count) {
    uint64_t bits = 0;
    size_t i = 0;
    for (; count - i >= 8; i += 8) {
        uint64_t word;
        memcpy(&word, s + i, 8);
        bits |= word;
    }
    for (; i < count; ++i)
        bits |= static_cast<unsigned char>(s[i]);
    return (bits & 0x8080808080808080ull) == 0;
}

// Classes of the bytes of an 8-bit format for the literal scan: kStop for "%" and the zero byte
// (either ends a literal run), kHigh for bytes from 0x80 on (the run is not ASCII).
constexpr uint8_t kStop = 1;
constexpr uint8_t kHigh = 2;
struct ByteClasses {
    uint8_t of[256];
};
constexpr ByteClasses kByteClasses = [] {
    ByteClasses classes{};
    classes.of[0] = kStop;
    classes.of[static_cast<unsigned char>('%')] = kStop;
    for (unsigned b = 0x80; b < 256; ++b)
        classes.of[b] = kHigh;
    return classes;
}();

// Scans the literal run of an 8-bit format from at: answers the index of the first "%" or zero
// byte, or length; clears ascii when the run holds a byte from 0x80 on. Bytes are read in order and
// never past the zero byte (the format need not be readable beyond it).
inline uint64_t scanLiteral(const char* format, uint64_t at, uint64_t length, bool& ascii) {
    const auto* f = reinterpret_cast<const unsigned char*>(format);
    unsigned seen = 0;
    for (;;) {
        if (length - at >= 4) {
            unsigned k = kByteClasses.of[f[at]];
            if (k & kStop)
                break;
            seen |= k;
            k = kByteClasses.of[f[at + 1]];
            if (k & kStop) {
                at += 1;
                break;
            }
            seen |= k;
            k = kByteClasses.of[f[at + 2]];
            if (k & kStop) {
                at += 2;
                break;
            }
            seen |= k;
            k = kByteClasses.of[f[at + 3]];
            if (k & kStop) {
                at += 3;
                break;
            }
            seen |= k;
            at += 4;
            continue;
        }
        while (at < length) {
            const unsigned k = kByteClasses.of[f[at]];
            if (k & kStop)
                break;
            seen |= k;
            ++at;
        }
        break;
    }
    if (seen & kHigh)
        ascii = false;
    return at;
}

// --- Digits ---------------------------------------------------------------------------------------

// The number of digits of v in the base (1 for 0).
template <unsigned Base>
inline unsigned digitCount(uint64_t v) {
    if constexpr (Base == 10) {
        unsigned n = 1;
        for (;;) {
            if (v < 10)
                return n;
            if (v < 100)
                return n + 1;
            if (v < 1000)
                return n + 2;
            if (v < 10000)
                return n + 3;
            v /= 10000;
            n += 4;
        }
    } else {
        constexpr unsigned bits = Base == 16 ? 4 : Base == 8 ? 3 : 1;
        const unsigned width = static_cast<unsigned>(std::bit_width(v));
        return width == 0 ? 1 : (width + bits - 1) / bits;
    }
}

// Writes the decimal digits of v so that they end just before end; the caller has counted them.
template <class T>
inline void writeDecimal(char16_t* end, T v) {
    while (v >= 100) {
        const unsigned r = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        end -= 2;
        end[0] = static_cast<char16_t>(kTwoDigits[r]);
        end[1] = static_cast<char16_t>(kTwoDigits[r + 1]);
    }
    if (v >= 10) {
        const unsigned r = static_cast<unsigned>(v) * 2;
        end[-2] = static_cast<char16_t>(kTwoDigits[r]);
        end[-1] = static_cast<char16_t>(kTwoDigits[r + 1]);
    } else {
        end[-1] = static_cast<char16_t>(u'0' + static_cast<unsigned>(v));
    }
}

// Writes exactly count decimal digits of v (v < 10^count), leading zeros included, ending before end.
inline void writeDecimalFixed(char16_t* end, uint64_t v, unsigned count) {
    for (; count >= 2; count -= 2) {
        const unsigned r = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        end -= 2;
        end[0] = static_cast<char16_t>(kTwoDigits[r]);
        end[1] = static_cast<char16_t>(kTwoDigits[r + 1]);
    }
    if (count == 1)
        end[-1] = static_cast<char16_t>(u'0' + static_cast<unsigned>(v % 10));
}

// Writes the digits of v in the base so that they end just before end.
template <unsigned Base>
inline void writeDigits(char16_t* end, uint64_t v, bool upper) {
    if constexpr (Base == 10) {
        if (v <= UINT32_MAX)
            writeDecimal(end, static_cast<uint32_t>(v));  // 32-bit divisions are the cheaper ones
        else
            writeDecimal(end, v);
    } else {
        constexpr unsigned bits = Base == 16 ? 4 : Base == 8 ? 3 : 1;
        const char16_t* table = upper ? kUpperDigits : kLowerDigits;
        do {
            *--end = table[v & (Base - 1)];
            v >>= bits;
        } while (v != 0);
    }
}

// --- Target adapters ------------------------------------------------------------------------------
//
// Each offers the same operations; results of the target's operations are ignored (failures never
// stop the engine). room(n) (n at most kFloatScratch) answers space for n units of one conversion's
// text and commit(n) writes the n units filled in, as one piece of "converted text".

// Into a YMutableStringPosix. The engine's output is collected in m_buffer and appended to the
// string when the buffer is full and when the engine ends: normally one appendCharacters per call.
// That gives the same text, length and capacity as one append per piece: capacity depends only on
// the largest length asked for (the power-of-two rule or the exact fit), and the pieces are appended
// in order. The only other way to see the string during the call is code run by the call itself, so
// the buffer is written out first wherever that can happen:
// - before an object's description is asked for (foreign code, which may look at or even append to
//   the string);
// - before text is read from the string's own buffer ("%S" of the string's own units);
// - before a literal run that is not ASCII, which goes to appendUTF8Bytes as before (its checks and
//   messages, and its reservation of room for every byte, stay exactly as they were).
class BufferedStringTarget {
public:
    static constexpr bool kBuffered = true;

    explicit BufferedStringTarget(YMutableStringPosix* string) : m_string(string) {}
    BufferedStringTarget(const BufferedStringTarget&) = delete;
    BufferedStringTarget& operator=(const BufferedStringTarget&) = delete;

    void literal(const char16_t* units, uint64_t count) { put(units, count); }
    void literal(const char* bytes, uint64_t count, bool ascii) {
        if (ascii && count <= kStringBuffer) {
            widenASCII(room(count), bytes, count);
            m_fill += count;
            return;
        }
        flush();
        m_string->appendUTF8Bytes(bytes, count);
    }
    void character(char16_t unit) {
        if (m_fill == kStringBuffer)
            flush();
        m_buffer[m_fill++] = unit;
    }
    // A string argument of "%N": its description is the string itself (YMutableStringPosix is
    // final), so its units are taken directly; answers false for other objects.
    bool stringObject(YObject* object) {
        YMutableStringPosix* string = yQuery<YMutableStringPosix>(object);
        if (!string)
            return false;
        if (string == m_string)
            flush();  // the string's own text, everything formatted so far included
        put(string->characters(), string->length());
        return true;
    }
    void object(YString* description) { put(description->characters(), description->length()); }
    void nullText() { put(kNullText, 6); }
    void units(const char16_t* units, uint64_t count) { put(units, count); }
    void spaces(uint64_t count) {
        while (count > 0) {
            if (m_fill == kStringBuffer)
                flush();
            const uint64_t room = kStringBuffer - m_fill;
            const uint64_t piece = count < room ? count : room;
            fillUnits(m_buffer + m_fill, piece, kSpace);
            m_fill += piece;
            count -= piece;
        }
    }
    char16_t* room(size_t count) {
        if (kStringBuffer - m_fill < count)
            flush();
        return m_buffer + m_fill;
    }
    void commit(size_t count) { m_fill += count; }
    // Before foreign code runs during the call.
    void beforeCallout() { flush(); }
    // Before units are read that may be the string's own.
    void beforeRead(const char16_t* units) {
        const auto address = reinterpret_cast<uintptr_t>(units);
        const auto start = reinterpret_cast<uintptr_t>(m_string->characters());
        if (address >= start && address - start < m_string->capacity() * sizeof(char16_t))
            flush();
    }
    void finish() { flush(); }

private:
    void put(const char16_t* units, uint64_t count) {
        if (count == 0)
            return;
        if (count <= kStringBuffer - m_fill) {
            memcpy(m_buffer + m_fill, units, count * sizeof(char16_t));
            m_fill += count;
            return;
        }
        flush();
        if (count <= kStringBuffer) {
            memcpy(m_buffer, units, count * sizeof(char16_t));
            m_fill = count;
            return;
        }
        m_string->appendCharacters(units, count);
    }
    void flush() {
        if (m_fill != 0) {
            m_string->appendCharacters(m_buffer, m_fill);
            m_fill = 0;
        }
    }

    YMutableStringPosix* m_string;
    size_t m_fill = 0;
    char16_t m_buffer[kStringBuffer];
};

// Base of the unbuffered adapters: room() hands out a scratch buffer and commit() writes it as one
// piece of converted text.
template <class Derived>
class UnbufferedTarget {
public:
    static constexpr bool kBuffered = false;

    char16_t* room(size_t) { return m_scratch; }
    void commit(size_t count) { static_cast<Derived*>(this)->units(m_scratch, count); }
    bool stringObject(YObject*) { return false; }
    void beforeCallout() {}
    void beforeRead(const char16_t*) {}
    void finish() {}

private:
    char16_t m_scratch[kFloatScratch];
};

class StringTarget : public UnbufferedTarget<StringTarget> {
public:
    explicit StringTarget(YMutableString* string) : m_string(string) {}

    void literal(const char16_t* units, uint64_t count) { m_string->appendCharacters(units, count); }
    void literal(const char* bytes, uint64_t count, bool) { m_string->appendUTF8Bytes(bytes, count); }
    void character(char16_t unit) { m_string->appendCharacter(unit); }
    void object(YString* description) { m_string->appendString(description); }
    void nullText() { m_string->appendCString("(null)", YStringEncodingUTF8); }
    void units(const char16_t* units, uint64_t count) { m_string->appendCharacters(units, count); }
    void spaces(uint64_t count) {
        while (count > 0) {
            uint64_t piece = count < kFillerLength ? count : kFillerLength;
            m_string->appendCharacters(kSpaces, piece);
            count -= piece;
        }
    }

private:
    YMutableString* m_string;
};

class OutputTarget : public UnbufferedTarget<OutputTarget> {
public:
    explicit OutputTarget(MTextOutput* output) : m_output(output) {}

    void literal(const char16_t* units, uint64_t count) { (void)m_output->appendBuffer(units, count); }
    void literal(const char* bytes, uint64_t count, bool) { (void)m_output->appendBytes(bytes, count); }
    void character(char16_t unit) { (void)m_output->appendCharacter(unit); }
    void object(YString* description) { (void)m_output->appendString(description); }
    void nullText() { (void)m_output->appendCString("(null)", YStringEncodingUTF8); }
    void units(const char16_t* units, uint64_t count) { (void)m_output->appendBuffer(units, count); }
    void spaces(uint64_t count) { (void)m_output->appendCharacterRepeated(kSpace, count); }

private:
    MTextOutput* m_output;
};

// --- Conversions ----------------------------------------------------------------------------------

// The argument list, copied once so the engine owns a va_list object it may take by reference
// (a va_list parameter is an array type on x86-64 and decays to a pointer).
struct Arguments {
    va_list list;
};

// A parsed conversion specification.
struct Spec {
    // Where parsing stopped.
    enum Stop {
        kAtConversion,      // at the conversion character
        kInFlags,           // the format ended inside the flags: nothing more is written
        kBeforeConversion,  // ended after a width, precision or length modifier: kept as literal text
    };

    bool zeroPad = false;
    bool leftAdjust = false;
    bool plusSign = false;
    bool spaceSign = false;
    int32_t width = -1;
    int32_t precision = -1;
    bool longModifier = false;      // "l" or "ll"
    bool longLongModifier = false;  // "ll"

    // Parses flags, width, precision and length modifier from format[at] (just past the "%"),
    // moving `at` past them. atEnd(i) says whether the format ends at i.
    template <class Unit, class AtEnd>
    Stop parse(const Unit* format, uint64_t& at, const AtEnd& atEnd) {
        for (; !atEnd(at); ++at) {
            const Unit c = format[at];
            if (c == static_cast<Unit>('0'))
                zeroPad = true;
            else if (c == static_cast<Unit>('-'))
                leftAdjust = true;
            else if (c == static_cast<Unit>('+'))
                plusSign = true;
            else if (c == static_cast<Unit>(' '))
                spaceSign = true;
            else
                break;
        }
        if (atEnd(at))
            return kInFlags;

        // Width: a digit 1 to 9, then further digits, at most 10 in all (32-bit arithmetic, wrapping).
        if (format[at] >= static_cast<Unit>('1') && format[at] <= static_cast<Unit>('9')) {
            width = digits(format, at, atEnd);
            if (atEnd(at))
                return kBeforeConversion;
        }

        // Precision: "." and at most 10 digits; no digit means 0.
        if (format[at] == static_cast<Unit>('.')) {
            ++at;
            if (atEnd(at))
                return kBeforeConversion;
            precision = digits(format, at, atEnd);
            if (atEnd(at))
                return kBeforeConversion;
        }

        // Length modifier: hh, h, l, ll. Only ll changes how an argument is read.
        if (format[at] == static_cast<Unit>('h')) {
            ++at;
            if (!atEnd(at) && format[at] == static_cast<Unit>('h'))
                ++at;
        } else if (format[at] == static_cast<Unit>('l')) {
            longModifier = true;
            ++at;
            if (!atEnd(at) && format[at] == static_cast<Unit>('l')) {
                longLongModifier = true;
                ++at;
            }
        }
        return atEnd(at) ? kBeforeConversion : kAtConversion;
    }

private:
    // At most 10 decimal digits from format[at], in 32-bit arithmetic (wrapping).
    template <class Unit, class AtEnd>
    static int32_t digits(const Unit* format, uint64_t& at, const AtEnd& atEnd) {
        uint32_t value = 0;
        for (int count = 0; count < 10 && !atEnd(at) && format[at] >= static_cast<Unit>('0') &&
                            format[at] <= static_cast<Unit>('9');
             ++count, ++at)
            value = value * 10u + static_cast<uint32_t>(format[at] - static_cast<Unit>('0'));
        return static_cast<int32_t>(value);
    }
};

// The sign character of a number, or 0 for none.
char16_t signFor(bool negative, const Spec& spec) {
    if (negative)
        return u'-';
    if (spec.plusSign)
        return u'+';
    if (spec.spaceSign)
        return u' ';
    return 0;
}

// Writes count zeros through the target's numeric-text operation.
template <class Target>
void writeZeros(Target& target, uint64_t count) {
    while (count > 0) {
        uint64_t piece = count < kFillerLength ? count : kFillerLength;
        target.units(kZeros, piece);
        count -= piece;
    }
}

template <unsigned Base, class Target>
void convertInteger(Target& target, uint64_t magnitude, bool upper, bool negative, const Spec& spec) {
    const uint64_t digits = digitCount<Base>(magnitude);
    const char16_t sign = signFor(negative, spec);
    const uint64_t width = spec.width > 0 ? static_cast<uint64_t>(spec.width) : 0;

    // Zero padding: zeros and digits together fill the width; the sign takes the first zero's place.
    uint64_t zeros = 0;
    if (spec.zeroPad && !spec.leftAdjust && width > digits) {
        zeros = width - digits;
        if (sign)
            --zeros;
    }
    const uint64_t numberLength = digits + zeros + (sign ? 1 : 0);
    const uint64_t spaces = width > numberLength ? width - numberLength : 0;

    if (spaces + numberLength <= kIntegerScratch) {
        // The common case: one append.
        const size_t total = static_cast<size_t>(spaces + numberLength);
        char16_t* text = target.room(total);
        fillUnits(text, static_cast<size_t>(spaces), kSpace);
        size_t at = static_cast<size_t>(spaces);
        if (sign)
            text[at++] = sign;
        fillUnits(text + at, static_cast<size_t>(zeros), u'0');
        writeDigits<Base>(text + total, magnitude, upper);
        target.commit(total);
        return;
    }
    // Very wide fields: the same characters in pieces.
    char16_t digitText[64];
    writeDigits<Base>(digitText + digits, magnitude, upper);
    if (spaces)
        target.spaces(spaces);
    if (sign)
        target.units(&sign, 1);
    writeZeros(target, zeros);
    target.units(digitText, digits);
}

template <class Target>
void convertFloat(Target& target, double value, const Spec& spec) {
    const int32_t width = spec.width > kFloatMaxWidth ? kFloatMaxWidth : spec.width;
    int32_t precision = spec.precision < 0 ? 6 : spec.precision;
    if (precision > kFloatMaxPrecision)
        precision = kFloatMaxPrecision;

    const bool negative = value < 0;  // false for -0.0 and NaN
    const char16_t sign = signFor(negative, spec);
    bool zeroPad = spec.zeroPad;

    // The number's text without sign: either computed here in place (the usual case) or taken from
    // body (non-finite values, and magnitudes too large for the 64-bit algorithm).
    char16_t body[kFloatScratch];
    size_t bodyLength = 0;
    bool inPlace = false;
    uint64_t integral = 0;
    uint64_t fraction = 0;
    unsigned integralDigits = 0;
    if (std::isnan(value)) {
        memcpy(body, u"nan", 3 * sizeof(char16_t));
        bodyLength = 3;
        zeroPad = false;
    } else if (std::isinf(value)) {
        memcpy(body, u"inf", 3 * sizeof(char16_t));
        bodyLength = 3;
        zeroPad = false;
    } else {
        const double magnitude = std::fabs(value);
        const double scaled = std::round(magnitude * static_cast<double>(kPowersOfTen[precision]));
        if (scaled >= kTwoTo64) {
            // Does not fit the 64-bit integer the algorithm works in: the C library's text.
            char bytes[kFloatScratch];
            int written = snprintf(bytes, sizeof(bytes), "%.*f", precision, magnitude);
            bodyLength = written < 0 ? 0 : static_cast<size_t>(written);
            if (bodyLength >= sizeof(bytes))
                bodyLength = sizeof(bytes) - 1;
            widenASCII(body, bytes, bodyLength);
        } else {
            const uint64_t n = static_cast<uint64_t>(scaled);
            const uint64_t unit = kPowersOfTen[precision];
            integral = n / unit;
            fraction = n % unit;
            integralDigits = digitCount<10>(integral);
            bodyLength = integralDigits + (precision > 0 ? 1 + static_cast<size_t>(precision) : 0);
            inPlace = true;
        }
    }

    size_t zeros = 0;
    if (zeroPad && width > 0 && bodyLength + 1 < static_cast<size_t>(width))
        zeros = static_cast<size_t>(width) - 1 - bodyLength;
    const size_t numberLength = (sign ? 1 : 0) + zeros + bodyLength;
    const size_t spaces = width > 0 && numberLength < static_cast<size_t>(width)
                              ? static_cast<size_t>(width) - numberLength
                              : 0;

    const size_t total = spaces + numberLength;  // at most kFloatScratch, see the scratch sizes
    char16_t* text = target.room(total);
    fillUnits(text, spaces, kSpace);
    size_t at = spaces;
    if (sign)
        text[at++] = sign;
    fillUnits(text + at, zeros, u'0');
    at += zeros;
    if (inPlace) {
        writeDigits<10>(text + at + integralDigits, integral, false);
        if (precision > 0) {
            text[at + integralDigits] = u'.';
            writeDecimalFixed(text + total, fraction, static_cast<unsigned>(precision));
        }
    } else {
        memcpy(text + at, body, bodyLength * sizeof(char16_t));
    }
    target.commit(total);
}

// Writes units with the width rule of "s" and "S".
template <class Target>
void writeWithWidth(Target& target, const char16_t* units, uint64_t count, const Spec& spec) {
    const uint64_t width = spec.width > 0 ? static_cast<uint64_t>(spec.width) : 0;
    if (count >= width) {
        target.units(units, count);
    } else if (spec.leftAdjust) {
        target.units(units, count);
        target.spaces(width - count);
    } else {
        target.spaces(width - count);
        target.units(units, count);
    }
}

template <class Target>
void convertUTF8Text(Target& target, const char* text, const Spec& spec) {
    if (!text)
        return;
    const size_t length = strlen(text);
    if constexpr (Target::kBuffered) {
        // ASCII text (which always decodes, to one unit per byte) widened straight into the output
        // together with its padding.
        const uint64_t width = spec.width > 0 ? static_cast<uint64_t>(spec.width) : 0;
        const uint64_t pad = width > length ? width - length : 0;
        if (length <= kStringBuffer && pad <= kStringBuffer - length && isASCII(text, length)) {
            const size_t total = length + static_cast<size_t>(pad);
            char16_t* d = target.room(total);
            if (spec.leftAdjust) {
                widenASCII(d, text, length);
                fillUnits(d + length, static_cast<size_t>(pad), kSpace);
            } else {
                fillUnits(d, static_cast<size_t>(pad), kSpace);
                widenASCII(d + pad, text, length);
            }
            target.commit(total);
            return;
        }
    }
    char16_t stackUnits[kStackDecodeBytes];
    char16_t* units = stackUnits;
    if (length >= kStackDecodeBytes) {
        units = static_cast<char16_t*>(yMalloc(length * sizeof(char16_t)));
        if (!units)
            return;
    }
    uint64_t decoded = 0;
    if (utf8ToUTF16(units, text, static_cast<int64_t>(length), &decoded))
        writeWithWidth(target, units, decoded, spec);
    if (units != stackUnits)
        yFree(units);
}

template <class Target>
void convertUTF16Text(Target& target, const char16_t* text, const Spec& spec) {
    if (!text)
        return;
    target.beforeRead(text);
    uint64_t length = 0;
    while (text[length] != 0)
        ++length;
    writeWithWidth(target, text, length, spec);
}

template <class Target>
void convertObject(Target& target, YObject* object) {
    if (!object) {
        target.nullText();
        return;
    }
    if (target.stringObject(object))
        return;
    target.beforeCallout();
    YSmartPtr<YString> description = object->description();
    if (description)
        target.object(description.get());
}

// --- The engine -----------------------------------------------------------------------------------

// Unit is the format's unit type; literal runs go to the target's literal operation for that unit
// type (for 8-bit formats together with whether the run is ASCII).
template <class Unit, class Target>
uint64_t formatEngine(Target& target, const Unit* format, uint64_t length, Arguments& args) {
    if (!format)
        return 0;
    uint64_t conversions = 0;
    uint64_t pending = 0;  // start of the literal text not yet written
    uint64_t at = 0;

    // The format ends at n or at a zero unit, wherever it is met.
    auto atEnd = [&](uint64_t i) { return i >= length || format[i] == 0; };
    // Writes the pending text up to end; ascii says whether it is known to be ASCII only (the text
    // of an unfinished specification always is).
    auto writePending = [&](uint64_t end, bool ascii) {
        if (end > pending) {
            if constexpr (sizeof(Unit) == 1)
                target.literal(format + pending, end - pending, ascii);
            else
                target.literal(format + pending, end - pending);
        }
    };

    for (;;) {
        bool ascii = true;
        if constexpr (sizeof(Unit) == 1) {
            at = scanLiteral(format, at, length, ascii);
        } else {
            while (at < length && format[at] != u'%' && format[at] != 0)
                ++at;
        }
        writePending(at, ascii);
        if (atEnd(at))
            return conversions;
        pending = at;  // the pending text now starts at the "%"
        ++at;

        Spec spec;
        if (atEnd(at)) {
            // A lone "%" at the end is kept.
            writePending(at, true);
            return conversions;
        }
        const Spec::Stop stop = spec.parse(format, at, atEnd);
        if (stop == Spec::kInFlags)
            return conversions;
        if (stop == Spec::kBeforeConversion) {
            writePending(at, true);
            return conversions;
        }

        const Unit conversion = format[at];
        ++at;
        pending = at;
        switch (conversion) {
            case static_cast<Unit>('d'):
            case static_cast<Unit>('i'): {
                int64_t value = spec.longLongModifier ? static_cast<int64_t>(va_arg(args.list, long long))
                                                      : static_cast<int64_t>(va_arg(args.list, int));
                const bool negative = value < 0;
                const uint64_t magnitude =
                    negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
                convertInteger<10>(target, magnitude, false, negative, spec);
                break;
            }
            case static_cast<Unit>('u'):
            case static_cast<Unit>('o'):
            case static_cast<Unit>('x'):
            case static_cast<Unit>('X'):
            case static_cast<Unit>('b'): {
                uint64_t value = spec.longLongModifier
                                     ? static_cast<uint64_t>(va_arg(args.list, unsigned long long))
                                     : static_cast<uint64_t>(va_arg(args.list, unsigned int));
                if (conversion == static_cast<Unit>('u'))
                    convertInteger<10>(target, value, false, false, spec);
                else if (conversion == static_cast<Unit>('o'))
                    convertInteger<8>(target, value, false, false, spec);
                else if (conversion == static_cast<Unit>('b'))
                    convertInteger<2>(target, value, false, false, spec);
                else
                    convertInteger<16>(target, value, conversion == static_cast<Unit>('X'), false, spec);
                break;
            }
            case static_cast<Unit>('p'): {
                const void* pointer = va_arg(args.list, void*);
                convertInteger<16>(target, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)), false,
                                   false, spec);
                break;
            }
            case static_cast<Unit>('f'):
                convertFloat(target, va_arg(args.list, double), spec);
                break;
            case static_cast<Unit>('c'): {
                // Low 8 bits as a signed byte, extended to 16 bits.
                const int value = va_arg(args.list, int);
                const auto byte = static_cast<int8_t>(static_cast<uint8_t>(value & 0xFF));
                target.character(static_cast<char16_t>(static_cast<uint16_t>(static_cast<int16_t>(byte))));
                break;
            }
            case static_cast<Unit>('C'): {
                const int value = va_arg(args.list, int);
                target.character(static_cast<char16_t>(static_cast<unsigned>(value) & 0xFFFFu));
                break;
            }
            case static_cast<Unit>('s'):
                if (spec.longModifier)
                    convertUTF16Text(target, va_arg(args.list, const char16_t*), spec);
                else
                    convertUTF8Text(target, va_arg(args.list, const char*), spec);
                break;
            case static_cast<Unit>('S'):
                convertUTF16Text(target, va_arg(args.list, const char16_t*), spec);
                break;
            case static_cast<Unit>('N'):
            case static_cast<Unit>('O'):
            case static_cast<Unit>('n'):
                convertObject(target, va_arg(args.list, YObject*));
                break;
            case static_cast<Unit>('@'):
                (void)va_arg(args.list, void*);
                break;
            case static_cast<Unit>('%'):
                target.character(u'%');
                break;
            default:
                // Not a conversion: dropped with its specification, no argument consumed.
                continue;
        }
        ++conversions;
    }
}

template <class Target, class Unit, class Sink>
uint64_t runEngine(Sink* sink, const Unit* format, uint64_t length, va_list args) {
    Target target(sink);
    Arguments arguments;
    va_copy(arguments.list, args);
    const uint64_t conversions = formatEngine(target, format, length, arguments);
    va_end(arguments.list);
    target.finish();
    return conversions;
}

template <class Unit>
uint64_t formatIntoString(YMutableString* target, const Unit* format, uint64_t length, va_list args) {
    if (!target)
        return 0;
    if (YMutableStringPosix* string = yQuery<YMutableStringPosix>(target))
        return runEngine<BufferedStringTarget>(string, format, length, args);
    return runEngine<StringTarget>(target, format, length, args);
}

}  // namespace

uint64_t yFormatUTF16(YMutableString* target, const char16_t* format, uint64_t length, va_list args) {
    return formatIntoString(target, format, length, args);
}

uint64_t yFormatUTF8(YMutableString* target, const char* format, uint64_t length, va_list args) {
    return formatIntoString(target, format, length, args);
}

uint64_t yFormatUTF16(MTextOutput* target, const char16_t* format, uint64_t length, va_list args) {
    if (!target)
        return 0;
    return runEngine<OutputTarget>(target, format, length, args);
}

uint64_t yFormatUTF8(MTextOutput* target, const char* format, uint64_t length, va_list args) {
    if (!target)
        return 0;
    return runEngine<OutputTarget>(target, format, length, args);
}
