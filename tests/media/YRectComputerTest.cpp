#include "media/YRectComputer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/YMediaSampleBuffer.h"
#include "media/YRegion.h"

namespace {

struct RectComputerFrame {
    int64_t width, height, pitch;
    YSmartPtr<YMediaSampleBuffer> buffer;

    RectComputerFrame(int64_t w, int64_t h, int64_t padPixels = 0, uint32_t seed = 1)
        : width(w), height(h), pitch((w + padPixels) * 4), buffer(new YMediaSampleBuffer()) {
        buffer->setLength(uint64_t(pitch * h));
        std::mt19937 rng(seed);
        for (uint64_t i = 0; i < buffer->length(); ++i)
            buffer->mutableBytes()[i] = uint8_t(rng());
    }
    RectComputerFrame copy() const {
        RectComputerFrame other(width, height, pitch / 4 - width);
        std::copy_n(buffer->bytes(), buffer->length(), other.buffer->mutableBytes());
        return other;
    }
    uint8_t* pixel(int64_t x, int64_t y) { return buffer->mutableBytes() + y * pitch + x * 4; }
};

YSmartPtr<YRegion> compare(YRectComputer* detector, const RectComputerFrame& frame) {
    detector->setFrame(frame.buffer.get(), frame.width, frame.height, frame.pitch);
    return detector->changedRegion();
}

std::vector<YIntRect> rects(YRegion* region) {
    std::vector<YIntRect> out;
    for (int32_t i = 0; i < region->rectCount(); ++i)
        out.push_back(region->rectAtIndex(i));
    return out;
}

bool sameRect(const YIntRect& a, const YIntRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(YRectComputerTest, WholeFrameFirstAndAfterAChangeOfSizeOrPitch) {
    YSmartPtr<YRectComputer> detector = YRectComputer::rectComputer();
    RectComputerFrame first(64, 40);
    std::vector<YIntRect> r = rects(compare(detector.get(), first).get());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(sameRect(r[0], {0, 0, 64, 40}));
    EXPECT_EQ(compare(detector.get(), first.copy())->rectCount(), 0);

    RectComputerFrame taller(64, 48);
    r = rects(compare(detector.get(), taller).get());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(sameRect(r[0], {0, 0, 64, 48}));

    // Same size, rows further apart: the old offsets would compare unrelated pixels.
    RectComputerFrame padded(64, 48, 8);
    r = rects(compare(detector.get(), padded).get());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(sameRect(r[0], {0, 0, 64, 48}));
    EXPECT_EQ(compare(detector.get(), padded.copy())->rectCount(), 0);
}

TEST(YRectComputerTest, ChangedPixelsGiveWholeBlocks) {
    struct Row {
        const char* name;
        int64_t width, height;
        std::vector<std::pair<int64_t, int64_t>> pixels;
        std::vector<YIntRect> expected;
    };
    const Row rows[] = {
        {"single pixel", 64, 64, {{13, 21}}, {{8, 16, 8, 8}}},
        {"last column of a 1366-wide frame", 1366, 16, {{1365, 3}}, {{1360, 0, 8, 8}}},
        {"last rows of 1080 lines", 32, 1080, {{0, 1077}, {0, 1079}}, {{0, 1072, 8, 8}}},
        {"last rows of 1083 lines", 32, 1083, {{5, 1080}, {5, 1082}}, {{0, 1080, 8, 8}}},
        {"blocks 0-2 and 5 in one row", 64, 8, {{0, 0}, {9, 7}, {23, 4}, {40, 0}},
         {{0, 0, 24, 8}, {40, 0, 8, 8}}},
        {"same run on two block rows merges", 64, 32, {{8, 0}, {8, 8}}, {{8, 0, 8, 16}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YRectComputer> detector = YRectComputer::rectComputer();
        RectComputerFrame before(row.width, row.height);
        compare(detector.get(), before);
        RectComputerFrame after = before.copy();
        for (auto [x, y] : row.pixels)
            after.pixel(x, y)[1] ^= 0x40;
        std::vector<YIntRect> got = rects(compare(detector.get(), after).get());
        ASSERT_EQ(got.size(), row.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(sameRect(got[i], row.expected[i]))
                << got[i].x << "," << got[i].y << " " << got[i].width << "x" << got[i].height;
    }
}

TEST(YRectComputerTest, BytesPastTheRowAreNotCompared) {
    YSmartPtr<YRectComputer> detector = YRectComputer::rectComputer();
    RectComputerFrame before(13, 9, 5);
    compare(detector.get(), before);
    RectComputerFrame after = before.copy();
    for (int64_t y = 0; y < 9; ++y)
        after.pixel(13, y)[0] ^= 1;  // padding right after the last pixel
    EXPECT_EQ(compare(detector.get(), after)->rectCount(), 0);
}

TEST(YRectComputerTest, RandomFramePairsMatchABlockByBlockDiff) {
    std::mt19937 rng(42);
    YSmartPtr<YRectComputer> detector = YRectComputer::rectComputer();
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const int64_t width = 1 + int64_t(rng() % 90), height = 1 + int64_t(rng() % 70);
        RectComputerFrame before(width, height, int64_t(rng() % 3), rng());
        compare(detector.get(), before);
        RectComputerFrame after = before.copy();
        const int changes = int(rng() % 12);
        for (int i = 0; i < changes; ++i)
            after.pixel(int64_t(rng() % uint32_t(width)), int64_t(rng() % uint32_t(height)))[rng() % 4] ^= 0x81;

        const int64_t bx = (width + 7) / 8, by = (height + 7) / 8;
        std::vector<bool> expected(size_t(bx * by * 64)), got(expected.size());
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x)
                if (std::memcmp(before.pixel(x, y), after.pixel(x, y), 4) != 0)
                    for (int64_t dy = 0; dy < 8; ++dy)
                        for (int64_t dx = 0; dx < 8; ++dx)
                            expected[size_t((y / 8 * 8 + dy) * bx * 8 + x / 8 * 8 + dx)] = true;
        for (const YIntRect& r : rects(compare(detector.get(), after).get())) {
            ASSERT_EQ(r.x % 8, 0);
            ASSERT_EQ(r.y % 8, 0);
            ASSERT_LE(r.x + r.width, bx * 8);
            ASSERT_LE(r.y + r.height, by * 8);
            for (int64_t y = r.y; y < r.y + r.height; ++y)
                for (int64_t x = r.x; x < r.x + r.width; ++x)
                    got[size_t(y * bx * 8 + x)] = true;
        }
        ASSERT_EQ(got, expected);
    }
}

TEST(YRectComputerTest, FrameShorterThanItsRowsIsReportedWholeWithoutReading) {
    YSmartPtr<YRectComputer> detector = YRectComputer::rectComputer();
    RectComputerFrame frame(16, 16);
    compare(detector.get(), frame);
    RectComputerFrame shortFrame = frame.copy();
    shortFrame.buffer->setLength(16 * 4 * 15);
    std::vector<YIntRect> r = rects(compare(detector.get(), shortFrame).get());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(sameRect(r[0], {0, 0, 16, 16}));
    // Nothing of the short frame was kept: the next good frame is whole again.
    EXPECT_EQ(compare(detector.get(), frame)->rectCount(), 1);
}

TEST(YRectComputerTest, HoldsThePreviousBufferUntilTheNextComparison) {
    YSmartPtr<YRectComputer> detector = YRectComputer::rectComputer();
    RectComputerFrame first(8, 8);
    YMediaSampleBuffer* firstBuffer = first.buffer.get();
    compare(detector.get(), first);
    first.buffer = nullptr;
    // Still readable (ASan would catch a freed buffer): the detector keeps its reference.
    EXPECT_EQ(firstBuffer->length(), 8u * 8 * 4);
}

}  // namespace
