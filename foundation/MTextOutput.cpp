/*
 * Builds the sink's convenience calls on the operations its implementations supply. Formatted text
 * takes one path: the variadic calls pack their arguments into a va_list, and the va_list forms
 * hand this output to the formatter to append to.
 */
#include "foundation/MTextOutput.h"

#include <cstring>

#include "foundation/YFormatter.h"
#include "foundation/YString.h"

YResult MTextOutput::appendUTF8(const char* text) {
    return appendCString(text, YStringEncodingUTF8);
}

YResult MTextOutput::appendFormat(YString* format, ...) {
    va_list args;
    va_start(args, format);
    const YResult result = appendFormatv(format, args);
    va_end(args);
    return result;
}

YResult MTextOutput::appendUTF8Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const YResult result = appendUTF8Formatv(format, args);
    va_end(args);
    return result;
}

YResult MTextOutput::appendFormatv(YString* format, va_list args) {
    // A null format appends nothing and leaves the arguments unread.
    if (format)
        yFormatUTF16(this, format->characters(), format->length(), args);
    return kYResultOK;
}

YResult MTextOutput::appendUTF8Formatv(const char* format, va_list args) {
    if (format)
        yFormatUTF8(this, format, strlen(format), args);
    return kYResultOK;
}

YResult MTextOutput::appendCharacter(char16_t character) {
    return appendBuffer(&character, 1);
}

YResult MTextOutput::appendCharacterRepeated(char16_t character, uint64_t count) {
    YResult result = kYResultOK;
    for (uint64_t i = 0; i < count; ++i) {
        result = appendBuffer(&character, 1);
        // Each unit is its own appendBuffer call, so a failure on the third of five leaves the
        // last two untried.
        if (result < 0)
            break;
    }
    return result;
}
