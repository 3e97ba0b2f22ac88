/*
 * Classifies and converts digit characters and measures bounded UTF-16 text.
 */
#include "foundation/YCharacter.h"

bool isDigitInBase(char16_t c, int32_t base) {
    if (isDigitCharacter(c))
        return true;
    // For base 16 the last letter is 'a' + 5, 'f'; for base 10 the limit falls below 'a', so no
    // letter passes.
    if (isLowerASCII(c))
        return c <= 'a' + base - 11;
    if (isUpperASCII(c))
        return c <= 'A' + base - 11;
    return false;
}

int32_t digitValue(char16_t c) {
    if (isDigitCharacter(c))
        return c - '0';
    if (isLowerASCII(c))
        return c - 'a' + 10;
    if (isUpperASCII(c))
        return c - 'A' + 10;
    return -1;
}

void hexDigitsForByte(uint8_t byte, char16_t out[2], bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    out[0] = static_cast<char16_t>(digits[byte >> 4]);
    out[1] = static_cast<char16_t>(digits[byte & 0x0F]);
}

uint64_t boundedUnitLength(const char16_t* units, uint64_t max) {
    uint64_t n = 0;
    // The bound is tested first, so units[max] is never read.
    while (n < max && units[n] != 0)
        ++n;
    return n;
}
