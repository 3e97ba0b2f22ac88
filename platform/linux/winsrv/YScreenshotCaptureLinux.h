#pragma once

#include <cstdint>

#include "foundation/YSmartPtr.h"
#include "media/YBitmap.h"

// One-shot screenshots of a display of the shared window-server connection.
//
// This is the frame half of the screenshot capturer: it takes one frame of a display as a bitmap
// of its own. The encoding half (an image encoder turning that bitmap into JPEG or PNG data, and
// the capturer's registration) joins it once the image encoders exist.
class YScreenshotCaptureLinux {
public:
    YScreenshotCaptureLinux() = delete;

    // A copy of the display's current frame: RGB565 when the frame has 16 bits per pixel, else
    // RGBA32 (the X server's 32-bit layout is B G R X in memory; encoders read it under that
    // label). The connection's event loop is started for the capture when it is not running, and
    // stopped afterwards unless a screen-content observer needs it. While the frame is not ready
    // the capture retries every 10 ms for at most `timeout` seconds. Null without a connection,
    // for an unknown display, or when no frame came.
    static YSmartPtr<YBitmapGeneric> copyDisplay(int32_t display, double timeout = 2.0);
};
