#pragma once

#include <cstdint>

// Character classes and hexadecimal digits of single UTF-16 units. ASCII only: no locale.

inline bool isASCIILetter(char16_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool isDigitCharacter(char16_t c) {
    return c >= '0' && c <= '9';
}
inline bool isAlphanumericCharacter(char16_t c) {
    return isASCIILetter(c) || isDigitCharacter(c);
}
// Space, tab, line feed and carriage return: the whitespace of trimming and number parsing.
inline bool isWhitespaceCharacter(char16_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool isHexDigitCharacter(char16_t c) {
    return isDigitCharacter(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool isUpperASCII(char16_t c) {
    return c >= 'A' && c <= 'Z';
}
inline bool isLowerASCII(char16_t c) {
    return c >= 'a' && c <= 'z';
}
inline bool isPrintableASCII(char16_t c) {
    return c >= 32 && c <= 126;
}
inline char16_t toUpperASCII(char16_t c) {
    return isLowerASCII(c) ? static_cast<char16_t>(c - 'a' + 'A') : c;
}
inline char16_t toLowerASCII(char16_t c) {
    return isUpperASCII(c) ? static_cast<char16_t>(c - 'A' + 'a') : c;
}

// '0'..'9' always; letters up to 'a' + base - 11 (either case). Digits are not checked against
// bases below 10.
bool isDigitInBase(char16_t c, int32_t base);
// '0'..'9' 0..9, letters of either case 10..35, anything else -1.
int32_t digitValue(char16_t c);

// The two digits of byte into out[0] (high) and out[1] (low).
void hexDigitsForByte(uint8_t byte, char16_t out[2], bool upperCase);
// '0'..'9', 'A'..'F', 'a'..'f' to 0..15. Other units give meaningless values: test them first.
inline int32_t hexDigitValue(char16_t c) {
    if (c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}
inline uint8_t hexByteFromDigits(char16_t high, char16_t low) {
    return static_cast<uint8_t>(hexDigitValue(high) * 16 + hexDigitValue(low));
}

// The number of units before the first zero unit, looking at most at max units.
uint64_t boundedUnitLength(const char16_t* units, uint64_t max);
