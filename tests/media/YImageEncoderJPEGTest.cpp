/*
 * Tests the JPEG encoder by comparing its bytes with TurboJPEG's for the same pixels, and by
 * following a red X screen through a dump, the encoder and djpeg. The encode helper makes a new
 * encoder for each call and returns the bytes and, if asked, the result code. The other tests
 * cover the quality mapping, 16-bit input, output growth, failures and registration.
 */
#include "media/YImageEncoderJPEG.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <turbojpeg.h>

#include "foundation/YData.h"
#include "tests/media/BitmapTestSupport.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestLogging.h"
#include "tests/support/YTestTemporaryDirectory.h"
#include "tests/support/YTestXServer.h"

namespace {

// TurboJPEG's compression of the same BGRX rows: the encoder's libjpeg calls give the same bytes.
std::vector<uint8_t> turboJPEG(const uint8_t* bgrx, int width, int height, int quality, bool bottomUp) {
    // Equal bytes need equal settings: 4:2:0 subsampling and the accurate DCT. Without that flag
    // TurboJPEG may choose a faster transform that rounds differently. The caller's bottomUp makes
    // it read the rows from last to first.
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int flags = TJFLAG_ACCURATEDCT | (bottomUp ? TJFLAG_BOTTOMUP : 0);
    const int rc = tjCompress2(handle, bgrx, width, 4 * width, height, TJPF_BGRX, &jpeg, &size, TJSAMP_420, quality, flags);
    std::vector<uint8_t> out;
    if (rc == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

// The bytes are returned whatever the result, so a failure test can check that nothing was left in
// the output.
std::vector<uint8_t> encode(YBitmap* bitmap, float quality, YResult* result = nullptr) {
    YSmartPtr<YImageEncoderJPEG> encoder(new YImageEncoderJPEG());
    encoder->setQuality(quality);
    YSmartPtr<YMutableData> data = YMutableData::data();
    const YResult r = encoder->encode(bitmap, data.get());
    if (result)
        *result = r;
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    return std::vector<uint8_t>(p, p + data->length());
}

// A smooth pattern with detail, so that the stream is well over the first 16 KiB buffer.
void paint(WrappedBitmap& b) {
    const YIntSize s = b.bitmap->size();
    for (int64_t y = 0; y < s.height; ++y)
        for (int64_t x = 0; x < s.width; ++x) {
            uint8_t* p = b.pixel(x, y);
            p[0] = uint8_t(x * 3 + y);
            p[1] = uint8_t((x ^ y) * 5);
            p[2] = uint8_t(y * 2);
            // The fourth byte is deliberately not 255. TurboJPEG ignores it in BGRX, so the bytes
            // only match if the encoder ignores it too.
            p[3] = 0x5A;
        }
}

TEST(YImageEncoderJPEGTest, BytesEqualTurboJPEG) {
    WrappedBitmap bitmap(YBitmapFormatRGBA32, 333, 217);
    paint(bitmap);
    for (float quality : {0.25f, 0.5f, 0.7f, 0.925f, 1.0f}) {
        for (bool flipped : {false, true}) {
            SCOPED_TRACE(std::to_string(quality) + (flipped ? " flipped" : ""));
            // Only the flag changes, not the pixels in memory, so a flipped bitmap must match
            // TurboJPEG reading the same rows bottom up.
            bitmap.bitmap->setFlipped(flipped);
            const std::vector<uint8_t> ours = encode(bitmap.bitmap.get(), quality);
            const std::vector<uint8_t> theirs =
                turboJPEG(bitmap.pixels.data(), 333, 217, YImageEncoderJPEG::libjpegQuality(quality), flipped);
            // Two empty streams would compare equal, so a failed TurboJPEG call has to stop the
            // test here.
            ASSERT_FALSE(theirs.empty());
            EXPECT_TRUE(ours == theirs) << ours.size() << " against " << theirs.size();
        }
    }
    // BGRA32 is read the same way as RGBA32.
    bitmap.bitmap->setFlipped(false);
    const std::vector<uint8_t> rgba = encode(bitmap.bitmap.get(), 0.7f);
    // Just the format label changes; the pixel bytes stay as they were for the stream above.
    bitmap.bitmap->setFormat(YBitmapFormatBGRA32);
    EXPECT_TRUE(encode(bitmap.bitmap.get(), 0.7f) == rgba);
}

TEST(YImageEncoderJPEGTest, QualityMapping) {
    // Values outside 0 to 1 are clamped, infinity included, and 0.925 gives 92, not 93. NaN cannot
    // be clamped by comparison and falls back to 70, the same as the default quality of 0.7.
    const struct {
        float quality;
        int libjpeg;
    } rows[] = {{0.7f, 70}, {0.925f, 92}, {0.0f, 0}, {1.0f, 100}, {-3.0f, 0}, {7.0f, 100}, {NAN, 70}, {INFINITY, 100}};
    for (const auto& row : rows)
        EXPECT_EQ(YImageEncoderJPEG::libjpegQuality(row.quality), row.libjpeg) << row.quality;
    EXPECT_EQ(YImageEncoderJPEG().quality(), 0.7f);
}

// 16-bit rows are widened to BGRA32 first: the same bytes as the widened bitmap encoded directly.
TEST(YImageEncoderJPEGTest, SixteenBitRowsAreWidened) {
    WrappedBitmap narrow(YBitmapFormatRGB565, 64, 40);
    narrow.randomize(3);
    WrappedBitmap wide(YBitmapFormatBGRA32, 64, 40);
    for (int64_t i = 0; i < 64 * 40; ++i) {
        uint16_t v;
        std::memcpy(&v, narrow.pixels.data() + 2 * i, 2);
        // Each channel is widened by repeating its top bits in the low ones, so the full range is
        // reached: a 5-bit 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132. A plain shift
        // would stop at 248.
        const uint32_t r = v >> 11, g = v >> 5 & 63, b = v & 31;
        uint8_t* p = wide.pixels.data() + 4 * i;
        p[0] = uint8_t(b << 3 | b >> 2), p[1] = uint8_t(g << 2 | g >> 4), p[2] = uint8_t(r << 3 | r >> 2), p[3] = 255;
    }
    EXPECT_TRUE(encode(narrow.bitmap.get(), 0.8f) == encode(wide.bitmap.get(), 0.8f));
}

// The casts come before the shifts because a byte of 128 or more shifted by 24 would not fit a
// signed int. The caller must make sure that four bytes are there.
uint32_t bigEndian32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The root window of an Xvfb server painted red, read back as the server holds it (an xwd
// dump: 32-bit pixels blue, green, red, x), labelled RGBA32 as the screenshot does, encodes to red.
TEST(YImageEncoderJPEGTest, RedXvfbRootEncodesToRed) {
    const bool tools = ytest::haveProgram("Xvfb") && ytest::haveProgram("xsetroot") && ytest::haveProgram("xwd") &&
                       ytest::haveProgram("djpeg");
    if (!ytest::requirePeer(tools, "Xvfb, xsetroot, xwd and djpeg"))
        return;
    ytest::TemporaryDirectory dir("g28-xvfb");
    // The server runs with -noreset, so the painted root outlives xsetroot's connection.
    ytest::XServer xvfb;
    ASSERT_TRUE(xvfb.startXvfb({"-screen", "0", "64x48x24"}));
    const std::string& display = xvfb.display();
    std::string paint = "DISPLAY=";
    paint += display;
    paint += " xsetroot -solid red && DISPLAY=";
    paint += display;
    paint += " xwd -root -silent -out ";
    paint += quoted(dir / "root.xwd");
    // The two commands are joined by &&, so the status is also nonzero when painting fails, and a
    // dump of an unpainted screen is never used.
    ASSERT_EQ(std::system(paint.c_str()), 0);
    xvfb.stop();

    // XWD header (big-endian 32-bit fields): header size, ..., width at 16, height at 20, byte
    // order at 28, bits per pixel at 44, bytes per line at 48, colour count at 76; then the colours
    // (12 bytes each), then the rows.
    const std::vector<uint8_t> xwd = readFileBytes(dir / "root.xwd");
    ASSERT_GT(xwd.size(), size_t{100});
    const uint32_t header = bigEndian32(xwd, 0), width = bigEndian32(xwd, 16), height = bigEndian32(xwd, 20);
    ASSERT_EQ(bigEndian32(xwd, 28), 0u);  // LSBFirst: bytes blue, green, red, x
    ASSERT_EQ(bigEndian32(xwd, 44), 32u);
    const uint32_t bytesPerLine = bigEndian32(xwd, 48);
    // The rows have no fixed offset: they follow the header, whose size is read from its first
    // field, and 12 bytes for each colour. With 256 colours, for example, they start 3072 bytes
    // after the header.
    const size_t rows = header + size_t{12} * bigEndian32(xwd, 76);
    ASSERT_EQ(width, 64u);
    ASSERT_GE(xwd.size(), rows + size_t{bytesPerLine} * height);
    EXPECT_EQ(std::memcmp(xwd.data() + rows, "\x00\x00\xff", 3), 0);
    // The label says RGBA32 although blue comes first in memory. This works because the encoder
    // reads both 32-bit formats as blue, green, red, x.
    YSmartPtr<YBitmapGeneric> screen = YBitmapGeneric::bitmapWithBytes(YBitmapFormatRGBA32, width, height, bytesPerLine,
                                                                       false, xwd.data() + rows, true);
    const std::vector<uint8_t> jpeg = encode(screen.get(), 0.7f);
    writeFileBytes(dir / "red.jpg", jpeg.data(), jpeg.size());
    std::string command = "djpeg -pnm -outfile ";
    command += quoted(dir / "red.ppm");
    command += ' ';
    command += quoted(dir / "red.jpg");
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> ppm = readFileBytes(dir / "red.ppm");
    ASSERT_GT(ppm.size(), size_t{3} * width * height);
    // The pixels are the last 3 * width * height bytes of the PPM, 9216 for 64 by 48, so counting
    // back from the end avoids parsing its text header.
    const uint8_t* pixel = ppm.data() + ppm.size() - size_t{3} * width * height;
    EXPECT_GE(pixel[0], 250);
    EXPECT_LE(pixel[1], 5);
    EXPECT_LE(pixel[2], 5);
}

TEST(YImageEncoderJPEGTest, OutputGrowsAndIsTrimmed) {
    WrappedBitmap noise(YBitmapFormatBGRA32, 256, 256);
    noise.randomize(11);
    YSmartPtr<YImageEncoderJPEG> encoder(new YImageEncoderJPEG());
    encoder->setQuality(1.0f);
    // The data starts with five bytes of its own. The FF D8 and FF D9 checks below show that the
    // stream replaces them and that no unused space is left behind its end.
    YSmartPtr<YMutableData> data = YMutableData::dataWithLength(5);
    ASSERT_EQ(encoder->encode(noise.bitmap.get(), data.get()), kYResultOK);
    EXPECT_GT(data->length(), 65536u);  // grown through 32 KiB and 64 KiB at least
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[1], 0xD8);
    EXPECT_EQ(p[data->length() - 2], 0xFF);
    EXPECT_EQ(p[data->length() - 1], 0xD9);
    EXPECT_LE(data->capacity(), 2 * data->length());
}

TEST(YImageEncoderJPEGTest, FailuresAnswerMinusOneQuietly) {
    WrappedBitmap zeroWidth(YBitmapFormatRGBA32, 0, 5);
    WrappedBitmap unsetFormat(YBitmapFormatNone, 4, 4);
    YSmartPtr<YBitmapGeneric> noPixels = YBitmapGeneric::bitmapWithFormat(YBitmapFormatRGBA32);
    WrappedBitmap tooWide(YBitmapFormatRGB565, 70000, 1);
    // These are an image without columns, an unset format, a bitmap without pixels, a width of
    // 70000 where the JPEG size field ends at 65535, and no bitmap at all. Each must fail with no
    // output and no message.
    YBitmap* rows[] = {zeroWidth.bitmap.get(), unsetFormat.bitmap.get(), noPixels.get(), tooWide.bitmap.get(), nullptr};
    for (YBitmap* bitmap : rows) {
        testing::internal::CaptureStderr();
        YResult result = 0;
        const std::vector<uint8_t> out = encode(bitmap, 0.7f, &result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(result, kYResultFail);
        EXPECT_TRUE(out.empty());
    }
}

TEST(YImageEncoderJPEGTest, RegisteredForJPEGOnly) {
    // No PNG encoder is registered here, so the lookup gives an empty pointer, and encodeImage at
    // the end fails for the same format.
    EXPECT_FALSE(YImageEncoder::encoderForFormat(YImageFormatPNG));
    YSmartPtr<YImageEncoder> encoder = YImageEncoder::encoderForFormat(YImageFormatJPEG);
    ASSERT_TRUE(encoder);
    EXPECT_TRUE(yQuery<YImageEncoderJPEG>(encoder.get()));
    // The quality setting can also be reached through an interface, so a caller that holds just a
    // YImageEncoder can ask for it.
    EXPECT_TRUE(yQuery<MImageEncoderQuality>(encoder.get()));
    WrappedBitmap small(YBitmapFormatRGBA32, 8, 8);
    YSmartPtr<YMutableData> data = YMutableData::data();
    EXPECT_EQ(YImageEncoder::encodeImage(small.bitmap.get(), data.get(), YImageFormatJPEG), kYResultOK);
    EXPECT_GT(data->length(), 100u);
    EXPECT_EQ(YImageEncoder::encodeImage(small.bitmap.get(), data.get(), YImageFormatPNG), kYResultFail);
}

}  // namespace
