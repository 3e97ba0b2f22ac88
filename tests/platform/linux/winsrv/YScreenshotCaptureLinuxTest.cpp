#include "platform/linux/winsrv/YScreenshotCaptureLinux.h"

#include <gtest/gtest.h>

#include "platform/linux/winsrv/YWinSrvConnection.h"
#include "tests/platform/linux/YTestXServer.h"
#include "tests/platform/linux/winsrv/YTestWinSrvObserver.h"

namespace {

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

TEST(YScreenshotCaptureLinuxTest, WithoutConnectionNothing) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(YScreenshotCaptureLinux::copyDisplay(0));
}

}  // namespace
