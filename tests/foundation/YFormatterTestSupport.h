/*
 * Lets a test pass plain arguments to the formatter engines and compare the output with a literal.
 * Two wrappers take a UTF-8 format and two a UTF-16 one, for either a mutable string or a text
 * output, and each returns the engine's count unchanged.
 */
#pragma once

#include <cstdarg>
#include <cstring>
#include <string>

#include "foundation/MTextOutput.h"
#include "foundation/YFormatter.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

// Helpers of the formatter tests: ASCII widening, a string's units, and the C-variadic entry points
// as callers reach the engines (the va_list is made here and passed down).
namespace yformattertest {

// Going through unsigned char stops sign extension where char is signed: byte 0xE9 becomes 0x00E9,
// not 0xFFE9.
inline std::u16string widen(const char* ascii) {
    std::u16string units;
    for (const char* p = ascii; *p; ++p)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return units;
}

inline std::u16string textOf(YString* string) {
    // Passing the length keeps zero units inside the string, where a terminator search would stop
    // early.
    return std::u16string(string->characters(), string->length());
}

inline uint64_t utf8IntoString(YMutableString* target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const uint64_t count = yFormatUTF8(target, format, strlen(format), args);
    va_end(args);
    return count;
}

inline uint64_t utf8IntoOutput(MTextOutput* target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const uint64_t count = yFormatUTF8(target, format, strlen(format), args);
    va_end(args);
    return count;
}

inline uint64_t utf16IntoString(YMutableString* target, const char16_t* format, uint64_t length, ...) {
    va_list args;
    // va_start must name the last named parameter, here length rather than format.
    va_start(args, length);
    const uint64_t count = yFormatUTF16(target, format, length, args);
    va_end(args);
    return count;
}

inline uint64_t utf16IntoOutput(MTextOutput* target, const char16_t* format, uint64_t length, ...) {
    va_list args;
    va_start(args, length);
    const uint64_t count = yFormatUTF16(target, format, length, args);
    va_end(args);
    return count;
}

}  // namespace yformattertest
