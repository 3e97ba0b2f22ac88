#include "media/YRectComputer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "media/YMediaSampleBuffer.h"
#include "media/YRectComputerPrivate.h"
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

// Each row changes single bytes {x, y, byte} of pixels (x at the frame's width is the first byte
// of the row's padding). The rows aim at the shortcuts of the comparison: a band's straight row
// comparison, the first differing row, the last block column and the padding after each row.
TEST(YRectComputerTest, ChangedPixelsGiveWholeBlocks) {
    struct Change {
        int64_t x, y, byte;
    };
    struct Row {
        const char* name;
        int64_t width, height, padPixels;
        std::vector<Change> changes;
        std::vector<YIntRect> expected;
    };
    const Row rows[] = {
        {"single pixel", 64, 64, 0, {{13, 21, 1}}, {{8, 16, 8, 8}}},
        {"last column of a 1366-wide frame", 1366, 16, 0, {{1365, 3, 1}}, {{1360, 0, 8, 8}}},
        {"last rows of 1080 lines", 32, 1080, 0, {{0, 1077, 1}, {0, 1079, 1}}, {{0, 1072, 8, 8}}},
        {"last rows of 1083 lines", 32, 1083, 0, {{5, 1080, 1}, {5, 1082, 1}}, {{0, 1080, 8, 8}}},
        {"blocks 0-2 and 5 in one row",
         64,
         8,
         0,
         {{0, 0, 1}, {9, 7, 1}, {23, 4, 1}, {40, 0, 1}},
         {{0, 0, 24, 8}, {40, 0, 8, 8}}},
        {"same run on two block rows merges", 64, 32, 0, {{8, 0, 1}, {8, 8, 1}}, {{8, 0, 8, 16}}},
        {"first byte of the frame", 64, 16, 0, {{0, 0, 0}}, {{0, 0, 8, 8}}},
        {"last byte of a row", 64, 16, 0, {{63, 9, 3}}, {{56, 8, 8, 8}}},
        {"last byte of the frame, buffer ends there", 61, 13, 0, {{60, 12, 3}}, {{56, 8, 8, 8}}},
        {"first and last byte of one row", 64, 16, 0, {{0, 4, 0}, {63, 4, 3}}, {{0, 0, 8, 8}, {56, 0, 8, 8}}},
        {"only the last row of a band", 48, 24, 0, {{20, 15, 2}}, {{16, 8, 8, 8}}},
        {"single row", 100, 1, 0, {{99, 0, 3}, {3, 0, 0}}, {{0, 0, 8, 8}, {96, 0, 8, 8}}},
        {"single column", 1, 20, 0, {{0, 19, 0}}, {{0, 16, 8, 8}}},
        {"pitch wider than the row", 40, 16, 3, {{17, 11, 1}}, {{16, 8, 8, 8}}},
        // The blocks left of a marked one are still unmarked in later rows: a later row that differs
        // only there must mark them.
        {"second difference in a later row of the band",
         64,
         8,
         0,
         {{40, 1, 0}, {2, 6, 3}},
         {{0, 0, 8, 8}, {40, 0, 8, 8}}},
        {"padding changed on every row beside a real change",
         13,
         9,
         5,
         {{13, 0, 0}, {13, 4, 2}, {14, 8, 3}, {17, 6, 0}, {12, 8, 3}},
         {{8, 8, 8, 8}}},
        {"padding only", 13, 9, 5, {{13, 0, 0}, {13, 4, 2}, {14, 8, 3}, {17, 6, 0}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YRectComputer> detector = YRectComputer::rectComputer();
        RectComputerFrame before(row.width, row.height, row.padPixels);
        compare(detector.get(), before);
        RectComputerFrame after = before.copy();
        for (const Change& change : row.changes)
            after.pixel(change.x, change.y)[change.byte] ^= 0x40;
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

// Random frame pairs against a pixel-by-pixel diff: the changed blocks, and the region exactly as
// a rectangle a run and block row united one by one gives it. Changes are scattered pixels, random
// boxes, whose equal runs on consecutive block rows and partly overlapping runs reach the grouping
// of the runs before the union, or about half of all blocks.
TEST(YRectComputerTest, RandomFramePairsMatchABlockByBlockDiff) {
    std::mt19937 rng(42);
    YSmartPtr<YRectComputer> detector = YRectComputer::rectComputer();
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        const bool large = round % 10 == 9;
        const int64_t width = 1 + int64_t(rng() % (large ? 400 : 90));
        const int64_t height = 1 + int64_t(rng() % (large ? 300 : 70));
        RectComputerFrame before(width, height, int64_t(rng() % 3), rng());
        compare(detector.get(), before);
        RectComputerFrame after = before.copy();
        if (round % 3 == 2) {
            // A pixel in about every other block: hundreds of runs of every length in the large
            // frames, which the union takes in many steps.
            for (int64_t y = 0; y < height; y += 8)
                for (int64_t x = 0; x < width; x += 8)
                    if (rng() % 2)
                        after.pixel(std::min(width - 1, x + int64_t(rng() % 8)),
                                    std::min(height - 1, y + int64_t(rng() % 8)))[0] ^= 0x01;
        } else if (round % 3 == 0) {
            const int changes = int(rng() % 12);
            for (int i = 0; i < changes; ++i)
                after.pixel(int64_t(rng() % uint32_t(width)), int64_t(rng() % uint32_t(height)))[rng() % 4] ^=
                    0x81;
        } else {
            const int boxes = 1 + int(rng() % 4);
            for (int i = 0; i < boxes; ++i) {
                const int64_t x0 = int64_t(rng() % uint32_t(width)), y0 = int64_t(rng() % uint32_t(height));
                const int64_t x1 = std::min(width, x0 + 1 + int64_t(rng() % 60));
                const int64_t y1 = std::min(height, y0 + 1 + int64_t(rng() % 60));
                for (int64_t y = y0; y < y1; ++y)
                    for (int64_t x = x0; x < x1; ++x)
                        after.pixel(x, y)[3] ^= 0x10;
            }
        }

        const int64_t bx = (width + 7) / 8, by = (height + 7) / 8;
        std::vector<uint8_t> blocks(size_t(bx * by));
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x)
                if (std::memcmp(before.pixel(x, y), after.pixel(x, y), 4) != 0)
                    blocks[size_t(y / 8 * bx + x / 8)] = 1;
        YSmartPtr<YRegion> expected = YRegion::region();
        for (int64_t r = 0; r < by; ++r)
            for (int64_t c = 0; c < bx;) {
                int64_t run = 0;
                while (c + run < bx && blocks[size_t(r * bx + c + run)])
                    ++run;
                if (run > 0)
                    expected->addRect({c * 8, r * 8, run * 8, 8});
                c += run > 0 ? run : 1;
            }

        std::vector<YIntRect> got = rects(compare(detector.get(), after).get());
        std::vector<YIntRect> want = rects(expected.get());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(sameRect(got[i], want[i]))
                << i << ": " << got[i].x << "," << got[i].y << " " << got[i].width << "x" << got[i].height;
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

    // Rows of 16-bit pixels are narrower than the detector's 32-bit ones: whole every time.
    RectComputerFrame narrow(16, 16);
    compare(detector.get(), narrow);
    for (int i = 0; i < 2; ++i) {
        detector->setFrame(narrow.buffer.get(), 16, 16, 16 * 2);
        r = rects(detector->changedRegion().get());
        ASSERT_EQ(r.size(), 1u);
        EXPECT_TRUE(sameRect(r[0], {0, 0, 16, 16}));
    }
}

// Every kernel the processor runs marks what a word-by-word comparison marks and answers the
// blocks left unmarked: widths around the 8-pixel block and the kernels' 4-block groups, a
// difference at each byte of the first and last pixel of a block and at the row's very last
// byte, and blocks marked beforehand in a group (which must stay marked and are not looked at).
// The rows sit at the end of exact-size vectors, so a read past the width leaves the allocation.
TEST(YRectComputerTest, EveryRowKernelMarksTheBlocksOfAWordByWordComparison) {
    std::mt19937 rng(7);
    const int64_t widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 39, 40, 63, 64, 65, 100, 1366, 1920};
    for (ymedia::Kernel kernel : ymedia::kernels()) {
        SCOPED_TRACE(ymedia::kernelName(kernel));
        for (int64_t width : widths) {
            SCOPED_TRACE(width);
            const int64_t blocks = (width + 7) / 8;
            std::vector<uint8_t> a(size_t(width * 4));
            for (uint8_t& byte : a)
                byte = uint8_t(rng());
            for (int trial = 0; trial < 40; ++trial) {
                std::vector<uint8_t> b = a;
                std::vector<uint8_t> map(static_cast<size_t>(blocks));
                if (trial % 4 == 3)
                    for (uint8_t& mark : map)
                        mark = rng() % 3 == 0;
                std::vector<uint8_t> expected = map;
                std::vector<int64_t> offsets;
                if (trial == 0)
                    offsets.push_back(width * 4 - 1);
                else if (trial == 1)
                    offsets.push_back(0);
                else if (trial < 32) {
                    const int64_t block = int64_t(rng() % uint32_t(blocks));
                    const int64_t last = std::min(width, block * 8 + 8) - 1;
                    offsets.push_back((trial % 2 ? block * 8 : last) * 4 + trial / 2 % 4);
                } else {
                    for (int i = int(rng() % 6); i > 0; --i)
                        offsets.push_back(int64_t(rng() % uint32_t(width * 4)));
                }
                for (int64_t offset : offsets) {
                    b[size_t(offset)] ^= uint8_t(1 + rng() % 255);
                    expected[size_t(offset / 32)] = 1;
                }
                const int64_t unmarked = yrect::markRow(kernel, a.data(), b.data(), width, map.data());
                ASSERT_EQ(map, expected) << "trial " << trial;
                ASSERT_EQ(unmarked, std::count(expected.begin(), expected.end(), 0)) << "trial " << trial;
            }
        }
    }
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
