#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/YString.h"

// A string that is edited in place. Every operation that changes the text invalidates the cached
// 8-bit form (taking the process-wide string lock for that alone) and keeps the terminating zero
// unit. A mutable string belongs to one thread at a time; owners that share one lock it themselves.
// Appending a string to itself while its buffer grows is not supported.
Y_STATICS(YMutableString);

class YMutableString : public YInherits<YString, YMutableString_statics::typeNameVal> {
public:
    // Slot 60: code 10 takes text as zero-terminated UTF-16 units in host order; every other code
    // appends the bytes up to the zero as UTF-8.
    virtual void appendCString(const char* text, YStringEncoding encoding) = 0;
    // Slot 61 (base): appendCString with code 4.
    virtual void appendUTF8(const char* text);
    // Slots 62 to 65: the formatter's UTF-16 engine over format's units, or its 8-bit engine over a
    // zero-terminated UTF-8 format, appending to this string. They answer the number of conversions.
    // The base versions of 62 and 63 collect the arguments and call 64 and 65.
    virtual uint64_t appendFormat(YString* format, ...);
    virtual uint64_t appendUTF8Format(const char* format, ...);
    virtual uint64_t appendFormatv(YString* format, va_list args) = 0;
    virtual uint64_t appendUTF8Formatv(const char* format, va_list args) = 0;
    // Slot 66: a null string appends nothing.
    virtual void appendString(YString* string) = 0;
    // Slot 67.
    virtual void appendCharacters(const char16_t* characters, uint64_t count) = 0;
    // Slot 68: invalid UTF-8 appends nothing and prints why on the debug console.
    virtual void appendUTF8Bytes(const void* bytes, uint64_t length) = 0;
    // Slot 69.
    virtual void appendCharacter(char16_t character) = 0;
    // Slot 70: that range of string's units.
    virtual void appendSubstring(YString* string, uint64_t location, uint64_t length) = 0;
    // Slots 71, 72: every unit mapped with towupper / towlower.
    virtual void uppercase() = 0;
    virtual void lowercase() = 0;
    // Slot 73: leading, then trailing whitespace (space, tab, LF, CR) deleted.
    virtual void trimWhitespace() = 0;
    // Slot 74: the range's units replaced by string's units (null: by none).
    virtual void replaceCharactersInRange(uint64_t location, uint64_t length, YString* string) = 0;
    // Slot 75: every occurrence of target in the range replaced, left to right (or as
    // YBackwardsSearch finds them); replacements are never searched again. Answers the count. An
    // empty target replaces nothing.
    virtual uint64_t replaceOccurrencesOfString(YString* target,
                                                YString* replacement,
                                                YStringCompareOptions options,
                                                uint64_t location,
                                                uint64_t length) = 0;
    // Slot 76 (base): slot 75 over the whole string.
    virtual uint64_t replaceOccurrencesOfString(YString* target,
                                                YString* replacement,
                                                YStringCompareOptions options);
    // Slot 77 (base): the whole text replaced by string's.
    virtual void setString(YString* string);
    // Slot 78.
    virtual void deleteCharactersInRange(uint64_t location, uint64_t length) = 0;
    // Slot 79 (base).
    virtual void removeAllCharacters();
    // Slot 80: string's units inserted before index.
    virtual void insertString(YString* string, uint64_t index) = 0;
    // Slot 81 (base): "/" unless the text already ends in "/" (an empty text gets one), then component.
    virtual void appendPathComponent(YString* component);
    // Slot 82 (base): everything from the last "/" on deleted; a text "/" or "\" alone stays, and a
    // text without "/" stays.
    virtual void removeLastPathComponent();

    // Factories of mutable strings: their capacity grows by powers of two.
    static YSmartPtr<YMutableString> string();
    static YSmartPtr<YMutableString> stringWithCString(const char* text, YStringEncoding encoding);
    static YSmartPtr<YMutableString> stringWithBytes(const void* bytes,
                                                     uint64_t length,
                                                     YStringEncoding encoding);
    static YSmartPtr<YMutableString> stringWithData(YData* data, YStringEncoding encoding);
    static YSmartPtr<YMutableString> stringWithString(YString* string);
    static YSmartPtr<YMutableString> stringWithFormat(YString* format, ...);
    static YSmartPtr<YMutableString> stringWithFormatv(YString* format, va_list args);

protected:
    YMutableString() = default;
};
