// The OpenH264 encoder fed what the capture source reads from Xvfb (planar 4:2:0), decoded by
// ffmpeg and compared with ffmpeg's own 4:2:0 form of the screen's XGetImage picture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YOpenH264Encoder.h"
#include "media/linux/YVideoInLinux.h"
#include "platform/linux/winsrv/YX11Connection.h"
#include "tests/media/H264TestSupport.h"
#include "tests/media/linux/CaptureTestSupport.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestXServer.h"

namespace {

// A picture painted on Xvfb is captured twice over, first as 32-bit pixels that serve as the
// reference, then as 4:2:0 planes that are encoded to H.264. ffmpeg decodes the stream and also
// converts the reference to 4:2:0, and the luma planes of the two are compared by PSNR. The order
// matters: the reference is settled before the source changes its output type, and the screen
// isn't repainted afterwards, so both captures show the same picture.
constexpr int kWidth = 1920, kHeight = 1080;

// Ten times the logarithm of 255 squared over the mean squared error. If every pixel is off by 1
// the result is about 48.1 dB, and off by 3 about 38.6 dB. Equal planes would divide by zero, so
// they give 99.
double lumaPSNR(const uint8_t* a, const uint8_t* b) {
    double squared = 0;
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
        squared += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * kWidth * kHeight / squared);
}

// ffmpeg's yuv420p of B, G, R, X pixels; "" when it failed.
std::string ffmpegPlanar(const std::string& bgrx) {
    // bgr0 makes ffmpeg ignore the fourth byte of each pixel, so its value in the screen picture
    // has no effect.
    ytest::ProcessResult converted =
        ytest::runProcess({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgr0", "-s",
                           std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i", "pipe:", "-f",
                           "rawvideo", "-pix_fmt", "yuv420p", "pipe:"},
                          bgrx, 60);
    return converted.ran && converted.status == 0 ? converted.out : std::string();
}

class YOpenH264EncoderXvfbTest : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Pictures,
                         YOpenH264EncoderXvfbTest,
                         testing::Values("desktop", "testsrc2", "mandelbrot"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // The picture's name becomes the end of the test's name; gtest allows
                             // only letters, digits and underscores there, which a new picture
                             // name must respect.
                             return std::string(info.param);
                         });

// The picture is painted and read back as 32-bit pixels until the source shows it; then the same
// screen is read as 4:2:0 planes, encoded twice (an IDR frame, then a P frame) and decoded.
TEST_P(YOpenH264EncoderXvfbTest, CapturedScreenDecodesCloseToTheScreen) {
    const char* picture = GetParam();
    capturetest::XvfbCapture capture;
    ASSERT_TRUE(capture.start("1920x1080x24"));
    YVideoInLinux* source = capture.source.get();
    ASSERT_EQ(source->setOutputType(YMediaType::videoType(kYMediaTypeRGBA)), 0);
    source->setCaptureDisplay(0, 4, {0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight});
    std::string reference;
    auto matches = [](YMediaSample* sample, const std::string& ref) {
        return capturetest::equals32(sample, ref, kWidth, 0, kWidth, kHeight);
    };
    YSmartPtr<YMediaSample> shown = capturetest::captureAfterPainting(source, picture, &reference, matches);
    // Checked again here so that a null or differing capture ends the test before anything is
    // encoded from the wrong picture.
    ASSERT_TRUE(shown && matches(shown.get(), reference));

    ASSERT_EQ(source->setOutputType(YMediaType::videoType(kYMediaTypeYV12)), 0);
    YSmartPtr<YOpenH264Encoder> encoder(new YOpenH264Encoder());
    ASSERT_EQ(encoder->setOutputType(YMediaType::videoType(kYMediaTypeH264)), 0);
    std::string stream;
    constexpr int kFrames = 2;
    for (int frame = 0; frame < kFrames; ++frame) {
        // The whole screen is requested again before each read, and a frame must arrive both times
        // although nothing is painted in between.
        source->setCaptureDisplay(0, 4, {0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight});
        YSmartPtr<YMediaSample> planar;
        bool gotFrame = false;
        ASSERT_EQ(source->readSample(&planar, &gotFrame), 0);
        ASSERT_TRUE(gotFrame);
        // The encoder takes its input type from the first captured sample, so it is set here,
        // before the first processSample.
        if (frame == 0) {
            ASSERT_EQ(encoder->setInputType(planar->mediaType()), 0);
        }
        ASSERT_EQ(encoder->processSample(planar.get(), 0), 0);
        // The extra data is read once the first sample has been processed and goes ahead of the
        // coded samples, because a decoder needs the parameter sets before the first slice.
        if (frame == 0)
            stream = extraData(encoder->outputType().get());
        YSmartPtr<YMediaSample> coded = encoder->takeSample();
        ASSERT_TRUE(coded);
        stream += annexB(coded.get());
    }

    ytest::ProcessResult decoded = decodeWithFfmpeg(stream);
    ASSERT_TRUE(decoded.ran);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const size_t frameBytes = size_t(kWidth) * kHeight * 3 / 2;
    // This and the next size check also guard the pointers below: a short output, or the empty
    // string of a failed conversion, would be read past its end.
    ASSERT_EQ(decoded.out.size(), frameBytes * kFrames);
    const std::string expected = ffmpegPlanar(reference);
    ASSERT_EQ(expected.size(), frameBytes);
    for (int frame = 0; frame < kFrames; ++frame) {
        // Both decoded frames are held against the same reference. Luma comes first in yuv420p, so
        // the start of each frame is enough; chroma isn't measured.
        const double psnr =
            lumaPSNR(reinterpret_cast<const uint8_t*>(decoded.out.data()) + frame * frameBytes,
                     reinterpret_cast<const uint8_t*>(expected.data()));
        // 38 dB allows a mean squared error of about 10.3 in luma, roughly 3 levels per pixel.
        EXPECT_GE(psnr, 38.0) << "frame " << frame;
    }
}

}  // namespace
