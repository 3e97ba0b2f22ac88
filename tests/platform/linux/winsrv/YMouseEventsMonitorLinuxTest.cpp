/*
 * Runs the Linux mouse events monitor against a private Xvfb server and checks what it delivers to
 * its pointer and cursor listeners. Outside programs move the pointer or change the cursor, the
 * monitor calls a witness object, and the test thread waits on the witness until the expected
 * state appears. Cursor images are reduced to fingerprints, so that a delivered shape can be
 * compared with the one the monitor reports on request. The tests that connect stop the monitor
 * first, then terminate the shared connection, and only then does the server object go away.
 */
#include "platform/linux/winsrv/YMouseEventsMonitorLinux.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/YClassFactory.h"
#include "foundation/YSelector.h"
#include "tests/support/YTestXServer.h"

namespace {

// Tells cursor shapes apart: the hot spot and every pixel.
uint64_t shapeFingerprint(YBitmap* bitmap, int64_t hotX, int64_t hotY) {
    uint64_t hash = 1469598103934665603ull;
    // Multiplying after each XOR makes the order of the values count; the product wraps modulo
    // 2^64, which unsigned arithmetic defines.
    auto mix = [&](uint64_t value) { hash = (hash ^ value) * 1099511628211ull; };
    mix(static_cast<uint64_t>(hotX));
    mix(static_cast<uint64_t>(hotY));
    // Without an image, only the hot spot tells shapes apart.
    if (!bitmap)
        return hash;
    const YIntSize size = bitmap->size();
    mix(static_cast<uint64_t>(size.width));
    bitmap->lock();
    // Reads just the bytes of visible pixels in each row, so padding at the row ends cannot make
    // two equal images differ.
    for (int64_t y = 0; y < size.height; ++y)
        for (int64_t i = 0; i < size.width * bitmap->bytesPerPixel(); ++i)
            mix(bitmap->rowPointer(y)[i]);
    bitmap->unlock();
    return hash;
}

Y_STATICS(PointerWitness);

// Receives the monitor's callbacks and keeps the latest values. The public fields are written
// under m_mutex, so read them inside a waitFor() condition, which runs with it held, or after
// locking mutex().
class PointerWitness final : public YInherits<YObject, PointerWitness_statics::typeNameVal> {
public:
    void moved(double px, double py) {
        std::lock_guard<std::mutex> lock(m_mutex);
        x = px;
        y = py;
        m_changed.notify_all();
    }
    void cursor(YSmartPtr<YBitmap> bitmap, int64_t hotX, int64_t hotY, double cursorScale) {
        std::lock_guard<std::mutex> lock(m_mutex);
        cursorWidth = bitmap ? bitmap->size().width : 0;
        scale = cursorScale;
        shapes.push_back(shapeFingerprint(bitmap.get(), hotX, hotY));
        m_changed.notify_all();
    }
    size_t cursorCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return shapes.size();
    }
    // The condition is tested before the first wait, so a delivery that came earlier is not
    // missed. It must not call cursorCount(), which would lock the same non-recursive mutex again.
    // Returns false if the condition still fails after ten seconds.
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), condition);
    }

    // Starts outside the screen, so the position cannot match before a callback has set it.
    double x = -1;
    double y = -1;
    int64_t cursorWidth = 0;
    double scale = 0;
    std::vector<uint64_t> shapes;  // one fingerprint per cursor delivery

    std::mutex& mutex() { return m_mutex; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Asks the class factory for the monitor by its interface name, so the tests reach the
// implementation only through MMouseEventsMonitor. The result may be null; each test asserts on
// it.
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
    // Starting a monitor that already runs must succeed as well.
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
    // The window covers 0,0 to 400,400 and so lies under the pointer at 100,200: the cursor
    // changes without a further move. The client then blocks on its input, which keeps the window
    // up until closeInput().
    ASSERT_TRUE(ytest::startReadyClient(&owner, {"/usr/bin/python3", "-c", window}));
    EXPECT_TRUE(witness->waitFor([&] { return witness->cursorWidth > 0 && witness->scale == 1.0; }));
    owner.closeInput();

    YSmartPtr<YBitmap> bitmap;
    YIntPoint hotspot{};
    double scale = 0;
    bool visible = false;
    // The window's owner may be gone by now, so the test asks only for some visible cursor with an
    // image, not for a certain shape.
    EXPECT_EQ(monitor->currentCursor(&bitmap, &hotspot, &scale, &visible), 0);
    EXPECT_TRUE(visible);
    EXPECT_TRUE(bitmap);
    monitor->stop();
    YWinSrvConnection::sharedConnection()->terminate();
}

// Uses the same fingerprint as the witness, so the result can be compared with an entry of
// `shapes`.
uint64_t currentShape(MMouseEventsMonitor* monitor) {
    YSmartPtr<YBitmap> bitmap;
    YIntPoint hotspot{-1, -1};
    double scale = 0;
    bool visible = false;
    EXPECT_EQ(monitor->currentCursor(&bitmap, &hotspot, &scale, &visible), 0);
    EXPECT_TRUE(visible);
    return shapeFingerprint(bitmap.get(), hotspot.x, hotspot.y);
}

// Every change of the root's cursor is one delivery with the new shape, also when the changes come
// one after another, and also after the monitor has been stopped and started again. Each shape is
// awaited before the next one is set.
TEST(YMouseEventsMonitorLinuxTest, EveryRootCursorChangeIsDelivered) {
    ytest::XServer server;
    ASSERT_TRUE(server.startXvfb());
    server.exportDisplay();
    YSmartPtr<MMouseEventsMonitor> monitor = createMonitor();
    ASSERT_TRUE(monitor);
    YSmartPtr<PointerWitness> witness(new PointerWitness());
    monitor->cursorListeners()->add(ySelector(witness.get(), &PointerWitness::cursor).get());
    ASSERT_EQ(monitor->start(), 0);

    // None of them animated: an animated cursor changes on its own.
    const char* names[] = {"crosshair", "hand2", "xterm", "fleur", "left_ptr"};
    // A failed ASSERT in here leaves only the lambda, and the test goes on after the call.
    auto cycle = [&](const char* round) {
        for (const char* shape : names) {
            SCOPED_TRACE(std::string(round) + " " + shape);
            // Counted before the cursor is set, so a delivery that arrives before the wait begins
            // still counts as new.
            const size_t before = witness->cursorCount();
            ASSERT_FALSE(ytest::runProcess({"xsetroot", "-cursor_name", shape}).status);
            ASSERT_TRUE(witness->waitFor([&] { return witness->shapes.size() > before; }));
            // The delivered shape is the one now shown, and a new one.
            const uint64_t shown = currentShape(monitor.get());
            // Locked only after currentShape() has returned: the monitor is not entered while the
            // test holds the mutex that its cursor callback needs.
            std::lock_guard<std::mutex> lock(witness->mutex());
            EXPECT_EQ(witness->shapes.back(), shown);
            // The very first delivery has nothing before it to differ from. Later ones do, even
            // across rounds, as the list ends with left_ptr and begins with crosshair.
            if (witness->shapes.size() > 1) {
                EXPECT_NE(witness->shapes[witness->shapes.size() - 2], shown);
            }
        }
    };
    cycle("first start");
    monitor->stop();
    ASSERT_EQ(monitor->start(), 0);
    // The value is not needed; the expectations inside check that the restarted monitor answers
    // with a visible cursor.
    currentShape(monitor.get());
    cycle("second start");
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
    // Starts as true to show that the failing call itself sets it to false.
    bool visible = true;
    EXPECT_EQ(monitor->currentCursor(&bitmap, &hotspot, &scale, &visible), -1);
    EXPECT_FALSE(visible);
}

}  // namespace
