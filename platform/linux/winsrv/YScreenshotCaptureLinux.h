#pragma once

#include <cstdint>

#include "foundation/YData.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "media/YBitmap.h"
#include "media/YImageEncoder.h"

// One-shot screenshots of a display, encoded by a caller-chosen image encoder.
Y_STATICS(YScreenshotCapture);

class YScreenshotCapture : public YInherits<YObject, YScreenshotCapture_statics::typeNameVal> {
public:
    // A new instance of the implementation registered under "YScreenshotCapture", or null.
    static YSmartPtr<YScreenshotCapture> create();

    // capture of display 0.
    YSmartPtr<YMutableData> captureMainDisplay(YImageEncoder* encoder) { return capture(encoder, 0); }
    // The encoded image of the display, or null when there is no frame or the encoder failed.
    virtual YSmartPtr<YMutableData> capture(YImageEncoder* encoder, int32_t display) = 0;
};

// Screenshots of a display of the shared window-server connection.
Y_STATICS(YScreenshotCaptureLinux);

class YScreenshotCaptureLinux final
    : public YInherits<YScreenshotCapture, YScreenshotCaptureLinux_statics::typeNameVal> {
public:
    YScreenshotCaptureLinux() = default;

    // Null without an encoder, without a frame (see copyDisplay), or when the encoder answers
    // below 0: a half-written image is never handed out. The frame is encoded after the
    // connection lock is released, so the event loop waits only for the copy.
    YSmartPtr<YMutableData> capture(YImageEncoder* encoder, int32_t display) override;

    // A copy of the display's current frame: RGB565 when the frame has 16 bits per pixel, else
    // RGBA32 (the X server's 32-bit layout is B G R X in memory; encoders read it under that
    // label). The connection's event loop is started for the capture when it is not running, and
    // stopped afterwards unless a screen-content observer needs it. While the frame is not ready
    // the capture retries every 10 ms for at most `timeout` seconds. Null without a connection,
    // for an unknown display, or when no frame came.
    static YSmartPtr<YBitmapGeneric> copyDisplay(int32_t display, double timeout = 2.0);
};
