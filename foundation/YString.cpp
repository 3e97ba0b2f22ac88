/*
 * Builds the string operations that need no knowledge of the storage out of a few primitive calls,
 * and adds null-tolerant static helpers and the factories. The short forms fill in base 10,
 * options 0 or the whole range and hand over to the fuller overload, while case mapping and
 * trimming edit a mutable copy and leave the receiver unchanged. Apart from constantString, the
 * factories end in YMutableStringPosix, whose flag sets how the buffer grows. Each variadic
 * function starts and ends its own va_list around a call to the matching v form.
 */
#include "foundation/YString.h"

#include <cstring>

#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YFormatter.h"
#include "foundation/YMutableStringPosix.h"

// Operations that YString implements in terms of its slots.

YSmartPtr<YMutableString> YString::stringByAppendingFormat(YString* format, ...) {
    va_list args;
    va_start(args, format);
    YSmartPtr<YMutableString> result = stringByAppendingFormatv(format, args);
    va_end(args);
    return result;
}

int32_t YString::intValue() {
    int32_t value = 0;
    // A failed parse and a real zero look the same here. The value is not clamped: "2147483648" is
    // one above the signed 32-bit range, so getIntValue fails and the answer is 0. Callers that
    // must tell the cases apart use getIntValue.
    return getIntValue(&value, 10) == kYResultOK ? value : 0;
}

int64_t YString::longValue() {
    int64_t value = 0;
    return getLongValue(&value, 10) == kYResultOK ? value : 0;
}

int64_t YString::longLongValue() {
    int64_t value = 0;
    return getLongLongValue(&value, 10) == kYResultOK ? value : 0;
}

uint64_t YString::unsignedLongLongValue() {
    uint64_t value = 0;
    // The unsigned parse accepts no minus sign, so "-1" gives 0 and not a wrapped huge number.
    return getUnsignedLongLongValue(&value, 10) == kYResultOK ? value : 0;
}

double YString::doubleValue() {
    double value = 0.0;
    return getDoubleValue(&value) == kYResultOK ? value : 0.0;
}

YRange YString::rangeOfString(YString* needle, YStringCompareOptions options) {
    return rangeOfString(needle, options, 0, length());
}

YSmartPtr<YMutableString> YString::lowercaseString() {
    YSmartPtr<YMutableString> result = YMutableString::stringWithString(this);
    result->lowercase();
    return result;
}

YSmartPtr<YMutableString> YString::uppercaseString() {
    YSmartPtr<YMutableString> result = YMutableString::stringWithString(this);
    result->uppercase();
    return result;
}

YSmartPtr<YMutableString> YString::stringByTrimmingWhitespace() {
    YSmartPtr<YMutableString> result = YMutableString::stringWithString(this);
    result->trimWhitespace();
    return result;
}

YSmartPtr<YMutableString> YString::stringByReplacingOccurrencesOfString(YString* target,
                                                                        YString* replacement) {
    return stringByReplacingOccurrencesOfString(target, replacement, 0, 0, length());
}

int64_t YString::compare(YString* other) {
    return compare(other, 0);
}

int64_t YString::compare(YString* other, YStringCompareOptions options) {
    const uint64_t ownLength = length();
    // A null other counts as an empty string, so it sorts with "" and before any longer text.
    const uint64_t otherLength = other ? other->length() : 0;
    const uint64_t n = ownLength < otherLength ? ownLength : otherLength;
    // The ranged compare takes n units of the receiver but all of other. For "ab" against "abcd",
    // n is 2 and the length difference 2 - 4 already gives a negative result. For "abcd" against
    // "ab" it sees two equal units on both sides and gives 0, so the lengths must decide below.
    const int64_t result = compare(other, options, 0, n);
    if (result != 0)
        return result;
    if (ownLength < otherLength)
        return -1;
    return ownLength > otherLength ? 1 : 0;
}

int32_t YString::compareCString(const char* text, YStringEncoding encoding) {
    const char* own = cStringUsingEncoding(encoding);
    // strcmp must not be given a null pointer. Two nulls are equal; otherwise the side that has
    // text sorts after the side that has none.
    if (!own || !text)
        return own == text ? 0 : (own ? 1 : -1);
    return strcmp(own, text);
}

YSmartPtr<YString> YString::stringByExpandingTildeInPath() {
    // The answer is the receiver and not a copy, so editing it through a mutable type would change
    // the original too. The next three operations share this.
    return YSmartPtr<YString>(this);
}

YSmartPtr<YString> YString::stringByResolvingSymlinksInPath() {
    return YSmartPtr<YString>(this);
}

YSmartPtr<YString> YString::precomposedStringWithCanonicalMapping() {
    return YSmartPtr<YString>(this);
}

YSmartPtr<YString> YString::decomposedStringWithCanonicalMapping() {
    return YSmartPtr<YString>(this);
}

// Not virtual.

YSmartPtr<YString> YString::substringFromIndex(uint64_t index) {
    // The index must not exceed the length, because the unsigned subtraction would wrap to a huge
    // count. With 5 units, index 2 asks for 3 units and index 5 for none.
    return substringWithRange(index, length() - index);
}

YSmartPtr<YString> YString::substringToIndex(uint64_t n) {
    return substringWithRange(0, n);
}

YRange YString::rangeOfString(YString* needle) {
    return rangeOfString(needle, 0, 0, length());
}

const char* YString::UTF8String(YString* string) {
    return string ? string->UTF8String() : nullptr;
}

bool YString::isEqualStrings(YString* a, YString* b) {
    if (!a || !b)
        return a == b;
    return a->isEqual(b);
}

int64_t YString::compareStrings(YString* a, YString* b, YStringCompareOptions options) {
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    return a->compare(b, options);
}

// Factories.

YSmartPtr<YString> YString::string() {
    return YMutableStringPosix::create(false);
}

YSmartPtr<YString> YString::stringWithCString(const char* text, YStringEncoding encoding) {
    return YMutableStringPosix::createWithCString(text, encoding, false);
}

YSmartPtr<YString> YString::stringWithUTF8String(const char* text) {
    return YMutableStringPosix::createWithCString(text, YStringEncodingUTF8, false);
}

YSmartPtr<YString> YString::stringWithBytes(const void* bytes, uint64_t length, YStringEncoding encoding) {
    return YMutableStringPosix::createWithBytes(bytes, length, encoding, false);
}

YSmartPtr<YString> YString::stringWithData(YData* data, YStringEncoding encoding) {
    if (!data)
        return nullptr;
    return YMutableStringPosix::createWithBytes(data->bytes(), data->length(), encoding, false);
}

YSmartPtr<YString> YString::stringWithCharacters(const char16_t* characters) {
    // A null pointer keeps the count at 0, so the scan is skipped.
    uint64_t count = 0;
    if (characters) {
        while (characters[count] != 0)
            ++count;
    }
    return YMutableStringPosix::createWithCharacters(characters, count, false);
}

YSmartPtr<YString> YString::stringWithContentsOfFile(YString* path, YStringEncoding encoding) {
    YSmartPtr<YData> data = YData::dataWithContentsOfFile(path);
    if (!data)
        return nullptr;
    return stringWithData(data, encoding);
}

YSmartPtr<YString> YString::stringWithFormat(YString* format, ...) {
    va_list args;
    va_start(args, format);
    YSmartPtr<YString> result = stringWithFormatv(format, args);
    va_end(args);
    return result;
}

// Filled with power-of-two growth, then left with the capacity that gave.
YSmartPtr<YString> YString::stringWithFormatv(YString* format, va_list args) {
    YSmartPtr<YMutableStringPosix> result = YMutableStringPosix::create(true);
    // A null format skips the formatter, and the result is then an empty string, not null.
    if (format)
        yFormatUTF16(result, format->characters(), format->length(), args);
    result->setGrowsByPowersOfTwo(false);
    return result;
}

YSmartPtr<YString> YString::stringWithUTF8Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    YSmartPtr<YString> result = stringWithUTF8Formatv(format, args);
    va_end(args);
    return result;
}

YSmartPtr<YString> YString::stringWithUTF8Formatv(const char* format, va_list args) {
    YSmartPtr<YMutableStringPosix> result = YMutableStringPosix::create(true);
    // The length passed on is counted in bytes of the format, not in UTF-16 units.
    if (format)
        yFormatUTF8(result, format, strlen(format), args);
    result->setGrowsByPowersOfTwo(false);
    return result;
}

YSmartPtr<YString> YString::constantString(const char* literal) {
    return yConstantString(literal);
}
