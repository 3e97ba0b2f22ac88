/*
 * Tests conversions between packed and planar video at two levels: raw planes with explicit
 * pitches, and media samples whose type carries the layout. The base converter does the 2VUY,
 * YV12-to-RGB and UV-splitting work itself and answers -7 for the rest, which the libyuv converter
 * from create() supplies. Plane results are compared with a floating-point reference,
 * hand-computed bytes or a round trip. At sample level setInputType comes first, since it picks
 * the direction, and convertSample then reads sizes, offsets and pitches from the sample's type.
 * Odd sizes and padded rows recur throughout because chroma planes round up.
 */
#include "media/YRawVideoConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YRawVideoConverterYUV.h"

namespace {

// The C++ standard fixes the output of mt19937 for a given seed, so a failure repeats with the
// same bytes on every run. The cast keeps the low 8 bits of each number.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

// BT.601 limited range in floating point, the reference of libyuv's 8-bit fixed point.
double lumaOf(double r, double g, double b) {
    // The weights add up to 219.859, so white gives 16 + 219.859 * 255 / 256 = 235 and black gives
    // 16, the ends of the limited range.
    return 16.0 + (65.738 * r + 129.057 * g + 25.064 * b) / 256.0;
}
double cbOf(double r, double g, double b) {
    // The three weights cancel out, so any grey gives exactly 128. Pure blue reaches 128 + 112.439
    // * 255 / 256, about 240.
    return 128.0 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256.0;
}
double crOf(double r, double g, double b) {
    return 128.0 + (112.439 * r - 94.154 * g - 18.285 * b) / 256.0;
}

// Channels are doubles so that the mean of a 2 x 2 block keeps its fraction before it is
// converted.
struct RGB {
    double r, g, b;
};

// Pixel reader over a packed frame; returns RGB of (x, y).
using PixelReader = RGB (*)(const uint8_t* frame, int pitch, int x, int y);

RGB readBGRA(const uint8_t* f, int pitch, int x, int y) {
    const uint8_t* p = f + y * pitch + x * 4;
    return {double(p[2]), double(p[1]), double(p[0])};
}
RGB readRGBA(const uint8_t* f, int pitch, int x, int y) {
    const uint8_t* p = f + y * pitch + x * 4;
    return {double(p[0]), double(p[1]), double(p[2])};
}
// Five and six bits widened by repeating their top bits.
RGB readRGB565(const uint8_t* f, int pitch, int x, int y) {
    const uint8_t* p = f + y * pitch + x * 2;
    // The low byte comes first in memory, and the word is put together by hand so that the reader
    // does not depend on the host's byte order.
    const int word = p[0] | p[1] << 8;
    // Red is the top 5 bits, green the middle 6 and blue the low 5. Widening a full 31 gives 248 |
    // 7 = 255 and a 16 gives 128 | 4 = 132, so both ends of the range are reached.
    const int r = word >> 11, g = (word >> 5) & 63, b = word & 31;
    return {double(r << 3 | r >> 2), double(g << 2 | g >> 4), double(b << 3 | b >> 2)};
}

// Destination planes for a 4:2:0 picture, with pad extra bytes on every row. Everything starts as
// 0xEE so that a write into the padding shows up.
struct Planes {
    // The pitches must stay declared before the vectors: members are initialised in declaration
    // order, and the vector sizes are computed from the pitches.
    int width, height, yPitch, cPitch;
    std::vector<uint8_t> y, u, v;
    // Chroma sizes round up, so an odd last column or row still has its sample: 37 x 19 without
    // padding gets chroma planes of 19 x 10.
    Planes(int w, int h, int pad)
        : width(w), height(h), yPitch(w + pad), cPitch((w + 1) / 2 + pad),
          y(size_t(yPitch) * h, 0xEE), u(size_t(cPitch) * ((h + 1) / 2), 0xEE),
          v(size_t(cPitch) * ((h + 1) / 2), 0xEE) {}
};

// Checks the planes against the reference: Y per pixel, chroma from the mean colour of each 2 x 2
// block (clipped at odd edges); padding bytes past each row stay untouched.
void expectI420(const Planes& out, const uint8_t* frame, int pitch, PixelReader read) {
    int worstY = 0, worstC = 0;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            RGB c = read(frame, pitch, x, y);
            // The difference is rounded before it is compared, so the limit of 1 below admits
            // errors under 1.5, and the chroma limit of 2 admits errors under 2.5.
            worstY = std::max(worstY, int(std::lround(std::abs(out.y[y * out.yPitch + x] - lumaOf(c.r, c.g, c.b)))));
        }
    for (int cy = 0; cy < (out.height + 1) / 2; ++cy)
        for (int cx = 0; cx < (out.width + 1) / 2; ++cx) {
            RGB sum{0, 0, 0};
            int n = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    int x = 2 * cx + dx, y = 2 * cy + dy;
                    // At an odd edge the block holds fewer pixels. In a 37 x 19 picture the corner
                    // block has only pixel (36, 18), so n is 1. It cannot be 0, because the
                    // block's first pixel is always inside the picture.
                    if (x >= out.width || y >= out.height)
                        continue;
                    RGB c = read(frame, pitch, x, y);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                    ++n;
                }
            sum = {sum.r / n, sum.g / n, sum.b / n};
            worstC = std::max(worstC, int(std::lround(std::abs(out.u[cy * out.cPitch + cx] - cbOf(sum.r, sum.g, sum.b)))));
            worstC = std::max(worstC, int(std::lround(std::abs(out.v[cy * out.cPitch + cx] - crOf(sum.r, sum.g, sum.b)))));
        }
    EXPECT_LE(worstY, 1);
    EXPECT_LE(worstC, 2);
    // With a pad of 0 the inner loop has nothing to visit, so only the padded layout exercises
    // this check. A failing ASSERT leaves this helper, not the test that called it.
    for (int y = 0; y < out.height; ++y)
        for (int x = out.width; x < out.yPitch; ++x)
            ASSERT_EQ(out.y[y * out.yPitch + x], 0xEE) << "luma padding written at " << x << "," << y;
}

TEST(YRawVideoConverterTest, CreateAnswersTheLibyuvConverterRegisteredUnderItsName) {
    YSmartPtr<YRawVideoConverter> converter = YRawVideoConverter::create();
    ASSERT_TRUE(converter);
    // create() hands out a base-class pointer, so the query is what shows which class is behind
    // it.
    EXPECT_NE(yQuery<YRawVideoConverterYUV>(converter.get()), nullptr);
    EXPECT_NE(yQuery<YRawVideoConverter>(converter.get()), nullptr);
}

TEST(YRawVideoConverterTest, BaseConverterAnswersNotImplementedAndLeavesDestinationsAlone) {
    YSmartPtr<YRawVideoConverter> base(new YRawVideoConverter());
    std::vector<uint8_t> src(64, 1), dst(64, 0xEE);
    // All destination planes may share one buffer because the base converter must not write to any
    // of them. The fill of 0xEE is checked after the last call.
    uint8_t* d = dst.data();
    EXPECT_EQ(base->convertBGRAToI420(src.data(), 16, d, 4, d, 2, d, 2, 4, 4), -7);
    EXPECT_EQ(base->convertRGBAToI420(src.data(), 16, d, 4, d, 2, d, 2, 4, 4), -7);
    EXPECT_EQ(base->convertBGRAToNV12(src.data(), 16, d, 4, d, 4, 4, 4), -7);
    EXPECT_EQ(base->convert_YV12_NV12(src.data(), 4, src.data(), 2, src.data(), 2, d, 4, d, 4, 4, 4), -7);
    EXPECT_EQ(base->convertRGB565ToI420(src.data(), 8, d, 4, d, 2, d, 2, 4, 4), -7);
    EXPECT_EQ(base->convertRGB565ToBGRA(src.data(), 8, d, 16, 4, 4), -7);
    EXPECT_EQ(base->scaleI420(src.data(), 4, src.data(), 2, src.data(), 2, 4, 4, d, 2, d, 1, d, 1, 2, 2, 2), -7);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0xEE; }));
}

// The packed order is U, Y, V, Y. A 2 x 2 picture has a single U and a single V, so both output
// rows repeat 1 and 2 around their own luma.
TEST(YRawVideoConverterTest, YV12To2VUYOfTwoByTwo) {
    YRawVideoConverter converter;
    const uint8_t y[] = {10, 20, 30, 40};
    const uint8_t u[] = {1}, v[] = {2};
    uint8_t out[8] = {};
    converter.convertYV12To2VUY(2, 2, y, 2, u, v, 1, out, 4);
    const uint8_t expected[] = {1, 10, 2, 20, 1, 30, 2, 40};
    EXPECT_TRUE(std::equal(out, out + 8, expected));
}

TEST(YRawVideoConverterTest, TwoVUYToYV12KeepsTheOddRowsChroma) {
    YRawVideoConverter converter;
    // Two rows of one pair: the second row's chroma (7, 8) replaces the first's (1, 2).
    const uint8_t source[] = {1, 10, 2, 20, 7, 30, 8, 40};
    uint8_t out[6] = {};
    // The arguments after the size describe the output buffer: luma at offset 0 with pitch 2, U at
    // 4, V at 5, chroma pitch 1. That fills the 6 bytes without a gap.
    converter.convert2VUYToYV12(source, 4, 2, 2, 0, 2, 4, 5, 1, out);
    const uint8_t expected[] = {10, 20, 30, 40, 7, 8};
    EXPECT_TRUE(std::equal(out, out + 6, expected));
}

TEST(YRawVideoConverterTest, SplitUVPlaneRoundsAnOddSourcePitchDown) {
    YRawVideoConverter converter;
    // Pitch 5 steps by 4: the second row starts at byte 4.
    const uint8_t source[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t u[4] = {}, v[4] = {};
    // A 4 x 4 picture has 2 x 2 chroma samples, hence 4 bytes in each output with pitch 2. Had the
    // second row started at byte 5, u would end in 6, 8 instead of 5, 7.
    converter.splitUVPlane(source, 5, 4, 4, u, v, 2);
    const uint8_t expectedU[] = {1, 3, 5, 7}, expectedV[] = {2, 4, 6, 8};
    EXPECT_TRUE(std::equal(u, u + 4, expectedU));
    EXPECT_TRUE(std::equal(v, v + 4, expectedV));
}

TEST(YRawVideoConverterTest, YV12ToRGBWithoutRangeExpansion) {
    YRawVideoConverter converter;
    struct Row {
        const char* name;
        uint8_t y, u, v;
        uint32_t word;      // 32-bit BGRA word; RGBA swaps R and B
        uint16_t rgb565;
    };
    // Luma only has 16 subtracted and is not stretched to 255, so 235 gives 219. In 565 form that
    // is 219 >> 3 = 27 for red and blue and 219 >> 2 = 54 for green.
    const Row rows[] = {
        {"black at Y 16", 16, 128, 128, 0, 0},
        {"white at Y 235 stays at 219", 235, 128, 128, 219u << 16 | 219u << 8 | 219u,
         uint16_t(27 << 11 | 54 << 5 | 27)},
        {"below black clamps to 0", 0, 128, 128, 0, 0},
        {"saturated blue caps at 255", 255, 255, 128, 0x00F0A0FFu, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // 2 x 2 frame: Y plane at 0 (pitch 2), U at 4, V at 5, chroma pitch 1.
        const uint8_t frame[] = {row.y, row.y, row.y, row.y, row.u, row.v};
        uint8_t bgra[16], rgba[16], rgb565[8];
        converter.convertYV12ToBGRA(frame, 2, 2, 0, 2, 4, 5, 1, bgra);
        converter.convertYV12ToRGBA(frame, 2, 2, 0, 2, 4, 5, 1, rgba);
        converter.convertYV12ToRGB565(frame, 2, 2, 0, 2, 4, 5, 1, rgb565);
        const uint32_t word = uint32_t(bgra[0] | bgra[1] << 8 | bgra[2] << 16 | bgra[3] << 24);
        // V is 128 in every row, so with U at 128 as well no chroma term is left, and all three
        // channels equal Y - 16, clamped at 0.
        if (row.u == 128) {
            EXPECT_EQ(word, row.word);
            EXPECT_EQ(uint16_t(rgb565[0] | rgb565[1] << 8), row.rgb565);
        } else {
            // (255-16)*256 = 61184; +519*127 = 127097 -> 255; G = 61184 - 12700 = 48484 -> 189.
            EXPECT_EQ(bgra[0], 255);
            EXPECT_EQ(bgra[1], 189);
            // Red depends on V alone, which is neutral here, so it is just 255 - 16 = 239.
            EXPECT_EQ(bgra[2], 239);
        }
        EXPECT_EQ(rgba[0], bgra[2]);
        EXPECT_EQ(rgba[1], bgra[1]);
        EXPECT_EQ(rgba[2], bgra[0]);
        // These two conversions leave the fourth byte at 0, unlike convertRGB565ToBGRA, which
        // writes 255.
        EXPECT_EQ(rgba[3], 0);
        EXPECT_EQ(bgra[3], 0);
    }
}

TEST(YRawVideoConverterTest, PackedToI420AgainstBT601Reference) {
    YSmartPtr<YRawVideoConverter> converter = YRawVideoConverter::create();
    struct Row {
        const char* name;
        int width, height, pad;
    };
    const Row rows[] = {
        {"even", 64, 32, 0},
        {"odd width and height", 37, 19, 0},
        {"padded pitches", 50, 20, 13},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Padding is counted in whole pixels here, so the padded layout gets pitches of 63 * 4 =
        // 252 and 63 * 2 = 126 bytes.
        const int pitch32 = row.width * 4 + row.pad * 4, pitch16 = row.width * 2 + row.pad * 2;
        std::vector<uint8_t> frame32 = randomBytes(size_t(pitch32) * row.height, 7);
        std::vector<uint8_t> frame16 = randomBytes(size_t(pitch16) * row.height, 9);
        using Convert = int32_t (YRawVideoConverter::*)(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*,
                                                         int32_t, uint8_t*, int32_t, int32_t, int32_t);
        struct Layout {
            const char* name;
            Convert convert;
            const std::vector<uint8_t>& frame;
            int pitch;
            PixelReader read;
        };
        const Layout layouts[] = {
            {"BGRA", &YRawVideoConverter::convertBGRAToI420, frame32, pitch32, readBGRA},
            {"RGBA", &YRawVideoConverter::convertRGBAToI420, frame32, pitch32, readRGBA},
            {"RGB565", &YRawVideoConverter::convertRGB565ToI420, frame16, pitch16, readRGB565},
        };
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(layout.name);
            Planes out(row.width, row.height, row.pad);
            // A call through a pointer to a base member still dispatches virtually, so the libyuv
            // override runs and not the base version that answers -7. The brackets are needed
            // because a call binds tighter than ->*.
            ASSERT_EQ((converter.get()->*layout.convert)(layout.frame.data(), layout.pitch, out.y.data(), out.yPitch,
                                                          out.u.data(), out.cPitch, out.v.data(), out.cPitch,
                                                          row.width, row.height),
                      0);
            expectI420(out, layout.frame.data(), layout.pitch, layout.read);
        }
        {
            SCOPED_TRACE("BGRA to NV12 interleaves the same chroma as I420");
            Planes i420(row.width, row.height, row.pad);
            ASSERT_EQ(converter->convertBGRAToI420(frame32.data(), pitch32, i420.y.data(), i420.yPitch,
                                                   i420.u.data(), i420.cPitch, i420.v.data(), i420.cPitch,
                                                   row.width, row.height), 0);
            // One chroma row holds a U and V pair for each 2 x 2 block: 38 bytes for width 37.
            // With width 50 and pad 13 it is 63, an odd pitch, so rows do not all start at an even
            // offset.
            const int uvPitch = 2 * ((row.width + 1) / 2) + row.pad;
            std::vector<uint8_t> y(i420.y.size()), uv(size_t(uvPitch) * ((row.height + 1) / 2));
            ASSERT_EQ(converter->convertBGRAToNV12(frame32.data(), pitch32, y.data(), i420.yPitch,
                                                   uv.data(), uvPitch, row.width, row.height), 0);
            for (int cy = 0; cy < (row.height + 1) / 2; ++cy)
                for (int cx = 0; cx < (row.width + 1) / 2; ++cx) {
                    // The match is exact, with no tolerance: both outputs come from the same
                    // picture and may differ only in how U and V are stored.
                    ASSERT_EQ(uv[cy * uvPitch + 2 * cx], i420.u[cy * i420.cPitch + cx]);
                    ASSERT_EQ(uv[cy * uvPitch + 2 * cx + 1], i420.v[cy * i420.cPitch + cx]);
                }
        }
    }
}

TEST(YRawVideoConverterTest, RGB565ToBGRAReplicatesBitsForEveryValue) {
    YSmartPtr<YRawVideoConverter> converter = YRawVideoConverter::create();
    std::vector<uint8_t> source(65536 * 2);
    for (int value = 0; value < 65536; ++value) {
        source[value * 2] = uint8_t(value);
        source[value * 2 + 1] = uint8_t(value >> 8);
    }
    std::vector<uint8_t> out(65536 * 4);
    // All 65536 values are laid out as a 256 x 256 picture without padding, so one call covers
    // every possible pixel.
    ASSERT_EQ(converter->convertRGB565ToBGRA(source.data(), 256 * 2, out.data(), 256 * 4, 256, 256), 0);
    for (int value = 0; value < 65536; ++value) {
        // Rows follow each other without a gap, so the whole picture can be read as one long row:
        // y is 0, the pitch does not matter and x is the value itself.
        RGB c = readRGB565(source.data(), 0, value, 0);
        ASSERT_EQ(out[value * 4], c.b) << value;
        ASSERT_EQ(out[value * 4 + 1], c.g) << value;
        ASSERT_EQ(out[value * 4 + 2], c.r) << value;
        ASSERT_EQ(out[value * 4 + 3], 255) << value;
    }
}

TEST(YRawVideoConverterTest, YV12ToNV12AndScalingThroughLibyuv) {
    YSmartPtr<YRawVideoConverter> converter = YRawVideoConverter::create();
    Planes in(33, 17, 5);
    in.y = randomBytes(in.y.size(), 1);
    in.u = randomBytes(in.u.size(), 2);
    in.v = randomBytes(in.v.size(), 3);
    // Width 33 with pad 5 gives a chroma pitch of 17 + 5 = 22, so the interleaved plane gets 44.
    // The height of 17 makes 9 chroma rows.
    const int uvPitch = 2 * in.cPitch;
    std::vector<uint8_t> y(in.y.size()), uv(size_t(uvPitch) * 9);
    ASSERT_EQ(converter->convert_YV12_NV12(in.y.data(), in.yPitch, in.u.data(), in.cPitch, in.v.data(),
                                           in.cPitch, y.data(), in.yPitch, uv.data(), uvPitch, 33, 17), 0);
    // Only the 33 visible bytes of each row are compared, since the padding of the source is
    // random and need not be copied.
    for (int row = 0; row < 17; ++row)
        for (int x = 0; x < 33; ++x)
            ASSERT_EQ(y[row * in.yPitch + x], in.y[row * in.yPitch + x]);
    for (int row = 0; row < 9; ++row)
        for (int x = 0; x < 17; ++x) {
            ASSERT_EQ(uv[row * uvPitch + 2 * x], in.u[row * in.cPitch + x]);
            ASSERT_EQ(uv[row * uvPitch + 2 * x + 1], in.v[row * in.cPitch + x]);
        }

    // A flat picture scales to the same flat picture at any size.
    Planes flat(40, 30, 0), scaled(24, 18, 3);
    std::fill(flat.y.begin(), flat.y.end(), 90);
    std::fill(flat.u.begin(), flat.u.end(), 60);
    std::fill(flat.v.begin(), flat.v.end(), 200);
    ASSERT_EQ(converter->scaleI420(flat.y.data(), flat.yPitch, flat.u.data(), flat.cPitch, flat.v.data(),
                                   flat.cPitch, 40, 30, scaled.y.data(), scaled.yPitch, scaled.u.data(),
                                   scaled.cPitch, scaled.v.data(), scaled.cPitch, 24, 18, 2), 0);
    for (int row = 0; row < 18; ++row)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(scaled.y[row * scaled.yPitch + x], 90);
    EXPECT_EQ(scaled.u[0], 60);
    // This is the last chroma sample: 24 x 18 has 12 x 9 chroma samples, so row 8, column 11. With
    // the first U sample above, both ends of the chroma output are covered.
    EXPECT_EQ(scaled.v[8 * scaled.cPitch + 11], 200);

    // A null source and a zero width are answered with -1, which callers can tell from the -7 of a
    // conversion that is not implemented.
    EXPECT_EQ(converter->convertBGRAToI420(nullptr, 16, y.data(), 4, y.data(), 2, y.data(), 2, 4, 4), -1);
    EXPECT_EQ(converter->convertBGRAToI420(y.data(), 16, y.data(), 4, y.data(), 2, y.data(), 2, 0, 4), -1);
}

// The return value is the output type paired with the input: 2VUY gives YV12 and YV12 gives 2VUY.
// A null return means refusal, and before the first success inputType stays null too.
TEST(YRawVideoConverterTest, SetInputTypePairsTheTwoYUVLayouts) {
    YRawVideoConverter converter;
    EXPECT_FALSE(converter.setInputType(YMediaType::videoType(kYMediaTypeNV12)));
    EXPECT_FALSE(converter.inputType());
    YSmartPtr<YMediaType> out = converter.setInputType(YMediaType::videoType(kYMediaType2VUY));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->subtype(), kYMediaTypeYV12);
    // A refused type keeps the pair already set.
    EXPECT_FALSE(converter.setInputType(YMediaType::videoType(kYMediaTypeH264)));
    EXPECT_EQ(converter.inputType()->subtype(), kYMediaType2VUY);
    out = converter.setInputType(YMediaType::videoType(kYMediaTypeYV12));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->subtype(), kYMediaType2VUY);
}

// The byte count is taken from the vector and not from pitch * height, so a test can build a
// sample that is too short for its type. The closing -1 leaves the sample untimed.
YSmartPtr<YMediaSample> packedSample(int width, int height, int pitch, const std::vector<uint8_t>& bytes) {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(kYMediaType2VUY);
    type->setIntAttribute(kYMediaTypeWidth, width);
    type->setIntAttribute(kYMediaTypeHeight, height);
    type->setIntAttribute(kYMediaTypePitch, pitch);
    return YMediaSample::sampleWithBytes(type.get(), bytes.data(), bytes.size(), 0, nullptr, -1);
}

TEST(YRawVideoConverterTest, SampleLevelRoundTripWithPartLayout) {
    struct Row {
        const char* name;
        int width, height;
        int yPitch, chromaPitch;
    };
    const Row rows[] = {
        {"width 6", 6, 4, 8, 4},
        {"odd height gets its own chroma row", 6, 5, 8, 4},
        {"wide", 40, 6, 40, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The 4 extra bytes per row make the source pitch differ from the packed width, so a
        // converter that ignored the pitch attribute would shear the picture.
        const int pitch = row.width * 2 + 4;
        std::vector<uint8_t> bytes = randomBytes(size_t(pitch) * row.height, 11);
        YSmartPtr<YMediaSample> packed = packedSample(row.width, row.height, pitch, bytes);
        YRawVideoConverter toPlanar;
        ASSERT_TRUE(toPlanar.setInputType(packed->mediaType()));
        YSmartPtr<YMediaSample> planar = toPlanar.convertSample(packed.get());
        ASSERT_TRUE(planar);
        YMediaType* type = planar->mediaType();
        // For 6 x 5 luma takes 8 * 5 = 40 bytes and chroma has 3 rows of 4, so U starts at 40, V
        // at 52 and the sample is 64 bytes long.
        const int ySize = row.yPitch * row.height, chromaRows = (row.height + 1) / 2;
        EXPECT_EQ(type->intAttribute(kYMediaTypeYOffset), 0);
        EXPECT_EQ(type->intAttribute(kYMediaTypeYPitch), row.yPitch);
        EXPECT_EQ(type->intAttribute(kYMediaTypeUOffset), ySize);
        EXPECT_EQ(type->intAttribute(kYMediaTypeUPitch), row.chromaPitch);
        EXPECT_EQ(type->intAttribute(kYMediaTypeVOffset), ySize + chromaRows * row.chromaPitch);
        EXPECT_EQ(type->intAttribute(kYMediaTypeVPitch), row.chromaPitch);
        EXPECT_EQ(planar->buffer()->length(), uint64_t(ySize + 2 * chromaRows * row.chromaPitch));
        EXPECT_EQ(planar->flags(), 0u);
        EXPECT_LT(planar->time(), 0);

        YRawVideoConverter toPacked;
        // The second converter gets its plane offsets and pitches from the type made by the first,
        // so the way back also tests that those attributes describe the buffer.
        ASSERT_TRUE(toPacked.setInputType(type));
        YSmartPtr<YMediaSample> back = toPacked.convertSample(planar.get());
        ASSERT_TRUE(back);
        // Packed output rows are rounded up to 16 bytes: width 6 needs 12 and gets 16, width 40
        // needs 80 and gets 80.
        const int rowBytes = (2 * row.width + 15) / 16 * 16;
        ASSERT_EQ(back->buffer()->length(), uint64_t(rowBytes * row.height));
        const uint8_t* out = back->buffer()->bytes();
        for (int y = 0; y < row.height; ++y)
            for (int x = 0; x < row.width * 2; ++x) {
                // Luma survives; chroma of a pair of rows is the odd (or last) row's.
                const int chromaRow = (x % 2 == 0) ? std::min(y | 1, row.height - 1) : y;
                // Even bytes are chroma and odd bytes luma. With 5 rows, rows 0 and 1 take their
                // chroma from row 1 and rows 2 and 3 from row 3. Row 4 would ask for row 5, so it
                // is held at row 4.
                ASSERT_EQ(out[y * rowBytes + x], bytes[chromaRow * pitch + x]) << x << "," << y;
            }
    }
}

TEST(YRawVideoConverterTest, SampleShorterThanItsTypeIsRefused) {
    // The vector has 106 bytes and the type needs 112: three full pitches plus the 16 visible
    // bytes of the last row, whose padding is not required.
    std::vector<uint8_t> bytes(4 * 8 * 3 + 10);
    YSmartPtr<YMediaSample> packed = packedSample(8, 4, 32, bytes);  // needs 3 * 32 + 16
    YRawVideoConverter converter;
    ASSERT_TRUE(converter.setInputType(packed->mediaType()));
    EXPECT_FALSE(converter.convertSample(packed.get()));

    YSmartPtr<YMutableMediaType> planar = YMutableMediaType::videoType(kYMediaTypeYV12);
    // The first entry is spelled out as std::pair so that the element type of the list can be
    // deduced; the plain braces after it convert to that type. The layout is 32 bytes of luma,
    // then 8 of U and 8 of V.
    for (auto [key, value] : {std::pair{kYMediaTypeWidth, 8}, {kYMediaTypeHeight, 4}, {kYMediaTypeYOffset, 0},
                              {kYMediaTypeYPitch, 8}, {kYMediaTypeUOffset, 32}, {kYMediaTypeUPitch, 4},
                              {kYMediaTypeVOffset, 40}, {kYMediaTypeVPitch, 4}})
        planar->setIntAttribute(key, value);
    ASSERT_TRUE(converter.setInputType(planar.get()));
    std::vector<uint8_t> yv12(47);  // V plane ends at 48
    EXPECT_FALSE(converter.convertSample(
        YMediaSample::sampleWithBytes(planar.get(), yv12.data(), yv12.size(), 0, nullptr, -1).get()));
    // One more byte completes the V plane, 40 + 2 * 4 = 48, so the limit is tested from both sides
    // with the same type.
    yv12.resize(48);
    EXPECT_TRUE(converter.convertSample(
        YMediaSample::sampleWithBytes(planar.get(), yv12.data(), yv12.size(), 0, nullptr, -1).get()));
}

}  // namespace
