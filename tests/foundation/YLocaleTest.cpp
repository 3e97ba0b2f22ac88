/*
 * Pins how the language code follows from LANG, and what kind of object a request for the current
 * locale returns. Each table row sets LANG through a scoped record, asks for the language by way
 * of the environment and once more with the value passed in directly, and puts LANG back before
 * the next row. The expected text is what stands before the first dash or underscore, in lower
 * case, or en when there is no separator.
 */
#include "foundation/YLocale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/YString.h"

namespace {

// Sets LANG (or unsets it for null) for the lifetime of the record, then restores it.
class ScopedLANG {
public:
    explicit ScopedLANG(const char* value) {
        // getenv returns a pointer into the environment, which a later setenv may change, so the
        // text is copied before LANG is touched.
        if (const char* old = std::getenv("LANG"))
            m_saved = old;
        if (value)
            setenv("LANG", value, 1);
        else
            unsetenv("LANG");
    }
    ~ScopedLANG() {
        if (m_saved)
            setenv("LANG", m_saved->c_str(), 1);
        else
            unsetenv("LANG");
    }

private:
    // Empty when LANG was unset on entry, which is not the same as LANG holding an empty string.
    std::optional<std::string> m_saved;
};

TEST(LocaleTest, LanguageFollowsTheLANGRule) {
    struct Row {
        const char* name;
        const char* lang;  // null: unset
        const char* expected;
    };
    const Row rows[] = {
        {"unset", nullptr, "en"},
        {"empty", "", "en"},
        {"without separator", "POSIX", "en"},
        {"C locale cut at the dash of UTF-8", "C.UTF-8", "c.utf"},
        {"underscore", "de_DE.UTF-8", "de"},
        {"dash, upper case", "PT-br", "pt"},
        {"leading underscore", "_x", ""},
        {"leading dash", "-", ""},
        {"first of both separators", "zh-Hant_TW", "zh"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedLANG lang(row.lang);
        YSmartPtr<YString> language = YLocale::currentLanguage();
        ASSERT_TRUE(language);
        EXPECT_STREQ(language->UTF8String(), row.expected);
        YSmartPtr<YString> direct = YLocaleLinux::languageFromLANG(row.lang);
        ASSERT_TRUE(direct);
        EXPECT_STREQ(direct->UTF8String(), row.expected);
    }
}

TEST(LocaleTest, CurrentLocaleIsANewLinuxLocaleEachTime) {
    YSmartPtr<YLocale> a = YLocale::currentLocale();
    YSmartPtr<YLocale> b = YLocale::currentLocale();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_STREQ(a->className(), "YLocaleLinux");
    // The smart pointer holds the one reference; nothing else keeps the new locale alive.
    EXPECT_EQ(a->retainCount(), 1);
    EXPECT_FALSE(a->countryCode());
}

TEST(LocaleTest, TypeQueryAnswersForTheClassAndItsBases) {
    YSmartPtr<YLocale> locale = YLocale::currentLocale();
    ASSERT_TRUE(locale);
    EXPECT_EQ(yQuery<YLocaleLinux>(locale.get()), locale.get());
    EXPECT_EQ(yQuery<YLocale>(locale.get()), locale.get());
    EXPECT_EQ(yQuery<YObject>(locale.get()), locale.get());
    EXPECT_EQ(locale->queryClass(YString_statics::typeNameVal), nullptr);
}

TEST(LocaleTest, LinuxLocaleIsRegisteredUnderItsOwnNameToo) {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    EXPECT_EQ(factory->countImplementations(true, YLocale_statics::typeNameVal), 1);
    EXPECT_TRUE(factory->createInstanceAs<YLocaleLinux>(YLocaleLinux_statics::typeNameVal, 0));
}

}  // namespace
