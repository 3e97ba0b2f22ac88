#pragma once

#include <cstdint>

#include "foundation/MTextInput.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YString;

// A text input over a string (retained; it must not change while it is read): the units from the
// start, one at a time. A null string reads as the empty text.
//
// readCodePoint joins a high surrogate and the low surrogate after it into one code point. A high
// surrogate followed by anything else answers -1 (the unit after it is consumed and logged at debug
// level as "bad low surrogate %d"); the end of the text inside a pair answers -103. Any other unit,
// a lone low surrogate included, is its own code point.
//
// No lock: one reader at a time.
Y_STATICS(YStringTextInput);

class YStringTextInput final
    : public YInheritsImplements1<YObject, MTextInput, YStringTextInput_statics::typeNameVal> {
public:
    static YSmartPtr<YStringTextInput> textInputWithString(YSmartPtr<YString> string);

    YResult readChar(char16_t* unit) override;
    YResult readCodePoint(uint32_t* codePoint) override;

private:
    explicit YStringTextInput(YSmartPtr<YString> string);

    YSmartPtr<YString> m_string;
    uint64_t m_position = 0;
};
