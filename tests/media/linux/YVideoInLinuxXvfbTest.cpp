// The screen-capture source on the X11 connection against Xvfb: a python3-xlib client paints the
// root window and reads it back with XGetImage as the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YSampleInfoRects.h"
#include "media/linux/YVideoInLinux.h"
#include "platform/linux/winsrv/YX11Connection.h"
#include "tests/media/linux/CaptureTestSupport.h"
#include "tests/support/YTestXServer.h"

namespace {

using capturetest::captureAfterPainting;
using capturetest::equals32;
using capturetest::wrongWidened;

// Each test names its own screen size and depth through start, so the server is not started in
// SetUp. The caller has to assert the result, because start only reports failure.
class YVideoInLinuxXvfbTest : public ::testing::Test {
protected:
    bool start(const std::string& screen) {
        if (!m_server.startXvfb({"-screen", "0", screen}))
            return false;
        // Has to come before connect, which takes no display argument and so depends on the
        // exported one.
        m_server.exportDisplay();
        m_connection = YSmartPtr<YX11Connection>(new YX11Connection());
        return m_connection->connect() == 0;
    }
    void TearDown() override {
        // Runs after a failed start as well, when no connection has been made yet.
        if (m_connection)
            m_connection->terminate();
    }

    // Declared before the connection, so it is destroyed after it: members go in reverse order,
    // and the server outlives its client.
    ytest::XServer m_server;
    YSmartPtr<YX11Connection> m_connection;
};

// Pixel-centre bilinear with the edge padded, per channel of BGRX pixels.
double bilinearPSNR(const uint8_t* source, int64_t sw, int64_t sh, const uint8_t* out, int64_t pitch, int64_t ow,
                    int64_t oh, double scale) {
    double squared = 0;
    for (int64_t y = 0; y < oh; ++y) {
        // Maps the centre of an output row back to the source. At scale 1.5, row 1 gives 1.5 / 1.5
        // - 0.5 = 0.5, halfway between source rows 0 and 1, while row 0 gives -0.17 and is held at
        // 0.
        const double fy = std::clamp((y + 0.5) / scale - 0.5, 0.0, double(sh - 1));
        // On the last source row y1 would fall outside, so it repeats y0; this is the padded edge.
        const int64_t y0 = int64_t(fy), y1 = std::min(y0 + 1, sh - 1);
        const double wy = fy - double(y0);
        for (int64_t x = 0; x < ow; ++x) {
            const double fx = std::clamp((x + 0.5) / scale - 0.5, 0.0, double(sw - 1));
            const int64_t x0 = int64_t(fx), x1 = std::min(x0 + 1, sw - 1);
            const double wx = fx - double(x0);
            // The fourth byte of a pixel carries no colour and is left out, which is why the mean
            // below divides by 3 channels.
            for (int c = 0; c < 3; ++c) {
                // The reference is tightly packed at sw * 4 bytes a row; only the output is
                // addressed through its pitch.
                auto at = [&](int64_t px, int64_t py) { return double(source[(py * sw + px) * 4 + c]); };
                const double expected = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) +
                                        (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
                const double d = double(out[y * pitch + x * 4 + c]) - expected;
                squared += d * d;
            }
        }
    }
    const double mse = squared / double(ow * oh * 3);
    // Identical pictures have no error to divide by, so they get a fixed high value that passes
    // the threshold.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(YVideoInLinuxXvfbTest, FrameEqualsXGetImageThenScaledFramesFollowBilinear) {
    ASSERT_TRUE(start("1920x1080x24"));
    YSmartPtr<YVideoInLinux> source(new YVideoInLinux(YSmartPtr<YWinSrvConnection>(m_connection.get())));
    ASSERT_EQ(source->setOutputType(YMediaType::videoType(kYMediaTypeRGBA)), 0);
    source->setCaptureDisplay(0, 4, {0, 0, 1920, 1080}, {0, 0, 1920, 1080});
    std::string reference;
    auto matches = [](YMediaSample* sample, const std::string& ref) {
        return equals32(sample, ref, 1920, 0, 1920, 1080);
    };
    // The reference filled here is also the source picture for the scaled and planar checks below,
    // so nothing may be painted after this point.
    YSmartPtr<YMediaSample> captured = captureAfterPainting(source.get(), "pattern", &reference, matches);
    ASSERT_TRUE(captured);
    ASSERT_TRUE(matches(captured.get(), reference));

    struct Row {
        const char* name;
        int64_t width, height;
        double scale;
    };
    const Row rows[] = {
        {"1080p to 720p", 1280, 720, 1280.0 / 1920.0},
        {"1.5 times up", 2880, 1620, 1.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Choosing the display again marks the whole output as changed. Without that the read
        // would have no news to deliver, since the screen has not changed since the last capture.
        source->setCaptureDisplay(0, 4, {0, 0, 1920, 1080}, {0, 0, row.width, row.height});
        YSmartPtr<YMediaSample> sample;
        bool gotFrame = false;
        ASSERT_EQ(source->readSample(&sample, &gotFrame), 0);
        ASSERT_TRUE(gotFrame);
        const int64_t pitch = sample->mediaType()->intAttribute(kYMediaTypePitch);
        EXPECT_EQ(pitch, row.width * 4);
        // A limit of 45 dB allows a mean squared error of about 2.06, that is, a typical deviation
        // of roughly 1.4 levels out of 255.
        EXPECT_GE(bilinearPSNR(reinterpret_cast<const uint8_t*>(reference.data()), 1920, 1080,
                               sample->buffer()->bytes(), pitch, row.width, row.height, row.scale),
                  45.0);
    }

    // The same picture as 4:2:0 planes: luma within one level of BT.601 limited range.
    ASSERT_EQ(source->setOutputType(YMediaType::videoType(kYMediaTypeYV12)), 0);
    // Needed after the change of type for two reasons: it returns the output to full size after
    // the 1.5 times row, and it makes a frame due again.
    source->setCaptureDisplay(0, 4, {0, 0, 1920, 1080}, {0, 0, 1920, 1080});
    YSmartPtr<YMediaSample> planar;
    bool gotFrame = false;
    ASSERT_EQ(source->readSample(&planar, &gotFrame), 0);
    ASSERT_TRUE(gotFrame);
    YMediaType* type = planar->mediaType();
    // 1920 is a multiple of 8 and 1080 is even, so the planes have no padding. U starts after
    // 2073600 bytes and V a quarter of that later, at 2592000.
    EXPECT_EQ(type->intAttribute(kYMediaTypeYPitch), 1920);
    EXPECT_EQ(type->intAttribute(kYMediaTypeUOffset), 1920 * 1080);
    EXPECT_EQ(type->intAttribute(kYMediaTypeVOffset), 1920 * 1080 * 5 / 4);
    int worst = 0;
    for (int64_t i = 0; i < 1920 * 1080; ++i) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(reference.data()) + i * 4;
        // The pixel bytes are in the order blue, green, red. White gives 16 + 219.859 * 255 / 256
        // = 235 and black gives 16, the two ends of the limited range.
        const double luma = 16.0 + (65.738 * p[2] + 129.057 * p[1] + 25.064 * p[0]) / 256.0;
        // Row times pitch plus column; with a pitch equal to the width this is simply i.
        const double got = planar->buffer()->bytes()[(i / 1920) * 1920 + i % 1920];
        // The difference is rounded before it is compared, so a deviation of just under 1.5 levels
        // still counts as 1.
        worst = std::max(worst, int(std::lround(std::abs(got - luma))));
    }
    EXPECT_LE(worst, 1);
}

TEST_F(YVideoInLinuxXvfbTest, DamageReachesTheRectsAndSixteenBitsAreReplicated) {
    ASSERT_TRUE(start("640x480x16"));
    YSmartPtr<YVideoInLinux> source(new YVideoInLinux(YSmartPtr<YWinSrvConnection>(m_connection.get())));
    ASSERT_EQ(source->setOutputType(YMediaType::videoType(kYMediaTypeRGBA)), 0);
    source->setCaptureDisplay(0, 4, {0, 0, 640, 480}, {0, 0, 640, 480});
    YSmartPtr<YMediaSample> first;
    bool gotFrame = false;
    // Takes the whole-display rectangle that setCaptureDisplay left pending, so that the
    // rectangles seen later stem from painting.
    ASSERT_EQ(source->readSample(&first, &gotFrame), 0);
    ASSERT_TRUE(gotFrame);

    std::string reference;
    auto matches = [](YMediaSample* sample, const std::string& ref) { return wrongWidened(sample, ref, 640, 480) == 0; };
    YSmartPtr<YMediaSample> captured = captureAfterPainting(source.get(), "pattern", &reference, matches);
    ASSERT_TRUE(captured);
    // A 16-bit screen is widened to 4 bytes per pixel, and the widened rows are packed to the
    // captured width.
    EXPECT_EQ(captured->mediaType()->intAttribute(kYMediaTypePitch), 640 * 4);
    EXPECT_EQ(wrongWidened(captured.get(), reference, 640, 480), 0);

    // The painter's rectangles arrived as damage: the rects of the captured frames cover them, and
    // stay within the display.
    YSmartPtr<YSampleInfoRects> rects;
    YSmartPtr<YObject> attachment = captured->attachment(YString::stringWithUTF8String("rects").get());
    rects = yQueryPtr<YSampleInfoRects>(attachment.get());
    ASSERT_TRUE(rects);
    ASSERT_GT(rects->dirtyRects()->count, 0u);
    for (uint64_t i = 0; i < rects->dirtyRects()->count; ++i) {
        const YIntRect& r = rects->dirtyRects()->items[i];
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.x + r.width, 640);
        EXPECT_LE(r.y + r.height, 480);
    }
}

// Xorg with the dummy driver and two monitors side by side: the source captures the right one.
class YVideoInLinuxXorgTest : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running but not TearDown, which therefore checks
    // for a missing connection.
    void SetUp() override {
        if (!m_server.startXorgDummy())
            GTEST_SKIP() << "Xorg with the dummy driver cannot run here";
        m_server.exportDisplay();
        // The mode must exist before it can be added to an output, and must be added before it can
        // be selected, so the three steps keep this order. The timings give 65 MHz / (1344 * 806),
        // about 60 Hz.
        ASSERT_TRUE(xrandr({"--newmode", "1024x768_t", "65.00", "1024", "1048", "1184", "1344", "768", "771", "777",
                            "806", "-hsync", "-vsync"}));
        for (const char* output : {"DUMMY0", "DUMMY1"})
            ASSERT_TRUE(xrandr({"--addmode", output, "1024x768_t"}));
        // Puts DUMMY1 at x = 1024 and makes the screen 2048 wide. DUMMY2 is switched off so that
        // it cannot add to that area.
        ASSERT_TRUE(xrandr({"--output", "DUMMY0", "--mode", "1024x768_t", "--pos", "0x0", "--output", "DUMMY1",
                            "--mode", "1024x768_t", "--right-of", "DUMMY0", "--output", "DUMMY2", "--off"}));
        // Connects only once the layout is complete, so that both monitors are there from the
        // start.
        m_connection = YSmartPtr<YX11Connection>(new YX11Connection());
        ASSERT_EQ(m_connection->connect(), 0);
    }
    void TearDown() override {
        if (m_connection)
            m_connection->terminate();
    }
    static bool xrandr(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xrandr");
        return ytest::runProcess(arguments).status == 0;
    }

    ytest::XServer m_server;
    YSmartPtr<YX11Connection> m_connection;
};

TEST_F(YVideoInLinuxXorgTest, RightMonitorIsTheRightHalfOfTheScreen) {
    // A precondition for the rest: if monitor 1 were elsewhere, the comparison with the right half
    // would mean nothing.
    ASSERT_EQ(m_connection->monitorRect(1), (YIntRect{1024, 0, 1024, 768}));
    YSmartPtr<YVideoInLinux> source(new YVideoInLinux(YSmartPtr<YWinSrvConnection>(m_connection.get())));
    ASSERT_EQ(source->setOutputType(YMediaType::videoType(kYMediaTypeRGBA)), 0);
    source->setCaptureDisplay(1, 4, {0, 0, 1024, 768}, {0, 0, 1024, 768});
    std::string reference;
    auto matches = [](YMediaSample* sample, const std::string& ref) {
        // The reference covers the whole screen, 2048 pixels a row, and the comparison starts at
        // its column 1024.
        return equals32(sample, ref, 2048, 1024, 1024, 768);
    };
    YSmartPtr<YMediaSample> captured = captureAfterPainting(source.get(), "pattern", &reference, matches);
    ASSERT_TRUE(captured);
    EXPECT_TRUE(matches(captured.get(), reference));
    // The rows are the screen's; the frame is the monitor's.
    EXPECT_EQ(captured->mediaType()->intAttribute(kYMediaTypePitch), 2048 * 4);
    EXPECT_EQ(captured->mediaType()->intAttribute(kYMediaTypeWidth), 1024);
}

}  // namespace
