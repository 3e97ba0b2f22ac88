// The screen codec end to end: Xvfb at 24 and 16 bits, the capture source's 32-bit frames, the
// encoder, and the viewer's decoder (Python, `viewer yvs serve`), which answers the picture's PSNR
// against the captured frame and the tiles that differ from its own exact transform.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/linux/YVideoInLinux.h"
#include "platform/linux/winsrv/YX11Connection.h"
#include "tests/media/linux/CaptureTestSupport.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestXServer.h"

namespace {

constexpr int64_t kWidth = 1920, kHeight = 1080;

struct Decoded {
    bool ok = false;
    double psnr = 0;
    int diffTiles = -1;
    std::string error;
};

// One captured frame and its sample through the viewer's decoder.
Decoded decodeWithViewer(YMediaSample* frame, const std::vector<uint8_t>& sample) {
    std::string input = "FRAME " + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
    const int64_t pitch = frame->mediaType()->intAttribute(kYMediaTypePitch);
    for (int64_t y = 0; y < kHeight; ++y)
        input.append(reinterpret_cast<const char*>(frame->buffer()->bytes() + y * pitch), size_t(kWidth * 4));
    for (int shift = 24; shift >= 0; shift -= 8)
        input.push_back(char(sample.size() >> shift));
    input.append(reinterpret_cast<const char*>(sample.data()), sample.size());
    const ytest::ProcessResult run =
        ytest::runProcess({"/usr/bin/env", std::string("PYTHONPATH=") + YVS_VIEWER_ROOT,
                           "PYTHONDONTWRITEBYTECODE=1", "/usr/bin/python3", "-m", "viewer", "yvs", "serve"},
                          input, 600);
    Decoded decoded;
    decoded.error = run.err;
    char psnr[16] = {};
    if (!run.ran || run.status != 0 ||
        std::sscanf(run.out.c_str(), "PSNR %15s DIFFTILES %d", psnr, &decoded.diffTiles) != 2)
        return decoded;
    decoded.psnr = std::string(psnr) == "inf" ? 99 : std::stod(psnr);
    decoded.ok = true;
    return decoded;
}

// A screen depth, a picture and a quality mode (0: factor 8, 1: factor 1), with the floor
// measured on that source at 1080p.
struct Row {
    const char* name;
    const char* screen;
    bool sixteen;
    const char* picture;
    int32_t mode;
    double floor;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class VKPYVSEncoderXvfbTest : public testing::TestWithParam<Row> {};

INSTANTIATE_TEST_SUITE_P(
    Screens,
    VKPYVSEncoderXvfbTest,
    testing::Values(Row{"Testsrc2At24BitsFactor8", "1920x1080x24", false, "testsrc2", 0, 38.0},
                    Row{"Testsrc2At24BitsFactor1", "1920x1080x24", false, "testsrc2", 1, 51.0},
                    Row{"MandelbrotAt24BitsFactor8", "1920x1080x24", false, "mandelbrot", 0, 35.0},
                    Row{"MandelbrotAt24BitsFactor1", "1920x1080x24", false, "mandelbrot", 1, 48.0},
                    Row{"Testsrc2At16BitsFactor8", "1920x1080x16", true, "testsrc2", 0, 38.0},
                    Row{"Testsrc2At16BitsFactor1", "1920x1080x16", true, "testsrc2", 1, 51.0},
                    Row{"MandelbrotAt16BitsFactor8", "1920x1080x16", true, "mandelbrot", 0, 35.0},
                    Row{"MandelbrotAt16BitsFactor1", "1920x1080x16", true, "mandelbrot", 1, 48.0}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// At level 9 one frame codes every tile: exact at once, and the picture meets the floor.
TEST_P(VKPYVSEncoderXvfbTest, CapturedScreenMeetsTheFloors) {
    const Row row = GetParam();
    capturetest::XvfbCapture capture;
    ASSERT_TRUE(capture.start(row.screen));
    YVideoInLinux* source = capture.source.get();
    ASSERT_EQ(source->setOutputType(YMediaType::videoType(kYMediaTypeRGBA)), 0);
    source->setCaptureDisplay(0, 4, {0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight});
    std::string reference;
    auto matches = [&](YMediaSample* sample, const std::string& ref) {
        return row.sixteen ? capturetest::wrongWidened(sample, ref, kWidth, kHeight) == 0
                           : capturetest::equals32(sample, ref, kWidth, 0, kWidth, kHeight);
    };
    YSmartPtr<YMediaSample> shown =
        capturetest::captureAfterPainting(source, row.picture, &reference, matches);
    ASSERT_TRUE(shown && matches(shown.get(), reference));

    // The first frame after the display choice, with its whole-screen rectangle.
    source->setCaptureDisplay(0, 4, {0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight});
    YSmartPtr<YMediaSample> frame;
    bool gotFrame = false;
    ASSERT_EQ(source->readSample(&frame, &gotFrame), 0);
    ASSERT_TRUE(gotFrame);
    YSmartPtr<VKPYVSEncoder> encoder(new VKPYVSEncoder());
    encoder->setShouldUseOpenCL(false);
    encoder->setQualityMode(row.mode);
    encoder->setQualityLevel(9);
    ASSERT_EQ(encoder->processSample(frame.get(), 0), 0);
    YSmartPtr<YMediaSample> coded = encoder->takeSample();
    ASSERT_TRUE(coded);
    EXPECT_FALSE(encoder->frameChanged());
    const std::vector<uint8_t> bytes(coded->buffer()->bytes(),
                                     coded->buffer()->bytes() + coded->buffer()->length());
    const Decoded decoded = decodeWithViewer(frame.get(), bytes);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.diffTiles, 0);
    EXPECT_GE(decoded.psnr, row.floor);
    RecordProperty("psnr", std::to_string(decoded.psnr));
}

}  // namespace
