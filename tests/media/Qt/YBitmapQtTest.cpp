/*
 * Draws small scenes into Qt-backed bitmaps and reads the result straight from pixel memory.
 * Bitmaps are given a format and a size first; shapes, gradients and text are then drawn, and
 * single pixels or the number of non-zero pixels are compared. One test draws before any size is
 * set, and another wraps finished QImages instead of drawing. Log captures check the messages for
 * an unsupported format and for fonts that are not Qt fonts. The last test goes through a canvas
 * laid over the bitmap, so the attribute lookup of styled text is covered as well.
 */
#include "media/Qt/YBitmapQt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YAttributedString.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"
#include "media/Qt/YFontQt.h"
#include "media/YBitmapCanvas.h"
#include "media/YColor.h"
#include "tests/support/YTestLogging.h"

namespace {

// The format is set before resize, because the pixel memory is laid out for it. A failed resize is
// reported through EXPECT, which does not stop the test, so the bitmap is returned in either case.
YSmartPtr<YBitmapQt> newBitmap(int32_t format, int64_t width, int64_t height) {
    YSmartPtr<YBitmapQt> bitmap(new YBitmapQt());
    bitmap->setFormat(format);
    EXPECT_EQ(bitmap->resize(width, height), kYResultOK);
    return bitmap;
}

// Reads the four bytes as one word in the machine's byte order. On a little-endian machine the
// first byte ends up lowest: in RGBA32 red is bits 0 to 7 and blue bits 16 to 23, in BGRA32 the
// two are swapped. It needs a 32-bit format and coordinates inside the bitmap, as nothing is
// checked here.
uint32_t pixel(YBitmap* b, int64_t x, int64_t y) {
    uint32_t v;
    std::memcpy(&v, b->rowPointer(y) + 4 * x, 4);
    return v;
}

// Counts words that are not zero, so opaque black counts as painted through its alpha, while fully
// cleared pixels do not. Like pixel(), it needs a 32-bit format.
int64_t paintedPixels(YBitmap* b) {
    int64_t n = 0;
    for (int64_t y = 0; y < b->size().height; ++y)
        for (int64_t x = 0; x < b->size().width; ++x)
            n += pixel(b, x, y) != 0;
    return n;
}

TEST(YBitmapQtTest, FormatsAndResize) {
    {
        // The capture has to exist before setFormat, since the message is logged during that call.
        ytest::LogCapture log;
        YSmartPtr<YBitmapQt> bitmap(new YBitmapQt());
        bitmap->setFormat(7);
        EXPECT_EQ(log.count("Unsupported format requested: 7, falling back to YBitmapFormatRGBA32"), 1);
        EXPECT_EQ(bitmap->format(), YBitmapFormatRGBA32);
    }
    const struct {
        int32_t format;
        QImage::Format qt;
        int64_t bytesPerPixel;
    } rows[] = {
        {YBitmapFormatRGBA32, QImage::Format_RGBA8888_Premultiplied, 4},
        {YBitmapFormatRGB555, QImage::Format_RGB555, 2},
        {YBitmapFormatBGRA32, QImage::Format_ARGB32_Premultiplied, 4},
        {YBitmapFormatRGB565, QImage::Format_RGB16, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        YSmartPtr<YBitmapQt> bitmap = newBitmap(row.format, 10, 10);
        EXPECT_EQ(bitmap->image().format(), row.qt);
        EXPECT_EQ(bitmap->bytesPerPixel(), row.bytesPerPixel);
        // The total is measured in whole rows rather than width times pixel size, which leaves
        // room for padding at the end of a row.
        EXPECT_EQ(bitmap->byteCount(), 10 * bitmap->bytesPerRow());
        // A freshly sized bitmap must be zeroed, which later tests rely on when they compare
        // against 0. The pixel bytes alone are read, 40 per row for the 4-byte formats and 20 for
        // the 2-byte ones, so padding is not looked at.
        for (int64_t y = 0; y < 10; ++y)
            for (int64_t i = 0; i < 10 * row.bytesPerPixel; ++i)
                ASSERT_EQ(bitmap->rowPointer(y)[i], 0);
    }
    // The registry makes Qt bitmaps for the platform factory.
    YSmartPtr<YBitmap> platform = YBitmap::platformBitmapWithFormat(YBitmapFormatBGRA32, nullptr);
    EXPECT_TRUE(yQuery<YBitmapQt>(platform.get()));
    EXPECT_EQ(platform->format(), YBitmapFormatBGRA32);
}

// Without a size there is no pixel memory, hence the null bytes(). The fill colour set in that
// state must outlive the resize: the second fillRect gives 0xFF0000FF, which is alpha 255, blue 0,
// green 0 and red 255.
TEST(YBitmapQtTest, DrawingBeforeResizeIsHarmlessAndSettersLast) {
    YSmartPtr<YBitmapQt> bitmap(new YBitmapQt());
    bitmap->setFormat(YBitmapFormatRGBA32);
    bitmap->setFillColor(YColor::colorWithRGBA(255, 0, 0, 255).get());
    bitmap->fillRect(YRect{0, 0, 4, 4});
    bitmap->moveTo(0, 0);
    bitmap->lineTo(4, 4);
    bitmap->fillPath();
    EXPECT_EQ(bitmap->bytes(), nullptr);
    ASSERT_EQ(bitmap->resize(4, 4), kYResultOK);
    bitmap->fillRect(YRect{0, 0, 4, 4});
    EXPECT_EQ(pixel(bitmap.get(), 2, 2), 0xFF0000FFu);
}

TEST(YBitmapQtTest, ShapesAndGradients) {
    YSmartPtr<YBitmapQt> bitmap = newBitmap(YBitmapFormatRGBA32, 40, 40);
    bitmap->setStrokeColor(YColor::whiteColor().get());
    bitmap->setLineWidth(2);
    // With radius 15 and line width 2 the ring reaches from 14 to 16 units off the centre. Pixel
    // 35 spans distances 15 to 16 and pixel 5 spans 14 to 15, so both lie within the line although
    // their indices are not symmetric in pixel terms.
    bitmap->strokeCircle(20, 20, 15);
    // The whole circumference: the four compass points are drawn, the centre is not.
    EXPECT_NE(pixel(bitmap.get(), 35, 20), 0u);
    EXPECT_NE(pixel(bitmap.get(), 5, 20), 0u);
    EXPECT_NE(pixel(bitmap.get(), 20, 5), 0u);
    EXPECT_NE(pixel(bitmap.get(), 20, 35), 0u);
    EXPECT_EQ(pixel(bitmap.get(), 20, 20), 0u);

    // A gradient between two colours whose blue differs from their green keeps the blue.
    YSmartPtr<YBitmapQt> gradient = newBitmap(YBitmapFormatRGBA32, 16, 4);
    YSmartPtr<YMutableArray> colors = YMutableArray::array();
    colors->addObject(YColor::colorWithRGBA(0, 10, 200, 255).get());
    colors->addObject(YColor::colorWithRGBA(0, 10, 240, 255).get());
    // Positions pair with the colours by index: 0 is the gradient's start point at x = 0 and 1 its
    // end point at x = 16.
    const float positions[] = {0.0f, 1.0f};
    gradient->addRect(YRect{0, 0, 16, 4});
    gradient->fillPathWithGradient(YPoint{0, 0}, YPoint{16, 0}, colors.get(), positions);
    // Pixel centres lie half a pixel inside the ends. Blue is therefore about 200 + 40 * 0.5 / 16
    // = 201 on the left and 239 on the right, which the tolerance of 3 covers. A mix-up of green
    // and blue would give values near 10.
    const uint32_t left = pixel(gradient.get(), 0, 2), right = pixel(gradient.get(), 15, 2);
    EXPECT_NEAR(double(left >> 16 & 0xff), 200, 3);
    EXPECT_NEAR(double(right >> 16 & 0xff), 240, 3);
    EXPECT_NEAR(double(left >> 8 & 0xff), 10, 2);
    // Nothing without colours.
    YSmartPtr<YBitmapQt> untouched = newBitmap(YBitmapFormatRGBA32, 4, 4);
    untouched->addRect(YRect{0, 0, 4, 4});
    untouched->fillPathWithGradient(YPoint{0, 0}, YPoint{4, 0}, YMutableArray::array().get(), positions);
    EXPECT_EQ(paintedPixels(untouched.get()), 0);
}

TEST(YBitmapQtTest, AdoptingImages) {
    QImage rgb32(3, 2, QImage::Format_RGB32);
    rgb32.fill(QColor(10, 20, 30));
    // RGB32 has no counterpart among the bitmap formats tested above, so the image is converted on
    // the way in.
    YSmartPtr<YBitmapQt> bitmap = YBitmapQt::bitmapWithImage(rgb32);
    EXPECT_EQ(bitmap->format(), YBitmapFormatRGBA32);
    EXPECT_EQ(bitmap->image().format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_TRUE(bitmap->premultiplied());
    // This is the last pixel of the 3 x 2 image: 30, 20 and 10 are 0x1E, 0x14 and 0x0A, below an
    // alpha of 255.
    EXPECT_EQ(pixel(bitmap.get(), 2, 1), 0xFF1E140Au);
    QImage argb(3, 2, QImage::Format_ARGB32);
    argb.fill(QColor(10, 20, 30, 40));
    bitmap->adoptImage(argb);
    EXPECT_EQ(bitmap->format(), YBitmapFormatBGRA32);
    // Straight and premultiplied ARGB32 both report BGRA32, so this flag is what tells them apart.
    EXPECT_FALSE(bitmap->premultiplied());
    YSmartPtr<YObject> copy = bitmap->copy();
    // Equality with the source image shows that neither adopting nor copying changed the
    // straight-alpha values.
    EXPECT_EQ(yQuery<YBitmapQt>(copy.get())->image(), argb);
}

// A font of no platform: text operations refuse it, once per call.
Y_STATICS(PlainFont);
class PlainFont final : public YInherits<YFont, PlainFont_statics::typeNameVal> {
public:
    YResult initWithName(YString*, int32_t, bool, float) override { return kYResultOK; }
    YSmartPtr<YString> systemFontName() override { return nullptr; }
    YSmartPtr<YString> boldSystemFontName() override { return nullptr; }
};

TEST(YBitmapQtTest, TextDrawsAndMeasures) {
    YSmartPtr<YBitmapQt> bitmap = newBitmap(YBitmapFormatBGRA32, 80, 30);
    YSmartPtr<YFont> font = YFont::systemFontOfSize(16);
    YSmartPtr<YString> text = YString::stringWithUTF8String("Hig");
    bitmap->setTextColor(YColor::whiteColor().get());
    bitmap->drawTextAtPoint(text.get(), font.get(), 2, 20);
    // The bounds are loose because glyph shapes and widths depend on the system font installed.
    EXPECT_GT(paintedPixels(bitmap.get()), 20);
    const YSize size = bitmap->sizeForText(text.get(), font.get(), 1000, 1000);
    EXPECT_GT(size.width, 10);
    EXPECT_GT(size.height, 10);
    EXPECT_GT(bitmap->boundingRectForText(text.get(), font.get()).width, 10);

    // A second, empty bitmap is used so that the text drawn above cannot hide something painted
    // with the refused font.
    YSmartPtr<YBitmapQt> other = newBitmap(YBitmapFormatBGRA32, 80, 30);
    YSmartPtr<PlainFont> plain(new PlainFont());
    ytest::LogCapture log;
    other->drawTextAtPoint(text.get(), plain.get(), 2, 20);
    other->drawTextInRect(text.get(), plain.get(), YTextAlignmentCenter, YLineBreakWord, YRect{0, 0, 80, 30});
    EXPECT_EQ(other->sizeForText(text.get(), plain.get(), 100, 100).width, 0);
    // One message each from drawTextAtPoint, drawTextInRect and sizeForText.
    EXPECT_EQ(log.count("Invalid font impl."), 3);
    EXPECT_EQ(paintedPixels(other.get()), 0);
}

// Attributed text through the canvas: the background box and the text of each run with a font;
// runs without one draw nothing.
TEST(YBitmapQtTest, AttributedStringThroughTheCanvas) {
    YSmartPtr<YBitmapQt> bitmap = newBitmap(YBitmapFormatRGBA32, 60, 30);
    YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(bitmap.get());
    YSmartPtr<YString> text = YString::stringWithUTF8String("abc");
    YSmartPtr<YMutableDictionary> noFont = YMutableDictionary::dictionary();
    noFont->setObjectForKey(YColor::whiteColor().get(), YString::constantString("CTForegroundColor").get());
    // The background colour is set on purpose: a box drawn despite the absent font would show up
    // in the pixel count.
    noFont->setObjectForKey(YColor::whiteColor().get(), YString::constantString("CTBackgroundColor").get());
    canvas->drawAttributedString(YAttributedString::attributedStringWithString(text.get(), noFont.get()).get(), 5, 20);
    EXPECT_EQ(paintedPixels(bitmap.get()), 0);

    // A monospaced font with set metrics: the box is 3 x 8 wide, round(14) high, above the baseline
    // by ceil(capHeight).
    YSmartPtr<YFont> font = YFont::fontWithNameStyle(YString::stringWithUTF8String("DejaVu Sans Mono").get(), 0, true, 12);
    // Fixed metrics make the box independent of the real glyph widths: 3 * 8 = 24 pixels starting
    // at x = 5 cover columns 5 to 28, so 4 and 29 must stay empty.
    font->setMonospaceMetrics(8, 14);
    YSmartPtr<YMutableDictionary> withFont = YMutableDictionary::dictionary();
    withFont->setObjectForKey(font.get(), YString::constantString("NSFont").get());
    withFont->setObjectForKey(YColor::colorWithRGBA(0, 0, 255, 255).get(), YString::constantString("CTBackgroundColor").get());
    canvas->drawAttributedString(YAttributedString::attributedStringWithString(text.get(), withFont.get()).get(), 5, 20);
    const int64_t top = 20 - static_cast<int64_t>(std::ceil(font->capHeight()));
    // Opaque blue, not red: in RGBA32 read as a little-endian word, blue sits in bits 16 to 23.
    EXPECT_EQ(pixel(bitmap.get(), 5, top), 0xFFFF0000u);
    EXPECT_EQ(pixel(bitmap.get(), 28, top), 0xFFFF0000u);
    EXPECT_EQ(pixel(bitmap.get(), 29, top), 0u);
    EXPECT_EQ(pixel(bitmap.get(), 4, top), 0u);
}

}  // namespace
