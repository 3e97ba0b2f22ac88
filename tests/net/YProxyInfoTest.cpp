/*
 * Builds proxy descriptions from type, host, port and optional credentials, then reads them back
 * through the accessors and the text form. Rows with and without credentials go through the same
 * checks, and a last case leaves out everything that may be null.
 */
#include "net/YProxyInfo.h"

#include <gtest/gtest.h>

namespace {

// Passes null through as a null string, so a table row can leave out a credential.
YSmartPtr<YString> proxyInfoStr(const char* text) {
    return text ? YString::stringWithUTF8String(text) : nullptr;
}

TEST(YProxyInfoTest, FieldsAndDescription) {
    struct Row {
        const char* name;
        const char* user;
        const char* password;
        const char* expected;
    };
    // The text form tells whether a user and a password are present, but must not print their
    // values.
    const Row rows[] = {
        {"both credentials", "alice", "secret", "<YProxyInfo: socks proxy.lan 1080 has user has pass>\n"},
        {"no credentials", nullptr, nullptr, "<YProxyInfo: socks proxy.lan 1080 (null) (null)>\n"},
        {"user only", "alice", nullptr, "<YProxyInfo: socks proxy.lan 1080 has user (null)>\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YProxyInfo> proxy =
            YProxyInfo::proxyWithType(proxyInfoStr("socks").get(), proxyInfoStr("proxy.lan").get(), 1080,
                                      proxyInfoStr(row.user).get(), proxyInfoStr(row.password).get());
        EXPECT_STREQ(proxy->description()->UTF8String(), row.expected);
        EXPECT_STREQ(proxy->type()->UTF8String(), "socks");
        EXPECT_STREQ(proxy->host()->UTF8String(), "proxy.lan");
        EXPECT_EQ(proxy->port(), 1080);
        EXPECT_EQ(static_cast<bool>(proxy->userName()), row.user != nullptr);
        EXPECT_EQ(static_cast<bool>(proxy->password()), row.password != nullptr);
        if (row.password) {
            EXPECT_STREQ(proxy->password()->UTF8String(), row.password);
        }
    }
}

TEST(YProxyInfoTest, DescriptionOfMissingTypeAndHost) {
    // Port -1 must appear as it is, and the missing strings as "(null)".
    YSmartPtr<YProxyInfo> proxy = YProxyInfo::proxyWithType(nullptr, nullptr, -1, nullptr, nullptr);
    EXPECT_STREQ(proxy->description()->UTF8String(), "<YProxyInfo: (null) (null) -1 (null) (null)>\n");
}

}  // namespace
