#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/MTextOutput.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YMutableString;

// A text sink that appends everything to one mutable string (retained, replaceable). Each
// operation forwards to the string's matching append; formatting with a UTF-16 format goes to the
// string's own engine, formatting with a UTF-8 format keeps MTextOutput's implementation, which
// writes through the operations below.
//
// Answers 0, or -120 while no string is set (nothing is appended). No lock: the sink and its
// string belong to one thread at a time (the logger's memory output uses it under the logger
// mutex).
//
// Slots 11-18 are MTextOutput's slots 6, 8, 9, 10, 11, 14, 16 and 17.
Y_STATICS(YTextToString);

class YTextToString final
    : public YInheritsImplements1<YObject, MTextOutput, YTextToString_statics::typeNameVal> {
public:
    YTextToString() = default;
    ~YTextToString() override = default;

    // A new sink appending to string (null: none yet).
    static YSmartPtr<YTextToString> textToString(YMutableString* string);

    // Keeps the new string, drops the old one.
    void setString(YMutableString* string);
    // The string appended to (null when none is set).
    YSmartPtr<YMutableString> string() const;

    YResult appendCString(const char* text, YStringEncoding encoding) override;
    YResult appendString(YString* string) override;
    YResult appendString(YString* string, uint64_t start, uint64_t length) override;
    YResult appendBuffer(const char16_t* units, uint64_t count) override;
    YResult appendBytes(const char* bytes, uint64_t length) override;
    YResult appendFormatv(YString* format, va_list args) override;
    YResult appendCharacter(char16_t character) override;
    YResult appendCharacterRepeated(char16_t character, uint64_t count) override;

private:
    YSmartPtr<YMutableString> m_string;
};
