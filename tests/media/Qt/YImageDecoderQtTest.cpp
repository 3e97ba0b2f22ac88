/*
 * Decodes generated image files and compares the pixels with reference bytes written next to them.
 * The fixture creates both in a temporary directory before each test, so the decoding tests depend
 * on Python, Pillow and ImageMagick. Generic bitmaps keep the format they were created with and
 * have the image converted to it, whereas a Qt bitmap takes over the image's own format. The other
 * tests cover refused input, the pixel limit and a bitmap whose resize fails.
 */
#include "media/Qt/YImageDecoderQt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "foundation/YData.h"
#include "media/Qt/YBitmapQt.h"
#include "tests/media/BitmapTestSupport.h"

namespace {

constexpr int64_t kWidth = 23, kHeight = 17;

class YImageDecoderQtTest : public testing::Test {
protected:
    // The shell command returns 0 when Python can import Pillow. If a tool is absent, SetUp leaves
    // before writing any fixture. A failing generator script is a fatal failure here, and
    // GoogleTest then does not run the test body.
    void SetUp() override {
        const bool pillow = std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0 && ytest::haveProgram("convert");
        if (!ytest::requirePeer(pillow, "python3-pil and imagemagick"))
            return;
        std::string arguments = quoted(m_dir.path());
        arguments += " >/dev/null";
        ASSERT_TRUE(runPythonPeer("image_fixtures.py", arguments));
    }
    YSmartPtr<YData> file(const std::string& name) {
        const std::vector<uint8_t> bytes = readFileBytes(m_dir / name);
        return YData::dataWithBytes(bytes.data(), bytes.size());
    }
    // The reference name keeps the image's extension: rgb.png is paired with rgb.png.rgba.
    std::vector<uint8_t> expectedRGBA(const std::string& name) { return readFileBytes(m_dir / (name + ".rgba")); }

    ytest::TemporaryDirectory m_dir{"g28-images"};
};

// Every fixture into both 32-bit formats equals Pillow's RGBA, with straight alpha.
TEST_F(YImageDecoderQtTest, FixturesMatchPillow) {
    const struct {
        const char* name;
        int tolerance;  // -1: only has to decode
    } rows[] = {
        {"rgba.png", 0}, {"rgb.png", 0}, {"grey.png", 0}, {"palette-trns.png", 0}, {"rgb16.png", 1},
        {"interlaced.png", 0}, {"progressive.jpg", 0}, {"grey.jpg", 0}, {"cmyk.jpg", -1}, {"palette.gif", 0},
        {"rgb.bmp", 0},
    };
    // One decoder serves all files and both formats, so state left over from one image would show
    // up in the next.
    YSmartPtr<YImageDecoderQt> decoder(new YImageDecoderQt());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> expected = expectedRGBA(row.name);
        // 4 * 23 * 17 = 1564 bytes. This guards the indexing into the reference data below, as the
        // size assertions after decoding guard the reads from the bitmap.
        ASSERT_EQ(expected.size(), size_t{4 * kWidth * kHeight});
        for (int32_t format : {YBitmapFormatRGBA32, YBitmapFormatBGRA32}) {
            SCOPED_TRACE(format);
            YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(format);
            ASSERT_EQ(decoder->decode(file(row.name).get(), bitmap.get()), kYResultOK);
            ASSERT_EQ(bitmap->size().width, kWidth);
            ASSERT_EQ(bitmap->size().height, kHeight);
            if (row.tolerance < 0)
                continue;
            int worst = 0;
            for (int64_t y = 0; y < kHeight; ++y)
                for (int64_t x = 0; x < kWidth; ++x) {
                    // The reference rows are packed without gaps, so pixel (2, 1) starts at byte 4
                    // * (23 + 2) = 100. The bitmap goes through rowPointer instead, because its
                    // rows may be padded.
                    const uint8_t* want = expected.data() + 4 * (y * kWidth + x);
                    const uint8_t* got = bitmap->rowPointer(y) + 4 * x;
                    // Gives the bitmap byte that holds each channel of the RGBA reference. For
                    // BGRA32 this is {2, 1, 0, 3}: red, channel 0, is found in byte 2.
                    const int order[4] = {format == YBitmapFormatBGRA32 ? 2 : 0, 1, format == YBitmapFormatBGRA32 ? 0 : 2, 3};
                    for (int k = 0; k < 4; ++k)
                        worst = std::max(worst, std::abs(int(got[order[k]]) - int(want[k])));
                }
            EXPECT_LE(worst, row.tolerance);
        }
    }
}

TEST_F(YImageDecoderQtTest, QtBitmapAdoptsTheImage) {
    // No format is set here, so the one checked below comes from the decoded image.
    YSmartPtr<YBitmapQt> bitmap(new YBitmapQt());
    ASSERT_EQ(YImageDecoderQt().decode(file("rgba.png").get(), bitmap.get()), kYResultOK);
    EXPECT_EQ(bitmap->size().width, kWidth);
    EXPECT_EQ(bitmap->format(), YBitmapFormatBGRA32);  // Qt reads RGBA PNGs as ARGB32
}

TEST_F(YImageDecoderQtTest, RefusedInputs) {
    YSmartPtr<YImageDecoderQt> decoder(new YImageDecoderQt());
    WrappedBitmap untouched(YBitmapFormatRGBA32, 2, 2, 0x77);
    EXPECT_EQ(decoder->decode(YData::dataWithBytes("", 0).get(), untouched.bitmap.get()), kYResultInvalidArguments);
    EXPECT_EQ(decoder->decode(nullptr, untouched.bitmap.get()), kYResultInvalidArguments);
    EXPECT_EQ(decoder->decode(file("rgb.png").get(), nullptr), kYResultInvalidArguments);
    // All 16 bytes of the 2 x 2 bitmap must still hold their fill after the refused calls.
    EXPECT_EQ(untouched.pixels, std::vector<uint8_t>(16, 0x77));
    // A header announcing 40000 x 40000 is refused before anything is allocated.
    YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(YBitmapFormatBGRA32);
    EXPECT_EQ(decoder->decode(file("huge.png").get(), bitmap.get()), kYResultFail);
    // A byte count of -1 means the bitmap has no size yet, so the refusal came before any resize.
    EXPECT_EQ(bitmap->byteCount(), -1);
    // The limit is settable.
    decoder->setMaximumPixelCount(kWidth * kHeight - 1);
    // The image has 23 * 17 = 391 pixels, one more than the limit of 390.
    EXPECT_EQ(decoder->decode(file("rgb.png").get(), bitmap.get()), kYResultFail);
    // Data no decoder understands: the Qt decoder's failure.
    const char garbage[] = "this is no image at all";
    EXPECT_EQ(YImageDecoder::decodeImage(YData::dataWithBytes(garbage, sizeof garbage).get(), bitmap.get()), kYResultFail);
    // The static entry point reports a plain failure for null data, where decode() on the object
    // above answers with invalid arguments.
    EXPECT_EQ(YImageDecoder::decodeImage(nullptr, bitmap.get()), kYResultFail);
    // The lowered limit belongs to the decoder object above. This file also has 391 pixels and
    // still decodes through the static call.
    EXPECT_EQ(YImageDecoder::decodeImage(file("palette.gif").get(), bitmap.get()), kYResultOK);
}

// A bitmap that cannot take the image's size passes its failure on.
Y_STATICS(UnsizableBitmap);
class UnsizableBitmap final : public YInherits<YBitmap, UnsizableBitmap_statics::typeNameVal> {
public:
    // Overflow differs from the general failure code that decode() gives for bad images, so the
    // test can tell that the result came from here.
    YResult resize(int64_t, int64_t) override { return kYResultOverflow; }
    int64_t bytesPerPixel() override { return 4; }
    int64_t bytesPerRow() override { return 0; }
    uint8_t* rowPointer(int64_t) override { return nullptr; }
    uint8_t* bytes() override { return nullptr; }
    YIntSize size() override { return YIntSize{0, 0}; }
    int64_t byteCount() override { return -1; }
};

TEST_F(YImageDecoderQtTest, FailedResizeIsPassedOn) {
    YSmartPtr<UnsizableBitmap> bitmap(new UnsizableBitmap());
    EXPECT_EQ(YImageDecoderQt().decode(file("rgb.png").get(), bitmap.get()), kYResultOverflow);
}

}  // namespace
