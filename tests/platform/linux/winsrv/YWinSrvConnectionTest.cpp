/*
 * Tests what the base connection class does by itself, using a subclass that talks to no server.
 * FakeConnection replaces the hooks the base calls, counts loop starts and stops and records key
 * events, so the tests read the effect of adding and removing monitors or releasing modifiers from
 * its fields. The remaining tests cover the clipboard type names and the shared connection when no
 * desktop is set.
 */
#include "platform/linux/winsrv/YWinSrvConnection.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdlib>
#include <vector>

#include "foundation/YString.h"
#include "tests/platform/linux/winsrv/YTestWinSrvObserver.h"
#include "tests/support/YTestLogging.h"
#include "tests/support/YTestWinSrvConnection.h"

namespace {

// A connection with no server behind it: records what the base class asks of it.
Y_STATICS(FakeConnection);

class FakeConnection final : public YInherits<ytest::NullWinSrvConnection, FakeConnection_statics::typeNameVal> {
public:
    // Appends to the caller's vector, in the order of held.
    void pressedKeys(std::vector<uint32_t>* keysyms) override { keysyms->insert(keysyms->end(), held.begin(), held.end()); }
    // Sets the flag that isEventLoopRunning reports, so the base class sees its own starts and
    // stops take effect.
    YResult startEventLoop() override {
        ++starts;
        running = true;
        return 0;
    }
    YResult stopEventLoop() override {
        ++stops;
        running = false;
        return 0;
    }
    bool isEventLoopRunning() override { return running; }
    YResult movePointer(const YPoint*) override { return 0; }
    YResult pointerButton(int32_t, bool) override { return 0; }
    YResult clickButton(int32_t) override { return 0; }
    // Records the key before choosing the result, so the key that fails is in released too. Only
    // releases are expected here.
    YResult keyEvent(int32_t keysym, bool down) override {
        released.push_back(static_cast<uint32_t>(keysym));
        EXPECT_FALSE(down);
        return static_cast<uint32_t>(keysym) == failOn ? -1 : 0;
    }
    YResult typeUnicodeChar(YString*) override { return 0; }
    YResult setClipboardOwner(YArray*) override { return 0; }
    YResult sendClipboardData(YData*, int32_t) override { return 0; }
    YSmartPtr<YString> name() override { return YString::constantString("Fake"); }

    std::vector<uint32_t> held;
    std::vector<uint32_t> released;
    // 0 makes no event fail, as no row holds keysym 0.
    uint32_t failOn = 0;
    bool running = false;
    int starts = 0;
    int stops = 0;
};

// An observer of another kind than screen content.
Y_STATICS(ConfigObserver);

// Implements only the screen configuration interface, so the connection can list it without
// counting it as a screen content monitor.
class ConfigObserver final
    : public YInheritsImplements1<YObject, MWinSrvScreenConfigMonitor, ConfigObserver_statics::typeNameVal> {
public:
    void screenConfigChanged() override {}
};

TEST(YWinSrvConnectionTest, ObserversKeepTheLoopRunning) {
    YSmartPtr<FakeConnection> connection(new FakeConnection());
    YSmartPtr<ytest::TestWinSrvObserver> content(new ytest::TestWinSrvObserver());
    YSmartPtr<ConfigObserver> config(new ConfigObserver());

    connection->addMonitor(content.get());
    // A second add of the same observer must neither list it twice nor start the loop again.
    connection->addMonitor(content.get());
    EXPECT_EQ(connection->starts, 1);
    EXPECT_TRUE(connection->hasScreenContentMonitor());
    connection->addMonitor(config.get());

    // Listed once: one removal takes it out, and the config observer alone does not keep the loop.
    connection->removeMonitor(content.get());
    EXPECT_FALSE(connection->hasScreenContentMonitor());
    EXPECT_EQ(connection->stops, 1);

    // Removing an observer that is not listed still stops a loop that nobody needs.
    EXPECT_EQ(connection->startEventLoopLocked(), 0);
    connection->removeMonitor(content.get());
    EXPECT_EQ(connection->stops, 2);
    connection->removeMonitor(config.get());
}

TEST(YWinSrvConnectionTest, ReleaseModifierKeys) {
    struct Row {
        const char* name;
        std::vector<uint32_t> held;
        uint32_t failOn;
        YResult result;
        std::vector<uint32_t> released;
    } rows[] = {
        {"the locks stay", {XK_Caps_Lock, XK_Control_L, XK_Shift_Lock, XK_a}, 0, 0, {XK_Control_L}},
        {"every modifier in press order",
         {XK_Hyper_R, XK_Shift_L, XK_Shift_R, XK_Control_R, XK_Meta_L, XK_Meta_R, XK_Alt_L, XK_Alt_R, XK_Super_L,
          XK_Super_R, XK_Hyper_L},
         0,
         0,
         {XK_Hyper_R, XK_Shift_L, XK_Shift_R, XK_Control_R, XK_Meta_L, XK_Meta_R, XK_Alt_L, XK_Alt_R, XK_Super_L,
          XK_Super_R, XK_Hyper_L}},
        {"stops at the first failure", {XK_Shift_L, XK_Alt_L, XK_Control_L}, XK_Alt_L, -1, {XK_Shift_L, XK_Alt_L}},
        {"nothing held", {}, 0, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh connection for each row keeps released from carrying over.
        YSmartPtr<FakeConnection> connection(new FakeConnection());
        connection->held = row.held;
        connection->failOn = row.failOn;
        EXPECT_EQ(connection->releaseModifierKeys(), row.result);
        // In the failing row Shift_L returns 0, Alt_L is recorded and returns -1, and Control_L is
        // never tried, which leaves two entries.
        EXPECT_EQ(connection->released, row.released);
    }
}

TEST(YWinSrvConnectionTest, ClipboardTypeNames) {
    EXPECT_STREQ(yClipboardTypeName(0), "UTF8_STRING");
    EXPECT_STREQ(yClipboardTypeName(2), "image/png");
    EXPECT_STREQ(yClipboardTypeName(9), "text/uri-list");
    EXPECT_STREQ(yClipboardTypeName(16), "text/plain;charset=utf-8");
    // Numbers outside the known types, 17 above and -1 below, give null.
    EXPECT_EQ(yClipboardTypeName(17), nullptr);
    EXPECT_EQ(yClipboardTypeName(-1), nullptr);
}

// The holder is made once per process: this test needs a process of its own (as CTest runs it).
TEST(YWinSrvConnectionHolderTest, NoDesktopMeansNoConnectionFromThenOn) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ytest::LogCapture log;
    EXPECT_FALSE(YWinSrvConnection::sharedConnection());
    // The failure is remembered: two calls leave a single log line, so the second makes no new
    // attempt.
    EXPECT_FALSE(YWinSrvConnection::sharedConnection());
    EXPECT_EQ(log.count("Window server connection failed"), 1);
}

}  // namespace
