#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YMutableString;
class YString;

// JSON text to framework objects and back. Objects become YMutableDictionary, arrays
// YMutableArray, strings YMutableString, numbers YNumber (int32, else int64, else double), true and
// false the shared YNumbers and null the shared YNull.
//
// The reader is lenient where it does no harm: any value may be an object key, a backslash before
// a character without an escape meaning gives that character, a token is read as a number by
// sscanf "%lf" (so "1x", "0x10", "inf" and "nan" are numbers), and text after the first complete
// value is ignored. It refuses what would give wrong data: an integer token outside the signed
// 64-bit range and a "\u" escape that is not four hexadecimal digits. Each "\u" escape gives the
// one UTF-16 unit it names, so an escaped pair gives its two units and a lone escaped surrogate
// stays in the string as that unit. Nesting is bounded by kMaxDepth.
//
// The writer is compact and escapes every unit of 128 or more as "\uXXXX"; numbers use their
// description, so floating values keep six decimals.
//
// Text handed to the reader is untrusted: every failure is -1 (null), never an assert. No state is
// kept between calls; any thread.
Y_STATICS(YJSON);

class YJSON final : public YInherits<YObject, YJSON_statics::typeNameVal> {
public:
    // Arrays and objects nested deeper than this fail to read and to write. The reader and the
    // writer recurse once per level: 512 levels take under 128 KiB of stack optimized and under
    // 256 KiB in a sanitizer build, far inside a thread's default 8 MiB, while no document this
    // system reads nests beyond a few levels.
    static constexpr int32_t kMaxDepth = 512;

    // 0 with the value in *object, or -1 (*object untouched). A null text gives -1.
    [[nodiscard]] static YResult parse(YString* text, YSmartPtr<YObject>* object);
    // The parsed value, or null.
    static YSmartPtr<YObject> objectWithString(YString* text);
    // Compact JSON of null, YNull, strings, numbers, arrays and dictionaries (keys written by the
    // same rules); null, with a debug line, when the object holds anything else or nests deeper
    // than kMaxDepth.
    static YSmartPtr<YMutableString> stringWithObject(YObject* object);

private:
    explicit YJSON(YString* text);

    [[nodiscard]] YResult parseValue(YSmartPtr<YObject>* value, int32_t depth);
    [[nodiscard]] YResult parseArray(YSmartPtr<YObject>* value, int32_t depth);
    [[nodiscard]] YResult parseObject(YSmartPtr<YObject>* value, int32_t depth);
    [[nodiscard]] YResult parseString(YSmartPtr<YObject>* value);
    [[nodiscard]] YResult parseToken(YSmartPtr<YObject>* value);
    // Reads four hexadecimal digits at the position.
    [[nodiscard]] YResult parseHexUnit(char16_t* unit);
    void skipWhitespace();

    YSmartPtr<YString> m_text;
    int32_t m_position = 0;
    // The text's units and length, read once.
    const char16_t* m_units = nullptr;
    int32_t m_length = 0;
};
