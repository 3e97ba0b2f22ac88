/*
 * Checks the edge rules of integer and floating rectangles, which include their left and top edges
 * but not their right and bottom ones, so that rectangles which merely touch do not intersect.
 * Rectangles are given as origin and size and passed to static functions, so no state is shared
 * between tests.
 */
#include "foundation/YGeometry.h"

#include <gtest/gtest.h>

namespace {

TEST(YIntRectTest, UnionIntersectionAndOverlap) {
    const YIntRect a{0, 0, 10, 10};
    const YIntRect touching{10, 0, 5, 5};
    // Touching at x = 10 leaves no width, and the result is the all-zero rectangle, not {10, 0, 0,
    // 5}.
    EXPECT_EQ(YIntRect::intersection(a, touching), (YIntRect{0, 0, 0, 0}));
    EXPECT_FALSE(YIntRect::intersectsRect(a, touching));

    EXPECT_EQ(YIntRect::intersection(a, YIntRect{5, 5, 10, 10}), (YIntRect{5, 5, 5, 5}));
    EXPECT_TRUE(YIntRect::intersectsRect(a, YIntRect{5, 5, 10, 10}));
    EXPECT_FALSE(YIntRect::intersectsRect(a, YIntRect{0, 10, 10, 10}));

    // An empty rectangle still pulls the union's origin.
    EXPECT_EQ(YIntRect::unionRect(YIntRect{0, 0, 0, 0}, YIntRect{10, 10, 5, 5}), (YIntRect{0, 0, 15, 15}));
    // The second corner minus the first gives the size, without reordering: 1 - 5 and 2 - 6 are
    // both -4.
    EXPECT_EQ(YIntRect::rectWithCorners(5, 6, 1, 2), (YIntRect{5, 6, -4, -4}));
}

TEST(YIntRectTest, ContainsPointExcludesFarEdges) {
    const YIntRect r{0, 0, 10, 10};
    EXPECT_TRUE(YIntRect::containsPoint(0, 0, r));
    EXPECT_TRUE(YIntRect::containsPoint(9, 9, r));
    EXPECT_FALSE(YIntRect::containsPoint(10, 5, r));
    EXPECT_FALSE(YIntRect::containsPoint(5, 10, r));
    EXPECT_FALSE(YIntRect::containsPoint(-1, 5, r));
}

TEST(YIntRectTest, MapPointRoundsHalvesAwayFromZero) {
    struct Row {
        const char* name;
        int64_t px, py;
        YIntRect dest, source;
        YIntPoint expected;
    };
    const Row rows[] = {
        {"half rounds up", 5, 5, {0, 0, 3, 3}, {0, 0, 10, 10}, {2, 2}},
        {"negative rounds away from zero", -5, 0, {0, 0, 3, 3}, {0, 0, 10, 10}, {-2, 0}},
        {"zero-width source gives destination origin", 7, 7, {4, 5, 3, 3}, {0, 0, 0, 10}, {4, 5}},
        {"zero-height source gives destination origin", 7, 7, {4, 5, 3, 3}, {0, 0, 10, 0}, {4, 5}},
        {"offsets of both rectangles", 150, 250, {1000, 2000, 1920, 1080}, {100, 200, 100, 100}, {1960, 2540}},
        {"upscale", 1, 1, {0, 0, 1920, 1080}, {0, 0, 2, 2}, {960, 540}},
    };
    // In the offsets row x is 1000 + (150 - 100) * 1920 / 100 = 1960; in the first row 5 * 3 / 10
    // = 1.5 becomes 2.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YIntPoint p = YIntRect::mapPoint(row.px, row.py, row.dest, row.source);
        EXPECT_EQ(p.x, row.expected.x);
        EXPECT_EQ(p.y, row.expected.y);
    }
}

TEST(YRectTest, FloatingOperations) {
    const YRect a{0, 0, 10, 10};
    EXPECT_TRUE(YRect::containsPoint(YPoint{0, 0}, a));
    EXPECT_FALSE(YRect::containsPoint(YPoint{10, 0}, a));
    EXPECT_FALSE(YRect::intersectsRect(a, YRect{10, 0, 5, 5}));
    YRect u = YRect::unionRect(YRect{0, 0, 0, 0}, YRect{10, 10, 5, 5});
    EXPECT_TRUE(YRect::isEqualRects(u, YRect{0, 0, 15, 15}));
    // Conversion truncates toward zero, unlike mapPoint: -1.7 gives -1 and 2.9 gives 2.
    YIntPoint t = YIntPoint::fromPoint(YPoint{-1.7, 2.9});
    EXPECT_EQ(t.x, -1);
    EXPECT_EQ(t.y, 2);
}

}  // namespace
