/*
 * Collects text in one mutable string held by a smart pointer. Each append first checks that a
 * string is set, then passes the input to the string's own append and answers 0; what the string's
 * append reports is not passed on. setString may swap the target between appends, and a null one
 * puts the sink back to answering not ready.
 */
#include "foundation/YTextToString.h"

#include "foundation/YMutableString.h"

YSmartPtr<YTextToString> YTextToString::textToString(YMutableString* string) {
    YSmartPtr<YTextToString> sink(new YTextToString());
    sink->setString(string);
    return sink;
}

void YTextToString::setString(YMutableString* string) {
    m_string = string;
}

YSmartPtr<YMutableString> YTextToString::string() const {
    return m_string;
}

YResult YTextToString::appendCString(const char* text, YStringEncoding encoding) {
    if (!m_string)
        return kYResultNotReady;
    if (text)
        m_string->appendCString(text, encoding);
    return kYResultOK;
}

YResult YTextToString::appendString(YString* string) {
    if (!m_string)
        return kYResultNotReady;
    m_string->appendString(string);
    return kYResultOK;
}

YResult YTextToString::appendString(YString* string, uint64_t start, uint64_t length) {
    if (!m_string)
        return kYResultNotReady;
    // The range goes on as given; only a null string is filtered here.
    if (string)
        m_string->appendSubstring(string, start, length);
    return kYResultOK;
}

YResult YTextToString::appendBuffer(const char16_t* units, uint64_t count) {
    if (!m_string)
        return kYResultNotReady;
    // Null units or a zero count append nothing and still answer 0, so callers need not test for
    // empty text.
    if (units && count > 0)
        m_string->appendCharacters(units, count);
    return kYResultOK;
}

YResult YTextToString::appendBytes(const char* bytes, uint64_t length) {
    if (!m_string)
        return kYResultNotReady;
    if (bytes && length > 0)
        m_string->appendUTF8Bytes(bytes, length);
    return kYResultOK;
}

YResult YTextToString::appendFormatv(YString* format, va_list args) {
    if (!m_string)
        return kYResultNotReady;
    // The formatter's result is dropped on purpose: 0 here means only that a string was set.
    if (format)
        (void)m_string->appendFormatv(format, args);
    return kYResultOK;
}

YResult YTextToString::appendCharacter(char16_t character) {
    if (!m_string)
        return kYResultNotReady;
    m_string->appendCharacter(character);
    return kYResultOK;
}

YResult YTextToString::appendCharacterRepeated(char16_t character, uint64_t count) {
    if (!m_string)
        return kYResultNotReady;
    for (uint64_t i = 0; i < count; ++i)
        m_string->appendCharacter(character);
    return kYResultOK;
}
