/*
 * Checks that the fast scans of an 8 x 8 tile report the same change flag, sums, colours and mask
 * as the pixel-by-pixel scan. Hand-painted tiles aim at the places where a wide scan could differ
 * (the last pixel, alpha, a late third colour), and random ones widen the cover. All go into one
 * list, and each tile is scanned with and without a previous frame and with and without hashing.
 * Since the plain scan is the yardstick, one tile with sums known by hand anchors the values
 * themselves.
 */
#include "Engine/VKP/Codecs/YVSEncoder/YVSTileScanPrivate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernelsPrivate.h"

namespace {

// An 8 x 8 tile and its previous frame's pixels, rows 40 bytes apart (padding after each row).
struct ScanTile {
    // 32 bytes of pixels and 8 of padding, so a scan that took rows as adjacent would read the
    // wrong pixels.
    static constexpr int64_t kPitch = 40;
    uint8_t now[8 * kPitch];
    uint8_t before[8 * kPitch];

    uint8_t* at(uint8_t* image, int x, int y) { return image + y * kPitch + 4 * x; }
    // Takes rgb as 0xRRGGBB and stores it as blue, green, red, alpha.
    void set(uint8_t* image, int x, int y, uint32_t rgb, uint8_t alpha = 255) {
        uint8_t* p = at(image, x, y);
        p[0] = static_cast<uint8_t>(rgb), p[1] = static_cast<uint8_t>(rgb >> 8),
        p[2] = static_cast<uint8_t>(rgb >> 16);
        p[3] = alpha;
    }
    // Paints the current tile and copies it to the previous one, so a tile starts out unchanged; a
    // later set() on one of the two makes the difference.
    void fill(uint32_t rgb) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                set(now, x, y, rgb);
        std::memcpy(before, now, sizeof now);
    }
};

// The second colour is compared only when there is one, and the mask only up to two colours, so
// the forms may differ in those fields otherwise. The sums are compared without hashing too, so
// the forms must agree on what they leave there.
void expectSame(const YVSTileScan& a, const YVSTileScan& b) {
    EXPECT_EQ(a.changed, b.changed);
    EXPECT_EQ(a.a, b.a);
    EXPECT_EQ(a.b, b.b);
    EXPECT_EQ(a.colours, b.colours);
    EXPECT_EQ(a.colourA, b.colourA);
    if (a.colours > 1) {
        EXPECT_EQ(a.colourB, b.colourB);
    }
    if (a.colours <= 2) {
        EXPECT_EQ(std::memcmp(a.mask, b.mask, sizeof a.mask), 0);
    }
}

// The whole-tile forms find what the pixel-by-pixel scan finds; partial tiles go pixel by pixel.
TEST(YVSTileScanTest, WholeTileFormsEqualThePlainScan) {
    struct Row {
        const char* name;
        std::function<void(ScanTile&)> paint;
    };
    const Row rows[] = {
        {"one colour", [](ScanTile& t) { t.fill(0x123456); }},
        {"one colour, alpha differing from the previous frame",
         [](ScanTile& t) {
             t.fill(0x123456);
             // Alpha differs at one pixel in each image while the colours match. The rows state no
             // expected flag, only that all forms agree with the plain scan.
             t.set(t.before, 3, 3, 0x123456, 7);
             t.set(t.now, 7, 7, 0x123456, 0);
         }},
        {"the last pixel changed in its blue byte",
         [](ScanTile& t) {
             t.fill(0x808080);
             // The smallest possible change, one step in one byte, at the pixel a scan reaches
             // last.
             t.set(t.now, 7, 7, 0x808081);
         }},
        {"two colours, the second only at the last pixel",
         [](ScanTile& t) {
             t.fill(0xFFFFFF);
             t.set(t.now, 7, 7, 0x000000);
         }},
        {"two colours in stripes",
         [](ScanTile& t) {
             t.fill(0x2E3440);
             for (int y = 0; y < 8; ++y)
                 for (int x = 1; x < 8; x += 2)
                     t.set(t.now, x, y, 0x3B6EA8);
         }},
        {"a third colour at the last pixel",
         [](ScanTile& t) {
             t.fill(0xFFFFFF);
             // The second colour comes at once and the third only at the end, so a form that
             // stopped looking after two colours would miss it.
             t.set(t.now, 1, 0, 0x000000);
             t.set(t.now, 7, 7, 0x010101);
         }},
        {"colours equal but for alpha",
         [](ScanTile& t) {
             t.fill(0x445566);
             for (int x = 0; x < 8; ++x)
                 t.set(t.now, x, 4, 0x445566, static_cast<uint8_t>(x));
         }},
        {"red 255 everywhere: the largest sums", [](ScanTile& t) { t.fill(0xFF00FF); }},
    };
    std::vector<ScanTile> tiles;
    std::vector<const char*> names;
    for (const Row& row : rows) {
        // Zeroed first, so the padding has a known value as well.
        ScanTile t = {};
        row.paint(t);
        tiles.push_back(t);
        names.push_back(row.name);
    }
    std::mt19937 random(114);
    for (int i = 0; i < 500; ++i) {
        ScanTile t = {};
        // Few colours often, so that the colour paths see two-colour tiles with random masks.
        const uint32_t palette[3] = {static_cast<uint32_t>(random() & 0xFFFFFF),
                                     static_cast<uint32_t>(random() & 0xFFFFFF),
                                     static_cast<uint32_t>(random() & 0xFFFFFF)};
        const uint32_t colours = 1 + static_cast<uint32_t>(random() % 3);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                t.set(t.now, x, y, palette[random() % colours], static_cast<uint8_t>(random()));
                // About one pixel in eight of the previous frame is black instead of a palette
                // colour.
                t.set(t.before, x, y, random() % 8 ? palette[random() % colours] : 0,
                      static_cast<uint8_t>(random()));
            }
        // Independent random pixels almost never match over a whole tile, so every second tile
        // gets an exact copy as its previous frame to exercise the unchanged case.
        if (i % 2)
            std::memcpy(t.before, t.now, sizeof t.now);
        tiles.push_back(t);
        names.push_back("random");
    }

    for (size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE(testing::Message() << names[i] << " " << i);
        ScanTile& t = tiles[i];
        for (bool compare : {false, true})
            for (bool hashing : {false, true}) {
                // A null previous frame asks for a scan without comparison.
                const uint8_t* before = compare ? t.before : nullptr;
                YVSTileScan plain, sse2, chosen;
                yvsScanTilePlain(t.now, ScanTile::kPitch, before, ScanTile::kPitch, 8, 8, hashing, &plain);
                yvsScanWholeTileSSE2(t.now, ScanTile::kPitch, before, ScanTile::kPitch, hashing, &sse2);
                yvsScanTile(t.now, ScanTile::kPitch, before, ScanTile::kPitch, 8, 8, hashing, &chosen);
                expectSame(plain, sse2);
                expectSame(plain, chosen);
                // Asked first because AVX2 instructions would stop the process on a processor that
                // lacks them.
                if (yvsHasAVX2()) {
                    YVSTileScan avx2;
                    yvsScanWholeTileAVX2(t.now, ScanTile::kPitch, before, ScanTile::kPitch, hashing, &avx2);
                    expectSame(plain, avx2);
                }
                // A partial tile is the plain scan of its visible part.
                YVSTileScan part, partPlain;
                yvsScanTile(t.now, ScanTile::kPitch, before, ScanTile::kPitch, 5, 3, hashing, &part);
                yvsScanTilePlain(t.now, ScanTile::kPitch, before, ScanTile::kPitch, 5, 3, hashing,
                                 &partPlain);
                expectSame(part, partPlain);
            }
    }

    // The sums themselves: red 1 in all 64 pixels gives a = 65 and b = 64 + (2 + ... + 65) = 2,144.
    ScanTile ones = {};
    ones.fill(0x010000);
    YVSTileScan scan;
    yvsScanTile(ones.now, ScanTile::kPitch, nullptr, 0, 8, 8, true, &scan);
    EXPECT_EQ(scan.a, 65u);
    // The sum 2 + 3 + ... + 65, which is a after each pixel when it starts at 1 and grows by 1. So
    // b takes one step a pixel, and the alpha of 255 stays out of both sums.
    EXPECT_EQ(scan.b, 2144u);
    EXPECT_EQ(scan.colours, 1);
}

}  // namespace
