/*
 * Tests how a list of rectangles is written into a record and read back. Lists are encoded,
 * compared with expected bytes and decoded into another object, whose rectangles and text
 * description are then checked. Hand-built records with a bad count or length show what a failed
 * decode leaves in a list that already held a rectangle.
 */
#include "media/YSampleInfoRects.h"

#include <gtest/gtest.h>

#include "foundation/YString.h"
#include "tests/media/MediaTestSupport.h"

namespace {

TEST(YSampleInfoRectsTest, RoundTripAndLayout) {
    YSmartPtr<YSampleInfoRects> rects = YSampleInfoRects::rects();
    // The negative y and a height made of eight different bytes would expose a lost sign,
    // truncation or swapped byte order.
    rects->dirtyRects()->append(YIntRect{1, -2, 300, 0x1122334455667788});
    rects->dirtyRects()->append(YIntRect{0, 0, 8, 8});
    std::vector<uint8_t> bytes = encodeRecord(rects);
    // count 2, then 64 bytes of little-endian int64s.
    std::vector<uint8_t> head = mediaHex("00 04 16 80 01 01 00 00 00 00 00 00 00 FE FF FF FF FF FF FF FF 2C 01");
    // Must stop the test on failure, since the next line takes an iterator head.size() bytes in.
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);

    YSmartPtr<YSampleInfoRects> decoded = YSampleInfoRects::rects();
    ASSERT_EQ(decodeRecord(decoded, bytes), 0);
    ASSERT_EQ(decoded->dirtyRects()->count, 2u);
    EXPECT_EQ(decoded->dirtyRects()->items[0].height, 0x1122334455667788);
    EXPECT_EQ(decoded->dirtyRects()->items[0].y, -2);
    EXPECT_EQ(decoded->dirtyRects()->items[1].width, 8);
    EXPECT_EQ(std::string(YString::UTF8String(decoded->description())),
              "YSampleInfoRects[0] 1:-2 300:1234605616436508552\nYSampleInfoRects[1] 0:0 8:8\n");
}

TEST(YSampleInfoRectsTest, EmptyListCodesCountZeroAndAnEmptyField) {
    YSmartPtr<YSampleInfoRects> rects = YSampleInfoRects::rects();
    std::vector<uint8_t> bytes = encodeRecord(rects);
    EXPECT_EQ(bytes, mediaHex("00 00 16 00"));
    YSmartPtr<YSampleInfoRects> decoded = YSampleInfoRects::rects();
    // A rectangle put in beforehand shows that decoding replaces the list rather than appending to
    // it.
    decoded->dirtyRects()->append(YIntRect{1, 1, 1, 1});
    ASSERT_EQ(decodeRecord(decoded, bytes), 0);
    EXPECT_EQ(decoded->dirtyRects()->count, 0u);
    EXPECT_EQ(std::string(YString::UTF8String(decoded->description())), "");
}

TEST(YSampleInfoRectsTest, FailuresLeaveTheVectorAsDocumented) {
    YSmartPtr<YSampleInfoRects> decoded = YSampleInfoRects::rects();
    decoded->dirtyRects()->append(YIntRect{1, 1, 1, 1});
    std::vector<uint8_t> negative = buildRecord([](MDataEncoder* e) {
        (void)e->encodeInt32(-3, 0);
        (void)e->encodeBytes("", 0, 1);
    });
    EXPECT_EQ(decodeRecord(decoded, negative), -1);
    EXPECT_EQ(decoded->dirtyRects()->count, 1u);  // unchanged

    // One rectangle takes 4 * 8 = 32 bytes, so 40 do not match the count of 1. The list still
    // holds its rectangle after the failed decode above, which makes the emptying visible here.
    std::vector<uint8_t> wrongLength = buildRecord([](MDataEncoder* e) {
        std::vector<uint8_t> zeros(40);
        (void)e->encodeInt32(1, 0);
        (void)e->encodeBytes(zeros.data(), zeros.size(), 1);
    });
    EXPECT_EQ(decodeRecord(decoded, wrongLength), -1);
    EXPECT_EQ(decoded->dirtyRects()->count, 0u);  // emptied
    EXPECT_EQ(decoded->dirtyRects()->capacity, 0u);
}

}  // namespace
