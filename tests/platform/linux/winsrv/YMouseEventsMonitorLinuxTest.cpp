#include "platform/linux/winsrv/YMouseEventsMonitorLinux.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "foundation/YClassFactory.h"
#include "foundation/YSelector.h"
#include "tests/support/YTestXServer.h"

namespace {

Y_STATICS(PointerWitness);

class PointerWitness final : public YInherits<YObject, PointerWitness_statics::typeNameVal> {
public:
    void moved(double px, double py) {
        std::lock_guard<std::mutex> lock(m_mutex);
        x = px;
        y = py;
        m_changed.notify_all();
    }
    void cursor(YSmartPtr<YBitmap> bitmap, int64_t, int64_t, double cursorScale) {
        std::lock_guard<std::mutex> lock(m_mutex);
        cursorWidth = bitmap ? bitmap->size().width : 0;
        scale = cursorScale;
        m_changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), condition);
    }

    double x = -1;
    double y = -1;
    int64_t cursorWidth = 0;
    double scale = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

YSmartPtr<MMouseEventsMonitor> createMonitor() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    YSmartPtr<YObject> object = factory->createInstance(true, MMouseEventsMonitor::typeNameVal, 0);
    return yQueryPtr<MMouseEventsMonitor>(object.get());
}

// Each test needs a process of its own: they use the process's shared connection.
TEST(YMouseEventsMonitorLinuxTest, PointerAndCursorReachTheListeners) {
    ytest::XServer server;
    ASSERT_TRUE(server.startXvfb());
    server.exportDisplay();
    YSmartPtr<MMouseEventsMonitor> monitor = createMonitor();
    ASSERT_TRUE(monitor);
    YSmartPtr<PointerWitness> witness(new PointerWitness());
    monitor->pointerListeners()->add(ySelector(witness.get(), &PointerWitness::moved).get());
    monitor->cursorListeners()->add(ySelector(witness.get(), &PointerWitness::cursor).get());
    EXPECT_EQ(monitor->start(), 0);
    EXPECT_EQ(monitor->start(), 0);

    ASSERT_FALSE(ytest::runProcess({"xdotool", "mousemove", "100", "200"}).status);
    EXPECT_TRUE(witness->waitFor([&] { return witness->x == 100 && witness->y == 200; }));
    // A window under the pointer with a cursor of its own: the cursor changes.
    const char* window = R"(
import sys
from Xlib import X, display
d = display.Display()
s = d.screen()
font = d.open_font('cursor')
cursor = font.create_glyph_cursor(font, 150, 151, (0, 0, 0), (65535, 65535, 65535))
w = s.root.create_window(0, 0, 400, 400, 0, s.root_depth, X.InputOutput, X.CopyFromParent, cursor=cursor)
w.map()
d.sync()
print('ready', flush=True)
sys.stdin.read()
)";
    ytest::ChildProcess owner;
    ASSERT_TRUE(ytest::startReadyClient(&owner, {"/usr/bin/python3", "-c", window}));
    EXPECT_TRUE(witness->waitFor([&] { return witness->cursorWidth > 0 && witness->scale == 1.0; }));
    owner.closeInput();

    YSmartPtr<YBitmap> bitmap;
    YIntPoint hotspot{};
    double scale = 0;
    bool visible = false;
    EXPECT_EQ(monitor->currentCursor(&bitmap, &hotspot, &scale, &visible), 0);
    EXPECT_TRUE(visible);
    EXPECT_TRUE(bitmap);
    monitor->stop();
    YWinSrvConnection::sharedConnection()->terminate();
}

TEST(YMouseEventsMonitorLinuxTest, WithoutConnection) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    YSmartPtr<MMouseEventsMonitor> monitor = createMonitor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->start(), -1);
    monitor->stop();
    YSmartPtr<YBitmap> bitmap;
    YIntPoint hotspot{};
    double scale = 0;
    bool visible = true;
    EXPECT_EQ(monitor->currentCursor(&bitmap, &hotspot, &scale, &visible), -1);
    EXPECT_FALSE(visible);
}

}  // namespace
