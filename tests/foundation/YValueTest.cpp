/*
 * Pins how a YValue pairs raw bytes with an encoding string. Values come from typed factories or
 * from valueWithBytes, then go through equality, copying, hashing, description and typed readback.
 * The encoding decides both whether two equal byte runs compare equal and which text a description
 * gives, while the hash checks vary bytes and length.
 */
#include "foundation/YValue.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/YString.h"

namespace {

// A missing description or missing UTF-8 text becomes an empty string, so a row fails with a
// readable mismatch instead of building a std::string from null.
std::string valueDescribe(YObject* obj) {
    YSmartPtr<YString> d = obj->description();
    const char* utf8 = d ? d->UTF8String() : nullptr;
    return utf8 ? utf8 : "";
}

TEST(YValueTest, EqualityNeedsSameBytesAndEncoding) {
    YSmartPtr<YValue> a = YValue::valueWithIntRect(YIntRect{1, 2, 3, 4});
    YSmartPtr<YValue> b = YValue::valueWithIntRect(YIntRect{1, 2, 3, 4});
    YSmartPtr<YValue> other = YValue::valueWithIntRect(YIntRect{1, 2, 3, 5});
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(other));
    EXPECT_FALSE(a->isEqual(nullptr));

    // Same 32 bytes under another encoding is another value.
    YIntRect r{1, 2, 3, 4};
    YSmartPtr<YValue> asRect = YValue::valueWithBytes(&r, sizeof(r), kYRectEncoding);
    EXPECT_FALSE(a->isEqual(asRect));

    EXPECT_EQ(a->intRectValue(), r);
    YSmartPtr<YObject> copy = a->copy();
    EXPECT_TRUE(a->isEqual(copy));
    // The copy must compare equal yet be a separate object, hence the pointer comparison beside
    // isEqual.
    EXPECT_NE(copy.get(), static_cast<YObject*>(a.get()));
    EXPECT_FALSE(a->mutableCopy());
}

TEST(YValueTest, HashFollowsByteLength) {
    EXPECT_EQ(YValue::valueWithBytes(nullptr, 0, "x")->hash(), 0u);
    const uint8_t small[] = {0x01, 0x02, 0x03};
    // The first byte lands lowest and the length is not mixed in: xor with 3 would give 0x030202.
    EXPECT_EQ(YValue::valueWithBytes(small, 3, "x")->hash(), 0x030201u);
    // Two words and a tail byte: the words xor'ed, then the length.
    uint8_t bytes[17] = {};
    uint64_t w0 = 0x1111111111111111ull, w1 = 0x2222222222222222ull;
    memcpy(bytes, &w0, 8);
    memcpy(bytes + 8, &w1, 8);
    bytes[16] = 0xFF;
    // The words xor to 0x3333333333333333, and 17 (0x11) turns the last byte into 0x22. The 0xFF
    // tail leaves no trace in the result.
    EXPECT_EQ(YValue::valueWithBytes(bytes, 17, "x")->hash(), (w0 ^ w1) ^ 17u);
}

TEST(YValueTest, Descriptions) {
    struct Row {
        const char* name;
        YSmartPtr<YValue> value;
        const char* expected;
    };
    const Row rows[] = {
        {"range", YValue::valueWithRange(3, 4), "<YValue: YRange 3.4>"},
        {"point", YValue::valueWithPoint(1.5, 2), "<YValue: YPoint 1.500000.2.000000>"},
        {"size", YValue::valueWithSize(3, 4), "<YValue: YSize 3.000000.4.000000>"},
        {"rect", YValue::valueWithRect(YRect{1, 2, 3, 4}), "<YValue: YRect 1.000000.2.000000 3.000000.4.000000>"},
        {"int point", YValue::valueWithIntPoint(-1, 2), "<YValue: YIntPoint -1.2>"},
        {"int size", YValue::valueWithIntSize(640, 480), "<YValue: YIntSize 640.480>"},
        {"int rect", YValue::valueWithIntRect(YIntRect{0, 0, 1920, 1080}), "<YValue: YIntRect 0.0 1920.1080>"},
        {"pointer", YValue::valueWithPointer(reinterpret_cast<void*>(0xbeef)), "<YValue: ptr 0x0000beef>"},
        {"other", YValue::valueWithBytes("abc", 3, "{Odd=c}"), "<YValue: type {Odd=c} size 3>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(valueDescribe(row.value), row.expected);
    }
}

TEST(YValueTest, ShortValueReadsAsZeroTail) {
    const uint8_t one = 7;
    // One byte is stored under an encoding whose rectangle is far larger. Reading x as 7 relies on
    // a little-endian host, where that byte is the lowest of x.
    YSmartPtr<YValue> v = YValue::valueWithBytes(&one, 1, kYIntRectEncoding);
    YIntRect r = v->intRectValue();
    EXPECT_EQ(r.x, 7);
    EXPECT_EQ(r.width, 0);
}

}  // namespace
