#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YStringEncoding.h"

class YString;

// The framework's text sink: everything appended is UTF-16 text, however it is handed over.
// Implemented by YTextToString and YTextToStream (the debug console writes through a YTextToStream
// over standard output). Every operation answers a YResult (0 success, negative
// failure); the formatter ignores the results of the operations it calls, and so do most callers,
// which is why they are not [[nodiscard]].
//
// Interface slots after MObject's six, in this order. "base" marks the slots implemented here in
// terms of the others; implementations may still override them (YTextToStream overrides 16 and 17).
//
// An implementation that overrides one appendString overload hides the other: add
// `using MTextOutput::appendString;` (and likewise for any other overloaded name it overrides).
//
// No lock: an output is used by one thread at a time unless its implementation says otherwise.
class MTextOutput : public MObject {
public:
    Y_INTERFACE(MTextOutput, MObject);

    // Slot 6: zero-terminated text in the given encoding (code 4 is UTF-8).
    virtual YResult appendCString(const char* text, YStringEncoding encoding) = 0;
    // Slot 7 (base): slot 6 with YStringEncodingUTF8.
    virtual YResult appendUTF8(const char* text);
    // Slot 8: the whole string.
    virtual YResult appendString(YString* string) = 0;
    // Slot 9: length units of the string from start.
    virtual YResult appendString(YString* string, uint64_t start, uint64_t length) = 0;
    // Slot 10: count UTF-16 units.
    virtual YResult appendBuffer(const char16_t* units, uint64_t count) = 0;
    // Slot 11: length bytes of UTF-8 text (no terminator needed).
    virtual YResult appendBytes(const char* bytes, uint64_t length) = 0;
    // Slot 12 (base): collects the arguments, slot 14.
    virtual YResult appendFormat(YString* format, ...);
    // Slot 13 (base): collects the arguments, slot 15. No printf format attribute: the formatter's
    // own conversions (%N, %@, %b, %S, %C) are not printf's.
    virtual YResult appendUTF8Format(const char* format, ...);
    // Slot 14 (base): the UTF-16 engine over the format's units into this output; always 0.
    // args is consumed (the caller va_copies it when it needs it again).
    virtual YResult appendFormatv(YString* format, va_list args);
    // Slot 15 (base): the 8-bit engine over the format's bytes (length by strlen); always 0.
    virtual YResult appendUTF8Formatv(const char* format, va_list args);
    // Slot 16 (base): slot 10 with the one unit.
    virtual YResult appendCharacter(char16_t character);
    // Slot 17 (base): slot 10 with the one unit, count times, stopping at the first negative
    // result; answers the last result (0 for count 0).
    virtual YResult appendCharacterRepeated(char16_t character, uint64_t count);

protected:
    MTextOutput() = default;
    ~MTextOutput() override = default;
};
