/*
 * Answers what language the user has by asking the class registry for a locale, whose Linux
 * implementation parses LANG afresh on each call.
 */
#include "foundation/YLocale.h"

#include <cstdlib>
#include <cstring>

#include "foundation/YMutableString.h"
#include "foundation/YString.h"

YSmartPtr<YLocale> YLocale::currentLocale() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->createInstanceAs<YLocale>(YLocale_statics::typeNameVal, 0);
}

YSmartPtr<YString> YLocale::currentLanguage() {
    YSmartPtr<YLocale> locale = currentLocale();
    if (!locale)
        return nullptr;
    return locale->language();
}

YSmartPtr<YString> YLocaleLinux::language() {
    // getenv is not safe against a concurrent setenv; nothing in the system sets LANG.
    return languageFromLANG(std::getenv("LANG"));
}

YSmartPtr<YString> YLocaleLinux::countryCode() {
    return nullptr;
}

YSmartPtr<YString> YLocaleLinux::languageFromLANG(const char* lang) {
    if (!lang || !*lang)
        return YString::stringWithUTF8String("en");
    // A value counts only with a separator in it: "de_DE.UTF-8" stops at 2 and gives "de", while
    // "C" or "POSIX" runs on to the terminating zero and gives "en".
    size_t length = std::strcspn(lang, "-_");
    if (lang[length] == '\0')
        return YString::stringWithUTF8String("en");
    YSmartPtr<YString> code = YString::stringWithBytes(lang, length, YStringEncodingUTF8);
    if (!code)
        return nullptr;
    return code->lowercaseString();
}
