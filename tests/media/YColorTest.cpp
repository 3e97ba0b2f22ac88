/*
 * Pins how YColor parses, prints, compares and converts colours. Most checks go through the packed
 * value, which holds red in the lowest byte, then green, blue and alpha in the highest. HSV is
 * compared with a table from a Python script over a grid of colours and then converted back to
 * bytes, with a tolerance of one step because both directions round.
 */
#include "media/YColor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/YString.h"
#include "tests/media/BitmapTestSupport.h"

namespace {

// A null string becomes a readable placeholder, so a missing result fails the comparison instead
// of crashing the test.
std::string text(YString* s) {
    return s ? s->UTF8String() : "(null)";
}

TEST(YColorTest, HexStrings) {
    // Digits come in the order red, green, blue, alpha, while the packed value has red lowest:
    // "#ff000080" becomes 0x800000FF. Missing colour digits count as 0 and a missing alpha as 255,
    // so "12" is red 0x12, opaque. A lone seventh digit 7 gives alpha 0x70.
    const struct {
        const char* text;
        uint32_t rgba;
    } rows[] = {
        {"#ff000080", 0x800000FF},
        {"#00ff00", 0xFF00FF00},
        {"12", 0xFF000012},
        {"", 0xFF000000},
        {"#", 0xFF000000},
        {"#ABCDEF", 0xFFEFCDAB},
        {"#1234567", 0x70563412},          // seven digits: the alpha's high nibble only
        {"#11223344ff", 0x44332211},       // digits after the eighth have no effect
        {"#12zz34", 0xFF000012},           // reading stops at the first non-digit
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        YSmartPtr<YColor> color = YColor::colorWithHexString(YString::stringWithUTF8String(row.text).get());
        EXPECT_EQ(color->rgbaValue(), row.rgba);
    }
    EXPECT_EQ(YColor::colorWithHexString(nullptr)->rgbaValue(), 0xFF000000u);
    EXPECT_EQ(text(YColor::whiteColor()->hexString().get()), "#ffffffff");
    EXPECT_EQ(text(YColor::colorWithRGBA(1, 2, 3, 4)->description().get()), "<YColor: 1 2 3 a:4>");
}

TEST(YColorTest, FactoriesAndComparison) {
    // 0.5 x 255 = 127.5 is truncated to 0x7F, not rounded up.
    EXPECT_EQ(YColor::colorWithFloats(1.0f, 0.5f, 0.0f, 1.0f)->rgbaValue(), 0xFF007FFFu);
    EXPECT_EQ(YColor::clearColor()->rgbaValue(), 0u);
    YSmartPtr<YColor> a = YColor::colorWithRGBAValue(0x11223344);
    YSmartPtr<YObject> b = a->copy();
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), 0x11223344u);
    EXPECT_FALSE(a->isEqual(YColor::blackColor().get()));
    float r, g, bl, al;
    YColor::colorWithRGBA(255, 0, 0, 51)->getPremultipliedRGBA(&r, &g, &bl, &al);
    // Alpha 51 / 255 = 0.2, and full red multiplied by it is 0.2 as well.
    EXPECT_FLOAT_EQ(r, 0.2f);
    EXPECT_FLOAT_EQ(al, 0.2f);
}

// getHSV against colorsys over a grid, and setHSV back to the bytes, each within 1.
TEST(YColorTest, HSVMatchesColorsys) {
    ytest::TemporaryDirectory dir("g28-hsv");
    ASSERT_TRUE(runPythonPeer("color_hsv_reference.py", quoted(dir / "hsv")));
    const std::vector<uint8_t> table = readFileBytes(dir / "hsv");
    // 16 levels per channel, 0 to 255 in steps of 17, with three 4-byte floats for each colour.
    ASSERT_EQ(table.size(), size_t{16 * 16 * 16 * 12});
    size_t k = 0;
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17, ++k) {
                float expected[3];
                std::memcpy(expected, table.data() + 12 * k, 12);
                YSmartPtr<YColor> color = YColor::colorWithRGBA(uint8_t(r), uint8_t(g), uint8_t(b), 200);
                float h, s, v, a;
                color->getHSV(&h, &s, &v, &a);
                SCOPED_TRACE(std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b));
                EXPECT_NEAR(h, expected[0], 1.0f);
                // Saturation and value run from 0 to 1, so scaling by 255 makes the tolerance one
                // byte step. Hue is in degrees and is compared directly.
                EXPECT_NEAR(s * 255, expected[1] * 255, 1.0f);
                EXPECT_NEAR(v * 255, expected[2] * 255, 1.0f);
                YSmartPtr<YColor> back = YColor::colorWithRGBAValue(0);
                back->setHSV(h, s, v, a);
                const uint32_t w = back->rgbaValue();
                EXPECT_NEAR(double(w & 0xff), r, 1.0);
                EXPECT_NEAR(double(w >> 8 & 0xff), g, 1.0);
                EXPECT_NEAR(double(w >> 16 & 0xff), b, 1.0);
                EXPECT_NEAR(double(w >> 24), 200, 1.0);
            }
    // Pure blue, and the hue ranges outside [0, 360).
    float h, s, v, a;
    YColor::colorWithRGBA(0, 0, 255, 255)->getHSV(&h, &s, &v, &a);
    EXPECT_EQ(h, 240.0f);
    EXPECT_EQ(s, 1.0f);
    YSmartPtr<YColor> c = YColor::colorWithRGBAValue(0);
    c->setHSV(240, 1, 1, 1);
    EXPECT_EQ(c->rgbaValue(), 0xFFFF0000u);
    // A hue of 360 is not wrapped round to 0 (red): the colour channels come out as 0, and only
    // the alpha is set.
    c->setHSV(360, 1, 1, 1);
    EXPECT_EQ(c->rgbaValue(), 0xFF000000u);
    c->setHSV(-30, 1, 1, 1);  // the [1, 2) sector: red x, green full
    EXPECT_EQ(c->rgbaValue() >> 8 & 0xff, 255u);
}

}  // namespace
