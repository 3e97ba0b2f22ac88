/*
 * Builds the general operations of a mutable string out of its own virtual operations, and
 * provides the factories. The variadic appends collect their arguments for the va_list forms, and
 * whole-text edits become range edits from 0 to length(). Every factory ends in a
 * YMutableStringPosix with power-of-two growth, so callers need not name that class.
 */
#include "foundation/YMutableString.h"

#include "foundation/YData.h"
#include "foundation/YMutableStringPosix.h"

// Operations that YMutableString implements in terms of its slots.

void YMutableString::appendUTF8(const char* text) {
    appendCString(text, YStringEncodingUTF8);
}

uint64_t YMutableString::appendFormat(YString* format, ...) {
    va_list args;
    va_start(args, format);
    // The count is held in a local because va_end has to run before the function returns.
    const uint64_t count = appendFormatv(format, args);
    va_end(args);
    return count;
}

uint64_t YMutableString::appendUTF8Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const uint64_t count = appendUTF8Formatv(format, args);
    va_end(args);
    return count;
}

uint64_t YMutableString::replaceOccurrencesOfString(YString* target,
                                                    YString* replacement,
                                                    YStringCompareOptions options) {
    return replaceOccurrencesOfString(target, replacement, options, 0, length());
}

void YMutableString::setString(YString* string) {
    // A null string empties the text, since the range replacement treats null as no units.
    replaceCharactersInRange(0, length(), string);
}

void YMutableString::removeAllCharacters() {
    // The buffer keeps its capacity, as the Posix string never shrinks its block; later appends
    // reuse it.
    deleteCharactersInRange(0, length());
}

// Factories: power-of-two growth.

YSmartPtr<YMutableString> YMutableString::string() {
    return YMutableStringPosix::create(true);
}

YSmartPtr<YMutableString> YMutableString::stringWithCString(const char* text, YStringEncoding encoding) {
    return YMutableStringPosix::createWithCString(text, encoding, true);
}

YSmartPtr<YMutableString> YMutableString::stringWithBytes(const void* bytes,
                                                          uint64_t length,
                                                          YStringEncoding encoding) {
    return YMutableStringPosix::createWithBytes(bytes, length, encoding, true);
}

YSmartPtr<YMutableString> YMutableString::stringWithData(YData* data, YStringEncoding encoding) {
    // The data is dereferenced below, so null is answered with null here, not with an empty
    // string.
    if (!data)
        return nullptr;
    return YMutableStringPosix::createWithBytes(data->bytes(), data->length(), encoding, true);
}

YSmartPtr<YMutableString> YMutableString::stringWithString(YString* string) {
    YSmartPtr<YMutableString> result = YMutableStringPosix::create(true);
    // A null string appends nothing, so the result is then an empty string and not null.
    result->appendString(string);
    return result;
}

YSmartPtr<YMutableString> YMutableString::stringWithFormat(YString* format, ...) {
    va_list args;
    va_start(args, format);
    YSmartPtr<YMutableString> result = stringWithFormatv(format, args);
    va_end(args);
    return result;
}

YSmartPtr<YMutableString> YMutableString::stringWithFormatv(YString* format, va_list args) {
    YSmartPtr<YMutableString> result = YMutableStringPosix::create(true);
    result->appendFormatv(format, args);
    return result;
}
