#pragma once

#include <cstdint>

// Members hold forward-declared classes; every special member is defined in the .cpp.

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YDictionary;
class YString;

// Key of the human-readable text in an error's user info.
extern const char kYErrorHumanReadableTag[];

Y_STATICS(YError);

// A failure that must travel as an object: a code (a YResult or another domain's number) and an
// optional user-info dictionary. Immutable.
class YError : public YInherits<YObject, YError_statics::typeNameVal> {
public:
    // The user info (may be null) is retained.
    static YSmartPtr<YError> errorWithCode(int32_t code, YDictionary* userInfo);
    // Code -1 with the text under kYErrorHumanReadableTag.
    static YSmartPtr<YError> errorWithText(YString* text);

    ~YError() override;

    // "<YError: " code, the user info's description when there is one, ">".
    YSmartPtr<YString> description() override;

    // Slot 11: the text stored under kYErrorHumanReadableTag, else the description.
    virtual YSmartPtr<YObject> humanReadableText();

    int32_t code() const { return m_code; }
    YSmartPtr<YDictionary> userInfo() const;

private:
    YError(int32_t code, YDictionary* userInfo);

    int32_t m_code;
    YSmartPtr<YDictionary> m_userInfo;  // may be null
};

Y_STATICS(YException);

// A record of name, reason and details. Nothing in the system creates or throws one.
class YException : public YInherits<YObject, YException_statics::typeNameVal> {
public:
    YException(YString* name, YString* reason, YDictionary* userInfo);
    ~YException() override;

    // "<YException " then the name, the reason and the user info's description, each when present.
    YSmartPtr<YString> description() override;

    YSmartPtr<YString> name() const;
    YSmartPtr<YString> reason() const;
    YSmartPtr<YDictionary> userInfo() const;

private:
    YSmartPtr<YString> m_name;
    YSmartPtr<YString> m_reason;
    YSmartPtr<YDictionary> m_userInfo;
};
