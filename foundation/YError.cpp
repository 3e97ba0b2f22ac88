/*
 * Builds two kinds of immutable record, an error with a numeric code and an exception with a name
 * and a reason, both with optional user info. An error made from a text stores it in its user info
 * under a fixed key, and humanReadableText looks there first, then falls back to the formatted
 * description.
 */
#include "foundation/YError.h"

#include "foundation/YConstantString.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

// errorWithText and humanReadableText spell this text out as literals of their own, so all three
// must change together.
const char kYErrorHumanReadableTag[] = "kYErrorHumanReadableTag";

YError::YError(int32_t code, YDictionary* userInfo) : m_code(code), m_userInfo(userInfo) {}

YError::~YError() = default;

YSmartPtr<YError> YError::errorWithCode(int32_t code, YDictionary* userInfo) {
    return YSmartPtr<YError>(new YError(code, userInfo));
}

YSmartPtr<YError> YError::errorWithText(YString* text) {
    YSmartPtr<YMutableDictionary> info = YMutableDictionary::dictionary();
    // A null text leaves the dictionary empty, so humanReadableText falls back to the description,
    // "<YError: -1" followed by the dictionary's text and ">".
    if (text)
        info->setObjectForKey(text, YSTR("kYErrorHumanReadableTag"));
    return errorWithCode(-1, info);
}

YSmartPtr<YDictionary> YError::userInfo() const {
    return m_userInfo;
}

YSmartPtr<YString> YError::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8Format("<YError: %d", m_code);
    if (m_userInfo)
        text->appendUTF8Format("%N", static_cast<YObject*>(m_userInfo.get()));
    text->appendUTF8(">");
    return text;
}

YSmartPtr<YObject> YError::humanReadableText() {
    if (m_userInfo) {
        if (YSmartPtr<YObject> stored = m_userInfo->objectForKey(YSTR("kYErrorHumanReadableTag")))
            return stored;
    }
    return description();
}

YException::YException(YString* name, YString* reason, YDictionary* userInfo)
    : m_name(name), m_reason(reason), m_userInfo(userInfo) {}

YException::~YException() = default;

YSmartPtr<YString> YException::name() const {
    return m_name;
}

YSmartPtr<YString> YException::reason() const {
    return m_reason;
}

YSmartPtr<YDictionary> YException::userInfo() const {
    return m_userInfo;
}

YSmartPtr<YString> YException::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8("<YException ");
    text->appendString(m_name);
    text->appendString(m_reason);
    if (m_userInfo)
        text->appendUTF8Format("%N", static_cast<YObject*>(m_userInfo.get()));
    return text;
}
