/*
 * Checks the kernels that turn 8 x 8 BGRX tiles into quantised coefficients: colour conversion,
 * level shift, forward DCT and quantisation. Fixed values pin down single steps on the scalar and
 * SSE2 sets, and the scalar set then serves as the reference for the SSE2 and AVX2 forms on
 * extreme and random tiles. Finally both sets are compared with the coefficients libjpeg stores
 * for whole images, partial edge tiles included. Results must match exactly, without a tolerance.
 * The quantisation tables are set before each transform because the transforms take their divisors
 * from them.
 */
#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernels.h"
#include "Engine/VKP/Codecs/YVSEncoder/YVSBlockKernelsPrivate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <jpeglib.h>

namespace {

struct Tile {
    uint8_t pixels[8][32];  // 8 rows of 8 BGRX pixels
    // These point into the object's own pixels, so a copied Tile would still refer to the source's
    // rows. The tiles in this file are constructed in place and filled afterwards.
    const uint8_t* rows[8];
    Tile() {
        for (int r = 0; r < 8; ++r)
            rows[r] = pixels[r];
    }
    void fillRandom(std::mt19937& random) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& row : pixels)
            for (uint8_t& b : row)
                b = static_cast<uint8_t>(byte(random));
    }
    void fill(uint8_t b, uint8_t g, uint8_t red) {
        for (auto& row : pixels)
            for (int c = 0; c < 8; ++c) {
                row[4 * c] = b;
                row[4 * c + 1] = g;
                row[4 * c + 2] = red;
                // The fourth byte is no colour; being nonzero, it would disturb the results if a
                // kernel mixed it in.
                row[4 * c + 3] = 0xEE;
            }
    }
};

const YVSBlockKernels* const kSets[] = {&YVSBlockKernels::scalar(), &YVSBlockKernels::sse2()};

TEST(YVSBlockKernelsTest, ColourConversionOfPrimaries) {
    struct Row {
        const char* name;
        uint8_t b, g, r;
        uint8_t y, cb, cr;
    };
    // For pure red Y is 0.299 x 255 = 76.2, so 76, and Cb is 128 - 43.0 = 85. Cr would be 128 +
    // 127.5 = 255.5 and has to stay at 255 to fit the byte.
    const Row rows[] = {
        {"black", 0, 0, 0, 0, 128, 128},
        {"white", 255, 255, 255, 255, 128, 128},
        {"red", 0, 0, 255, 76, 85, 255},
        {"blue", 255, 0, 0, 29, 255, 107},
    };
    for (const YVSBlockKernels* set : kSets) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(set->name) + " " + row.name);
            Tile tile;
            tile.fill(row.b, row.g, row.r);
            // The planes start at zero so that a write outside the requested area can be seen.
            uint8_t samples[3][8][kYVSPlaneStride] = {};
            uint8_t* pointers[3][8];
            for (int p = 0; p < 3; ++p)
                for (int r = 0; r < 8; ++r)
                    pointers[p][r] = samples[p][r];
            uint8_t* const* planes[3] = {pointers[0], pointers[1], pointers[2]};
            // Three columns and five rows go to output rows 2 to 6. The samples checked include
            // the last row and last column written, as well as places just outside the area.
            set->convertColour(3, tile.rows, planes, 2, 5);
            EXPECT_EQ(samples[0][2][0], row.y);
            EXPECT_EQ(samples[1][6][2], row.cb);
            EXPECT_EQ(samples[2][4][1], row.cr);
            EXPECT_EQ(samples[0][1][0], 0);  // above the output row
            EXPECT_EQ(samples[0][2][3], 0);  // beyond the columns
        }
    }
}

TEST(YVSBlockKernelsTest, UniformTiles) {
    YVSQuantTables tables;
    tables.setQuantFactor(8);
    for (const YVSBlockKernels* set : kSets) {
        SCOPED_TRACE(set->name);
        Tile tile;
        int16_t blocks[3][64];
        // Grey 128 becomes 0 after the level shift in each component, so every coefficient must be
        // exactly 0.
        tile.fill(128, 128, 128);
        yvsTransformTile(*set, tile.rows, 8, 8, tables, blocks);
        for (auto& block : blocks)
            for (int16_t c : block)
                EXPECT_EQ(c, 0);
        tile.fill(255, 255, 255);
        yvsTransformTile(*set, tile.rows, 8, 8, tables, blocks);
        EXPECT_EQ(blocks[0][0], 127);  // 8128 / 64
        for (int i = 1; i < 64; ++i)
            EXPECT_EQ(blocks[0][i], 0);
        // The DC before quantisation.
        alignas(16) int16_t work[64];
        uint8_t white[8][kYVSPlaneStride];
        std::memset(white, 255, sizeof white);
        uint8_t* rows[8];
        for (int r = 0; r < 8; ++r)
            rows[r] = white[r];
        set->convertSamples(rows, 0, work);
        set->forwardDCT(work);
        // Each sample is 255 - 128 = 127, and the DC of this transform is the plain sum over the
        // tile: 64 x 127 = 8128.
        EXPECT_EQ(work[0], 8128);
    }
}

TEST(YVSBlockKernelsTest, DivisorTables) {
    YVSQuantTables tables;
    tables.setQuantFactor(8);
    // The expected values fit half of each K.1 entry, rounded down, times the factor: 11 gives 5 x
    // 8 = 40, and 49 gives 24 x 8 = 192 rather than 196.
    const uint16_t firstRow[8] = {64, 48, 56, 56, 72, 96, 192, 288};
    const uint16_t firstColumn[8] = {64, 40, 40, 64, 96, 160, 200, 240};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(tables.lumaDivisors[i], firstRow[i]) << i;
        EXPECT_EQ(tables.lumaDivisors[8 * i], firstColumn[i]) << i;
    }
    EXPECT_EQ(tables.lumaDivisors[1], 48);  // K.1 row 1, column 0: read transposed
    EXPECT_EQ(tables.chromaDivisors[63], 49 * 8);
    // At factor 1 half of an entry below 32 would be under 16, so the lower bound takes its place.
    tables.setQuantFactor(1);
    int lowerBound = 0;
    for (uint16_t d : tables.lumaDivisors)
        lowerBound += d == 16;
    EXPECT_EQ(lowerBound, 21);  // every K.1 entry below 32
    tables.setQuantFactor(63);
    EXPECT_EQ(tables.chromaDivisors[63], 49 * 63);
    // The product would be 0 here; the lower bound keeps the divisor at 16, so no division by zero
    // can arise.
    tables.setQuantFactor(0);
    EXPECT_EQ(tables.lumaDivisors[5], 16);
}

TEST(YVSBlockKernelsTest, QuantiserExamples) {
    YVSDivisors d;
    // The last argument picks the entry to fill, so one structure holds divisor 16 at index 0 and
    // 64 at index 1.
    YVSQuantTables::computeReciprocal(16, &d, 0);
    YVSQuantTables::computeReciprocal(64, &d, 1);
    auto q = [&](int i, int16_t x) {
        return YVSQuantTables::quantiseValue(x, d.reciprocal[i], d.correction[i], d.scale[i]);
    };
    // Half the divisor is added to the magnitude before dividing: 7 + 8 = 15 gives 0, 8 + 8 = 16
    // gives 1, 23 + 8 = 31 still gives 1. The sign is put back afterwards, so halves round away
    // from zero on both sides.
    EXPECT_EQ(q(0, 7), 0);
    EXPECT_EQ(q(0, 8), 1);
    EXPECT_EQ(q(0, -8), -1);
    EXPECT_EQ(q(0, 23), 1);
    EXPECT_EQ(q(0, 24), 2);
    EXPECT_EQ(q(0, -8192), -512);
    EXPECT_EQ(q(1, 100), 2);
    EXPECT_EQ(q(1, 1000), 16);
}

// Every divisor the tables can hold, over the whole coefficient range of 8-bit samples.
TEST(YVSBlockKernelsTest, ReciprocalQuantiserEqualsDivisionExhaustively) {
    YVSDivisors d;
    int64_t mismatches = 0;
    for (uint32_t divisor = 16; divisor <= 16384; ++divisor) {
        YVSQuantTables::computeReciprocal(static_cast<uint16_t>(divisor), &d, 0);
        const uint16_t recip = d.reciprocal[0], corr = d.correction[0], scale = d.scale[0];
        // The bound is 64 samples x 128, the largest magnitude a DC can reach. With all divisors
        // this comes to about 268 million comparisons.
        for (int32_t x = -8192; x <= 8192; ++x) {
            const int32_t a = x < 0 ? -x : x;
            // An odd divisor has its half rounded down: for 17, 8 + 8 = 16 gives 0 and 9 + 8 = 17
            // gives 1.
            const int32_t expected = (a + static_cast<int32_t>(divisor / 2)) / static_cast<int32_t>(divisor);
            const int32_t got = YVSQuantTables::quantiseValue(static_cast<int16_t>(x), recip, corr, scale);
            // The counter rises only on a mismatch, and the first four are reported; the rest are
            // counted in silence.
            if (got != (x < 0 ? -expected : expected) && ++mismatches < 5)
                ADD_FAILURE() << "divisor " << divisor << " x " << x << " got " << got;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(YVSBlockKernelsTest, SSE2KernelsEqualTheReferenceOnRandomTiles) {
    std::mt19937 random(112);
    std::uniform_int_distribution<int> byte(0, 255);
    const YVSBlockKernels& c = YVSBlockKernels::scalar();
    const YVSBlockKernels& s = YVSBlockKernels::sse2();
    YVSQuantTables tables;
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        // Runs through factors 0 to 63, including those where the lower bound sets many of the
        // divisors.
        tables.setQuantFactor(round % 64);
        Tile tile;
        tile.fillRandom(random);
        if (round % 3 == 0)  // extreme values stress the 16-bit lanes
            for (auto& row : tile.pixels)
                for (uint8_t& b : row)
                    b = b < 128 ? 0 : 255;
        // Every other tile whole: whole tiles take the SSE2 set's path from pixels to coefficients.
        const bool whole = round % 2 == 1;
        // In the even rounds columns change each time and rows after every eighth such round, so
        // 128 rounds cover all 64 combinations of 1 to 8 columns and rows.
        const int columns = whole ? 8 : 1 + (round / 2) % 8;
        const int rows = whole ? 8 : 1 + (round / 16) % 8;
        int16_t a[3][64], b[3][64];
        yvsTransformTile(c, tile.rows, columns, rows, tables, a);
        yvsTransformTile(s, tile.rows, columns, rows, tables, b);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);

        // The DCT and the quantiser are also run directly, on random values from -128 to 127, the
        // range of level-shifted samples.
        alignas(16) int16_t wa[64], wb[64];
        for (int i = 0; i < 64; ++i)
            wa[i] = wb[i] = static_cast<int16_t>(byte(random) - 128);
        c.forwardDCT(wa);
        s.forwardDCT(wb);
        ASSERT_EQ(std::memcmp(wa, wb, sizeof wa), 0);
        int16_t qa[64], qb[64];
        // Both quantisers read the same input, so a difference here belongs to the quantiser and
        // not to the DCT before it.
        c.quantise(qa, &tables.chroma, wa);
        s.quantise(qb, &tables.chroma, wa);
        ASSERT_EQ(std::memcmp(qa, qb, sizeof qa), 0);
    }
}

// The whole-tile forms (SSE2 and, where the processor has it, AVX2) against the plain set: the
// extremes that stress the 16-bit lanes and the chroma halves, then random tiles at every factor.
TEST(YVSBlockKernelsTest, WholeTileFormsEqualTheReference) {
    using Fill = void (*)(int x, int y, uint8_t* bgr);
    struct Row {
        const char* name;
        // The fills capture nothing, so the lambdas convert to this plain function pointer. They
        // write just blue, green and red; the fourth byte is set in the loop that calls them.
        Fill fill;
    };
    const Row rows[] = {
        {"all zero", [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 0; }},
        {"all max", [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 255; }},
        {"checkerboard black and white",
         [](int x, int y, uint8_t* p) { p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0; }},
        // Blue against red: Cb and Cr swing to opposite extremes in the two halves.
        {"checkerboard blue and red",
         [](int x, int y, uint8_t* p) {
             const bool blue = (x + y) % 2;
             p[0] = blue ? 255 : 0, p[1] = 0, p[2] = blue ? 0 : 255;
         }},
        {"last pixel only", [](int x, int y, uint8_t* p) { p[0] = p[1] = p[2] = x == 7 && y == 7 ? 255 : 0; }},
        {"first pixel only", [](int x, int y, uint8_t* p) { p[0] = p[1] = p[2] = x + y == 0 ? 255 : 0; }},
        {"stripes", [](int x, int, uint8_t* p) { p[0] = 0, p[1] = x % 2 ? 255 : 0, p[2] = 255; }},
        {"gradient", [](int x, int y, uint8_t* p) { p[0] = 128, p[1] = uint8_t(32 * y), p[2] = uint8_t(32 * x); }},
    };
    // Without AVX2 the wide forms are not called, since their instructions would fault; the SSE2
    // comparison still runs.
    const bool avx2 = yvsHasAVX2();
    YVSQuantTables tables;
    // The tile alone, and with AVX2 also beside another in the two-tile form (each in either half).
    auto check = [&](const Tile& tile, const Tile& other) {
        int16_t reference[3][64], sse2[3][64], wide[3][64];
        yvsTransformTile(YVSBlockKernels::scalar(), tile.rows, 8, 8, tables, reference);
        yvsTransformFullTileSSE2(tile.rows, tables, sse2);
        EXPECT_EQ(std::memcmp(reference, sse2, sizeof reference), 0) << "SSE2";
        if (avx2) {
            yvsTransformFullTileAVX2(tile.rows, tables, wide);
            EXPECT_EQ(std::memcmp(reference, wide, sizeof reference), 0) << "AVX2";
            // The neighbour gets a reference of its own, so that values leaking from one half of
            // the registers into the other show up on either side.
            int16_t otherReference[3][64], first[3][64], second[3][64];
            yvsTransformTile(YVSBlockKernels::scalar(), other.rows, 8, 8, tables, otherReference);
            yvsTransformTwoFullTilesAVX2(tile.rows, other.rows, tables, first, second);
            EXPECT_EQ(std::memcmp(reference, first, sizeof reference), 0) << "AVX2, first of two";
            EXPECT_EQ(std::memcmp(otherReference, second, sizeof reference), 0) << "AVX2, second of two";
            // The same pair in reverse order puts the tile in the second half; only that half is
            // compared, as the neighbour was already checked above.
            yvsTransformTwoFullTilesAVX2(other.rows, tile.rows, tables, first, second);
            EXPECT_EQ(std::memcmp(reference, second, sizeof reference), 0) << "AVX2, second of two";
        }
    };
    for (int32_t factor : {1, 8, 63}) {
        tables.setQuantFactor(factor);
        // Sized once, so the tiles are built in place and their row pointers stay valid.
        std::vector<Tile> tiles(std::size(rows));
        for (size_t i = 0; i < std::size(rows); ++i)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    rows[i].fill(x, y, &tiles[i].pixels[y][4 * x]);
                    tiles[i].pixels[y][4 * x + 3] = 0x5A;
                }
        for (size_t i = 0; i < tiles.size(); ++i) {
            SCOPED_TRACE(rows[i].name);
            SCOPED_TRACE(factor);
            // The neighbour is the next pattern, and the last one wraps round to the first.
            check(tiles[i], tiles[(i + 1) % tiles.size()]);
        }
    }
    std::mt19937 random(113);
    // Each round's tile and the one before it.
    Tile two[2];
    // Round 0 fills slot 0 and pairs it with slot 1, which therefore needs contents beforehand.
    // After that each round overwrites the older slot.
    two[1].fillRandom(random);
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        tables.setQuantFactor(round % 64);
        two[round % 2].fillRandom(random);
        check(two[round % 2], two[(round + 1) % 2]);
        // The checks in the lambda are non-fatal, so the loop ends here instead of repeating one
        // fault over the remaining rounds.
        if (HasFailure())
            return;
    }
}

// libjpeg-turbo with the same tables is the oracle of the whole tile arithmetic.
class Image {
public:
    // Rows follow each other without padding, four bytes per pixel, and the vector starts out
    // zeroed.
    Image(int width, int height) : m_width(width), m_height(height), m_pixels(static_cast<size_t>(width * height * 4)) {}

    // The pointer is also used as the start of a row, so the pixels to its right can be read
    // through it up to the row's end.
    uint8_t* pixel(int x, int y) { return &m_pixels[static_cast<size_t>((y * m_width + x) * 4)]; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    uint8_t* data() { return m_pixels.data(); }

private:
    int m_width;
    int m_height;
    std::vector<uint8_t> m_pixels;
};

void fillImage(Image& image, int kind, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            uint8_t* p = image.pixel(x, y);
            if (kind == 0) {  // noise
                p[0] = static_cast<uint8_t>(byte(random));
                p[1] = static_cast<uint8_t>(byte(random));
                p[2] = static_cast<uint8_t>(byte(random));
            } else if (kind == 1) {  // smooth gradients
                p[0] = static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
                // The sum turns negative further down the image, and the mask keeps its low byte:
                // at x 0, y 28 it is -12, which becomes 244. The gradient therefore has sharp
                // jumps where it wraps.
                p[1] = static_cast<uint8_t>((128 + x * 2 - y * 5) & 0xFF);
                p[2] = static_cast<uint8_t>((x * y) / 7 & 0xFF);
            } else {  // text-like: dark strokes on a light background
                const bool ink = ((x / 2 + y) % 7 == 0) || (x % 5 == 0 && y % 3 != 0);
                p[0] = ink ? 20 : 250;
                p[1] = ink ? 30 : 248;
                p[2] = ink ? 40 : 245;
            }
            // Random in all kinds of image, so a result that depended on this byte would differ
            // from libjpeg's.
            p[3] = static_cast<uint8_t>(byte(random));
        }
}

std::vector<std::vector<int16_t>> libjpegCoefficients(Image& image, const YVSQuantTables& tables) {
    jpeg_compress_struct c;
    jpeg_error_mgr cerr;
    c.err = jpeg_std_error(&cerr);
    jpeg_create_compress(&c);
    // A null buffer makes libjpeg allocate the output itself. It passes to this function, is read
    // again by the decompressor and must be released with free at the end.
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    jpeg_mem_dest(&c, &encoded, &encodedSize);
    c.image_width = static_cast<JDIMENSION>(image.width());
    c.image_height = static_cast<JDIMENSION>(image.height());
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_ISLOW;
    for (int i = 0; i < 3; ++i) {
        // The defaults halve the chroma resolution in both directions. Factors of 1 give each
        // component one block per 8 x 8 tile, and they must be set after jpeg_set_defaults, which
        // would overwrite them.
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
    }
    // libjpeg divides its DCT output (scaled by 8) by 8 x the table entry.
    unsigned int luma[64], chroma[64];
    for (int i = 0; i < 64; ++i) {
        // The division is exact only where the divisors are multiples of 8, as at factor 8: 40
        // becomes 5. With other factors the remainder would be lost and the two sides would divide
        // by different values.
        luma[i] = tables.lumaDivisors[i] / 8;
        chroma[i] = tables.chromaDivisors[i] / 8;
    }
    // A scale of 100 percent keeps the entries as given. The call has to come after
    // jpeg_set_defaults, which installs tables of its own, and before compression starts.
    jpeg_add_quant_table(&c, 0, luma, 100, FALSE);
    jpeg_add_quant_table(&c, 1, chroma, 100, FALSE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = image.pixel(0, static_cast<int>(c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);

    jpeg_decompress_struct d;
    jpeg_error_mgr derr;
    d.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, encoded, encodedSize);
    jpeg_read_header(&d, TRUE);
    // Returns the stored quantised coefficients without dequantising them or running the inverse
    // DCT, so nothing is rounded a second time.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    // Rounded up, so a partial tile counts as a whole one: 13 pixels give 20 / 8 = 2 tiles.
    const int tilesX = (image.width() + 7) / 8, tilesY = (image.height() + 7) / 8;
    std::vector<std::vector<int16_t>> out(3, std::vector<int16_t>(static_cast<size_t>(tilesX * tilesY * 64)));
    for (int ci = 0; ci < 3; ++ci)
        for (int by = 0; by < tilesY; ++by) {
            // The arrays belong to the decompressor, so each row of blocks is copied out before it
            // is finished and destroyed. The coefficients come in natural order, as the kernels
            // write them.
            JBLOCKARRAY rows = d.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&d), arrays[ci],
                                                         static_cast<JDIMENSION>(by), 1, FALSE);
            for (int bx = 0; bx < tilesX; ++bx)
                for (int k = 0; k < 64; ++k)
                    out[ci][static_cast<size_t>((by * tilesX + bx) * 64 + k)] = rows[0][bx][k];
        }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    free(encoded);
    return out;
}

TEST(YVSBlockKernelsTest, TilesEqualLibjpegCoefficientsAtFactor8) {
    YVSQuantTables tables;
    tables.setQuantFactor(8);
    std::mt19937 random(8);
    // Sizes that are not multiples of 8 leave partial tiles at the edges. libjpeg fills these by
    // repeating the last column and row, so the kernels have to pad in the same way to match.
    const std::pair<int, int> sizes[] = {{8, 8}, {64, 48}, {13, 11}, {37, 29}, {1366, 20}};
    for (auto [width, height] : sizes) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << width << "x" << height << " kind " << kind);
            Image image(width, height);
            fillImage(image, kind, random);
            std::vector<std::vector<int16_t>> expected = libjpegCoefficients(image, tables);
            const int tilesX = (width + 7) / 8, tilesY = (height + 7) / 8;
            for (const YVSBlockKernels* set : kSets) {
                int mismatched = 0;
                for (int ty = 0; ty < tilesY; ++ty)
                    for (int tx = 0; tx < tilesX; ++tx) {
                        // At 13 x 11 the last tile has 5 columns and 3 rows.
                        const int columns = std::min(8, width - 8 * tx), rows = std::min(8, height - 8 * ty);
                        // Entries past the last image row stay null, so the transform may follow
                        // only as many pointers as the row count it is given.
                        const uint8_t* pointers[8] = {};
                        for (int r = 0; r < rows; ++r)
                            pointers[r] = image.pixel(8 * tx, 8 * ty + r);
                        int16_t blocks[3][64];
                        yvsTransformTile(*set, pointers, columns, rows, tables, blocks);
                        for (int ci = 0; ci < 3; ++ci)
                            if (std::memcmp(blocks[ci], &expected[ci][static_cast<size_t>((ty * tilesX + tx) * 64)],
                                            sizeof blocks[ci]) != 0 &&
                                ++mismatched < 4)
                                ADD_FAILURE() << set->name << " tile " << tx << "," << ty << " component " << ci;
                    }
                EXPECT_EQ(mismatched, 0) << set->name;
            }
        }
    }
}

}  // namespace
