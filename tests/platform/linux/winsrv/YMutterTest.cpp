/*
 * Runs the Mutter back end against a real headless compositor and checks the frames, cursors,
 * closings and failures it reports to an observer. The fixture starts the session, exports its
 * environment and starts a client that keeps repainting, since an unchanged screen yields no
 * frames. Tests then create the back end and pump until the observer has collected enough. The
 * last test needs no session: it points the bus address at nothing and checks how the failure is
 * reported.
 */
#include "platform/linux/winsrv/YMutter.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "media/YBitmap.h"
#include "platform/linux/winsrv/YPipeWire.h"
#include "tests/platform/linux/winsrv/YTestRemoteDesktopObserver.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestWaylandSession.h"

namespace {

using ytest::pumpUntil;
using ytest::TestRemoteDesktopObserver;

// A headless Mutter with these monitors, and an Xwayland client repainting one window on each
// (Mutter sends a frame only when the screen changes).
class YMutterTest : public ::testing::Test {
protected:
    // Returns false when the session cannot be used, and the caller must then return at once. It
    // uses ADD_FAILURE because the fatal assertions work only in functions that return void.
    bool startSession(const std::vector<std::string>& sizes, const std::vector<std::string>& windows) {
        if (!ytest::requirePeer(ytest::WaylandSession::available(),
                                "mutter, pipewire, wireplumber and Xwayland"))
            return false;
        if (!m_session.start(sizes)) {
            ADD_FAILURE() << "the Wayland session did not come up";
            return false;
        }
        // Must come before the back end is created: that runs in this process and finds the
        // session through its environment.
        m_session.exportEnvironment();
        if (!m_session.startPainter(windows)) {
            ADD_FAILURE() << "the Xwayland painter did not start";
            return false;
        }
        return true;
    }

    // One 1280x720 monitor with a repainting window, and a started Mutter session whose stream
    // delivered `frames` frames.
    bool startStreaming(size_t frames) {
        if (!startSession({"1280x720"}, {"100,100,300,200"}))
            return false;
        m_observer->sizes = {{1280, 720}};
        m_mutter = YMutter::create(m_observer.get());
        // A failed start() skips the wait, so the test does not sit out the timeout for frames
        // that cannot come.
        if (m_mutter->start() != 0 || !pumpUntil([&] { return m_observer->frameCount(0) >= frames; }, 30)) {
            ADD_FAILURE() << "no frames from the session";
            return false;
        }
        return true;
    }

    void TearDown() override {
        // The back end is stopped and released while its compositor still runs. It is null when
        // the test ended before creating one.
        if (m_mutter)
            m_mutter->stop();
        m_mutter = nullptr;
        m_session.stop();
    }

    ytest::WaylandSession m_session;
    // Declared before m_mutter and so destroyed after it: the back end is given this observer as a
    // plain pointer.
    YSmartPtr<TestRemoteDesktopObserver> m_observer{new TestRemoteDesktopObserver()};
    YSmartPtr<YMutter> m_mutter;
};

TEST_F(YMutterTest, RecordsEveryMonitorAndDeliversWholeFramesFromEach) {
    // The monitors stand side by side, so x = 1380 puts the second window 100 pixels into the
    // second one (1380 - 1280). Each monitor needs its own window, or it would send no further
    // frames.
    if (!startSession({"1280x720", "800x600"}, {"100,100,300,200", "1380,100,300,200"}))
        return;
    m_observer->sizes = {{1280, 720}, {800, 600}};
    m_mutter = YMutter::create(m_observer.get());
    ASSERT_EQ(m_mutter->start(), 0);
    EXPECT_EQ(m_mutter->connectors(), (std::vector<std::string>{"Meta-0", "Meta-1"}));
    ASSERT_TRUE(
        pumpUntil([&] { return m_observer->frameCount(0) >= 3 && m_observer->frameCount(1) >= 3; }, 30))
        << "frames: " << m_observer->frameCount(0) << " and " << m_observer->frameCount(1);
    const YIntSize expected[] = {{1280, 720}, {800, 600}};
    for (int32_t monitor = 0; monitor < 2; ++monitor) {
        SCOPED_TRACE(monitor);
        const TestRemoteDesktopObserver::Frame frame = m_observer->frames(monitor).back();
        EXPECT_EQ(frame.size.width, expected[monitor].width);
        EXPECT_EQ(frame.size.height, expected[monitor].height);
        // Rows may be padded, so the stride is only bounded from below, at 5120 bytes for a width
        // of 1280. The byte count must still be whole rows: 5120 * 720 = 3686400 without padding.
        EXPECT_GE(frame.bytesPerRow, frame.size.width * 4);
        EXPECT_EQ(frame.byteCount, frame.bytesPerRow * frame.size.height);
    }
    EXPECT_TRUE(m_observer->failures().empty());
    EXPECT_TRUE(m_observer->closed().empty());
}

TEST_F(YMutterTest, CursorImagesArriveAsRGBAFromTheCursorMetadata) {
    if (!startStreaming(1))
        return;
    double x = 200;
    ASSERT_TRUE(pumpUntil(
        [&] {
            // Moving the pointer makes the compositor show, and send, a cursor.
            x = x > 600 ? 200 : x + 7;
            m_mutter->notifyPointerMotionAbsolute(x, 150);
            return !m_observer->cursors().empty();
        },
        30));
    const TestRemoteDesktopObserver::Cursor cursor = m_observer->cursors().front();
    EXPECT_EQ(cursor.monitor, 0);
    EXPECT_EQ(cursor.format, YBitmapFormatRGBA32);
    EXPECT_GT(cursor.size.width, 0);
    EXPECT_LE(cursor.size.width, 384);
    EXPECT_GE(cursor.bytesPerRow, cursor.size.width * 4);
}

TEST_F(YMutterTest, PauseDeliversAHundredFramesThenClosesOnceAndRestartStreamsAgain) {
    if (!startStreaming(2))
        return;

    ASSERT_EQ(m_mutter->pauseStream(), 0);
    // A frame already on its way when the countdown was set may be counted on either side.
    const size_t atPause = m_observer->frameCount(0);
    ASSERT_TRUE(pumpUntil([&] { return !m_observer->closed().empty(); }, 60));
    // Pausing lets 100 more frames through before the stream closes. If one of them arrived before
    // atPause was read, only 99 are counted here.
    const size_t after = m_observer->frameCount(0) - atPause;
    EXPECT_GE(after, 99u);
    EXPECT_LE(after, 100u);
    EXPECT_EQ(m_observer->closed(), std::vector<int32_t>{0});
    EXPECT_TRUE(m_observer->failures().empty());

    ASSERT_EQ(m_mutter->restart(), 0);
    // Read after restart() has returned, so the three frames awaited next must come from a stream
    // that runs again.
    const size_t beforeRestart = m_observer->frameCount(0);
    EXPECT_TRUE(pumpUntil([&] { return m_observer->frameCount(0) >= beforeRestart + 3; }, 30));
    // Still the one closing from the pause: the restart must not report another.
    EXPECT_EQ(m_observer->closed().size(), 1u);
}

TEST_F(YMutterTest, ResumeBeforeTheCountdownEndsKeepsStreaming) {
    if (!startStreaming(2))
        return;
    ASSERT_EQ(m_mutter->pauseStream(), 0);
    ASSERT_EQ(m_mutter->resumeStream(), 0);
    const size_t atResume = m_observer->frameCount(0);
    // 120 is more than the 100 frames of the countdown, so a countdown that resumeStream() had
    // failed to cancel would close the stream within this wait.
    EXPECT_TRUE(pumpUntil([&] { return m_observer->frameCount(0) >= atResume + 120; }, 60));
    EXPECT_TRUE(m_observer->closed().empty());
}

TEST(YMutterBusTest, NoSessionBusIsReportedForTheWholeSessionAndTheObserverMayReleaseTheBackEnd) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ywl-bus", 1);
    YSmartPtr<TestRemoteDesktopObserver> observer(new TestRemoteDesktopObserver());
    YSmartPtr<YMutter> mutter = YMutter::create(observer.get());
    // The owner drops the back end from inside the report, as the Wayland connection does when it
    // falls back to the portal.
    observer->onFailure = [&](int32_t, const std::string&) { mutter = nullptr; };
    // The observer empties `mutter` while start() is still running, so the call goes through a
    // plain pointer. start() must therefore cope with its owner letting go and still return its
    // result.
    YMutter* raw = mutter.get();
    EXPECT_EQ(raw->start(), -1);
    EXPECT_EQ(mutter.get(), nullptr);
    ASSERT_EQ(observer->failures().size(), 1u);
    // The index -1 stands for the session as a whole, where other reports carry a monitor number.
    EXPECT_EQ(observer->failures()[0].first, -1);
    EXPECT_EQ(observer->failures()[0].second, "Failed to establish DBus session connection");
}

}  // namespace
