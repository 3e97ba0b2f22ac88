#pragma once

#include "foundation/YClassFactory.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YString;

// The user's locale, found through the class registry under "YLocale". Implementations keep no
// state; each caller gets an instance of its own.
Y_STATICS(YLocale);

class YLocale : public YInherits<YObject, YLocale_statics::typeNameVal> {
public:
    // Slot 11: the user's language code as a new string.
    virtual YSmartPtr<YString> language() = 0;
    // Slot 12: the user's country code as a new string, or null when unknown.
    virtual YSmartPtr<YString> countryCode() = 0;

    // A new instance of the first implementation registered under "YLocale" (confirmed by the type
    // query); null when none is registered.
    static YSmartPtr<YLocale> currentLocale();
    // currentLocale's language; null when there is no locale.
    static YSmartPtr<YString> currentLanguage();

protected:
    YLocale() = default;
};

// The locale from the LANG environment variable, read on every call: the text before the first "-"
// or "_", lower-cased; "en" when LANG is unset, empty or has neither character. No country code.
Y_STATICS(YLocaleLinux);

class YLocaleLinux final : public YInherits<YLocale, YLocaleLinux_statics::typeNameVal> {
public:
    YSmartPtr<YString> language() override;
    YSmartPtr<YString> countryCode() override;

    // The language code of a LANG value (null taken as unset).
    static YSmartPtr<YString> languageFromLANG(const char* lang);

private:
    // Made by the registry, through the implementation's creator.
    friend YObject* yClassCreator<YLocaleLinux>();
    YLocaleLinux() = default;
};
