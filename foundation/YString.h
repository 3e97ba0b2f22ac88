#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YStringEncoding.h"

class YArray;
class YData;
class YMutableArray;
class YMutableString;

// The framework's text: a reference-counted object holding UTF-16 code units in host order.
// Lengths, indexes and counts are UTF-16 units. No operation checks an index or a range against the
// length: a range must lie inside the string, and that is the caller's to ensure.
//
// Immutable by convention. Every string object is a YMutableStringPosix, so every string also passes
// the type query for YMutableString; whether it is meant to be edited is a matter of which factory
// made it. An unchanged string may be read from any number of threads at once (its cached 8-bit
// form is guarded by the process-wide string lock); a string being changed belongs to one thread.
//
// Operations that make an object answer it in a YSmartPtr. "base" marks the operations that
// YString implements itself in terms of the others.
Y_STATICS(YString);

class YString : public YInherits<YObject, YString_statics::typeNameVal> {
public:
    // Slot 11: a mutable copy with other appended.
    virtual YSmartPtr<YMutableString> stringByAppendingString(YString* other) = 0;
    // Slot 12 (base): collects the arguments and calls stringByAppendingFormatv.
    virtual YSmartPtr<YMutableString> stringByAppendingFormat(YString* format, ...);
    // Slot 13: a mutable copy, then appendFormatv.
    virtual YSmartPtr<YMutableString> stringByAppendingFormatv(YString* format, va_list args) = 0;
    // Slot 14: a new string of the units from location, length of them.
    virtual YSmartPtr<YString> substringWithRange(uint64_t location, uint64_t length) = 0;
    // Slot 15.
    virtual uint64_t length() = 0;

    // Slots 16 to 20 (base): the value in base 10, 0 (0.0) when the text is not such a number.
    virtual int32_t intValue();
    virtual int64_t longValue();
    virtual int64_t longLongValue();
    virtual uint64_t unsignedLongLongValue();
    virtual double doubleValue();

    // Slots 21 to 25. Whitespace (space, tab, LF, CR) is allowed around the number, one sign directly
    // before the digits; the value wraps in 64 bits. -1 for no number, -4 (getIntValue only) outside
    // the signed 32-bit range. The out-parameter (may be null) is written only on success.
    [[nodiscard]] virtual YResult getIntValue(int32_t* value, int32_t base) = 0;
    [[nodiscard]] virtual YResult getLongValue(int64_t* value, int32_t base) = 0;
    [[nodiscard]] virtual YResult getLongLongValue(int64_t* value, int32_t base) = 0;
    [[nodiscard]] virtual YResult getUnsignedLongLongValue(uint64_t* value, int32_t base) = 0;
    // sscanf "%lf" of the UTF-8 form: leading white space skipped, anything after the number ignored.
    [[nodiscard]] virtual YResult getDoubleValue(double* value) = 0;

    // Slot 26.
    virtual char16_t characterAtIndex(uint64_t index) = 0;
    // Slot 27: zero-terminated bytes owned by the string, valid until the text changes or the string
    // goes; null when the string has no form in the encoding. UTF-16LE answers the unit buffer
    // itself; every other code answers the cached 8-bit form (UTF-8, ASCII-only unless code 4).
    // Once a form is built it is answered for any code until the text changes.
    virtual const char* cStringUsingEncoding(YStringEncoding encoding) = 0;
    // Slot 28: the zero-terminated units; valid until the text changes.
    virtual const char16_t* characters() = 0;
    // Slot 29: cStringUsingEncoding(YStringEncodingUTF8).
    virtual const char* UTF8String() = 0;

    // Slot 30 (base): slot 31 over the whole string.
    virtual YRange rangeOfString(YString* needle, YStringCompareOptions options);
    // Slot 31: the first (YBackwardsSearch: last) occurrence of needle inside the range, or
    // {kYNotFound, 0}. An empty needle is found at location with length 0.
    virtual YRange rangeOfString(YString* needle,
                                 YStringCompareOptions options,
                                 uint64_t location,
                                 uint64_t length) = 0;
    // Slots 32, 33: false for a null or empty argument.
    virtual bool hasPrefix(YString* prefix) = 0;
    virtual bool hasSuffix(YString* suffix) = 0;
    // Slots 34, 35 (base): towlower / towupper of every unit.
    virtual YSmartPtr<YMutableString> lowercaseString();
    virtual YSmartPtr<YMutableString> uppercaseString();
    // Slot 36: the bytes in the encoding, without terminator; null for codes 10 and UTF-32LE, codes
    // outside the table, and when the conversion fails.
    virtual YSmartPtr<YData> dataUsingEncoding(YStringEncoding encoding) = 0;
    // Slot 37 (base): without leading and trailing whitespace.
    virtual YSmartPtr<YMutableString> stringByTrimmingWhitespace();
    // Slot 38 (base): the texts between occurrences of separator; no empty last element when the
    // text ends with the separator; an empty receiver gives an empty array.
    virtual YSmartPtr<YMutableArray> componentsSeparatedByString(YString* separator);
    // Slot 39: "+" for space, %XX for every unit that is not a letter, digit or one of !'()*,-._|~
    // (codes 1 and 4; code 4 escapes the UTF-8 bytes of non-ASCII text). On failure the copy is
    // answered escaped up to the failing unit.
    virtual YSmartPtr<YMutableString> stringByAddingPercentEscapes(YStringEncoding encoding) = 0;
    // Slot 40: the reverse; null for malformed escapes or an unsupported code.
    virtual YSmartPtr<YMutableString> stringByRemovingPercentEscapes(YStringEncoding encoding) = 0;
    // Slot 41 (base): slot 42 with options 0 over the whole string.
    virtual YSmartPtr<YMutableString> stringByReplacingOccurrencesOfString(YString* target,
                                                                           YString* replacement);
    // Slot 42: a mutable copy, then replaceOccurrencesOfString.
    virtual YSmartPtr<YMutableString> stringByReplacingOccurrencesOfString(YString* target,
                                                                           YString* replacement,
                                                                           YStringCompareOptions options,
                                                                           uint64_t location,
                                                                           uint64_t length) = 0;
    // Slot 43: a mutable copy, then replaceCharactersInRange.
    virtual YSmartPtr<YMutableString> stringByReplacingCharactersInRange(uint64_t location,
                                                                         uint64_t length,
                                                                         YString* replacement) = 0;
    // Slots 44, 45 (base): negative, 0 or positive as the receiver sorts before, with or after other.
    virtual int64_t compare(YString* other);
    virtual int64_t compare(YString* other, YStringCompareOptions options);
    // Slot 46: the receiver's units from location (at most length, never past its end) against all
    // of other's units: the first difference of (mapped) units, else the difference of the lengths.
    virtual int64_t compare(YString* other,
                            YStringCompareOptions options,
                            uint64_t location,
                            uint64_t length) = 0;
    // Slot 47 (base): strcmp of cStringUsingEncoding(encoding) with text; a string without a form
    // in the encoding sorts before every text.
    virtual int32_t compareCString(const char* text, YStringEncoding encoding);

    // Path operations (base). Paths are normalized first: "//" collapsed, one trailing "/" dropped.
    // Slot 48: an empty receiver gives a copy of component; otherwise "/" is put between them.
    virtual YSmartPtr<YString> stringByAppendingPathComponent(YString* component);
    // Slot 49: "/" first for an absolute path, then the names between the separators.
    virtual YSmartPtr<YArray> pathComponents();
    // Slot 50: the path without its last component.
    virtual YSmartPtr<YString> stringByDeletingLastPathComponent();
    // Slot 51: the path before its last "." (searched in the whole path).
    virtual YSmartPtr<YString> stringByDeletingPathExtension();
    // Slot 52: the last element of pathComponents, or the empty string.
    virtual YSmartPtr<YString> lastPathComponent();
    // Slot 53: the text after the last "." of lastPathComponent, or the empty string.
    virtual YSmartPtr<YString> pathExtension();
    // Slot 54: stringByJoiningPathComponents("/").
    virtual YSmartPtr<YMutableString> stringByStandardizingPath();
    // Slot 55: the components joined with separator, which also stands for a leading "/".
    virtual YSmartPtr<YMutableString> stringByJoiningPathComponents(YString* separator);

    // Slots 56 to 59 (base): the string itself, retained.
    virtual YSmartPtr<YString> stringByExpandingTildeInPath();
    virtual YSmartPtr<YString> stringByResolvingSymlinksInPath();
    virtual YSmartPtr<YString> precomposedStringWithCanonicalMapping();
    virtual YSmartPtr<YString> decomposedStringWithCanonicalMapping();

    // Not virtual.

    // The units from index to the end; the first n units.
    YSmartPtr<YString> substringFromIndex(uint64_t index);
    YSmartPtr<YString> substringToIndex(uint64_t n);
    // Slot 31 with options 0 over the whole string.
    YRange rangeOfString(YString* needle);

    // UTF8String of string; null for a null string.
    static const char* UTF8String(YString* string);
    // Both null: true; one null: false; else isEqual.
    static bool isEqualStrings(YString* a, YString* b);
    // Both null: 0; a null: -1; b null: 1; else a->compare(b, options).
    static int64_t compareStrings(YString* a, YString* b, YStringCompareOptions options);

    // Factories of strings with an exact capacity (growth flag clear). Decoding by the encoding
    // table; null when the bytes do not decode (the decoder prints why on the debug console).
    static YSmartPtr<YString> string();
    static YSmartPtr<YString> stringWithCString(const char* text, YStringEncoding encoding);
    static YSmartPtr<YString> stringWithUTF8String(const char* text);
    static YSmartPtr<YString> stringWithBytes(const void* bytes, uint64_t length, YStringEncoding encoding);
    static YSmartPtr<YString> stringWithData(YData* data, YStringEncoding encoding);
    // The units up to the first zero unit.
    static YSmartPtr<YString> stringWithCharacters(const char16_t* characters);
    // The whole file decoded; null when it cannot be read or decoded.
    static YSmartPtr<YString> stringWithContentsOfFile(YString* path, YStringEncoding encoding);
    // Formatted text (see foundation/YFormatter.h) in a string of exact capacity.
    static YSmartPtr<YString> stringWithFormat(YString* format, ...);
    static YSmartPtr<YString> stringWithFormatv(YString* format, va_list args);
    static YSmartPtr<YString> stringWithUTF8Format(const char* format, ...);
    static YSmartPtr<YString> stringWithUTF8Formatv(const char* format, va_list args);
    // The shared, never-freed string of a literal, found by the literal's address; callers never
    // change it.
    static YSmartPtr<YString> constantString(const char* literal);

protected:
    YString() = default;
};
