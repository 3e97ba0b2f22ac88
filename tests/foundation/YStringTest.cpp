/*
 * Checks strings through their factories and methods, and looks past those at the concrete posix
 * class to pin down buffer capacity and growth. Small helpers build a string from UTF-8 text and
 * turn one back into units or UTF-8, so that results can be compared as standard containers.
 * Strings are made inside the tests, which leaves the global console level, captured stdout and
 * one temporary file as the outside state touched. Several tests on the cached 8-bit form depend
 * on the order of their calls, because asking for one encoding can change what a later request
 * answers. The two slot tests fix the virtual table layout, so reordering virtual methods fails
 * here even when behaviour stays the same.
 */
#include "foundation/YString.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YMutableString.h"
#include "foundation/YMutableStringPosix.h"

namespace {

using StringUnits = std::vector<char16_t>;

// Sets the global console level for one scope. The destructor puts the old level back even when an
// ASSERT returns from the test early, so later tests start from the same level.
class StringConsoleLevel {
public:
    // The initialiser saves the old level before the body overwrites the global. Assigning m_saved
    // after the body's write would save the new level and lose the old one.
    explicit StringConsoleLevel(int32_t level) : m_saved(consoleLogLevel) { consoleLogLevel = level; }
    ~StringConsoleLevel() { consoleLogLevel = m_saved; }
    // A copy would restore the saved level a second time, at the end of its own scope.
    StringConsoleLevel(const StringConsoleLevel&) = delete;
    StringConsoleLevel& operator=(const StringConsoleLevel&) = delete;

private:
    int32_t m_saved;
};

// Returns what run printed to stdout. GoogleTest allows one stdout capture at a time, so run must
// not start another.
template <class F>
std::string stringCapturedStdout(F&& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

// Takes the count from length() and does not stop at a zero unit, so embedded zeros stay visible
// in a comparison. The string must not be null.
StringUnits stringUnitsOf(YString* string) {
    return StringUnits(string->characters(), string->characters() + string->length());
}

// A string without a UTF-8 form gives "<null>", which shows up as an ordinary mismatch. Building
// std::string from a null pointer would be undefined behaviour.
std::string stringUtf8Of(YString* string) {
    const char* text = string->UTF8String();
    return text ? std::string(text) : std::string("<null>");
}

// Reaches capacity() and growsByPowersOfTwo(), which the tests read from the concrete class. The
// result is a raw pointer, so the string must outlive its use; a temporary argument lives until
// the end of the full expression, which covers the one-line checks below.
YMutableStringPosix* posix(YString* string) {
    return yQuery<YMutableStringPosix>(string);
}

// Answers null when the text is not valid UTF-8, so callers that use the result directly must pass
// valid text.
YSmartPtr<YString> stringStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// --- Class and storage --------------------------------------------------------------------------

TEST(YStringTest, EveryStringAnswersAllThreeTypeNames) {
    // The string comes from the immutable factory, yet it is also a YMutableString and a
    // YMutableStringPosix. The other tests rely on this when they call posix() on any string, and
    // even append through it.
    YSmartPtr<YString> string = stringStr("x");
    EXPECT_EQ(string->className(), YMutableStringPosix_statics::typeNameVal);
    EXPECT_NE(yQuery<YMutableStringPosix>(string.get()), nullptr);
    EXPECT_NE(yQuery<YMutableString>(string.get()), nullptr);
    EXPECT_NE(yQuery<YString>(string.get()), nullptr);
    EXPECT_NE(yQuery<YObject>(string.get()), nullptr);
}

// An empty mutable string already owns a buffer, unlike the empty immutable one tested further
// down.
TEST(YStringTest, NewMutableStringHasCapacity16AndAZeroUnit) {
    YSmartPtr<YMutableString> string = YMutableString::string();
    EXPECT_EQ(string->length(), 0u);
    EXPECT_EQ(posix(string)->capacity(), 16u);
    EXPECT_TRUE(posix(string)->growsByPowersOfTwo());
    EXPECT_EQ(string->characters()[0], 0);
}

// Capacity includes the terminating zero unit. 15 units and the zero fill 16 exactly; the 16th
// unit needs 17, so the capacity doubles to 32 and the zero moves to index 16.
TEST(YStringTest, PowerOfTwoGrowthKeeps16For15UnitsAndDoublesAtThe16th) {
    YSmartPtr<YMutableString> string = YMutableString::string();
    for (int i = 0; i < 15; ++i)
        string->appendCharacter(u'a');
    EXPECT_EQ(posix(string)->capacity(), 16u);
    string->appendCharacter(u'a');
    EXPECT_EQ(string->length(), 16u);
    EXPECT_EQ(posix(string)->capacity(), 32u);
    EXPECT_EQ(string->characters()[16], 0);
}

// With the flag clear the buffer is the length plus one for the zero: 5 + 1 = 6, and after one
// more unit 6 + 1 = 7. Each further append therefore has to enlarge the buffer again.
TEST(YStringTest, ExactCapacityWhenTheGrowthFlagIsClear) {
    const char16_t units[] = u"abcde";
    YSmartPtr<YString> string = YString::stringWithCharacters(units);
    EXPECT_FALSE(posix(string)->growsByPowersOfTwo());
    EXPECT_EQ(posix(string)->capacity(), 6u);
    posix(string)->appendCharacter(u'f');
    EXPECT_EQ(posix(string)->capacity(), 7u);
    EXPECT_EQ(stringUtf8Of(string), "abcdef");
}

// Capacity 0 must not lead to a null characters(): callers may read the terminator of any string
// without checking its length first.
TEST(YStringTest, EmptyImmutableStringHasNoBufferButStillAnswersUnits) {
    YSmartPtr<YString> string = YString::string();
    EXPECT_EQ(string->length(), 0u);
    EXPECT_EQ(posix(string)->capacity(), 0u);
    ASSERT_NE(string->characters(), nullptr);
    EXPECT_EQ(string->characters()[0], 0);
    EXPECT_EQ(stringUtf8Of(string), "");
}

// The text has 31 units, so with its zero it fills 32 exactly. Removing all the text resets the
// length and the terminator but keeps the room for later appends.
TEST(YStringTest, BufferNeverShrinks) {
    YSmartPtr<YMutableString> string =
        YMutableString::stringWithString(stringStr("0123456789012345678901234567890"));
    const uint64_t capacity = posix(string)->capacity();
    EXPECT_EQ(capacity, 32u);
    string->removeAllCharacters();
    EXPECT_EQ(posix(string)->capacity(), capacity);
    EXPECT_EQ(string->characters()[0], 0);
}

// The flag follows the kind of string asked for, not the source: copy() and substringWithRange()
// give a clear flag, while mutableCopy() of the same immutable source gives a set one.
TEST(YStringTest, FactoriesSetTheGrowthFlagByKind) {
    EXPECT_FALSE(posix(stringStr("abc"))->growsByPowersOfTwo());
    EXPECT_TRUE(posix(YMutableString::stringWithCString("abc", YStringEncodingUTF8))->growsByPowersOfTwo());
    EXPECT_TRUE(posix(YMutableString::stringWithString(stringStr("abc")))->growsByPowersOfTwo());
    EXPECT_TRUE(posix(YMutableString::stringWithBytes("ab", 2, YStringEncodingUTF8))->growsByPowersOfTwo());
    YSmartPtr<YString> source = stringStr("abc");
    YSmartPtr<YObject> copy = source->copy();
    YSmartPtr<YObject> mutableCopy = source->mutableCopy();
    EXPECT_FALSE(posix(yQuery<YString>(copy.get()))->growsByPowersOfTwo());
    EXPECT_TRUE(posix(yQuery<YString>(mutableCopy.get()))->growsByPowersOfTwo());
    EXPECT_FALSE(posix(source->substringWithRange(1, 1))->growsByPowersOfTwo());
}

// --- Slot order -------------------------------------------------------------------------------

// The table index of a virtual member function (Itanium C++ ABI: the pointer holds 1 + the byte
// offset into the table; slots 0 and 1 are the two destructors).
template <class F>
uint64_t slotOf(F member) {
    // Mirrors the two words of a member function pointer: the encoded table offset, then the
    // adjustment to the object address. The language has no cast from such a pointer to an
    // integer, hence the memcpy.
    struct {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } raw;
    static_assert(sizeof(F) == sizeof(raw));
    memcpy(&raw, &member, sizeof(raw));
    // A virtual function is stored as an odd number here, while a non-virtual one would be a plain
    // code address. With 8-byte pointers slot 11 is stored as 1 + 88 = 89, and (89 - 1) / 8 gives
    // 11 back.
    EXPECT_EQ(raw.pointer & 1, 1u) << "not virtual";
    return (raw.pointer - 1) / sizeof(void*);
}

// Adding, removing or moving a virtual method shifts the slots after it, so the first failing line
// points at the place where the order changed. Code built against the old layout would then call
// the wrong method.
TEST(YStringTest, StringSlotsAreInTableOrder) {
    using S = YString;
    using R = YSmartPtr<YMutableString>;
    EXPECT_EQ(slotOf(&S::stringByAppendingString), 11u);
    EXPECT_EQ(slotOf(&S::stringByAppendingFormat), 12u);
    EXPECT_EQ(slotOf(&S::stringByAppendingFormatv), 13u);
    EXPECT_EQ(slotOf(&S::substringWithRange), 14u);
    EXPECT_EQ(slotOf(static_cast<uint64_t (S::*)()>(&S::length)), 15u);
    EXPECT_EQ(slotOf(&S::intValue), 16u);
    EXPECT_EQ(slotOf(&S::longValue), 17u);
    EXPECT_EQ(slotOf(&S::longLongValue), 18u);
    EXPECT_EQ(slotOf(&S::unsignedLongLongValue), 19u);
    EXPECT_EQ(slotOf(&S::doubleValue), 20u);
    EXPECT_EQ(slotOf(&S::getIntValue), 21u);
    EXPECT_EQ(slotOf(&S::getLongValue), 22u);
    EXPECT_EQ(slotOf(&S::getLongLongValue), 23u);
    EXPECT_EQ(slotOf(&S::getUnsignedLongLongValue), 24u);
    EXPECT_EQ(slotOf(&S::getDoubleValue), 25u);
    EXPECT_EQ(slotOf(&S::characterAtIndex), 26u);
    EXPECT_EQ(slotOf(&S::cStringUsingEncoding), 27u);
    EXPECT_EQ(slotOf(&S::characters), 28u);
    // UTF8String is also a static function that takes the string as its argument. A bare overload
    // set cannot deduce F in slotOf, so the cast picks the virtual one.
    EXPECT_EQ(slotOf(static_cast<const char* (S::*)()>(&S::UTF8String)), 29u);
    EXPECT_EQ(slotOf(static_cast<YRange (S::*)(YString*, YStringCompareOptions)>(&S::rangeOfString)), 30u);
    EXPECT_EQ(slotOf(static_cast<YRange (S::*)(YString*, YStringCompareOptions, uint64_t, uint64_t)>(
                  &S::rangeOfString)),
              31u);
    EXPECT_EQ(slotOf(&S::hasPrefix), 32u);
    EXPECT_EQ(slotOf(&S::hasSuffix), 33u);
    EXPECT_EQ(slotOf(&S::lowercaseString), 34u);
    EXPECT_EQ(slotOf(&S::uppercaseString), 35u);
    EXPECT_EQ(slotOf(&S::dataUsingEncoding), 36u);
    EXPECT_EQ(slotOf(&S::stringByTrimmingWhitespace), 37u);
    EXPECT_EQ(slotOf(&S::componentsSeparatedByString), 38u);
    EXPECT_EQ(slotOf(&S::stringByAddingPercentEscapes), 39u);
    EXPECT_EQ(slotOf(&S::stringByRemovingPercentEscapes), 40u);
    EXPECT_EQ(slotOf(static_cast<R (S::*)(YString*, YString*)>(&S::stringByReplacingOccurrencesOfString)),
              41u);
    EXPECT_EQ(slotOf(static_cast<R (S::*)(YString*, YString*, YStringCompareOptions, uint64_t, uint64_t)>(
                  &S::stringByReplacingOccurrencesOfString)),
              42u);
    EXPECT_EQ(slotOf(&S::stringByReplacingCharactersInRange), 43u);
    EXPECT_EQ(slotOf(static_cast<int64_t (S::*)(YString*)>(&S::compare)), 44u);
    EXPECT_EQ(slotOf(static_cast<int64_t (S::*)(YString*, YStringCompareOptions)>(&S::compare)), 45u);
    EXPECT_EQ(
        slotOf(static_cast<int64_t (S::*)(YString*, YStringCompareOptions, uint64_t, uint64_t)>(&S::compare)),
        46u);
    EXPECT_EQ(slotOf(&S::compareCString), 47u);
    EXPECT_EQ(slotOf(&S::stringByAppendingPathComponent), 48u);
    EXPECT_EQ(slotOf(&S::pathComponents), 49u);
    EXPECT_EQ(slotOf(&S::stringByDeletingLastPathComponent), 50u);
    EXPECT_EQ(slotOf(&S::stringByDeletingPathExtension), 51u);
    EXPECT_EQ(slotOf(&S::lastPathComponent), 52u);
    EXPECT_EQ(slotOf(&S::pathExtension), 53u);
    EXPECT_EQ(slotOf(&S::stringByStandardizingPath), 54u);
    EXPECT_EQ(slotOf(&S::stringByJoiningPathComponents), 55u);
    EXPECT_EQ(slotOf(&S::stringByExpandingTildeInPath), 56u);
    EXPECT_EQ(slotOf(&S::stringByResolvingSymlinksInPath), 57u);
    EXPECT_EQ(slotOf(&S::precomposedStringWithCanonicalMapping), 58u);
    EXPECT_EQ(slotOf(&S::decomposedStringWithCanonicalMapping), 59u);
}

// New virtual methods of a derived class go after those of its base, so numbering goes on at 60,
// right after YString's last slot, 59. One more virtual method in YString would move all of these.
TEST(YStringTest, MutableStringSlotsAreInTableOrder) {
    using M = YMutableString;
    EXPECT_EQ(slotOf(&M::appendCString), 60u);
    EXPECT_EQ(slotOf(&M::appendUTF8), 61u);
    EXPECT_EQ(slotOf(&M::appendFormat), 62u);
    EXPECT_EQ(slotOf(&M::appendUTF8Format), 63u);
    EXPECT_EQ(slotOf(&M::appendFormatv), 64u);
    EXPECT_EQ(slotOf(&M::appendUTF8Formatv), 65u);
    EXPECT_EQ(slotOf(&M::appendString), 66u);
    EXPECT_EQ(slotOf(&M::appendCharacters), 67u);
    EXPECT_EQ(slotOf(&M::appendUTF8Bytes), 68u);
    EXPECT_EQ(slotOf(&M::appendCharacter), 69u);
    EXPECT_EQ(slotOf(&M::appendSubstring), 70u);
    EXPECT_EQ(slotOf(&M::uppercase), 71u);
    EXPECT_EQ(slotOf(&M::lowercase), 72u);
    EXPECT_EQ(slotOf(&M::trimWhitespace), 73u);
    EXPECT_EQ(slotOf(&M::replaceCharactersInRange), 74u);
    // The long overload comes before the short one here, the reverse of
    // stringByReplacingOccurrencesOfString in YString, where the short form has slot 41 and the
    // long one 42.
    EXPECT_EQ(
        slotOf(static_cast<uint64_t (M::*)(YString*, YString*, YStringCompareOptions, uint64_t, uint64_t)>(
            &M::replaceOccurrencesOfString)),
        75u);
    EXPECT_EQ(slotOf(static_cast<uint64_t (M::*)(YString*, YString*, YStringCompareOptions)>(
                  &M::replaceOccurrencesOfString)),
              76u);
    EXPECT_EQ(slotOf(&M::setString), 77u);
    EXPECT_EQ(slotOf(&M::deleteCharactersInRange), 78u);
    EXPECT_EQ(slotOf(&M::removeAllCharacters), 79u);
    EXPECT_EQ(slotOf(&M::insertString), 80u);
    EXPECT_EQ(slotOf(&M::appendPathComponent), 81u);
    EXPECT_EQ(slotOf(&M::removeLastPathComponent), 82u);
}

// --- Fixed slots ------------------------------------------------------------------------------

TEST(YStringTest, HashIsDjb2OverUnits) {
    // The hash starts at 5381 and takes hash * 33 + unit for each unit. The empty string keeps the
    // start value, "a" gives 177573 + 97 = 177670, and "ab" gives 177670 * 33 + 98 = 5863208.
    EXPECT_EQ(YString::string()->hash(), 5381u);
    EXPECT_EQ(stringStr("a")->hash(), 5381u * 33 + 97);
    EXPECT_EQ(stringStr("ab")->hash(), (5381u * 33 + 97) * 33 + 98);
}

// Mutable and immutable strings with the same units are equal. isEqual answers false for null,
// while the static isEqualStrings accepts null on either side and treats two nulls as equal.
TEST(YStringTest, EqualityIsByUnits) {
    EXPECT_TRUE(stringStr("abc")->isEqual(stringStr("abc")));
    EXPECT_TRUE(stringStr("abc")->isEqual(YMutableString::stringWithString(stringStr("abc"))));
    EXPECT_FALSE(stringStr("abc")->isEqual(stringStr("abd")));
    EXPECT_FALSE(stringStr("abc")->isEqual(stringStr("ab")));
    EXPECT_FALSE(stringStr("abc")->isEqual(nullptr));
    EXPECT_TRUE(YString::string()->isEqual(YMutableString::string()));
    EXPECT_TRUE(YString::isEqualStrings(nullptr, nullptr));
    EXPECT_FALSE(YString::isEqualStrings(stringStr("a"), nullptr));
    EXPECT_FALSE(YString::isEqualStrings(nullptr, stringStr("a")));
    EXPECT_TRUE(YString::isEqualStrings(stringStr("a"), stringStr("a")));
}

// No copy is made, so for a mutable string the description would change along with it. The inner
// block ends the smart pointer's life, which must give back exactly the one reference it held.
TEST(YStringTest, DescriptionIsTheStringItself) {
    YSmartPtr<YString> string = stringStr("self");
    const int32_t before = string->retainCount();
    {
        YSmartPtr<YString> description = string->description();
        EXPECT_EQ(description.get(), string.get());
        EXPECT_EQ(string->retainCount(), before + 1);
    }
    EXPECT_EQ(string->retainCount(), before);
}

TEST(YStringTest, CopiesAreNewObjectsWithTheSameUnits) {
    YSmartPtr<YString> string = stringStr("copy me");
    YSmartPtr<YObject> copy = string->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), static_cast<YObject*>(string.get()));
    EXPECT_TRUE(copy->isEqual(string));
    // The copy is sized from its own text, 7 units plus the zero. The room left over in a string
    // from the UTF-8 factory is not carried across.
    EXPECT_EQ(posix(yQuery<YString>(copy.get()))->capacity(), 8u);
}

// --- Factories and encodings --------------------------------------------------------------------

TEST(YStringTest, Utf8FactoryDecodesAndFailsWithNull) {
    StringConsoleLevel level(0);
    // C3 A9 carries the bits of 0xE9, which fits in one unit.
    EXPECT_EQ(stringUnitsOf(stringStr("h\xC3\xA9")), (StringUnits{0x68, 0xE9}));
    // F0 9F 98 80 is U+1F600. Less 0x10000 that is 0xF600; the high ten bits 0x3D give 0xD83D and
    // the low ten bits 0x200 give 0xDE00.
    EXPECT_EQ(stringUnitsOf(stringStr("\xF0\x9F\x98\x80")), (StringUnits{0xD83D, 0xDE00}));
    // The three failures differ: an encoded surrogate (U+D800), a lead byte with nothing after it,
    // and a continuation byte without a lead.
    EXPECT_FALSE(stringStr("\xED\xA0\x80"));
    EXPECT_FALSE(stringStr("\xC3"));
    EXPECT_FALSE(stringStr("\x80"));
    EXPECT_FALSE(YString::stringWithUTF8String(nullptr));
}

TEST(YStringTest, Utf8FactoryReservesTwiceTheByteCount) {
    // Made with the flag clear: the decoder's room of twice the bytes stays as the capacity.
    YSmartPtr<YString> string = stringStr("abc");
    EXPECT_EQ(string->length(), 3u);
    // 2 * 3 units of room plus the zero make 7. An exact fit would be 4, the sum that
    // stringWithCharacters follows.
    EXPECT_EQ(posix(string)->capacity(), 7u);
}

// No bytes means the empty string even for a code that is not known: 12345 succeeds here and gives
// null in the next test, where there are bytes to decode.
TEST(YStringTest, EmptyBytesGiveTheEmptyStringForEveryCode) {
    for (YStringEncoding encoding :
         {YStringEncodingASCII, YStringEncodingUTF8, YStringEncodingUnicode, YStringEncodingUTF16BE,
          YStringEncodingUTF16LE, YStringEncodingUTF32LE, 12345}) {
        SCOPED_TRACE(encoding);
        YSmartPtr<YString> string = YString::stringWithBytes("", 0, encoding);
        ASSERT_TRUE(string);
        EXPECT_EQ(string->length(), 0u);
    }
}

TEST(YStringTest, UnknownCodeFails) {
    EXPECT_FALSE(YString::stringWithBytes("ab", 2, 12345));
    // The 2 is the encoding code here, whereas in the line above it is the byte count.
    EXPECT_FALSE(YString::stringWithCString("ab", 2));
}

TEST(YStringTest, Utf16AndUtf32Factories) {
    // Five bytes make two whole units, 00 61 and 04 3F. The odd byte at the end is dropped and
    // does not make the call fail.
    const uint8_t be[] = {0x00, 'a', 0x04, 0x3F, 0xD8};
    EXPECT_EQ(stringUnitsOf(YString::stringWithBytes(be, sizeof(be), YStringEncodingUTF16BE)),
              (StringUnits{'a', 0x043F}));
    const uint8_t le[] = {'a', 0x00, 0x3F, 0x04, 0x00};
    EXPECT_EQ(stringUnitsOf(YString::stringWithBytes(le, sizeof(le), YStringEncodingUTF16LE)),
              (StringUnits{'a', 0x043F}));
    // When reading, the Unicode code gives the same units as UTF-16LE for these bytes.
    EXPECT_EQ(stringUnitsOf(YString::stringWithBytes(le, sizeof(le), YStringEncodingUnicode)),
              (StringUnits{'a', 0x043F}));
    // Each whole group of four bytes gives one unit from its low 16 bits, so 00 F6 01 00 becomes
    // 0xF600. The ninth byte, 'c', is an incomplete group and is dropped.
    const uint8_t le32[] = {0x00, 0xF6, 0x01, 0x00, 'b', 0, 0, 0, 'c'};
    EXPECT_EQ(stringUnitsOf(YString::stringWithBytes(le32, sizeof(le32), YStringEncodingUTF32LE)),
              (StringUnits{0xF600, 'b'}));
}

// The end is a zero as wide as the encoding's unit. In UTF-16LE 'h' is 68 00, and in UTF-32LE 'a'
// is 61 00 00 00, so a scan for a single zero byte would stop inside the first character.
TEST(YStringTest, CStringFactoryStopsAtTheEncodingsZeroUnit) {
    const char16_t units[] = u"h\u00e9";
    YSmartPtr<YString> string =
        YString::stringWithCString(reinterpret_cast<const char*>(units), YStringEncodingUTF16LE);
    EXPECT_EQ(stringUnitsOf(string), (StringUnits{'h', 0xE9}));
    const char32_t values[] = U"ab";
    string = YString::stringWithCString(reinterpret_cast<const char*>(values), YStringEncodingUTF32LE);
    EXPECT_EQ(stringUnitsOf(string), (StringUnits{'a', 'b'}));
}

TEST(YStringTest, CharactersFactoryCopiesUpToTheZero) {
    // There is no length argument, so the zero ends the text and 'y' is never read. The surrogate
    // pair is copied as two units.
    const char16_t units[] = {'x', 0xD83D, 0xDE00, 0, 'y'};
    EXPECT_EQ(stringUnitsOf(YString::stringWithCharacters(units)), (StringUnits{'x', 0xD83D, 0xDE00}));
}

TEST(YStringTest, DataFactoriesAndFiles) {
    YSmartPtr<YData> data = YData::dataWithBytes("d\xC3\xA9", 3);
    EXPECT_EQ(stringUnitsOf(YString::stringWithData(data, YStringEncodingUTF8)), (StringUnits{'d', 0xE9}));
    EXPECT_TRUE(posix(YMutableString::stringWithData(data, YStringEncodingUTF8))->growsByPowersOfTwo());
    EXPECT_FALSE(YString::stringWithData(nullptr, YStringEncodingUTF8));

    // mkstemp writes the final name over the X characters, so the path has to be a writable array
    // and not a string literal.
    char path[] = "/tmp/ystringtestXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Nine bytes: five for "file " with its space, three for the euro sign and one for the
    // newline.
    ASSERT_EQ(write(fd, "file \xE2\x82\xAC\n", 9), 9);
    close(fd);
    YSmartPtr<YString> contents = YString::stringWithContentsOfFile(stringStr(path), YStringEncodingUTF8);
    ASSERT_TRUE(contents);
    EXPECT_EQ(stringUnitsOf(contents), (StringUnits{'f', 'i', 'l', 'e', ' ', 0x20AC, '\n'}));
    unlink(path);
    // The same path now names no file, and a file that cannot be read gives null, not an empty
    // string.
    EXPECT_FALSE(YString::stringWithContentsOfFile(stringStr(path), YStringEncodingUTF8));
}

// --- The cached 8-bit form ----------------------------------------------------------------------

TEST(YStringTest, Utf8StringOfSurrogatePairs) {
    // 0xD840 0xDC00 is 0x10000 + (0x40 << 10) = U+20000. The next pair, 0xD800 0xDC00, is U+10000,
    // the lowest value a pair can hold.
    const char16_t pair1[] = {0xD840, 0xDC00, 0};
    EXPECT_EQ(stringUtf8Of(YString::stringWithCharacters(pair1)), "\xF0\xA0\x80\x80");
    const char16_t pair2[] = {0xD800, 0xDC00, 0};
    EXPECT_EQ(stringUtf8Of(YString::stringWithCharacters(pair2)), "\xF0\x90\x80\x80");
    // A low surrogate on its own has no UTF-8 form, so the string can be created but its 8-bit
    // form is null.
    const char16_t lone[] = {0xDC00, 0};
    EXPECT_EQ(YString::stringWithCharacters(lone)->UTF8String(), nullptr);
    EXPECT_EQ(YString::UTF8String(nullptr), nullptr);
}

// The order of calls is the point. The failed ASCII request must leave nothing cached, then
// UTF8String() caches a form, and from then on the ASCII code answers that same pointer, non-ASCII
// bytes included.
TEST(YStringTest, AsciiCodeFailsOnNonAsciiUntilAUtf8FormIsCached) {
    EXPECT_STREQ(stringStr("letters")->cStringUsingEncoding(YStringEncodingASCII), "letters");
    YSmartPtr<YString> accented = stringStr("\xC3\xA9");
    EXPECT_EQ(accented->cStringUsingEncoding(YStringEncodingASCII), nullptr);
    const char* utf8 = accented->UTF8String();
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(accented->cStringUsingEncoding(YStringEncodingASCII), utf8);
    EXPECT_STREQ(accented->cStringUsingEncoding(YStringEncodingASCII), "\xC3\xA9");
}

// Equal pointers show that the second call reuses the form. Each edit after that goes through a
// different method, because each one has to drop the cached form itself; first must not be read
// once the string has changed.
TEST(YStringTest, FormIsBuiltOnceAndRebuiltAfterAChange) {
    YSmartPtr<YMutableString> string = YMutableString::stringWithString(stringStr("one"));
    const char* first = string->UTF8String();
    EXPECT_EQ(string->UTF8String(), first);
    string->appendUTF8(" two");
    EXPECT_EQ(stringUtf8Of(string), "one two");
    string->deleteCharactersInRange(0, 4);
    EXPECT_EQ(stringUtf8Of(string), "two");
    string->uppercase();
    EXPECT_EQ(stringUtf8Of(string), "TWO");
}

// Compares addresses, not text: the units already are UTF-16LE in memory, so this code needs
// neither a conversion nor a cached form.
TEST(YStringTest, Utf16LeCodeAnswersTheUnitBufferItself) {
    YSmartPtr<YString> string = stringStr("ab");
    EXPECT_EQ(string->cStringUsingEncoding(YStringEncodingUTF16LE),
              reinterpret_cast<const char*>(string->characters()));
}

TEST(YStringTest, SeveralThreadsShareOneForm) {
    YSmartPtr<YString> string = stringStr("shared by every thread \xE2\x82\xAC");
    // Both vectors get their full size before a thread starts, and each thread writes its own
    // index t, so the test adds no race of its own to the one on the string's form.
    std::vector<const char*> seen(8);
    std::vector<YSmartPtr<YData>> data(seen.size());
    std::vector<std::thread> threads;
    // The UTF-8 data is the form itself: every thread retains and releases the same object.
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                seen[t] = string->UTF8String();
                data[t] = string->dataUsingEncoding(YStringEncodingUTF8);
            }
        });
    // Joining first makes the threads' writes visible to the checks below.
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < seen.size(); ++t) {
        EXPECT_EQ(seen[t], seen[0]);
        // The data object points at the very bytes UTF8String() answers, so neither call made a
        // private copy.
        EXPECT_EQ(static_cast<const void*>(data[t]->bytes()), static_cast<const void*>(seen[0]));
    }
    EXPECT_STREQ(seen[0], "shared by every thread \xE2\x82\xAC");
}

// The checks use only the sign of a non-zero result, so its size is free to change.
TEST(YStringTest, CompareCString) {
    EXPECT_EQ(stringStr("abc")->compareCString("abc", YStringEncodingUTF8), 0);
    EXPECT_LT(stringStr("abc")->compareCString("abd", YStringEncodingUTF8), 0);
    EXPECT_GT(stringStr("abd")->compareCString("abc", YStringEncodingUTF8), 0);
    // No ASCII form: sorts first.
    EXPECT_LT(stringStr("\xC3\xA9")->compareCString("a", YStringEncodingASCII), 0);
}

// --- Data ------------------------------------------------------------------------------------

std::vector<uint8_t> stringBytesOf(YData* data) {
    // Copies by length, so zero bytes inside the data are kept. The data must not be null.
    const auto* bytes = static_cast<const uint8_t*>(data->bytes());
    return std::vector<uint8_t>(bytes, bytes + data->length());
}

TEST(YStringTest, DataUsingEachEncoding) {
    YSmartPtr<YString> string = stringStr("a\xC3\xA9");
    // Has to run before the UTF-8 request below, which caches a form that the ASCII code would
    // then answer.
    EXPECT_FALSE(string->dataUsingEncoding(YStringEncodingASCII));
    EXPECT_EQ(stringBytesOf(string->dataUsingEncoding(YStringEncodingUTF8)),
              (std::vector<uint8_t>{'a', 0xC3, 0xA9}));
    // Like the 8-bit form it comes from: once the UTF-8 form is cached, code 1 answers it too.
    EXPECT_EQ(stringBytesOf(string->dataUsingEncoding(YStringEncodingASCII)),
              (std::vector<uint8_t>{'a', 0xC3, 0xA9}));
    // Two units give four bytes: no byte order mark is put in front.
    EXPECT_EQ(stringBytesOf(string->dataUsingEncoding(YStringEncodingUTF16BE)),
              (std::vector<uint8_t>{0, 'a', 0x00, 0xE9}));
    EXPECT_EQ(stringBytesOf(string->dataUsingEncoding(YStringEncodingUTF16LE)),
              (std::vector<uint8_t>{'a', 0, 0xE9, 0x00}));
    // The factories accept these two codes for reading, but asking for data in them gives null,
    // the same answer as for the unknown code 77.
    EXPECT_FALSE(string->dataUsingEncoding(YStringEncodingUnicode));
    EXPECT_FALSE(string->dataUsingEncoding(YStringEncodingUTF32LE));
    EXPECT_FALSE(string->dataUsingEncoding(77));
    EXPECT_EQ(stringBytesOf(stringStr("plain")->dataUsingEncoding(YStringEncodingASCII)),
              (std::vector<uint8_t>{'p', 'l', 'a', 'i', 'n'}));
    // The empty string gives a data object of length 0, not null, so it can be told apart from a
    // failed conversion.
    EXPECT_EQ(YString::string()->dataUsingEncoding(YStringEncodingUTF16BE)->length(), 0u);
}

// The data carries its own length, so the zero unit survives as a zero byte. Read as a C string,
// the same bytes would end after 'a'.
TEST(YStringTest, Utf8DataKeepsEmbeddedZeroUnits) {
    const uint8_t le[] = {'a', 0, 0, 0, 'b', 0};
    YSmartPtr<YString> string = YString::stringWithBytes(le, sizeof(le), YStringEncodingUTF16LE);
    EXPECT_EQ(stringBytesOf(string->dataUsingEncoding(YStringEncodingUTF8)),
              (std::vector<uint8_t>{'a', 0, 'b'}));
}

// UTF-8 data is handed out without a copy of the form: it must stay as it was when the string
// changes, builds its next form or goes, and the string's own form must follow the change.
TEST(YStringTest, Utf8DataOutlivesTheStringAndItsChanges) {
    // Declared outside the block so that both data objects are still held after the string is
    // gone.
    YSmartPtr<YData> before;
    YSmartPtr<YData> after;
    {
        YSmartPtr<YMutableString> string = YMutableString::stringWithString(stringStr("caf\xC3\xA9"));
        before = string->dataUsingEncoding(YStringEncodingUTF8);
        // 'c', 'a', 'f' and the two bytes of the accented letter; the form's terminating zero is
        // not counted.
        EXPECT_EQ(before->length(), 5u);
        string->appendUTF8("!");
        after = string->dataUsingEncoding(YStringEncodingUTF8);
        EXPECT_STREQ(string->UTF8String(), "caf\xC3\xA9!");
        string->setString(stringStr("x"));
        EXPECT_STREQ(string->UTF8String(), "x");
    }
    EXPECT_EQ(stringBytesOf(before), (std::vector<uint8_t>{'c', 'a', 'f', 0xC3, 0xA9}));
    EXPECT_EQ(stringBytesOf(after), (std::vector<uint8_t>{'c', 'a', 'f', 0xC3, 0xA9, '!'}));
    // The empty string's form is empty text, its data empty.
    YSmartPtr<YString> empty = YString::string();
    EXPECT_EQ(empty->dataUsingEncoding(YStringEncodingUTF8)->length(), 0u);
    EXPECT_STREQ(empty->UTF8String(), "");
}

// --- Appending --------------------------------------------------------------------------------

TEST(YStringTest, AppendTruncatedUtf8LeavesTheTextAndSaysWhy) {
    YSmartPtr<YMutableString> string = YMutableString::stringWithString(stringStr("ab"));
    // F0 announces four bytes and the length allows three, so nothing may be read past the third
    // and nothing is appended.
    std::string printed = stringCapturedStdout([&] { string->appendUTF8Bytes("\xF0\x9F\x98", 3); });
    EXPECT_THAT(printed, testing::HasSubstr("len utf8 fail2"));
    EXPECT_EQ(stringUtf8Of(string), "ab");
    string->appendUTF8Bytes("\xF0\x9F\x98\x80", 4);
    // The complete sequence is one character but two units, so the length goes from 2 to 4.
    EXPECT_EQ(string->length(), 4u);
    printed = stringCapturedStdout([&] { string->appendUTF8Bytes("\xC3", 1); });
    EXPECT_THAT(printed, testing::HasSubstr("len utf8 fail1"));
    // 'x' is valid and comes first, but the stray 0x80 after it rejects the whole call: the length
    // below is still 4.
    printed = stringCapturedStdout([&] { string->appendUTF8Bytes("x\x80", 2); });
    EXPECT_THAT(printed, testing::HasSubstr("len utf8 fail3"));
    EXPECT_EQ(string->length(), 4u);
}

// Three good characters come before the encoded surrogate. The call keeps none of them, and the
// zero unit has to be at index 2 again whatever the decoder wrote past the old end.
TEST(YStringTest, AppendEncodedSurrogateLeavesTheTextAndItsTerminator) {
    StringConsoleLevel level(0);
    YSmartPtr<YMutableString> string = YMutableString::stringWithString(stringStr("ab"));
    string->appendUTF8Bytes("xyz\xED\xA0\x80", 6);
    EXPECT_EQ(string->length(), 2u);
    EXPECT_EQ(string->characters()[2], 0);
    EXPECT_EQ(stringUtf8Of(string), "ab");
}

TEST(YStringTest, AppendCStringByCode) {
    YSmartPtr<YMutableString> string = YMutableString::string();
    string->appendCString("a\xC3\xA9", YStringEncodingUTF8);
    const char16_t wide[] = u"\u043Fz";
    // The Unicode code takes 16-bit units up to a zero unit, so the wide array is passed by its
    // address as bytes.
    string->appendCString(reinterpret_cast<const char*>(wide), YStringEncodingUnicode);
    string->appendCString("!", YStringEncodingUTF16BE);  // every other code appends UTF-8
    EXPECT_EQ(stringUnitsOf(string), (StringUnits{'a', 0xE9, 0x043F, 'z', '!'}));
}

// Appending null or zero units changes nothing. appendSubstring takes a start and a count: 2 and 3
// pick "234".
TEST(YStringTest, AppendStringsSubstringsAndCharacters) {
    YSmartPtr<YMutableString> string = YMutableString::string();
    string->appendString(stringStr("abc"));
    string->appendString(nullptr);
    string->appendSubstring(stringStr("0123456"), 2, 3);
    string->appendCharacters(u"xyz", 0);
    string->appendCharacter(u'!');
    EXPECT_EQ(stringUtf8Of(string), "abc234!");
}

// Source and target share one buffer, which must not be read through its old address once it has
// grown. The first append already needs 16 + 16 + 1 = 33 units, more than 32. Four doublings of 16
// give 256, and the last 16 units show that the final copy is intact.
TEST(YStringTest, AppendingAStringToItselfWhileItGrows) {
    YSmartPtr<YMutableString> string = YMutableString::stringWithString(stringStr("0123456789abcdef"));
    for (int i = 0; i < 4; ++i)
        string->appendString(string);
    EXPECT_EQ(string->length(), 256u);
    EXPECT_EQ(stringUtf8Of(string->substringWithRange(240, 16)), "0123456789abcdef");
}

// The receiver is left alone; the result is a new mutable string that can be appended to further.
TEST(YStringTest, StringByAppendingString) {
    YSmartPtr<YString> base = stringStr("left");
    YSmartPtr<YMutableString> joined = base->stringByAppendingString(stringStr("+right"));
    EXPECT_EQ(stringUtf8Of(joined), "left+right");
    EXPECT_EQ(stringUtf8Of(base), "left");
    EXPECT_TRUE(posix(joined)->growsByPowersOfTwo());
}

// --- Editing ----------------------------------------------------------------------------------

TEST(YStringTest, ReplaceShrinkingGrowingInsertingDeleting) {
    YSmartPtr<YMutableString> string = YMutableString::stringWithString(stringStr("hello world"));
    // Arguments are start and count. "HI" is shorter than "hello", so the tail moves left; the
    // next call puts 19 units in place of 5 and moves it right.
    string->replaceCharactersInRange(0, 5, stringStr("HI"));
    EXPECT_EQ(stringUtf8Of(string), "HI world");
    string->replaceCharactersInRange(3, 5, stringStr("everybody out there"));
    EXPECT_EQ(stringUtf8Of(string), "HI everybody out there");
    string->insertString(stringStr(">> "), 0);
    // An index equal to the length is valid and inserts at the end.
    string->insertString(stringStr(" <<"), string->length());
    EXPECT_EQ(stringUtf8Of(string), ">> HI everybody out there <<");
    // Removes the four units from index 2, " HI " with both spaces, which joins ">>" to
    // "everybody".
    string->deleteCharactersInRange(2, 4);
    EXPECT_EQ(stringUtf8Of(string), ">>everybody out there <<");
    // A null replacement stands for no text, so this call only deletes.
    string->replaceCharactersInRange(0, 2, nullptr);
    EXPECT_EQ(stringUtf8Of(string), "everybody out there <<");
    string->setString(stringStr("new"));
    EXPECT_EQ(stringUtf8Of(string), "new");
    EXPECT_EQ(string->characters()[3], 0);
    string->removeAllCharacters();
    EXPECT_EQ(string->length(), 0u);
}

// The replacement is the string being edited, so its text has to be taken as it was before the
// tail moves. Replacing 'b' in "abc" gives 'a' + "abc" + 'c' = "aabcc"; inserting that at its own
// end doubles it.
TEST(YStringTest, ReplacingWithItself) {
    YSmartPtr<YMutableString> string = YMutableString::stringWithString(stringStr("abc"));
    string->replaceCharactersInRange(1, 1, string);
    EXPECT_EQ(stringUtf8Of(string), "aabcc");
    string->insertString(string, 5);
    EXPECT_EQ(stringUtf8Of(string), "aabccaabcc");
}

// Both methods answer a new string and leave the receiver as it was; digits and spaces pass
// through unchanged.
TEST(YStringTest, CaseMapping) {
    YSmartPtr<YString> string = stringStr("MiXeD 123");
    EXPECT_EQ(stringUtf8Of(string->lowercaseString()), "mixed 123");
    EXPECT_EQ(stringUtf8Of(string->uppercaseString()), "MIXED 123");
    EXPECT_EQ(stringUtf8Of(string), "MiXeD 123");
}

TEST(YStringTest, SubstringsAndCharacterAccess) {
    YSmartPtr<YString> string = stringStr("abcdef");
    EXPECT_EQ(stringUtf8Of(string->substringWithRange(1, 3)), "bcd");
    EXPECT_EQ(stringUtf8Of(string->substringFromIndex(4)), "ef");
    EXPECT_EQ(stringUtf8Of(string->substringToIndex(2)), "ab");
    // The index may equal the length, and the result is then an empty string.
    EXPECT_EQ(stringUtf8Of(string->substringFromIndex(6)), "");
    EXPECT_EQ(string->characterAtIndex(3), u'd');
    EXPECT_EQ(string->length(), 6u);
}

TEST(YStringTest, PrefixAndSuffix) {
    YSmartPtr<YString> string = stringStr("prefix.suffix");
    EXPECT_TRUE(string->hasPrefix(stringStr("pre")));
    EXPECT_TRUE(string->hasSuffix(stringStr(".suffix")));
    EXPECT_TRUE(string->hasPrefix(string));
    EXPECT_FALSE(string->hasPrefix(stringStr("suffix")));
    EXPECT_FALSE(string->hasSuffix(stringStr("pre")));
    // An empty prefix does not match, unlike the usual convention that every string starts with
    // the empty one. Null and a prefix longer than the string answer false as well.
    EXPECT_FALSE(string->hasPrefix(YString::string()));
    EXPECT_FALSE(string->hasSuffix(nullptr));
    EXPECT_FALSE(stringStr("ab")->hasPrefix(stringStr("abc")));
}

// Compares addresses: an equal copy would fail. The result is the receiver itself, so for a
// mutable string a later edit shows through both.
TEST(YStringTest, PathTransformsThatAnswerTheStringItself) {
    YSmartPtr<YString> string = stringStr("~/x");
    EXPECT_EQ(string->stringByExpandingTildeInPath().get(), string.get());
    EXPECT_EQ(string->stringByResolvingSymlinksInPath().get(), string.get());
    EXPECT_EQ(string->precomposedStringWithCanonicalMapping().get(), string.get());
    EXPECT_EQ(string->decomposedStringWithCanonicalMapping().get(), string.get());
}

// --- Formatting -------------------------------------------------------------------------------

TEST(YStringTest, FormattedStringsEndWithAnExactFlag) {
    YSmartPtr<YString> formatted = YString::stringWithUTF8Format("%d-%s", 42, "x");
    EXPECT_EQ(stringUtf8Of(formatted), "42-x");
    EXPECT_FALSE(posix(formatted)->growsByPowersOfTwo());
    // The text needs only 5 units with its zero, so 16 shows that it was built in a buffer growing
    // by powers of two, although the flag reads clear on the finished string.
    EXPECT_EQ(posix(formatted)->capacity(), 16u);
    // %N takes a string object. The smart pointer cannot stand in for it among variable arguments,
    // so get() passes the raw pointer; the temporary lives until the call is over.
    YSmartPtr<YString> wide = YString::stringWithFormat(stringStr("%N=%d"), stringStr("key").get(), 7);
    EXPECT_EQ(stringUtf8Of(wide), "key=7");
    EXPECT_FALSE(posix(wide)->growsByPowersOfTwo());
    YSmartPtr<YMutableString> mutableFormatted = YMutableString::stringWithFormat(stringStr("[%d]"), 5);
    EXPECT_EQ(stringUtf8Of(mutableFormatted), "[5]");
    EXPECT_TRUE(posix(mutableFormatted)->growsByPowersOfTwo());
}

TEST(YStringTest, AppendFormatSlots) {
    YSmartPtr<YMutableString> string = YMutableString::stringWithString(stringStr("v"));
    // Builds the cached form first, so the check after the two appends fails if formatting leaves
    // the old form in place.
    const char* stale = string->UTF8String();
    ASSERT_NE(stale, nullptr);
    EXPECT_EQ(string->appendUTF8Format("%d%s", 1, "a"), 2u);
    // The result counts conversions, not units: ".ff" adds three units through one conversion, and
    // the call above reports 2 for its %d and %s.
    EXPECT_EQ(string->appendFormat(stringStr(".%x"), 255u), 1u);
    EXPECT_EQ(stringUtf8Of(string), "v1a.ff");
    YSmartPtr<YMutableString> appended = stringStr("base")->stringByAppendingFormat(stringStr("+%d"), 3);
    EXPECT_EQ(stringUtf8Of(appended), "base+3");
}

// --- Number getters ---------------------------------------------------------------------------

TEST(YStringTest, ValueGetters) {
    // Integer getters ignore spaces around the number but want nothing else there: "12ab" gives 0,
    // not 12.
    EXPECT_EQ(stringStr(" -42 ")->intValue(), -42);
    EXPECT_EQ(stringStr("12ab")->intValue(), 0);
    // 3000000000 is above the 32-bit maximum of 2147483647; the answer is 0 and not a wrapped or
    // clamped value. The same text fits longValue().
    EXPECT_EQ(stringStr("3000000000")->intValue(), 0);
    EXPECT_EQ(stringStr("3000000000")->longValue(), 3000000000);
    EXPECT_EQ(stringStr("-9000000000")->longLongValue(), -9000000000);
    EXPECT_EQ(stringStr("18446744073709551615")->unsignedLongLongValue(), UINT64_MAX);
    // Unlike the integer getters, doubleValue() accepts text after the number, but the number must
    // come first, so "x2.5" gives 0.
    EXPECT_DOUBLE_EQ(stringStr(" 2.5xyz")->doubleValue(), 2.5);
    EXPECT_DOUBLE_EQ(stringStr("x2.5")->doubleValue(), 0.0);
}

// The lone surrogate leaves the string without a UTF-8 form, so parsing fails with -1 although the
// text starts with a digit. The 9.0 shows that a failure does not write to the output; success
// answers 0.
TEST(YStringTest, DoubleParsingNeedsAUtf8Form) {
    const char16_t lone[] = {'1', 0xDC00, 0};
    double value = 9.0;
    EXPECT_EQ(YString::stringWithCharacters(lone)->getDoubleValue(&value), -1);
    EXPECT_EQ(value, 9.0);
    EXPECT_EQ(stringStr("1e3")->getDoubleValue(&value), 0);
    EXPECT_EQ(value, 1000.0);
}

}  // namespace
