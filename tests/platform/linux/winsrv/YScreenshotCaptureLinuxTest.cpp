#include "platform/linux/winsrv/YScreenshotCaptureLinux.h"

#include <gtest/gtest.h>

#include "platform/linux/winsrv/YWinSrvConnection.h"
#include "tests/support/YTestXServer.h"
#include "tests/platform/linux/winsrv/YTestWinSrvObserver.h"
#include "tests/support/YTestEnvironment.h"

namespace {

Y_STATICS(FailingEncoder);

// Writes a few bytes, then fails; keeps what it was given.
class FailingEncoder final : public YInherits<YImageEncoder, FailingEncoder_statics::typeNameVal> {
public:
    YResult encode(YBitmap* bitmap, YMutableData* output) override {
        ++calls;
        format = bitmap->format();
        firstPixel.assign(bitmap->bytes(), bitmap->bytes() + 4);
        output->appendBytes("\xFF\xD8", 2);
        return kYResultFail;
    }
    bool canEncodeFormat(int32_t) override { return true; }
    YResult setFormat(int32_t) override { return kYResultOK; }

    int calls = 0;
    int32_t format = -1;
    std::vector<uint8_t> firstPixel;
};

// Uses the process's shared connection: needs a process of its own (as CTest runs it).
TEST(YScreenshotCaptureLinuxTest, FramesOfBothDepthsAndTheLoopLeftAsNeeded) {
    ytest::XServer server;
    ASSERT_TRUE(server.startXvfb({"-screen", "0", "800x600x24", "-screen", "1", "640x480x16"}));
    server.exportDisplay();
    ASSERT_FALSE(ytest::runProcess({"xsetroot", "-solid", "red"}).status);
    YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->monitorCount(), 2);

    // Red on a 24-bit root: B G R X in memory, labelled RGBA32.
    YSmartPtr<YBitmapGeneric> red = YScreenshotCaptureLinux::copyDisplay(0);
    ASSERT_TRUE(red);
    EXPECT_EQ(red->format(), YBitmapFormatRGBA32);
    EXPECT_EQ(red->size().width, 800);
    EXPECT_EQ(red->size().height, 600);
    const uint8_t* pixel = red->rowPointer(599) + 4 * 799;
    EXPECT_EQ(pixel[0], 0x00);
    EXPECT_EQ(pixel[1], 0x00);
    EXPECT_EQ(pixel[2], 0xFF);
    // Nobody needs the loop: the capture stopped it.
    EXPECT_FALSE(connection->isEventLoopRunning());

    YSmartPtr<YBitmapGeneric> small = YScreenshotCaptureLinux::copyDisplay(1);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->format(), YBitmapFormatRGB565);
    EXPECT_EQ(small->size().width, 640);
    EXPECT_EQ(small->bytesPerRow(), 1280);

    EXPECT_FALSE(YScreenshotCaptureLinux::copyDisplay(2));

    // With a screen-content observer the loop keeps running after the capture.
    YSmartPtr<ytest::TestWinSrvObserver> observer(new ytest::TestWinSrvObserver());
    connection->addMonitor(observer.get());
    EXPECT_TRUE(YScreenshotCaptureLinux::copyDisplay(0));
    EXPECT_TRUE(connection->isEventLoopRunning());
    connection->removeMonitor(observer.get());
    connection->terminate();
}

// The registered capturer over a red root: JPEG data that decodes to red; no image without an
// encoder (the PNG case: no encoder takes PNG), nor when the encoder fails, nor for a display the
// server lacks.
TEST(YScreenshotCaptureLinuxTest, EncodedCapturesOfARedRoot) {
    if (!ytest::requirePeer(ytest::haveProgram("djpeg"), "djpeg"))
        return;
    ytest::XServer server;
    ASSERT_TRUE(server.startXvfb({"-screen", "0", "320x240x24"}));
    server.exportDisplay();
    ASSERT_FALSE(ytest::runProcess({"xsetroot", "-solid", "red"}).status);

    YSmartPtr<YScreenshotCapture> capturer = YScreenshotCapture::create();
    ASSERT_TRUE(capturer);
    EXPECT_STREQ(capturer->className(), YScreenshotCaptureLinux_statics::typeNameVal);
    EXPECT_TRUE(capturer->queryClass(YScreenshotCapture_statics::typeNameVal));
    EXPECT_TRUE(capturer->queryClass(YScreenshotCaptureLinux_statics::typeNameVal));

    YSmartPtr<YImageEncoder> jpeg = YImageEncoder::encoderForFormat(YImageFormatJPEG);
    ASSERT_TRUE(jpeg);
    YSmartPtr<YMutableData> image = capturer->captureMainDisplay(jpeg.get());
    ASSERT_TRUE(image);
    const std::string jpegBytes(static_cast<const char*>(image->bytes()), image->length());
    const ytest::ProcessResult decoded = ytest::runProcess({"djpeg", "-pnm"}, jpegBytes);
    ASSERT_TRUE(decoded.ran);
    ASSERT_EQ(decoded.status, 0);
    const size_t pixelBytes = size_t{3} * 320 * 240;
    ASSERT_GT(decoded.out.size(), pixelBytes);
    const std::string header = decoded.out.substr(0, decoded.out.size() - pixelBytes);
    EXPECT_EQ(header, "P6\n320 240\n255\n");
    const auto* rgb = reinterpret_cast<const uint8_t*>(decoded.out.data() + header.size());
    for (size_t at : {size_t{0}, pixelBytes / 2 + 3 * 17, pixelBytes - 3}) {
        SCOPED_TRACE(at);
        EXPECT_GE(rgb[at], 250);
        EXPECT_LE(rgb[at + 1], 5);
        EXPECT_LE(rgb[at + 2], 5);
    }

    EXPECT_FALSE(YImageEncoder::encoderForFormat(YImageFormatPNG));
    EXPECT_FALSE(capturer->captureMainDisplay(nullptr));

    // The encoder saw the frame as the server holds it, and its partial output is not answered.
    YSmartPtr<FailingEncoder> failing(new FailingEncoder());
    EXPECT_FALSE(capturer->capture(failing.get(), 0));
    ASSERT_EQ(failing->calls, 1);
    EXPECT_EQ(failing->format, YBitmapFormatRGBA32);
    EXPECT_EQ(failing->firstPixel[0], 0x00);
    EXPECT_EQ(failing->firstPixel[1], 0x00);
    EXPECT_EQ(failing->firstPixel[2], 0xFF);

    EXPECT_FALSE(capturer->capture(failing.get(), 1));
    EXPECT_EQ(failing->calls, 1);
    YWinSrvConnection::sharedConnection()->terminate();
}

TEST(YScreenshotCaptureLinuxTest, WithoutConnectionNothing) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(YScreenshotCaptureLinux::copyDisplay(0));
    YScreenshotCaptureLinux capturer;
    YSmartPtr<YImageEncoder> jpeg = YImageEncoder::encoderForFormat(YImageFormatJPEG);
    EXPECT_FALSE(capturer.captureMainDisplay(jpeg.get()));
}

}  // namespace
