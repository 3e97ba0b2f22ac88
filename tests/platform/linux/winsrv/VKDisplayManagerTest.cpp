#include "platform/linux/winsrv/VKDisplayManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/YSelector.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"
#include "tests/support/YTestXServer.h"
#include "tests/support/YTestLogging.h"

namespace {

// Counts the manager's announcements.
Y_STATICS(ManagerListener);

class ManagerListener final : public YInherits<YObject, ManagerListener_statics::typeNameVal> {
public:
    void configChanged(YSmartPtr<VKDisplayManager> manager) {
        YSmartPtr<VKDisplayConfig> config = manager->config();
        std::lock_guard<std::mutex> lock(m_mutex);
        lastDisplayCount = config ? config->displays()->count() : 0;
        ++calls;
        m_changed.notify_all();
    }
    bool waitForCalls(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= count; });
    }

    int calls = 0;
    uint64_t lastDisplayCount = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// These tests use the process's shared connection, so each needs a process of its own (as CTest
// runs them).
TEST(VKDisplayManagerTest, WithoutConnectionTheConfigurationIsEmpty) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    YSmartPtr<VKDisplayManager> manager = VKDisplayManager::create();
    ASSERT_TRUE(manager);
    YSmartPtr<VKDisplayConfig> config = manager->config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->displays()->count(), 0u);
    EXPECT_EQ(config->mainDisplayID(), 0);
    YSmartPtr<VKDisplayMode> mode(new VKDisplayMode());
    EXPECT_EQ(manager->setDisplayMode(0, mode.get()), -1);
    EXPECT_EQ(manager->restoreDisplayModes(), 0);
}

bool vkDisplayManagerXrandr(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xrandr");
    return ytest::runProcess(arguments).status == 0;
}

// Xorg with the dummy driver, DUMMY0 and DUMMY1 able to take 1024x768.
class VKDisplayManagerXorgTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_server.startXorgDummy())
            GTEST_SKIP() << "Xorg with the dummy driver cannot run here";
        m_server.exportDisplay();
        ASSERT_TRUE(vkDisplayManagerXrandr({"--newmode", "1024x768_t", "65.00", "1024", "1048", "1184",
                                            "1344", "768", "771", "777", "806", "-hsync", "-vsync"}));
        ASSERT_TRUE(vkDisplayManagerXrandr({"--addmode", "DUMMY0", "1024x768_t"}));
        ASSERT_TRUE(vkDisplayManagerXrandr({"--addmode", "DUMMY1", "1024x768_t"}));
    }

    ytest::XServer m_server;
};

TEST_F(VKDisplayManagerXorgTest, OutsideChangesReachTheListeners) {
    ASSERT_TRUE(
        vkDisplayManagerXrandr({"--output", "DUMMY0", "--mode", "1024x768_t", "--pos", "0x0", "--output",
                                "DUMMY1", "--mode", "1024x768_t", "--right-of", "DUMMY0"}));

    YSmartPtr<VKDisplayManager> manager = VKDisplayManager::create();
    ASSERT_TRUE(manager);
    YSmartPtr<VKDisplayConfig> first = manager->config();
    ASSERT_TRUE(first->displayWithID(1));
    EXPECT_EQ(first->screenBoundsPhysical(), (YIntRect{0, 0, 2048, 768}));
    YSmartPtr<ManagerListener> listener(new ManagerListener());
    manager->listeners()->add(ySelector(listener.get(), &ManagerListener::configChanged).get());
    manager->startMonitoring();

    // Switching the right output off shrinks the screen; the manager rebuilds and announces it.
    ASSERT_TRUE(vkDisplayManagerXrandr({"--output", "DUMMY1", "--off"}));
    ASSERT_TRUE(listener->waitForCalls(1));
    YSmartPtr<VKDisplayConfig> second = manager->config();
    EXPECT_FALSE(second->isEqual(first.get()));
    EXPECT_EQ(second->screenBoundsPhysical(), (YIntRect{0, 0, 1024, 768}));
    // The old configuration is kept as it was.
    EXPECT_EQ(first->screenBoundsPhysical(), (YIntRect{0, 0, 2048, 768}));

    // A mode set through the manager: the connection announces the change itself.
    YSmartPtr<VKDisplayInfo> main = second->displayWithID(0);
    ASSERT_TRUE(main);
    const int calls = listener->calls;
    ASSERT_EQ(manager->setDisplayMode(0, main->currentMode().get()), 0);
    EXPECT_TRUE(listener->waitForCalls(calls + 1));
    manager->stopMonitoring();
}

// A stored configuration without its main display is not answered: the manager reconnects and
// builds it again. One that holds it is answered as stored.
TEST_F(VKDisplayManagerXorgTest, AConfigurationWithoutDisplay0IsRebuiltAfterAReconnect) {
    // DUMMY0, monitor 0, is connected but has no CRTC: its modes cannot be read, display 0 is missing.
    ASSERT_TRUE(vkDisplayManagerXrandr(
        {"--output", "DUMMY1", "--mode", "1024x768_t", "--pos", "0x0", "--output", "DUMMY0", "--off"}));
    YSmartPtr<VKDisplayManager> manager = VKDisplayManager::create();
    ASSERT_TRUE(manager);
    // What the manager stored when it was made.
    YSmartPtr<VKDisplayConfig> stored =
        VKDisplayConfigLinux::configWithConnection(YWinSrvConnection::sharedConnection().get());
    EXPECT_FALSE(stored->displayWithID(0));
    EXPECT_TRUE(stored->displayWithID(1));

    // The manager is not monitoring: only the reconnect shows it the new layout.
    ASSERT_TRUE(vkDisplayManagerXrandr({"--output", "DUMMY0", "--mode", "1024x768_t", "--pos", "0x0",
                                        "--output", "DUMMY1", "--mode", "1024x768_t", "--pos", "1024x0"}));
    ytest::LogCapture log;
    YSmartPtr<VKDisplayConfig> rebuilt = manager->config();
    EXPECT_EQ(log.count("X11 server connection terminate"), 1);
    ASSERT_TRUE(rebuilt);
    ASSERT_TRUE(rebuilt->displayWithID(0));
    EXPECT_EQ(rebuilt->screenBoundsPhysical(), (YIntRect{0, 0, 2048, 768}));

    EXPECT_EQ(manager->config().get(), rebuilt.get());
    EXPECT_EQ(log.count("X11 server connection terminate"), 1);
    // The reconnect started the connection's loop; it ends before the server does.
    YWinSrvConnection::sharedConnection()->terminate();
}

}  // namespace

namespace {

// An Xvfb desktop whose root another client repaints without pause, as an animated desktop does.
class VKDisplayManagerXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.startXvfb({"-screen", "0", "1280x720x24"}));
        m_server.exportDisplay();
        const char* painter = R"(
import sys, threading
from Xlib import display
d = display.Display()
root = d.screen().root
stop = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
print('ready', flush=True)
colour = 0
while not stop.is_set():
    colour = (colour + 0x030507) & 0xFFFFFF
    root.change_attributes(background_pixel=colour)
    root.clear_area()
    d.sync()
)";
        ASSERT_TRUE(ytest::startReadyClient(&m_painter, {"/usr/bin/python3", "-c", painter}));
    }
    void TearDown() override {
        m_painter.closeInput();
        if (YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection())
            connection->terminate();
    }

    ytest::XServer m_server;
    ytest::ChildProcess m_painter;
};

bool vkDisplayManagerHoldsDisplay0(VKDisplayConfig* config) {
    return config && config->displayWithID(0);
}

TEST_F(VKDisplayManagerXvfbTest, ARepaintedRootAlwaysHasDisplay0) {
    constexpr int kRounds = 100;
    int failures = 0;
    for (int i = 0; i < kRounds; ++i) {
        YSmartPtr<VKDisplayManager> manager = VKDisplayManager::create();
        ASSERT_TRUE(manager);
        failures += !vkDisplayManagerHoldsDisplay0(manager->config().get());
        YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection();
        ASSERT_TRUE(connection);
        (void)connection->updateDisplayInfo();
        failures += !vkDisplayManagerHoldsDisplay0(VKDisplayConfigLinux::configWithConnection(connection.get()).get());
    }
    EXPECT_EQ(failures, 0);
}

// A manager made while the connection is closed stores an empty configuration, so the first callers
// to ask it find no main display at once: the video and the input channel of one session, each on
// its own thread. They share one reconnect (each would close the connection the others read) and
// all get its configuration, with the desktop's display.
TEST_F(VKDisplayManagerXvfbTest, CallersRebuildingAtOnceShareOneConfiguration) {
    constexpr int kRounds = 40;
    constexpr int kCallers = 3;
    int failures = 0;
    for (int round = 0; round < kRounds; ++round) {
        YSmartPtr<YWinSrvConnection> connection = YWinSrvConnection::sharedConnection();
        ASSERT_TRUE(connection);
        connection->terminate();
        YSmartPtr<VKDisplayManager> manager = VKDisplayManager::create();
        ASSERT_TRUE(manager);
        std::atomic<int> waiting{kCallers};
        std::vector<YSmartPtr<VKDisplayConfig>> answers(kCallers);
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c)
            callers.emplace_back([&, c] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                    std::this_thread::yield();
                answers[static_cast<size_t>(c)] = manager->config();
            });
        for (std::thread& caller : callers)
            caller.join();
        YSmartPtr<VKDisplayConfig> stored = manager->config();
        failures += !vkDisplayManagerHoldsDisplay0(stored.get());
        for (const YSmartPtr<VKDisplayConfig>& answer : answers)
            failures += answer.get() != stored.get();
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
