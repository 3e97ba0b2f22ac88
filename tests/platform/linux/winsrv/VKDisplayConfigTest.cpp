/*
 * Checks the display configuration on hand-made displays, without a window system. Small helpers
 * build displays with a single mode and collect them into a configuration. The tests then cover
 * the choice of modes, the bounding rectangle, the conversion between physical and logical points,
 * and equality.
 */
#include "platform/linux/winsrv/VKDisplayConfig.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The physical and logical rectangles are the same here, so a scale other than 1.0 shows only in
// results that are computed from the mode.
YSmartPtr<VKDisplayInfo> display(uint32_t id, YIntRect rect, double scale = 1.0) {
    YSmartPtr<VKDisplayMode> mode(new VKDisplayMode());
    mode->modeId = 0;
    mode->physicalWidth = mode->logicalWidth = rect.width;
    mode->physicalHeight = mode->logicalHeight = rect.height;
    mode->scale = scale;
    YSmartPtr<YMutableArray> modes = YMutableArray::arrayWithObject(mode.get());
    return YSmartPtr<VKDisplayInfo>(new VKDisplayInfo(id, 0, modes.get(), rect, rect));
}

YSmartPtr<VKDisplayConfigLinux> configOf(const std::vector<YSmartPtr<VKDisplayInfo>>& displays) {
    YSmartPtr<VKDisplayConfigLinux> config(new VKDisplayConfigLinux());
    for (const auto& d : displays)
        config->addDisplay(d.get());
    return config;
}

std::vector<uint32_t> modeIds(YArray* modes) {
    std::vector<uint32_t> ids;
    for (uint64_t i = 0; i < modes->count(); ++i)
        ids.push_back(yQuery<VKDisplayMode>(modes->objectAtIndexNoRetain(i))->modeId);
    return ids;
}

TEST(VKDisplayConfigLinuxTest, KeepsTheFastestModePerSizeAndTheCurrentOne) {
    struct Row {
        const char* name;
        std::vector<YMonitorMode> modes;
        int32_t current;
        std::vector<uint32_t> kept;
    } rows[] = {
        {"the current mode stands for its size",
         {{1920, 1080, 60}, {1920, 1080, 50}, {1280, 720, 60}},
         1,
         {1, 2}},
        {"the fastest of a size", {{1920, 1080, 50}, {1920, 1080, 60}, {1280, 720, 60}}, 2, {1, 2}},
        {"equal best rates all stay", {{800, 600, 60}, {800, 600, 60}, {800, 600, 56}}, -1, {0, 1}},
        {"no modes", {}, -1, {}},
    };
    // Kept ids are indexes into the input list. In the first row the current mode 1 displaces the
    // faster mode 0 of the same size, and mode 2 is alone in its size, giving {1, 2}. A current
    // index of -1 means there is none, so the rate alone decides.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableArray> kept = VKDisplayConfigLinux::displayModes(row.modes, row.current);
        EXPECT_EQ(modeIds(kept.get()), row.kept);
    }
    YSmartPtr<YMutableArray> kept = VKDisplayConfigLinux::displayModes({{1280, 720, 59.94}}, 0);
    VKDisplayMode* mode = yQuery<VKDisplayMode>(kept->objectAtIndexNoRetain(0));
    EXPECT_EQ(mode->physicalWidth, 1280);
    EXPECT_EQ(mode->logicalHeight, 720);
    EXPECT_EQ(mode->scale, 1.0);
    // The input mode carries only a size and a rate, so the depth stays 0.
    EXPECT_EQ(mode->bitsPerPixel, 0u);
    EXPECT_DOUBLE_EQ(mode->refreshRate, 59.94);
}

TEST(VKDisplayConfigLinuxTest, BoundsHoldTheDisplaysAndTheOrigin) {
    struct Row {
        const char* name;
        std::vector<YIntRect> rects;
        YIntRect bounds;
    } rows[] = {
        {"side by side", {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, {0, 0, 3840, 1080}},
        {"away from the origin", {{100, 100, 800, 600}}, {0, 0, 900, 700}},
        {"empty", {}, {0, 0, 0, 0}},
    };
    // The bounds start at the origin even if no display does: a display at 100,100 of 800x600
    // gives 100 + 800 = 900 by 100 + 600 = 700.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<YSmartPtr<VKDisplayInfo>> displays;
        for (size_t i = 0; i < row.rects.size(); ++i)
            displays.push_back(display(static_cast<uint32_t>(i), row.rects[i]));
        YSmartPtr<VKDisplayConfigLinux> config = configOf(displays);
        EXPECT_EQ(config->screenBoundsPhysical(), row.bounds);
        EXPECT_EQ(config->screenBoundsLogical(), row.bounds);
        // Holds for the empty configuration too, which also answers 0.
        EXPECT_EQ(config->mainDisplayID(), 0);
    }
}

TEST(VKDisplayConfigLinuxTest, PointConversions) {
    YSmartPtr<VKDisplayConfigLinux> config =
        configOf({display(0, {0, 0, 1920, 1080}), display(1, {1920, 0, 2000, 1000}, 2.0)});
    struct Row {
        const char* name;
        int64_t x, y;
        YResult result;
        YIntPoint logical;
    } rows[] = {
        {"first display", 10, 20, 0, {10, 20}},
        {"scaled display halves", 1920 + 101, 51, 0, {1920 + 50, 25}},
        {"right edge of the last display", 3920, 10, -1, {}},
        {"bottom edge", 10, 1080, -1, {}},
    };
    // Only the offset within a display is scaled, not its origin: x = 1920 + 101 becomes 1920 +
    // 50, since 101 / 2 is cut to 50. Right and bottom edges are exclusive, so x = 1920 + 2000 =
    // 3920 lies on no display.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YIntPoint point{-1, -1};
        EXPECT_EQ(config->logicalPointForPhysicalPoint(row.x, row.y, &point), row.result);
        if (row.result == 0) {
            EXPECT_EQ(point.x, row.logical.x);
            EXPECT_EQ(point.y, row.logical.y);
        }
    }
    YPoint point{};
    // The result is relative to the display: 10 at scale 2.0 gives 5, without the origin 1920.
    EXPECT_EQ(config->logicalPointOnDisplay(&point, 1, 10, 20), 0);
    EXPECT_EQ(point.x, 5);
    EXPECT_EQ(config->globalPoint(&point, 1, 10, 20), 0);
    // globalPoint adds the origin and does not scale: 1920 + 10.
    EXPECT_EQ(point.x, 1930);
    // No display has the id 7: the point conversion fails with -1, while the rectangle query
    // answers an empty rectangle.
    EXPECT_EQ(config->globalPoint(&point, 7, 10, 20), -1);
    EXPECT_EQ(config->logicalRectOfDisplay(7), YIntRect{});
    EXPECT_EQ(config->logicalRectOfDisplay(1), (YIntRect{1920, 0, 2000, 1000}));
    // The display has a single mode, so index 3 yields null and index 0 the mode.
    EXPECT_FALSE(config->modeOfDisplay(1, 3));
    EXPECT_TRUE(config->modeOfDisplay(1, 0));
    EXPECT_EQ(config->displays()->count(), 2u);
}

TEST(VKDisplayConfigLinuxTest, EqualityIsByDisplayIdentity) {
    const YIntRect rect{0, 0, 800, 600};
    YSmartPtr<VKDisplayInfo> shared = display(0, rect);
    // Two displays built from the same values still count as different; the configurations are
    // equal only when they hold the same display object.
    EXPECT_FALSE(configOf({display(0, rect)})->isEqual(configOf({display(0, rect)}).get()));
    EXPECT_TRUE(configOf({shared})->isEqual(configOf({shared}).get()));
    EXPECT_TRUE(configOf({})->isEqual(configOf({}).get()));

    YSmartPtr<VKDisplayMode> a(new VKDisplayMode());
    YSmartPtr<VKDisplayMode> b(new VKDisplayMode());
    a->scale = 1.0;
    // Scales are compared with a tolerance: a difference of 1e-8 still counts as equal, 1e-6 no
    // longer does.
    b->scale = 1.0 + 1e-8;
    EXPECT_TRUE(a->isEqual(b.get()));
    b->scale = 1.0 + 1e-6;
    EXPECT_FALSE(a->isEqual(b.get()));
}

}  // namespace
