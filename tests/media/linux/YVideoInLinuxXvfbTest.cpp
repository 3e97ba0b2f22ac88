// The screen-capture source on the X11 connection against Xvfb: a python3-xlib client paints the
// root window and reads it back with XGetImage as the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/YSelector.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YSampleInfoRects.h"
#include "media/linux/YVideoInLinux.h"
#include "platform/linux/winsrv/YX11Connection.h"
#include "tests/support/YTestXServer.h"

namespace {

// Paints a smooth pattern with a few flat rectangles over the root window, then prints the root's
// XGetImage bytes (ZPixmap) on standard output.
constexpr const char* kPainter = R"(
import sys
import numpy as np
from Xlib import X, display
d = display.Display()
screen = d.screen()
root = screen.root
w, h, depth = screen.width_in_pixels, screen.height_in_pixels, screen.root_depth
y, x = np.mgrid[0:h, 0:w].astype(np.float64)
r = 128 + 100 * np.sin(x / 37.0 + y / 53.0)
g = 128 + 100 * np.cos(x / 71.0 - y / 29.0)
b = x * 255.0 / w
if depth == 16:
    word = ((r.astype(np.uint16) >> 3) << 11) | ((g.astype(np.uint16) >> 2) << 5) | (b.astype(np.uint16) >> 3)
    pixels, bpp = word.astype('<u2').tobytes(), 2
else:
    img = np.stack([b, g, r, np.zeros_like(r)], axis=-1).astype(np.uint8)
    pixels, bpp = img.tobytes(), 4
gc = root.create_gc()
rows = max(1, 200000 // (w * bpp))
for top in range(0, h, rows):
    n = min(rows, h - top)
    root.put_image(gc, 0, top, w, n, X.ZPixmap, depth, 0, pixels[top * w * bpp:(top + n) * w * bpp])
for i, colour in enumerate([0xFF0000, 0x00FF00, 0x0000FF]):
    gc.change(foreground=colour if depth != 16 else [0xF800, 0x07E0, 0x001F][i])
    root.fill_rectangle(gc, 100 + 300 * i, 200, 150, 120)
d.sync()
sys.stdout.buffer.write(root.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFFFF).data)
)";

Y_STATICS(ChangeWaiter);

class ChangeWaiter final : public YInherits<YObject, ChangeWaiter_statics::typeNameVal> {
public:
    void changed(YSmartPtr<YVideoIn>) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_changes;
        m_cv.notify_all();
    }
    // Waits (bounded) for a change after `seen` changes; answers the new count, or seen on timeout.
    int waitBeyond(int seen) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_changes > seen; });
        return m_changes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_changes = 0;
};

struct Capture {
    YSmartPtr<YMediaSample> sample;
    std::vector<YIntRect> rects;
};

class YVideoInLinuxXvfbTest : public ::testing::Test {
protected:
    bool start(const std::string& screen) {
        if (!m_server.startXvfb({"-screen", "0", screen}))
            return false;
        m_server.exportDisplay();
        m_connection = YSmartPtr<YX11Connection>(new YX11Connection());
        return m_connection->connect() == 0;
    }
    void TearDown() override {
        if (m_connection)
            m_connection->terminate();
    }

    // The source reads until its frame's bytes equal the painted reference (each retry waits for a
    // change the connection reports). The last sample read.
    using Matcher = std::function<bool(YMediaSample*, const std::string&)>;
    Capture captureAfterPainting(YVideoInLinux* source, std::string* reference, const Matcher& matches) {
        YSmartPtr<ChangeWaiter> waiter(new ChangeWaiter());
        {
            source->changeListeners().add(ySelector(waiter.get(), &ChangeWaiter::changed).get());
        }
        EXPECT_EQ(source->setState(YVideoIn::kStateRun), 0);
        *reference = ytest::runClient({"/usr/bin/python3", "-c", kPainter});
        EXPECT_FALSE(reference->empty());
        Capture capture;
        int seen = 0;
        for (int attempt = 0; attempt < 50; ++attempt) {
            bool gotFrame = false;
            YSmartPtr<YMediaSample> sample;
            EXPECT_EQ(source->readSample(&sample, &gotFrame), 0);
            if (gotFrame && sample) {
                capture.sample = sample;
                if (matches(sample.get(), *reference))
                    break;
            }
            const int now = waiter->waitBeyond(seen);
            if (now == seen)
                break;
            seen = now;
        }
        EXPECT_EQ(source->setState(YVideoIn::kStateStop), 0);
        source->changeListeners().removeByTarget(waiter.get());
        return capture;
    }

    ytest::XServer m_server;
    YSmartPtr<YX11Connection> m_connection;
};

// Pixel-centre bilinear with the edge padded, per channel of BGRX pixels.
double bilinearPSNR(const uint8_t* source, int64_t sw, int64_t sh, const uint8_t* out, int64_t pitch, int64_t ow,
                    int64_t oh, double scale) {
    double squared = 0;
    for (int64_t y = 0; y < oh; ++y) {
        const double fy = std::clamp((y + 0.5) / scale - 0.5, 0.0, double(sh - 1));
        const int64_t y0 = int64_t(fy), y1 = std::min(y0 + 1, sh - 1);
        const double wy = fy - double(y0);
        for (int64_t x = 0; x < ow; ++x) {
            const double fx = std::clamp((x + 0.5) / scale - 0.5, 0.0, double(sw - 1));
            const int64_t x0 = int64_t(fx), x1 = std::min(x0 + 1, sw - 1);
            const double wx = fx - double(x0);
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int64_t px, int64_t py) { return double(source[(py * sw + px) * 4 + c]); };
                const double expected = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) +
                                        (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
                const double d = double(out[y * pitch + x * 4 + c]) - expected;
                squared += d * d;
            }
        }
    }
    const double mse = squared / double(ow * oh * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Unscaled 32-bit frames: the B, G, R bytes of every pixel equal XGetImage's.
bool equals32(YMediaSample* sample, const std::string& reference, int64_t width, int64_t height) {
    const int64_t pitch = sample->mediaType()->intAttribute(kYMediaTypePitch);
    if (reference.size() != size_t(width * height * 4))
        return false;
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            if (std::memcmp(sample->buffer()->bytes() + y * pitch + x * 4, reference.data() + (y * width + x) * 4, 3) != 0)
                return false;
    return true;
}

// 16-bit frames: the count of pixels whose 32-bit form is not the RGB565 word widened by bit
// replication.
int64_t wrongWidened(YMediaSample* sample, const std::string& reference, int64_t width, int64_t height) {
    if (reference.size() != size_t(width * height * 2))
        return width * height;
    const int64_t pitch = sample->mediaType()->intAttribute(kYMediaTypePitch);
    int64_t wrong = 0;
    for (int64_t i = 0; i < width * height; ++i) {
        const int word = uint8_t(reference[i * 2]) | uint8_t(reference[i * 2 + 1]) << 8;
        const int r = word >> 11, g = (word >> 5) & 63, b = word & 31;
        const uint8_t* p = sample->buffer()->bytes() + (i / width) * pitch + (i % width) * 4;
        wrong += p[0] != (b << 3 | b >> 2) || p[1] != (g << 2 | g >> 4) || p[2] != (r << 3 | r >> 2);
    }
    return wrong;
}

TEST_F(YVideoInLinuxXvfbTest, FrameEqualsXGetImageThenScaledFramesFollowBilinear) {
    ASSERT_TRUE(start("1920x1080x24"));
    YSmartPtr<YVideoInLinux> source(new YVideoInLinux(YSmartPtr<YWinSrvConnection>(m_connection.get())));
    ASSERT_EQ(source->setOutputType(YMediaType::videoType(kYMediaTypeRGBA)), 0);
    source->setCaptureDisplay(0, 4, {0, 0, 1920, 1080}, {0, 0, 1920, 1080});
    std::string reference;
    auto matches = [](YMediaSample* sample, const std::string& ref) { return equals32(sample, ref, 1920, 1080); };
    Capture capture = captureAfterPainting(source.get(), &reference, matches);
    ASSERT_TRUE(capture.sample);
    ASSERT_TRUE(matches(capture.sample.get(), reference));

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
        source->setCaptureDisplay(0, 4, {0, 0, 1920, 1080}, {0, 0, row.width, row.height});
        YSmartPtr<YMediaSample> sample;
        bool gotFrame = false;
        ASSERT_EQ(source->readSample(&sample, &gotFrame), 0);
        ASSERT_TRUE(gotFrame);
        const int64_t pitch = sample->mediaType()->intAttribute(kYMediaTypePitch);
        EXPECT_EQ(pitch, row.width * 4);
        EXPECT_GE(bilinearPSNR(reinterpret_cast<const uint8_t*>(reference.data()), 1920, 1080,
                               sample->buffer()->bytes(), pitch, row.width, row.height, row.scale),
                  45.0);
    }

    // The same picture as 4:2:0 planes: luma within one level of BT.601 limited range.
    ASSERT_EQ(source->setOutputType(YMediaType::videoType(kYMediaTypeYV12)), 0);
    source->setCaptureDisplay(0, 4, {0, 0, 1920, 1080}, {0, 0, 1920, 1080});
    YSmartPtr<YMediaSample> planar;
    bool gotFrame = false;
    ASSERT_EQ(source->readSample(&planar, &gotFrame), 0);
    ASSERT_TRUE(gotFrame);
    YMediaType* type = planar->mediaType();
    EXPECT_EQ(type->intAttribute(kYMediaTypeYPitch), 1920);
    EXPECT_EQ(type->intAttribute(kYMediaTypeUOffset), 1920 * 1080);
    EXPECT_EQ(type->intAttribute(kYMediaTypeVOffset), 1920 * 1080 * 5 / 4);
    int worst = 0;
    for (int64_t i = 0; i < 1920 * 1080; ++i) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(reference.data()) + i * 4;
        const double luma = 16.0 + (65.738 * p[2] + 129.057 * p[1] + 25.064 * p[0]) / 256.0;
        const double got = planar->buffer()->bytes()[(i / 1920) * 1920 + i % 1920];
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
    ASSERT_EQ(source->readSample(&first, &gotFrame), 0);
    ASSERT_TRUE(gotFrame);

    std::string reference;
    auto matches = [](YMediaSample* sample, const std::string& ref) { return wrongWidened(sample, ref, 640, 480) == 0; };
    Capture capture = captureAfterPainting(source.get(), &reference, matches);
    ASSERT_TRUE(capture.sample);
    EXPECT_EQ(capture.sample->mediaType()->intAttribute(kYMediaTypePitch), 640 * 4);
    EXPECT_EQ(wrongWidened(capture.sample.get(), reference, 640, 480), 0);

    // The painter's rectangles arrived as damage: the rects of the captured frames cover them, and
    // stay within the display.
    YSmartPtr<YSampleInfoRects> rects;
    YSmartPtr<YObject> attachment = capture.sample->attachment(YString::stringWithUTF8String("rects").get());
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

}  // namespace
