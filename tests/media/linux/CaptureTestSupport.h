#pragma once

// The capture source on a real X server: a python3-xlib client paints the root window and reads
// it back with XGetImage as the reference, and the source is read until its frame shows the
// painting.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YSelector.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/linux/YVideoInLinux.h"
#include "platform/linux/winsrv/YX11Connection.h"
#include "tests/support/YTestXServer.h"

namespace capturetest {

// Paints the root window, then prints its XGetImage bytes (ZPixmap) on standard output. The
// picture is the first argument:
//   pattern     a smooth pattern with three flat rectangles;
//   testsrc2, mandelbrot   the lavfi source's first frame at the root's size;
//   desktop     windows with title bars and ragged lines of text in the server's "fixed" font over a
//               flat background, a taskbar and a photographic area.
constexpr const char* kPainter = R"(
import subprocess
import sys
import numpy as np
from Xlib import X, display
kind = sys.argv[1] if len(sys.argv) > 1 else "pattern"
d = display.Display()
screen = d.screen()
root = screen.root
w, h, depth = screen.width_in_pixels, screen.height_in_pixels, screen.root_depth

def lavfi(source, width, height):
    raw = subprocess.run(["/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                          f"{source}=size={width}x{height}", "-frames:v", "1", "-pix_fmt", "bgr0",
                          "-f", "rawvideo", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(height, width, 4).astype(np.float64)

def put(gc, left, top, bgrx):
    height, width = bgrx.shape[:2]
    b, g, r = bgrx[..., 0], bgrx[..., 1], bgrx[..., 2]
    if depth == 16:
        word = ((r.astype(np.uint16) >> 3) << 11) | ((g.astype(np.uint16) >> 2) << 5) | (b.astype(np.uint16) >> 3)
        pixels, bpp = word.astype('<u2').tobytes(), 2
    else:
        pixels, bpp = np.stack([b, g, r, np.zeros_like(r)], axis=-1).astype(np.uint8).tobytes(), 4
    rows = max(1, 200000 // (width * bpp))
    for at in range(0, height, rows):
        n = min(rows, height - at)
        root.put_image(gc, left, top + at, width, n, X.ZPixmap, depth, 0,
                       pixels[at * width * bpp:(at + n) * width * bpp])

def colour(rgb):
    if depth != 16:
        return rgb
    return ((rgb >> 19) & 31) << 11 | ((rgb >> 10) & 63) << 5 | (rgb >> 3) & 31

gc = root.create_gc()
if kind in ("testsrc2", "mandelbrot"):
    put(gc, 0, 0, lavfi(kind, w, h))
elif kind == "desktop":
    gc.change(foreground=colour(0x2E5A80))
    root.fill_rectangle(gc, 0, 0, w, h)
    font = d.open_font("fixed")
    text = root.create_gc(font=font, foreground=colour(0x000000), background=colour(0xFFFFFF))
    title = root.create_gc(font=font, foreground=colour(0xFFFFFF), background=colour(0x3060C0))
    words = "the quick brown fox jumps over the lazy dog 0123456789 capture encode".split()
    rng = np.random.default_rng(5)
    for i in range(5):
        x, y = 40 + i * w // 6, 30 + i * h // 9
        ww, wh = w // 3, h // 2
        gc.change(foreground=colour(0xFFFFFF))
        root.fill_rectangle(gc, x, y, ww, wh)
        gc.change(foreground=colour(0x3060C0))
        root.fill_rectangle(gc, x, y, ww, 18)
        root.image_text(title, x + 6, y + 13, f"Window {i}".encode())
        for line in range(2, wh // 16):
            chosen = rng.choice(words, size=int(rng.integers(1, ww // 40)))
            root.image_text(text, x + 6, y + 16 * line, " ".join(chosen)[:ww // 6 - 2].encode())
    gc.change(foreground=colour(0x202020))
    root.fill_rectangle(gc, 0, h - 32, w, 32)
    put(gc, w - w // 4 - 20, 40, lavfi("mandelbrot", w // 4, h // 4))
else:
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    r = 128 + 100 * np.sin(x / 37.0 + y / 53.0)
    g = 128 + 100 * np.cos(x / 71.0 - y / 29.0)
    b = x * 255.0 / w
    put(gc, 0, 0, np.stack([b, g, r], axis=-1))
    for i, rgb in enumerate([0xFF0000, 0x00FF00, 0x0000FF]):
        gc.change(foreground=colour(rgb))
        root.fill_rectangle(gc, 100 + 300 * i, 200, 150, 120)
d.sync()
sys.stdout.buffer.write(root.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFFFF).data)
)";

// Xvfb with one screen, the X11 connection to it and a capture source reading through it; the
// connection ends before the server.
struct XvfbCapture {
    XvfbCapture() = default;
    XvfbCapture(const XvfbCapture&) = delete;
    XvfbCapture& operator=(const XvfbCapture&) = delete;
    ~XvfbCapture() {
        if (connection)
            connection->terminate();
    }
    // False when the server or the connection did not start. `screen` as Xvfb takes it
    // ("1920x1080x24").
    bool start(const std::string& screen) {
        if (!server.startXvfb({"-screen", "0", screen}))
            return false;
        server.exportDisplay();
        connection = YSmartPtr<YX11Connection>(new YX11Connection());
        if (connection->connect() != 0)
            return false;
        source = YSmartPtr<YVideoInLinux>(new YVideoInLinux(YSmartPtr<YWinSrvConnection>(connection.get())));
        return true;
    }

    ytest::XServer server;
    YSmartPtr<YX11Connection> connection;
    YSmartPtr<YVideoInLinux> source;
};

Y_STATICS(ChangeWaiter);

// Counts the source's change notices (on the connection's event thread).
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

using Matcher = std::function<bool(YMediaSample*, const std::string&)>;

// Runs the painter (picture kind `picture`) while the source runs, then reads until the frame
// matches the painter's reference (each retry waits for a change the connection reports). The
// last sample read; the reference in *reference.
inline YSmartPtr<YMediaSample> captureAfterPainting(YVideoInLinux* source,
                                                    const std::string& picture,
                                                    std::string* reference,
                                                    const Matcher& matches) {
    YSmartPtr<ChangeWaiter> waiter(new ChangeWaiter());
    source->changeListeners().add(ySelector(waiter.get(), &ChangeWaiter::changed).get());
    EXPECT_EQ(source->setState(YVideoIn::kStateRun), 0);
    *reference = ytest::runClient({"/usr/bin/python3", "-c", kPainter, picture});
    EXPECT_FALSE(reference->empty());
    YSmartPtr<YMediaSample> last;
    int seen = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        bool gotFrame = false;
        YSmartPtr<YMediaSample> sample;
        EXPECT_EQ(source->readSample(&sample, &gotFrame), 0);
        if (gotFrame && sample) {
            last = sample;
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
    return last;
}

// Unscaled 32-bit frames: the B, G, R bytes of every pixel equal those of the columns
// [left, left + width) of a reference `referenceWidth` pixels wide.
inline bool equals32(YMediaSample* sample,
                     const std::string& reference,
                     int64_t referenceWidth,
                     int64_t left,
                     int64_t width,
                     int64_t height) {
    const int64_t pitch = sample->mediaType()->intAttribute(kYMediaTypePitch);
    if (reference.size() != size_t(referenceWidth * height * 4) || left + width > referenceWidth ||
        sample->mediaType()->intAttribute(kYMediaTypeWidth) != width)
        return false;
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            if (std::memcmp(sample->buffer()->bytes() + y * pitch + x * 4,
                            reference.data() + (y * referenceWidth + left + x) * 4, 3) != 0)
                return false;
    return true;
}

// 16-bit frames: the count of pixels whose 32-bit form is not the RGB565 word widened by bit
// replication.
inline int64_t wrongWidened(YMediaSample* sample,
                            const std::string& reference,
                            int64_t width,
                            int64_t height) {
    if (reference.size() != size_t(width * height * 2) ||
        sample->mediaType()->intAttribute(kYMediaTypeWidth) != width)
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

}  // namespace capturetest
