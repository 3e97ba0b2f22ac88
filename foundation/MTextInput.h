#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"

// A source of UTF-16 text, read one unit or one character at a time. Implemented by
// YStringTextInput (over a string) and YStreamToString (decoding an input stream). No lock: an
// input is read by one thread at a time.
//
// Interface slots after MObject's six: 6 readChar, 7 readCodePoint.
class MTextInput : public MObject {
public:
    Y_INTERFACE(MTextInput, MObject);

    // Slot 6: 0 with the next UTF-16 unit in *unit (may be null), -103 at the end of the text,
    // another negative code on failure.
    [[nodiscard]] virtual YResult readChar(char16_t* unit) = 0;
    // Slot 7: 0 with the next whole character in *codePoint (may be null); -103 at the end; another
    // negative code on failure.
    [[nodiscard]] virtual YResult readCodePoint(uint32_t* codePoint) = 0;

protected:
    MTextInput() = default;
    ~MTextInput() override = default;
};
