/*
 * Checks region set operations against a brute-force pixel mask, plus a few fixed edge cases.
 * Random rectangles are both added to regions and painted into masks, so after each operation the
 * region must cover the same pixels as the masks combined bit by bit. The helper that compares the
 * two also checks the order of the rectangles and the area. Regions have to be clipped to the
 * mask's square before that comparison, because it indexes the mask by pixel position.
 */
#include "media/YRegion.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/YString.h"

namespace {

constexpr int kSide = 64;

// A pixel mask of the same set, for brute-force comparison.
using Mask = std::vector<bool>;

// Clips to the square, so a rectangle at x = 63 with width 24 paints only column 63, and one with
// no width or height paints nothing.
void regionPaint(Mask& mask, const YIntRect& r) {
    for (int64_t y = std::max<int64_t>(r.y, 0); y < std::min<int64_t>(r.y + r.height, kSide); ++y)
        for (int64_t x = std::max<int64_t>(r.x, 0); x < std::min<int64_t>(r.x + r.width, kSide); ++x)
            mask[static_cast<size_t>(y * kSide + x)] = true;
}

// Checks that the region's rectangles cover exactly the mask, are disjoint, and come banded: sorted
// by y, then x, with rectangles of one band sharing their y range.
void expectRegionIsMask(YRegion* region, const Mask& mask) {
    Mask covered(kSide * kSide, false);
    int64_t area = 0;
    for (int32_t i = 0; i < region->rectCount(); ++i) {
        YIntRect r = region->rectAtIndex(i);
        ASSERT_GT(r.width, 0);
        ASSERT_GT(r.height, 0);
        for (int64_t y = r.y; y < r.y + r.height; ++y)
            for (int64_t x = r.x; x < r.x + r.width; ++x) {
                // The index is valid only for pixels inside the square, since x = 64 would land on
                // the next row; callers clip their regions first.
                size_t at = static_cast<size_t>(y * kSide + x);
                ASSERT_FALSE(covered[at]) << "overlap at " << x << "," << y;
                covered[at] = true;
            }
        area += r.width * r.height;
        if (i > 0) {
            YIntRect p = region->rectAtIndex(i - 1);
            if (p.y == r.y) {
                EXPECT_EQ(p.height, r.height);
                // Same as p.x + p.width <= r.x: neighbours in a band may touch but not overlap.
                EXPECT_LT(p.x + p.width, r.x + 1);
            } else {
                EXPECT_GE(r.y, p.y + p.height);
            }
        }
    }
    EXPECT_EQ(covered, mask);
    // With overlaps ruled out above, the sum of the rectangle areas equals the number of covered
    // pixels.
    EXPECT_EQ(region->area(), area);
}

YIntRect randomRect(std::mt19937& random) {
    std::uniform_int_distribution<int> position(0, kSide - 1);
    // Zero is a possible extent, so some rectangles are empty and must leave the region unchanged.
    std::uniform_int_distribution<int> extent(0, 24);
    return YIntRect{position(random), position(random), extent(random), extent(random)};
}

TEST(YRegionTest, RandomSetsMatchAPixelMask) {
    std::mt19937 random(24);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        YSmartPtr<YRegion> a = YRegion::region();
        YSmartPtr<YRegion> b = YRegion::region();
        Mask maskA(kSide * kSide, false);
        Mask maskB(kSide * kSide, false);
        const int count = 1 + round % 9;
        for (int i = 0; i < count; ++i) {
            YIntRect ra = randomRect(random);
            YIntRect rb = randomRect(random);
            // Here a grows in place while b is replaced by each returned region, so both ways of
            // uniting face the same mask check.
            a->addRect(ra);
            regionPaint(maskA, ra);
            b = b->regionByUnitingRect(rb);
            regionPaint(maskB, rb);
        }
        // Everything stays inside the 64 x 64 mask.
        a = a->regionByIntersectingRect(YIntRect{0, 0, kSide, kSide});
        b = b->regionByIntersectingRect(YIntRect{0, 0, kSide, kSide});
        expectRegionIsMask(a, maskA);
        expectRegionIsMask(b, maskB);

        Mask both(kSide * kSide), either(kSide * kSide);
        for (size_t i = 0; i < both.size(); ++i) {
            both[i] = maskA[i] && maskB[i];
            either[i] = maskA[i] || maskB[i];
        }
        expectRegionIsMask(a->regionByIntersecting(b), both);
        expectRegionIsMask(a->regionByUniting(b), either);
        YSmartPtr<YObject> copy = a->copy();
        YSmartPtr<YRegion> grown = yQueryPtr<YRegion>(copy.get());
        ASSERT_TRUE(grown);
        EXPECT_TRUE(grown->isEqual(a));
        grown->addRegion(b);
        expectRegionIsMask(grown, either);
        expectRegionIsMask(a, maskA);  // the copy is independent
    }
}

TEST(YRegionTest, EdgeCases) {
    YSmartPtr<YRegion> empty = YRegion::region();
    EXPECT_EQ(empty->rectCount(), 0);
    EXPECT_EQ(empty->area(), 0);
    EXPECT_EQ(std::string(YString::UTF8String(empty->description())), "<YRegion: 0\n>");
    EXPECT_TRUE(empty->isEqual(YRegion::region()));
    EXPECT_FALSE(empty->isEqual(nullptr));

    YSmartPtr<YRegion> touching = YRegion::regionWithRect(YIntRect{0, 0, 10, 5});
    // The two share the edge x = 10 and the same rows, so they must join into one rectangle of
    // width 10 + 6 = 16.
    touching->addRect(YIntRect{10, 0, 6, 5});
    EXPECT_EQ(touching->rectCount(), 1);
    EXPECT_EQ(std::string(YString::UTF8String(touching->description())), "<YRegion: 1\n0:0 16:5\n>");

    EXPECT_EQ(touching->regionByIntersectingRect(YIntRect{100, 100, 5, 5})->rectCount(), 0);
    EXPECT_TRUE(touching->regionByIntersectingRect(YIntRect{100, 100, 5, 5})->isEqual(empty));

    YSmartPtr<YRegion> zero = YRegion::region();
    // A rectangle lacking either dimension covers no pixel and must not be stored.
    zero->addRect(YIntRect{3, 3, 0, 9});
    zero->addRect(YIntRect{3, 3, 9, 0});
    EXPECT_EQ(zero->rectCount(), 0);
}

}  // namespace
