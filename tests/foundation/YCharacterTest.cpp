/*
 * Pins down the character helpers at the edges of their ranges: ASCII classes and case mapping,
 * digits in a number base, hex conversion in both directions, and a length count with an upper
 * limit. The tests share no state and can run in any order.
 */
#include "foundation/YCharacter.h"

#include <gtest/gtest.h>

namespace {

TEST(YCharacterTest, Classes) {
    EXPECT_TRUE(isASCIILetter(u'a'));
    EXPECT_TRUE(isASCIILetter(u'Z'));
    // '@' and '[' are the neighbours of 'A' and 'Z' in ASCII, so a range one too wide fails here.
    EXPECT_FALSE(isASCIILetter(u'@'));
    EXPECT_FALSE(isASCIILetter(u'['));
    EXPECT_FALSE(isASCIILetter(0x00E9));
    EXPECT_TRUE(isDigitCharacter(u'0'));
    EXPECT_FALSE(isDigitCharacter(u'a'));
    EXPECT_TRUE(isAlphanumericCharacter(u'7'));
    EXPECT_TRUE(isAlphanumericCharacter(u'q'));
    EXPECT_FALSE(isAlphanumericCharacter(u'_'));
    for (char16_t c : {u' ', u'\t', u'\n', u'\r'})
        EXPECT_TRUE(isWhitespaceCharacter(c));
    // Stricter than C's isspace, which also accepts \v and \f.
    for (char16_t c : {u'\v', u'\f', u'\0', char16_t(0xA0)})
        EXPECT_FALSE(isWhitespaceCharacter(c));
    EXPECT_TRUE(isHexDigitCharacter(u'f'));
    EXPECT_TRUE(isHexDigitCharacter(u'F'));
    EXPECT_FALSE(isHexDigitCharacter(u'g'));
    EXPECT_TRUE(isUpperASCII(u'Q'));
    EXPECT_FALSE(isUpperASCII(u'q'));
    EXPECT_TRUE(isLowerASCII(u'q'));
    EXPECT_TRUE(isPrintableASCII(u'~'));
    EXPECT_FALSE(isPrintableASCII(0x7F));
    EXPECT_EQ(toUpperASCII(u'a'), u'A');
    EXPECT_EQ(toLowerASCII(u'A'), u'a');
    // 0x00C9 has a lower-case form, but it lies outside ASCII and must come back unchanged.
    EXPECT_EQ(toLowerASCII(0x00C9), 0x00C9);
}

TEST(YCharacterTest, DigitsInBase) {
    EXPECT_TRUE(isDigitInBase(u'9', 10));
    EXPECT_FALSE(isDigitInBase(u'a', 10));
    EXPECT_TRUE(isDigitInBase(u'f', 16));
    EXPECT_TRUE(isDigitInBase(u'F', 16));
    EXPECT_FALSE(isDigitInBase(u'g', 16));
    // 'z' has the value 10 + 25 = 35, the highest digit in base 36.
    EXPECT_TRUE(isDigitInBase(u'z', 36));
    EXPECT_TRUE(isDigitInBase(u'9', 2));  // decimal digits always count
    EXPECT_FALSE(isDigitInBase(u'-', 16));
    EXPECT_EQ(digitValue(u'0'), 0);
    EXPECT_EQ(digitValue(u'9'), 9);
    EXPECT_EQ(digitValue(u'a'), 10);
    EXPECT_EQ(digitValue(u'Z'), 35);
    EXPECT_EQ(digitValue(u'.'), -1);
}

TEST(YCharacterTest, HexDigits) {
    char16_t out[2];
    // The high half comes first, and out has room for just two units, so no terminator may be
    // written.
    hexDigitsForByte(0xA7, out, true);
    EXPECT_EQ(out[0], u'A');
    EXPECT_EQ(out[1], u'7');
    hexDigitsForByte(0x0F, out, false);
    EXPECT_EQ(out[0], u'0');
    EXPECT_EQ(out[1], u'f');
    EXPECT_EQ(hexDigitValue(u'7'), 7);
    EXPECT_EQ(hexDigitValue(u'b'), 11);
    EXPECT_EQ(hexDigitValue(u'B'), 11);
    EXPECT_EQ(hexByteFromDigits(u'c', u'3'), 0xC3);
    EXPECT_EQ(hexByteFromDigits(u'F', u'f'), 0xFF);
}

TEST(YCharacterTest, BoundedLength) {
    EXPECT_EQ(boundedUnitLength(u"abc", 10), 3u);
    EXPECT_EQ(boundedUnitLength(u"abc", 2), 2u);
    EXPECT_EQ(boundedUnitLength(u"", 5), 0u);
}

}  // namespace
