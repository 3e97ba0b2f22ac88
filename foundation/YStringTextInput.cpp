/*
 * Feeds the UTF-16 units of a string to a reader, singly or joined into code points. readCodePoint
 * takes its units through readChar, so both advance the same position and calls to them may be
 * mixed. The position never moves back, and a negative result means that nothing was stored for
 * the caller.
 */
#include "foundation/YStringTextInput.h"

#include <cstdarg>

#include "foundation/YLogger.h"
#include "foundation/YString.h"

namespace {

constexpr int32_t kStringTextInputLogDebug = 3;

// The log lines of this file, through the shared logger under the tag "YStringTextInput". Any
// thread.
void textInputLog(int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageWithArguments("YStringTextInput", nullptr, level, format, args);
    va_end(args);
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

YStringTextInput::YStringTextInput(YSmartPtr<YString> string) : m_string(string) {}

YSmartPtr<YStringTextInput> YStringTextInput::textInputWithString(YSmartPtr<YString> string) {
    return YSmartPtr<YStringTextInput>(new YStringTextInput(string));
}

YResult YStringTextInput::readChar(char16_t* unit) {
    // The position stops at the length, so every further call at the end gives the same answer.
    if (!m_string || m_position >= m_string->length())
        return kYResultEndOfStream;
    const char16_t next = m_string->characters()[m_position++];
    // A null pointer skips a unit: the position has already advanced.
    if (unit)
        *unit = next;
    return kYResultOK;
}

YResult YStringTextInput::readCodePoint(uint32_t* codePoint) {
    char16_t first = 0;
    YResult result = readChar(&first);
    if (result < 0)
        return result;
    uint32_t value = first;
    if (isHighSurrogate(first)) {
        char16_t second = 0;
        result = readChar(&second);
        // The high half stays consumed here, so a repeated call also reports the end.
        if (result < 0)
            return result;
        if (!isLowSurrogate(second)) {
            textInputLog(kStringTextInputLogDebug, "bad low surrogate %d", static_cast<int>(second));
            return kYResultFail;
        }
        // Each half carries ten bits above its base. For D83D DE00 this is 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600.
        value = 0x10000 + ((static_cast<uint32_t>(first) - 0xD800) << 10) +
                (static_cast<uint32_t>(second) - 0xDC00);
    }
    if (codePoint)
        *codePoint = value;
    return kYResultOK;
}
