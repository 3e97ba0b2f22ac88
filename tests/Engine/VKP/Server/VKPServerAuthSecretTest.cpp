/*
 * Checks how a secret is made from a text field or from raw bytes, and how it is compared and
 * described. Text must be valid UTF-8 up to its first zero byte; when it is invalid or empty, no
 * secret is made. Raw bytes may hold zeros and are compared over their whole length.
 */
#include "Engine/VKP/Server/VKPServerAuthSecret.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/YString.h"

namespace {

struct TextFieldRow {
    const char* name;
    std::string field;
    const char* expected;  // null: no secret
};

TEST(VKPServerAuthSecret, TextFieldsKeepTheirUTF8TextUpToTheFirstZero) {
    // Fields with a zero inside are built with an explicit length, since a plain literal would end
    // at that zero.
    const TextFieldRow rows[] = {
        {"plain", "secret", "secret"},
        {"cut at the first zero", std::string("abc\0def", 7), "abc"},
        {"two to four bytes a character", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"empty", "", nullptr},
        {"zero first", std::string("\0x", 2), nullptr},
        {"over-long form", "a\xC0\x80", nullptr},
        {"encoded surrogate", "\xED\xA0\x80", nullptr},
        {"above U+10FFFF", "\xF4\x90\x80\x80", nullptr},
        {"sequence cut by the zero", std::string("\xE2\x82\0", 3), nullptr},
        {"continuation byte first", "\x80", nullptr},
    };
    for (const TextFieldRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<VKPServerAuthSecret> secret =
            VKPServerAuthSecret::secretWithTextField(row.field.data(), row.field.size());
        // EXPECT_STREQ takes null on either side, so rows without a secret also check that
        // UTF8String() passes null through.
        EXPECT_STREQ(VKPServerAuthSecret::UTF8String(secret.get()), row.expected);
    }
}

TEST(VKPServerAuthSecret, ComparesWholeBytesAndDescribesNothing) {
    const uint8_t token[] = {0x00, 0x01, 0x00, 0xFF};
    YSmartPtr<VKPServerAuthSecret> secret = VKPServerAuthSecret::secretWithBytes(token, sizeof token);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->length(), sizeof token);
    EXPECT_TRUE(secret->isEqualToBytes(token, sizeof token));
    // A matching prefix is not equal: the length counts too.
    EXPECT_FALSE(secret->isEqualToBytes(token, sizeof token - 1));
    const uint8_t other[] = {0x00, 0x01, 0x00, 0xFE};
    EXPECT_FALSE(secret->isEqualToBytes(other, sizeof other));
    // The description carries no byte of the secret, so logging the object does not reveal it.
    EXPECT_STREQ(secret->description()->UTF8String(), "<VKPServerAuthSecret>");
    EXPECT_FALSE(VKPServerAuthSecret::secretWithBytes(token, 0));
}

}  // namespace
