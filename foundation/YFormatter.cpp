#include "foundation/YFormatter.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "foundation/MTextOutput.h"
#include "foundation/YMemory.h"
#include "foundation/YMutableString.h"
#include "foundation/YObject.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "foundation/YUnicode.h"

// One engine, a template over the format's unit type (char16_t or char) and over a target adapter
// (a YMutableString or an MTextOutput). The adapters map the engine's few kinds of output onto the
// target's append operations, so both targets receive the same characters.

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

// Target adapters. Each offers the same operations; results of the target's operations are
// ignored (failures never stop the engine).
class StringTarget {
public:
    explicit StringTarget(YMutableString* string) : m_string(string) {}

    void literal(const char16_t* units, uint64_t count) { m_string->appendCharacters(units, count); }
    void literal(const char* bytes, uint64_t count) { m_string->appendUTF8Bytes(bytes, count); }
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

class OutputTarget {
public:
    explicit OutputTarget(MTextOutput* output) : m_output(output) {}

    void literal(const char16_t* units, uint64_t count) { (void)m_output->appendBuffer(units, count); }
    void literal(const char* bytes, uint64_t count) { (void)m_output->appendBytes(bytes, count); }
    void character(char16_t unit) { (void)m_output->appendCharacter(unit); }
    void object(YString* description) { (void)m_output->appendString(description); }
    void nullText() { (void)m_output->appendCString("(null)", YStringEncodingUTF8); }
    void units(const char16_t* units, uint64_t count) { (void)m_output->appendBuffer(units, count); }
    void spaces(uint64_t count) { (void)m_output->appendCharacterRepeated(kSpace, count); }

private:
    MTextOutput* m_output;
};

// The argument list, copied once so the engine owns a va_list object it may take by reference
// (a va_list parameter is an array type on x86-64 and decays to a pointer).
struct Arguments {
    va_list list;
};

// A parsed conversion specification.
struct Spec {
    bool zeroPad = false;
    bool leftAdjust = false;
    bool plusSign = false;
    bool spaceSign = false;
    int32_t width = -1;
    int32_t precision = -1;
    bool longModifier = false;      // "l" or "ll"
    bool longLongModifier = false;  // "ll"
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

template <class Target>
void convertInteger(Target& target,
                    uint64_t magnitude,
                    unsigned base,
                    bool upper,
                    bool negative,
                    const Spec& spec) {
    // Digits, least significant first from the end of the buffer.
    char16_t digits[64];
    size_t digitCount = 0;
    const char16_t* table = upper ? kUpperDigits : kLowerDigits;
    do {
        digits[sizeof(digits) / sizeof(digits[0]) - 1 - digitCount] = table[magnitude % base];
        magnitude /= base;
        ++digitCount;
    } while (magnitude != 0);
    const char16_t* digitText = digits + (sizeof(digits) / sizeof(digits[0]) - digitCount);

    const char16_t sign = signFor(negative, spec);
    const uint64_t width = spec.width > 0 ? static_cast<uint64_t>(spec.width) : 0;

    // Zero padding: zeros and digits together fill the width; the sign takes the first zero's place.
    uint64_t zeros = 0;
    if (spec.zeroPad && !spec.leftAdjust && width > digitCount) {
        zeros = width - digitCount;
        if (sign)
            --zeros;
    }
    const uint64_t numberLength = digitCount + zeros + (sign ? 1 : 0);
    const uint64_t spaces = width > numberLength ? width - numberLength : 0;

    if (spaces + numberLength <= kIntegerScratch) {
        // The common case: one append.
        char16_t text[kIntegerScratch];
        size_t at = 0;
        for (uint64_t i = 0; i < spaces; ++i)
            text[at++] = kSpace;
        if (sign)
            text[at++] = sign;
        for (uint64_t i = 0; i < zeros; ++i)
            text[at++] = u'0';
        memcpy(text + at, digitText, digitCount * sizeof(char16_t));
        at += digitCount;
        target.units(text, at);
        return;
    }
    // Very wide fields: the same characters in pieces.
    if (spaces)
        target.spaces(spaces);
    if (sign)
        target.units(&sign, 1);
    writeZeros(target, zeros);
    target.units(digitText, digitCount);
}

template <class Target>
void convertFloat(Target& target, double value, const Spec& spec) {
    const int32_t width = spec.width > kFloatMaxWidth ? kFloatMaxWidth : spec.width;
    int32_t precision = spec.precision < 0 ? 6 : spec.precision;
    if (precision > kFloatMaxPrecision)
        precision = kFloatMaxPrecision;

    const bool negative = value < 0;  // false for -0.0 and NaN
    bool zeroPad = spec.zeroPad;

    // The number's text without sign.
    char body[kFloatScratch];
    size_t bodyLength = 0;
    if (std::isnan(value)) {
        memcpy(body, "nan", 3);
        bodyLength = 3;
        zeroPad = false;
    } else if (std::isinf(value)) {
        memcpy(body, "inf", 3);
        bodyLength = 3;
        zeroPad = false;
    } else {
        const double magnitude = std::fabs(value);
        const double scaled = std::round(magnitude * static_cast<double>(kPowersOfTen[precision]));
        if (scaled >= kTwoTo64) {
            // Does not fit the 64-bit integer the algorithm works in: the C library's text.
            int written = snprintf(body, sizeof(body), "%.*f", precision, magnitude);
            bodyLength = written < 0 ? 0 : static_cast<size_t>(written);
            if (bodyLength >= sizeof(body))
                bodyLength = sizeof(body) - 1;
        } else {
            const uint64_t n = static_cast<uint64_t>(scaled);
            const uint64_t unit = kPowersOfTen[precision];
            uint64_t integral = n / unit;
            uint64_t fraction = n % unit;
            char integralDigits[24];
            size_t integralCount = 0;
            do {
                integralDigits[integralCount++] = static_cast<char>('0' + integral % 10);
                integral /= 10;
            } while (integral != 0);
            while (integralCount > 0)
                body[bodyLength++] = integralDigits[--integralCount];
            if (precision > 0) {
                body[bodyLength++] = '.';
                for (int32_t i = precision - 1; i >= 0; --i) {
                    body[bodyLength + static_cast<size_t>(i)] = static_cast<char>('0' + fraction % 10);
                    fraction /= 10;
                }
                bodyLength += static_cast<size_t>(precision);
            }
        }
    }

    const char16_t sign = signFor(negative, spec);
    size_t zeros = 0;
    if (zeroPad && width > 0 && bodyLength + 1 < static_cast<size_t>(width))
        zeros = static_cast<size_t>(width) - 1 - bodyLength;
    const size_t numberLength = (sign ? 1 : 0) + zeros + bodyLength;
    const size_t spaces = width > 0 && numberLength < static_cast<size_t>(width)
                              ? static_cast<size_t>(width) - numberLength
                              : 0;

    char16_t text[kFloatScratch];
    size_t at = 0;
    for (size_t i = 0; i < spaces; ++i)
        text[at++] = kSpace;
    if (sign)
        text[at++] = sign;
    for (size_t i = 0; i < zeros; ++i)
        text[at++] = u'0';
    for (size_t i = 0; i < bodyLength; ++i)
        text[at++] = static_cast<char16_t>(static_cast<unsigned char>(body[i]));
    target.units(text, at);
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
    YSmartPtr<YString> description = object->description();
    if (description)
        target.object(description.get());
}

// The engine. Unit is the format's unit type; literal runs go to the target's literal operation
// for that unit type.
template <class Unit, class Target>
uint64_t formatEngine(Target& target, const Unit* format, uint64_t length, Arguments& args) {
    if (!format)
        return 0;
    uint64_t conversions = 0;
    uint64_t pending = 0;  // start of the literal text not yet written
    uint64_t at = 0;

    // The format ends at n or at a zero unit, wherever it is met.
    auto atEnd = [&](uint64_t i) { return i >= length || format[i] == 0; };
    auto writePending = [&](uint64_t end) {
        if (end > pending)
            target.literal(format + pending, end - pending);
    };

    for (;;) {
        while (!atEnd(at) && format[at] != static_cast<Unit>('%'))
            ++at;
        writePending(at);
        if (atEnd(at))
            return conversions;
        pending = at;  // the pending text now starts at the "%"
        ++at;

        Spec spec;
        if (atEnd(at)) {
            // A lone "%" at the end is kept.
            writePending(at);
            return conversions;
        }
        for (;; ++at) {
            if (atEnd(at))
                break;
            const Unit c = format[at];
            if (c == static_cast<Unit>('0'))
                spec.zeroPad = true;
            else if (c == static_cast<Unit>('-'))
                spec.leftAdjust = true;
            else if (c == static_cast<Unit>('+'))
                spec.plusSign = true;
            else if (c == static_cast<Unit>(' '))
                spec.spaceSign = true;
            else
                break;
        }
        if (atEnd(at)) {
            // Ended inside the flags: nothing more is written.
            return conversions;
        }

        // Width: a digit 1 to 9, then further digits, at most 10 in all (32-bit arithmetic, wrapping).
        if (format[at] >= static_cast<Unit>('1') && format[at] <= static_cast<Unit>('9')) {
            uint32_t value = 0;
            int digits = 0;
            while (digits < 10 && !atEnd(at) && format[at] >= static_cast<Unit>('0') &&
                   format[at] <= static_cast<Unit>('9')) {
                value = value * 10u + static_cast<uint32_t>(format[at] - static_cast<Unit>('0'));
                ++digits;
                ++at;
            }
            spec.width = static_cast<int32_t>(value);
            if (atEnd(at)) {
                writePending(at);
                return conversions;
            }
        }

        // Precision: "." and at most 10 digits; no digit means 0.
        if (format[at] == static_cast<Unit>('.')) {
            ++at;
            if (atEnd(at)) {
                writePending(at);
                return conversions;
            }
            uint32_t value = 0;
            int digits = 0;
            while (digits < 10 && !atEnd(at) && format[at] >= static_cast<Unit>('0') &&
                   format[at] <= static_cast<Unit>('9')) {
                value = value * 10u + static_cast<uint32_t>(format[at] - static_cast<Unit>('0'));
                ++digits;
                ++at;
            }
            spec.precision = static_cast<int32_t>(value);
            if (atEnd(at)) {
                writePending(at);
                return conversions;
            }
        }

        // Length modifier: hh, h, l, ll. Only ll changes how an argument is read.
        if (format[at] == static_cast<Unit>('h')) {
            ++at;
            if (!atEnd(at) && format[at] == static_cast<Unit>('h'))
                ++at;
        } else if (format[at] == static_cast<Unit>('l')) {
            spec.longModifier = true;
            ++at;
            if (!atEnd(at) && format[at] == static_cast<Unit>('l')) {
                spec.longLongModifier = true;
                ++at;
            }
        }
        if (atEnd(at)) {
            // Ended after a length modifier: kept as literal text, like an unfinished width.
            writePending(at);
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
                convertInteger(target, magnitude, 10, false, negative, spec);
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
                unsigned base = 10;
                if (conversion == static_cast<Unit>('o'))
                    base = 8;
                else if (conversion == static_cast<Unit>('x') || conversion == static_cast<Unit>('X'))
                    base = 16;
                else if (conversion == static_cast<Unit>('b'))
                    base = 2;
                convertInteger(target, value, base, conversion == static_cast<Unit>('X'), false, spec);
                break;
            }
            case static_cast<Unit>('p'): {
                const void* pointer = va_arg(args.list, void*);
                convertInteger(target, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)), 16, false,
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

template <class Unit, class Target>
uint64_t runEngine(Target target, const Unit* format, uint64_t length, va_list args) {
    Arguments arguments;
    va_copy(arguments.list, args);
    const uint64_t conversions = formatEngine(target, format, length, arguments);
    va_end(arguments.list);
    return conversions;
}

}  // namespace

uint64_t yFormatUTF16(YMutableString* target, const char16_t* format, uint64_t length, va_list args) {
    if (!target)
        return 0;
    return runEngine(StringTarget(target), format, length, args);
}

uint64_t yFormatUTF8(YMutableString* target, const char* format, uint64_t length, va_list args) {
    if (!target)
        return 0;
    return runEngine(StringTarget(target), format, length, args);
}

uint64_t yFormatUTF16(MTextOutput* target, const char16_t* format, uint64_t length, va_list args) {
    if (!target)
        return 0;
    return runEngine(OutputTarget(target), format, length, args);
}

uint64_t yFormatUTF8(MTextOutput* target, const char* format, uint64_t length, va_list args) {
    if (!target)
        return 0;
    return runEngine(OutputTarget(target), format, length, args);
}
