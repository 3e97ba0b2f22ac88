#pragma once

#include <cstdarg>
#include <cstdint>

class YMutableString;
class MTextOutput;

// The printf-like formatter of the framework. Two engines (a UTF-16 format of char16_t units and
// an 8-bit format whose literal text is UTF-8), each for two targets (a YMutableString and an
// MTextOutput); all four share one implementation, so both targets receive the same characters.
//
// Beyond printf: %N/%O/%n print an object's description ("(null)" for null), %@ consumes one
// pointer-sized argument and prints nothing, %S and %C take UTF-16 text, %b prints binary digits.
// Only "ll" widens an integer argument to 64 bits; without it d/i/u/o/x/X/b read 32 bits.
//
// The format is read up to `length` units or the first zero unit, whichever comes first. The
// engines keep no state between calls and may run on any number of threads, each on its own target.
// The engines read the arguments from their own va_copy of `args`; the caller still owns `args`
// (va_end it, and va_copy before passing it when it must be read again afterwards).

// Engines: append formatted text to the target and answer the number of conversions performed.
uint64_t yFormatUTF16(YMutableString* target, const char16_t* format, uint64_t length, va_list args);
uint64_t yFormatUTF8(YMutableString* target, const char* format, uint64_t length, va_list args);
uint64_t yFormatUTF16(MTextOutput* target, const char16_t* format, uint64_t length, va_list args);
uint64_t yFormatUTF8(MTextOutput* target, const char* format, uint64_t length, va_list args);
