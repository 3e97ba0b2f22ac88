/*
 * Takes a single picture of a display by copying the shared connection's frame buffer, then
 * encodes the copy. The event loop must run for a frame to arrive, so it is started when needed
 * and the lock is polled until a frame, a final error or the deadline comes.
 */
#include "platform/linux/winsrv/YScreenshotCaptureLinux.h"

#include "foundation/YClassFactory.h"
#include "foundation/YResultPosix.h"
#include "foundation/YThread.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

namespace {

constexpr double kRetryInterval = 0.01;  // seconds between two attempts while the frame is not ready

double monotonicSeconds() {
    // A monotonic clock keeps the deadline unaffected by changes of the wall clock.
    return static_cast<double>(monotonicMicroseconds()) / 1e6;
}

}  // namespace

YSmartPtr<YScreenshotCapture> YScreenshotCapture::create() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->createInstanceAs<YScreenshotCapture>(YScreenshotCapture_statics::typeNameVal, 0);
}

YSmartPtr<YMutableData> YScreenshotCaptureLinux::capture(YImageEncoder* encoder, int32_t display) {
    if (!encoder)
        return nullptr;
    YSmartPtr<YBitmapGeneric> frame = copyDisplay(display);
    if (!frame)
        return nullptr;
    YSmartPtr<YMutableData> image = YMutableData::data();
    if (encoder->encode(frame.get(), image.get()) < 0)
        return nullptr;
    return image;
}

YSmartPtr<YBitmapGeneric> YScreenshotCaptureLinux::copyDisplay(int32_t display, double timeout) {
    YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection();
    if (!connection)
        return nullptr;
    if (!connection->isEventLoopRunning() && connection->startEventLoopLocked() < 0)
        return nullptr;

    YSmartPtr<YBitmapGeneric> bitmap;
    const double deadline = monotonicSeconds() + timeout;
    // The deadline is tested after an attempt, so even a timeout of 0 tries once. The default 2
    // seconds allow about 200 attempts.
    for (;;) {
        YIntSize size{};
        int64_t bytesPerRow = 0;
        int32_t bitsPerPixel = 0;
        uint8_t* pixels = nullptr;
        const YResult result = connection->lockFrameBuffer(display, &size, &bytesPerRow, &bitsPerPixel, &pixels);
        if (result == kYResultOK) {
            const int32_t format = bitsPerPixel == 16 ? YBitmapFormatRGB565 : YBitmapFormatRGBA32;
            // The pixels belong to the connection, so they are copied before the unlock below.
            bitmap = YBitmapGeneric::bitmapWithBytes(format, size.width, size.height, bytesPerRow, false, pixels, true);
        }
        // Comes before the sleep, so the event loop is not held up while this thread waits.
        connection->unlockFrameBuffer();
        // -1 is final; anything else means the frame is not there yet.
        if (result == kYResultOK || result == -1 || monotonicSeconds() >= deadline)
            break;
        YThread::sleepForTimeInterval(kRetryInterval);
    }

    // Reached on success and failure alike once the polling ends.
    if (!connection->hasScreenContentMonitor())
        connection->stopEventLoopLocked();
    return bitmap;
}
