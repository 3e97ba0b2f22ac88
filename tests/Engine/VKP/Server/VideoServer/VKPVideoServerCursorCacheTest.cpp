/*
 * Drives the cursor cache through its lookup and insert calls and checks the slot numbers they
 * return. The callers follow one order: lookup first, and insert only after a lookup gave -1. The
 * small images built here let a test vary pixels, row padding and format separately.
 */
#include "Engine/VKP/Server/VideoServer/VKPVideoServerCursorCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/YBitmap.h"

namespace {

// A 4 x 3 BGRA image filled with `value`, its rows `padding` bytes longer than the pixels.
struct Image {
    // A row is 4 pixels of 4 bytes, so padding 8 makes the stride 24 and the buffer 72 bytes. The
    // 0xEE filler is there to differ from the pixel values.
    Image(uint8_t value, int64_t padding = 0) : bytes(size_t((16 + padding) * 3), 0xEE) {
        for (int64_t y = 0; y < 3; ++y)
            std::memset(bytes.data() + y * (16 + padding), value, 16);
        bitmap = YBitmapGeneric::bitmapWithBytes(YBitmapFormatBGRA32, 4, 3, 16 + padding, false, bytes.data(), true);
    }
    std::vector<uint8_t> bytes;
    YSmartPtr<YBitmap> bitmap;
};

}  // namespace

// First, second, first, third, second against two slots.
TEST(VKPVideoServerCursorCacheTest, LeastRecentlyUsedSlots) {
    YSmartPtr<VKPVideoServerCursorCache> cache(new VKPVideoServerCursorCache(2));
    Image first(1), second(2), third(3);
    EXPECT_EQ(cache->lookup(first.bitmap.get(), 1, 1), -1);
    EXPECT_EQ(cache->insert(first.bitmap.get(), 1, 1), 0);
    EXPECT_EQ(cache->lookup(second.bitmap.get(), 1, 1), -1);
    EXPECT_EQ(cache->insert(second.bitmap.get(), 1, 1), 1);
    EXPECT_EQ(cache->lookup(first.bitmap.get(), 1, 1), 0);
    EXPECT_EQ(cache->lookup(third.bitmap.get(), 1, 1), -1);
    EXPECT_EQ(cache->insert(third.bitmap.get(), 1, 1), 1);  // the second was used least recently
    EXPECT_EQ(cache->lookup(second.bitmap.get(), 1, 1), -1);
    // The third image was just put into slot 1, so slot 0, last used by the lookup of the first
    // image, is the one to go.
    EXPECT_EQ(cache->insert(second.bitmap.get(), 1, 1), 0);
    EXPECT_EQ(cache->lookup(third.bitmap.get(), 1, 1), 1);
}

TEST(VKPVideoServerCursorCacheTest, HitsNeedTheSameHotSpotAndPixels) {
    YSmartPtr<VKPVideoServerCursorCache> cache(new VKPVideoServerCursorCache(4));
    Image image(7);
    ASSERT_EQ(cache->insert(image.bitmap.get(), 3, 5), 0);
    EXPECT_EQ(cache->lookup(image.bitmap.get(), 5, 3), -1);
    // Equal pixels in another allocation, with row padding that differs, are a hit.
    Image padded(7, 8);
    EXPECT_EQ(cache->lookup(padded.bitmap.get(), 3, 5), 0);
    Image other(8);
    EXPECT_EQ(cache->lookup(other.bitmap.get(), 3, 5), -1);
    EXPECT_EQ(cache->lookup(nullptr, 3, 5), -1);
    EXPECT_FALSE(VKPVideoServerCursorCache::bitmapsEqual(image.bitmap.get(), nullptr));
    // The bytes and the size are the same as in the BGRA image, so only the format can make them
    // unequal.
    YSmartPtr<YBitmap> rgba =
        YBitmapGeneric::bitmapWithBytes(YBitmapFormatRGBA32, 4, 3, 16, false, image.bytes.data(), true);
    EXPECT_FALSE(VKPVideoServerCursorCache::bitmapsEqual(image.bitmap.get(), rgba.get()));
}
