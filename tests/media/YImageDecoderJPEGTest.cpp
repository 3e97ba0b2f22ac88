/*
 * Tests the JPEG decoder against TurboJPEG, which both makes the input streams and decodes them a
 * second time for the expected pixels. The decode helper wraps the bytes in a YData, sets the
 * pixel limit on a new decoder and fills the caller's bitmap, whose format picks the channel
 * order. Further tests check that unsuitable streams fail without printing anything, and that the
 * project's own encoder writes streams this decoder accepts.
 */
#include "media/YImageDecoderJPEG.h"

#include <gtest/gtest.h>

#include <cstring>

#include <turbojpeg.h>

#include "foundation/YData.h"
#include "media/YImageEncoderJPEG.h"
#include "tests/media/BitmapTestSupport.h"

namespace {

// The null pointer and zero size let TurboJPEG allocate the stream, so tjFree has to release it
// after the copy. A pitch of 0 means tightly packed rows. On failure the result is empty, which
// callers can assert on.
std::vector<uint8_t> compress(const std::vector<uint8_t>& pixels, int width, int height, int pixelFormat, int subsampling) {
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> out;
    if (tjCompress2(handle, pixels.data(), width, 0, height, pixelFormat, &jpeg, &size, subsampling, 90, 0) == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

// TurboJPEG's RGBA decoding of the same stream.
std::vector<uint8_t> decompressRGBA(const std::vector<uint8_t>& jpeg, int width, int height) {
    // The output is packed RGBA, so pixel (x, y) starts at 4 * (y * width + x). A failed decoding
    // gives an empty vector.
    tjhandle handle = tjInitDecompress();
    std::vector<uint8_t> out(static_cast<size_t>(4 * width * height));
    const int rc = tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), out.data(), width, 0,
                                 height, TJPF_RGBA, 0);
    tjDestroy(handle);
    return rc == 0 ? out : std::vector<uint8_t>{};
}

YResult decode(const std::vector<uint8_t>& jpeg, YBitmap* bitmap, int64_t limit = YImageDecoder::kDefaultMaximumPixelCount) {
    YSmartPtr<YImageDecoderJPEG> decoder(new YImageDecoderJPEG());
    decoder->setMaximumPixelCount(limit);
    return decoder->decode(YData::dataWithBytes(jpeg.data(), jpeg.size()).get(), bitmap);
}

// Values rise by 7/3 a byte and wrap at 256: byte 109 is 254 and byte 110 is 0 again.
std::vector<uint8_t> gradient(int width, int height, int components) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height * components));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 / 3);
    return pixels;
}

TEST(YImageDecoderJPEGTest, DecodesColourAndGreyLikeTurboJPEG) {
    const struct {
        const char* name;
        int components, pixelFormat, subsampling;
    } rows[] = {{"colour 4:2:0", 3, TJPF_RGB, TJSAMP_420}, {"colour 4:4:4", 3, TJPF_RGB, TJSAMP_444}, {"grey", 1, TJPF_GRAY, TJSAMP_GRAY}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Neither 37 nor 23 is a multiple of the 8 or 16 pixel blocks JPEG works in, so the right
        // and bottom edges have partly filled blocks that the decoder must cut off.
        const std::vector<uint8_t> jpeg = compress(gradient(37, 23, row.components), 37, 23, row.pixelFormat, row.subsampling);
        ASSERT_FALSE(jpeg.empty());
        const std::vector<uint8_t> expected = decompressRGBA(jpeg, 37, 23);
        for (int32_t format : {YBitmapFormatRGBA32, YBitmapFormatBGRA32}) {
            YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(format);
            ASSERT_EQ(decode(jpeg, bitmap.get()), kYResultOK);
            ASSERT_EQ(bitmap->size().width, 37);
            ASSERT_EQ(bitmap->size().height, 23);
            size_t differing = 0;
            for (int64_t y = 0; y < 23; ++y)
                for (int64_t x = 0; x < 37; ++x) {
                    uint8_t want[4];
                    std::memcpy(want, expected.data() + 4 * (y * 37 + x), 4);
                    if (format == YBitmapFormatBGRA32)
                        std::swap(want[0], want[2]);
                    // Counting the differing pixels gives one failure for the whole image instead
                    // of up to 851 messages.
                    differing += std::memcmp(bitmap->rowPointer(y) + 4 * x, want, 4) != 0;
                }
            EXPECT_EQ(differing, 0u);
        }
    }
}

TEST(YImageDecoderJPEGTest, RefusedInputs) {
    const std::vector<uint8_t> good = compress(gradient(16, 16, 3), 16, 16, TJPF_RGB, TJSAMP_420);
    std::vector<uint8_t> cmyk = compress(gradient(16, 16, 4), 16, 16, TJPF_CMYK, TJSAMP_444);
    // TurboJPEG writes an Adobe marker for CMYK, not JFIF: give it the JFIF signature the decoder
    // looks for, in an APP0 marker in front.
    const uint8_t app0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    std::vector<uint8_t> cmykJfif(app0, app0 + sizeof app0);
    // The prefix already starts with the FF D8 that opens a JPEG, so the stream's own two bytes
    // are skipped. The APP0 length 0x0010 counts its own two bytes and the 14 that follow.
    cmykJfif.insert(cmykJfif.end(), cmyk.begin() + 2, cmyk.end());
    std::vector<uint8_t> notJfif = good;
    // Byte 6 is the J of JFIF, after two bytes each for the start marker, the APP0 marker and its
    // length.
    notJfif[6] = 'X';
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        int64_t limit;
    } rows[] = {
        {"nine bytes", std::vector<uint8_t>(good.begin(), good.begin() + 9), YImageDecoder::kDefaultMaximumPixelCount},
        {"no JFIF signature", notJfif, YImageDecoder::kDefaultMaximumPixelCount},
        {"CMYK", cmykJfif, YImageDecoder::kDefaultMaximumPixelCount},
        {"truncated after the header", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), YImageDecoder::kDefaultMaximumPixelCount},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 30), YImageDecoder::kDefaultMaximumPixelCount},
        {"over the size limit", good, 255},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // By default libjpeg prints its errors to stderr, so an empty capture shows that a refusal
        // stays quiet. Each capture must be read back before the next row starts another.
        testing::internal::CaptureStderr();
        YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(YBitmapFormatRGBA32);
        EXPECT_EQ(decode(row.data, bitmap.get(), row.limit), kYResultFail);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(YBitmapFormatRGBA32);
    // The image has 16 * 16 = 256 pixels, so a limit equal to the count is accepted while 255
    // above is refused. It also shows that the stream the broken rows were cut from is itself
    // decodable.
    EXPECT_EQ(decode(good, bitmap.get(), 256), kYResultOK);
}

// The encoder's output decodes back (its APP0 is JFIF) close to the source.
TEST(YImageDecoderJPEGTest, RoundTripThroughTheEncoder) {
    WrappedBitmap source(YBitmapFormatBGRA32, 24, 16, 0);
    for (int64_t i = 0; i < 24 * 16; ++i)
        std::memcpy(source.pixels.data() + 4 * i, "\x20\x80\xe0\xff", 4);
    YSmartPtr<YImageEncoderJPEG> encoder(new YImageEncoderJPEG());
    YSmartPtr<YMutableData> data = YMutableData::data();
    ASSERT_EQ(encoder->encode(source.bitmap.get(), data.get()), kYResultOK);
    YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(YBitmapFormatBGRA32);
    YSmartPtr<YImageDecoderJPEG> decoder(new YImageDecoderJPEG());
    ASSERT_EQ(decoder->decode(data.get(), bitmap.get()), kYResultOK);
    // Pixel (12, 8) lies in the middle of the image. JPEG is lossy, so the colours may be off by
    // 3, but it stores no alpha and the decoder must fill in exactly 255.
    const uint8_t* p = bitmap->rowPointer(8) + 4 * 12;
    EXPECT_NEAR(p[0], 0x20, 3);
    EXPECT_NEAR(p[1], 0x80, 3);
    EXPECT_NEAR(p[2], 0xe0, 3);
    EXPECT_EQ(p[3], 255);
}

}  // namespace
