/*
 * Checks how a custom settings object picks a proxy for a scheme, and how the process-wide current
 * settings are stored, replaced and read. The lookup tests fill a new settings object per case and
 * give each entry its own host, so the host of the answer tells which entry was picked. The tests
 * of the current settings share one global slot: one expects it to be empty at its start, and
 * those that fill it leave it null again.
 */
#include "modules/ProxyClients/YProxySettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "modules/ProxyClients/YProxySettingsCustom.h"

namespace {

YSmartPtr<YString> proxySettingsStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// Port and credentials are the same for every entry, so only the type and the host can tell two
// entries apart.
YSmartPtr<YProxyInfo> proxy(const char* type, const char* host) {
    return YProxyInfo::proxyWithType(proxySettingsStr(type).get(), proxySettingsStr(host).get(), 1080,
                                     nullptr, nullptr);
}

struct SchemeRow {
    const char* name;
    std::vector<const char*> types;  // one entry per description, hosts "p0", "p1", ...
    const char* scheme;
    const char* expectedHost;  // null: no proxy
};

TEST(YProxySettingsCustomTest, ProxyForScheme) {
    // The rows pin the order of the rules: a lone entry answers any scheme, otherwise the first
    // exact type match wins, otherwise the last entry of type "*" or "socks". With {"*", "socks",
    // "http"}, "ftp" has no exact match and falls back to p1, the later of the two candidates,
    // while "*" matches p0 exactly.
    const SchemeRow rows[] = {
        {"single socks entry answers http", {"socks"}, "http", "p0"},
        {"single socks entry answers ws", {"socks"}, "ws", "p0"},
        {"single entry answers whatever its type", {"https"}, "http", "p0"},
        {"exact type wins over socks", {"http", "socks"}, "http", "p0"},
        {"socks is the fallback", {"http", "socks"}, "https", "p1"},
        {"exact match after a fallback", {"socks", "https"}, "https", "p1"},
        {"first exact match wins", {"http", "http", "socks"}, "http", "p0"},
        {"last star entry wins", {"*", "*"}, "ws", "p1"},
        {"last of star and socks wins", {"*", "socks", "http"}, "ftp", "p1"},
        {"socks then star: star", {"socks", "*", "http"}, "ftp", "p1"},
        {"scheme star matches a star entry exactly", {"*", "socks", "http"}, "*", "p0"},
        {"no match and no fallback", {"http", "https"}, "ws", nullptr},
        {"type comparison is case-sensitive", {"HTTP", "https"}, "http", nullptr},
        {"empty list", {}, "http", nullptr},
    };
    for (const SchemeRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YProxySettingsCustom> settings = YProxySettingsCustom::settings();
        for (size_t i = 0; i < row.types.size(); ++i) {
            char host[24];
            snprintf(host, sizeof host, "p%zu", i);
            settings->addProxy(proxy(row.types[i], host).get());
        }
        YSmartPtr<YProxyInfo> answer = settings->proxyForScheme(proxySettingsStr(row.scheme).get());
        // A row without a host ends here, because the checks below dereference the answer.
        if (!row.expectedHost) {
            EXPECT_FALSE(answer);
            continue;
        }
        ASSERT_TRUE(answer);
        EXPECT_STREQ(answer->host()->UTF8String(), row.expectedHost);
    }
}

TEST(YProxySettingsCustomTest, NullSchemeFindsOnlyTheFallback) {
    YSmartPtr<YProxySettingsCustom> settings = YProxySettingsCustom::settings();
    // Two entries are needed: a lone one would answer whatever the scheme, and the test would not
    // show that null matches no type.
    settings->addProxy(proxy("http", "p0").get());
    settings->addProxy(proxy("socks", "p1").get());
    YSmartPtr<YProxyInfo> answer = settings->proxyForScheme(nullptr);
    ASSERT_TRUE(answer);
    EXPECT_STREQ(answer->host()->UTF8String(), "p1");
}

TEST(YProxySettingsCustomTest, TypeAndList) {
    YSmartPtr<YProxySettingsCustom> settings = YProxySettingsCustom::settings();
    EXPECT_STREQ(settings->className(), "YProxySettingsCustom");
    EXPECT_NE(yQuery<YProxySettings>(settings.get()), nullptr);
    EXPECT_FALSE(settings->isSystemProxy());
    EXPECT_EQ(settings->proxies()->count(), 0u);
    // Adding null is ignored, so the list never holds an empty entry.
    settings->addProxy(nullptr);
    EXPECT_EQ(settings->proxies()->count(), 0u);
    YSmartPtr<YProxyInfo> one = proxy("socks", "p0");
    settings->addProxy(one.get());
    ASSERT_EQ(settings->proxies()->count(), 1u);
    EXPECT_EQ(settings->proxies()->objectAtIndex(0).get(), one.get());
}

TEST(YProxySettingsTest, CurrentSettings) {
    EXPECT_FALSE(YProxySettings::currentSettings());  // never set

    YSmartPtr<YProxySettingsCustom> settings = YProxySettingsCustom::settings();
    settings->addProxy(proxy("socks", "p0").get());
    // The counts are compared with this base: the slot adds one, `held` another, clearing the slot
    // takes one away, and releasing `held` leads back to the base.
    const int32_t base = settings->retainCount();
    YProxySettings::setCurrentSettings(settings.get());
    EXPECT_EQ(settings->retainCount(), base + 1);
    EXPECT_EQ(YProxySettings::currentSettings().get(), settings.get());

    // A reader's reference outlives the replacement.
    YSmartPtr<YProxySettings> held = YProxySettings::currentSettings();
    YProxySettings::setCurrentSettings(nullptr);
    EXPECT_FALSE(YProxySettings::currentSettings());
    EXPECT_EQ(settings->retainCount(), base + 1);  // `held`
    held = nullptr;
    EXPECT_EQ(settings->retainCount(), base);
}

TEST(YProxySettingsTest, NoSystemSettingsAreRegistered) {
    EXPECT_FALSE(YProxySettings::systemSettings());
}

// Readers on several threads while the settings are replaced: every reader sees a whole, live
// object (TSan and ASan check the reference handling).
TEST(YProxySettingsConcurrentTest, ReplaceWhileReading) {
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                // The reader's own reference keeps the object alive during the lookup, even when
                // the main thread replaces the settings meanwhile.
                YSmartPtr<YProxySettings> current = YProxySettings::currentSettings();
                if (current) {
                    YSmartPtr<YProxyInfo> answer = current->proxyForScheme(proxySettingsStr("http").get());
                    EXPECT_TRUE(answer);
                }
                ++reads;
            }
        });
    }
    for (int round = 0; round < 2000; ++round) {
        YSmartPtr<YProxySettingsCustom> settings = YProxySettingsCustom::settings();
        settings->addProxy(proxy("socks", "p0").get());
        // The proxy is added before the object is published, so a reader never finds an empty
        // list. Rounds 2, 5, 8 and so on publish null, so that readers can meet the empty slot
        // too.
        YProxySettings::setCurrentSettings(round % 3 == 2 ? nullptr : settings.get());
    }
    // The rounds may be over before a reader has run at all; waiting for 100 reads in total keeps
    // the test from passing without any.
    while (reads < 100)
        std::this_thread::yield();
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    YProxySettings::setCurrentSettings(nullptr);
}

}  // namespace
