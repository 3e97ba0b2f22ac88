/*
 * Round-trips window records through the binary coder and pins down the failure paths. A list
 * built in memory is encoded, and its bytes are parsed twice: raw, to check the framing, and into
 * a fresh list, to check the members. The remaining tests feed input that has to fail, then check
 * both the result code and what the target object holds afterwards.
 */
#include "media/YSampleWindowList.h"

#include <gtest/gtest.h>

#include "foundation/YArray.h"
#include "foundation/YString.h"
#include "modules/BinaryCoder/YBinaryDecoder.h"
#include "tests/media/MediaTestSupport.h"

namespace {

TEST(YSampleWindowListTest, OneWindowIsOneNestedRecordAndLosesItsLocalMembers) {
    YSmartPtr<YSampleWindowInfo> info(new YSampleWindowInfo(7, 2, 9, 1, 1, 10.5, 20, 300, 400, 11, -5,
                                                            YString::stringWithUTF8String("Terminal")));
    YSmartPtr<YSampleWindowList> list(new YSampleWindowList(YArray::arrayWithObject(info)));
    std::vector<uint8_t> bytes = encodeRecord(list);
    YSmartPtr<YBinaryDecoder> outer = YBinaryDecoder::decoder();
    ASSERT_EQ(outer->parse(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(outer->fieldCount(), 1u);
    EXPECT_EQ(outer->occurrenceCount(0), 1u);

    YSmartPtr<YSampleWindowList> decoded(new YSampleWindowList());
    ASSERT_EQ(decodeRecord(decoded, bytes), 0);
    ASSERT_EQ(decoded->windows()->count(), 1u);
    YSmartPtr<YSampleWindowInfo> window = decoded->windows()->objectAtIndexAs<YSampleWindowInfo>(0);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowId(), 7u);
    EXPECT_EQ(window->kind(), 2);
    EXPECT_EQ(window->value2(), 9u);
    EXPECT_EQ(window->x(), 10.5);
    EXPECT_EQ(window->height(), 400);
    EXPECT_EQ(window->value7(), 11u);
    EXPECT_STREQ(YString::UTF8String(window->title()), "Terminal");
    // The flags went in as 1 and the local value as -5, so these zeroes show that the three do not
    // travel in the record.
    EXPECT_EQ(window->flagA(), 0);
    EXPECT_EQ(window->flagB(), 0);
    EXPECT_EQ(window->localValue(), 0);
}

TEST(YSampleWindowListTest, EmptyListsFailBothWays) {
    YSmartPtr<YSampleWindowList> empty(new YSampleWindowList());
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    EXPECT_EQ(empty->encodeWithCoder(encoder), -1);
    // An array whose only element is not a window fails just as an empty list does.
    YSmartPtr<YSampleWindowList> strays(new YSampleWindowList(YArray::arrayWithObject(YString::stringWithUTF8String("x"))));
    EXPECT_EQ(strays->encodeWithCoder(encoder), -1);

    // A failed decode keeps the old list.
    YSmartPtr<YSampleWindowInfo> info(new YSampleWindowInfo());
    YSmartPtr<YSampleWindowList> list(new YSampleWindowList(YArray::arrayWithObject(info)));
    std::vector<uint8_t> none = buildRecord([](MDataEncoder* e) { (void)e->encodeUInt32(1, 1); });
    EXPECT_EQ(decodeRecord(list, none), -1);
    EXPECT_EQ(list->windows()->count(), 1u);
}

TEST(YSampleWindowListTest, FailingIdentityKeysZeroTheRectangle) {
    YSmartPtr<YSampleWindowInfo> info(new YSampleWindowInfo(1, 1, 1, 0, 0, 5, 6, 7, 8, 1, 0, nullptr));
    // The rectangle starts as 5, 6, 7, 8, so the zeroes below come from the failed decode, unlike
    // the list above, which keeps its content.
    std::vector<uint8_t> noKind = buildRecord([](MDataEncoder* e) { (void)e->encodeUInt32(3, 0); });
    EXPECT_EQ(decodeRecord(info, noKind), -9);
    EXPECT_EQ(info->x(), 0);
    EXPECT_EQ(info->height(), 0);
}

}  // namespace
