/*
 * Checks an X11 connection against real test servers: its monitor list, frame buffer locks, damage
 * reports and reconnects. Xvfb serves the fixed screens, Xorg with the dummy driver the cases that
 * change modes. A server must be started and its display exported before connecting, because the
 * connection and the xrandr and xsetroot clients find it through the environment. Expected
 * monitors are parsed from xrandr's text, so a second client of the same server confirms them.
 * Painting the root with xsetroot gives known pixels and causes damage, which the connection's
 * event loop passes to a test observer.
 */
#include "platform/linux/winsrv/YX11Connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YLocker.h"
#include "tests/support/YTestXServer.h"
#include "tests/platform/linux/winsrv/YTestWinSrvObserver.h"
#include "tests/support/YTestLogging.h"

namespace {

using ytest::TestWinSrvObserver;
using ytest::XServer;

// The outputs of `xrandr --verbose`: connected ones only, with their position and modes.
struct XrandrOutput {
    std::string name;
    bool hasCrtc = false;
    YIntRect rect{};
    std::vector<YMonitorMode> modes;
    int current = -1;
};

// Unindented lines open an output or end the section, and indented lines fill in the output opened
// last. Outputs and modes keep xrandr's order, which the comparison relies on because it matches
// them by index.
std::vector<XrandrOutput> readXrandr() {
    std::vector<XrandrOutput> outputs;
    std::istringstream lines(ytest::runClient({"xrandr", "--verbose"}));
    std::string line;
    bool inConnected = false;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        if (line[0] != ' ' && line[0] != '\t') {
            // The leading space matters: "DUMMY2 disconnected" holds "connected" but not "
            // connected". The "Screen 0:" line does not match either.
            inConnected = line.find(" connected") != std::string::npos;
            if (!inConnected)
                continue;
            XrandrOutput output;
            output.name = line.substr(0, line.find(' '));
            int w = 0, h = 0, x = 0, y = 0;
            // Skips the 10 characters of " connected"; an optional " primary" (8) is cut off next,
            // so "DUMMY0 connected primary 1920x1080+0+0" leaves " 1920x1080+0+0" for the scan.
            const size_t geometry = line.find(" connected") + 10;
            std::string rest = line.substr(geometry);
            if (rest.rfind(" primary", 0) == 0)
                rest = rest.substr(8);
            // The text gives the size first, the rectangle the position: " 1920x1080+1280+0"
            // becomes {1280, 0, 1920, 1080}. An output that is switched off has no geometry, so
            // fewer than four numbers match and hasCrtc stays false.
            if (std::sscanf(rest.c_str(), " %dx%d+%d+%d", &w, &h, &x, &y) == 4) {
                output.hasCrtc = true;
                output.rect = {x, y, w, h};
            }
            outputs.push_back(output);
            continue;
        }
        // Past this check outputs is not empty, since inConnected stays true only along with a
        // push_back; the back() calls below depend on that.
        if (!inConnected)
            continue;
        // A mode: its name line, then "h: width W ..." and "v: height H ... clock R Hz".
        if (line.find(" (0x") != std::string::npos && line.find("MHz") != std::string::npos) {
            outputs.back().modes.push_back({0, 0, 0});
            if (line.find("*current") != std::string::npos)
                outputs.back().current = static_cast<int>(outputs.back().modes.size()) - 1;
            continue;
        }
        // Properties can be listed ahead of the first mode; there is no entry to fill in yet.
        if (outputs.back().modes.empty())
            continue;
        YMonitorMode& mode = outputs.back().modes.back();
        const size_t width = line.find("h: width");
        if (width != std::string::npos)
            mode.width = std::atoi(line.c_str() + width + 8);
        const size_t height = line.find("v: height");
        if (height != std::string::npos) {
            mode.height = std::atoi(line.c_str() + height + 9);
            // Looked up on the vertical line alone, where the clock is the refresh rate; on the
            // horizontal line it is the line frequency. atof stops at the unit, so "60.02Hz" gives
            // 60.02.
            const size_t clock = line.find("clock");
            if (clock != std::string::npos)
                mode.refreshRate = std::atof(line.c_str() + clock + 5);
        }
    }
    return outputs;
}

// Exports the display before connect(), which reads it from the environment. Returns null if
// connecting fails, so callers assert the pointer before using it.
YSmartPtr<YX11Connection> connectTo(const XServer& server) {
    server.exportDisplay();
    YSmartPtr<YX11Connection> connection(new YX11Connection());
    if (connection->connect() != 0)
        return nullptr;
    return connection;
}

// Compares the connection's monitors and modes with what xrandr reports.
void expectMonitorsAsXrandr(YX11Connection* connection) {
    // A failed ASSERT leaves only this function, and the calling test carries on. The counts are
    // compared before the loop so that no index runs past the connection's monitors.
    const std::vector<XrandrOutput> outputs = readXrandr();
    ASSERT_FALSE(outputs.empty());
    ASSERT_EQ(connection->monitorCount(), static_cast<int32_t>(outputs.size()));
    for (size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(outputs[i].name);
        const auto index = static_cast<int32_t>(i);
        EXPECT_EQ(connection->monitorRect(index), outputs[i].rect);
        std::vector<YMonitorMode> modes;
        // Starts at a valid index, so the -1 expected for an output without CRTC can only have
        // been written by the call.
        int32_t current = 0;
        const YResult result = connection->monitorModes(index, &modes, &current);
        if (!outputs[i].hasCrtc) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(current, -1);
            EXPECT_TRUE(modes.empty());
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(current, outputs[i].current);
        ASSERT_EQ(modes.size(), outputs[i].modes.size());
        for (size_t m = 0; m < modes.size(); ++m) {
            EXPECT_EQ(modes[m].width, outputs[i].modes[m].width);
            EXPECT_EQ(modes[m].height, outputs[i].modes[m].height);
            // xrandr prints rates with two decimals: 108 MHz / (1688 * 1066) is 60.0197 Hz but is
            // read back as 60.02.
            EXPECT_NEAR(modes[m].refreshRate, outputs[i].modes[m].refreshRate, 0.01);
        }
    }
}

// What one lock returned, copied out so that it can be checked after the unlock. If result is not
// 0, firstPixel is empty and must not be indexed.
struct Frame {
    YResult result;
    YIntSize size{};
    int64_t bytesPerRow = 0;
    int32_t bitsPerPixel = 0;
    std::vector<uint8_t> firstPixel;
};

Frame lockFrame(YX11Connection* connection, int32_t monitor) {
    Frame frame;
    uint8_t* pixels = nullptr;
    frame.result = connection->lockFrameBuffer(monitor, &frame.size, &frame.bytesPerRow, &frame.bitsPerPixel, &pixels);
    if (frame.result == 0)
        frame.firstPixel.assign(pixels, pixels + frame.bitsPerPixel / 8);
    // Also runs after a refused lock, so the connection has to accept an unlock after each
    // attempt, whatever the attempt returned.
    connection->unlockFrameBuffer();
    return frame;
}

TEST(YX11ConnectionSessionTest, RefusesSessionsThatAreNotX11) {
    struct Row {
        const char* name;
        // Null unsets the variable, while "" sets it to an empty value.
        const char* display;
        const char* wayland;
        const char* message;
    } rows[] = {
        {"both set: Wayland wins", ":99", "wayland-0", "Wayland session detected"},
        {"neither set", nullptr, nullptr, "Headless session detected"},
        {"empty values count as unset", "", "", "Headless session detected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both variables are set or removed for each row, because the environment outlives the row
        // and would carry over into the next.
        row.display ? setenv("DISPLAY", row.display, 1) : unsetenv("DISPLAY");
        row.wayland ? setenv("WAYLAND_DISPLAY", row.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
        ytest::LogCapture log;
        YSmartPtr<YX11Connection> connection(new YX11Connection());
        EXPECT_EQ(connection->connect(), -1);
        EXPECT_EQ(log.count(row.message), 1);
    }
}

TEST(YX11ConnectionSessionTest, NoServerFailsToConnect) {
    setenv("DISPLAY", ":8765", 1);
    // With a Wayland display set, connect() would refuse the session instead of trying the server,
    // and the message expected below would not be logged.
    unsetenv("WAYLAND_DISPLAY");
    ytest::LogCapture log;
    YSmartPtr<YX11Connection> connection(new YX11Connection());
    EXPECT_EQ(connection->connect(), -1);
    EXPECT_EQ(log.count("Cannot connect to X11 server"), 1);
}

TEST(YX11ConnectionXvfbTest, MonitorsModesAndFrameOfOneScreen) {
    XServer server;
    ASSERT_TRUE(server.startXvfb());
    YSmartPtr<YX11Connection> connection = connectTo(server);
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->isEventLoopRunning());
    expectMonitorsAsXrandr(connection.get());

    ASSERT_FALSE(ytest::runProcess({"xsetroot", "-solid", "red"}).status);
    // The first lock after connect reads the screen; red on a 24-bit root is B G R X in memory.
    Frame frame = lockFrame(connection.get(), 0);
    ASSERT_EQ(frame.result, 0);
    EXPECT_EQ(frame.size.width, 1920);
    EXPECT_EQ(frame.size.height, 1080);
    EXPECT_EQ(frame.bitsPerPixel, 32);
    EXPECT_EQ(frame.bytesPerRow, 1920 * 4);
    EXPECT_EQ(frame.firstPixel[0], 0x00);
    EXPECT_EQ(frame.firstPixel[1], 0x00);
    EXPECT_EQ(frame.firstPixel[2], 0xFF);

    // The server has one monitor, index 0, so 1 and -1 lie just outside the range on either side.
    EXPECT_EQ(lockFrame(connection.get(), 1).result, -1);
    EXPECT_EQ(lockFrame(connection.get(), -1).result, -1);
    EXPECT_EQ(connection->monitorRect(5), YIntRect{});
    std::vector<YMonitorMode> modes;
    int32_t current = 0;
    EXPECT_EQ(connection->monitorModes(3, &modes, &current), -1);
    EXPECT_EQ(current, -1);
    connection->terminate();
    EXPECT_FALSE(connection->isEventLoopRunning());
    EXPECT_EQ(connection->monitorCount(), 0);
}

TEST(YX11ConnectionXvfbTest, ScreensOfOtherDepths) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        // Monitors are numbered on across X screens: the one on screen 0 takes index 0, the one on
        // screen 1 index 1.
        int32_t monitor;
        YResult result;
        int32_t bitsPerPixel;
        int64_t bytesPerRow;
    } rows[] = {
        {"second screen at 16 bits", {"-screen", "0", "800x600x24", "-screen", "1", "640x480x16"}, 1, 0, 16, 1280},
        // An 8-bit root is not handed out: callers assume 2 or 4 bytes per pixel.
        {"8-bit root", {"-screen", "0", "1024x768x8"}, 0, -1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XServer server;
        ASSERT_TRUE(server.startXvfb(row.options));
        YSmartPtr<YX11Connection> connection = connectTo(server);
        ASSERT_TRUE(connection);
        // The 8-bit screen still counts as a monitor; only its frame buffer is refused.
        ASSERT_GT(connection->monitorCount(), row.monitor);
        const Frame frame = lockFrame(connection.get(), row.monitor);
        EXPECT_EQ(frame.result, row.result);
        if (row.result == 0) {
            EXPECT_EQ(frame.bitsPerPixel, row.bitsPerPixel);
            EXPECT_EQ(frame.bytesPerRow, row.bytesPerRow);
            EXPECT_EQ(frame.size.width, 640);
        }
        connection->terminate();
    }
}

// Lacking the DAMAGE extension does not make connect() fail: the connection stays open but lists
// no monitor, so even index 0 cannot be locked.
TEST(YX11ConnectionXvfbTest, WithoutDamageConnectsWithoutMonitors) {
    XServer server;
    ASSERT_TRUE(server.startXvfb({"-extension", "DAMAGE", "-screen", "0", "1024x768x24"}));
    YSmartPtr<YX11Connection> connection = connectTo(server);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->monitorCount(), 0);
    EXPECT_EQ(lockFrame(connection.get(), 0).result, -1);
    connection->terminate();
}

TEST(YX11ConnectionXvfbTest, DamageReachesContentObservers) {
    XServer server;
    ASSERT_TRUE(server.startXvfb());
    YSmartPtr<YX11Connection> connection = connectTo(server);
    ASSERT_TRUE(connection);
    YSmartPtr<TestWinSrvObserver> observer(new TestWinSrvObserver());
    connection->addMonitor(observer.get());
    connection->addMonitor(observer.get());
    EXPECT_TRUE(connection->hasScreenContentMonitor());

    ASSERT_FALSE(ytest::runProcess({"xsetroot", "-solid", "blue"}).status);
    // The whole root is painted: the changed rectangles cover the monitor.
    EXPECT_TRUE(observer->waitFor([&] {
        // Damage may arrive in pieces, so the areas are added up: two rectangles of 1920x540 reach
        // the 2073600 pixels asked for. Overlapping pieces count twice.
        int64_t area = 0;
        for (const auto& content : observer->contents)
            area += content.rect.width * content.rect.height;
        return area >= 1920 * 1080;
    }));
    // The loop is still running: more damage may arrive while these are checked.
    for (const auto& content : observer->contentsSoFar()) {
        EXPECT_EQ(content.monitor, 0u);
        EXPECT_GE(content.rect.x, 0);
        EXPECT_LE(content.rect.x + content.rect.width, 1920);
    }
    const Frame frame = lockFrame(connection.get(), 0);
    ASSERT_EQ(frame.result, 0);
    EXPECT_EQ(frame.firstPixel[0], 0xFF);  // blue, read again after the damage

    // One entry: a single removal leaves no content observer, and the loop stops.
    connection->removeMonitor(observer.get());
    EXPECT_FALSE(connection->hasScreenContentMonitor());
    EXPECT_FALSE(connection->isEventLoopRunning());
    connection->terminate();
}

// The shared image is read on a lock only when damage came since the last read, and once however
// many damage events came: a mark written into the image survives the lock after that read.
TEST(YX11ConnectionXvfbTest, DamageSinceTheLastReadCausesOneRead) {
    XServer server;
    ASSERT_TRUE(server.startXvfb({"-screen", "0", "64x48x24"}));
    YSmartPtr<YX11Connection> connection = connectTo(server);
    ASSERT_TRUE(connection);
    // Matches neither fill colour, so a surviving mark cannot be mistaken for a fresh read.
    const uint8_t mark[3] = {0x5A, 0xA5, 0x3C};
    // The first pixel's bytes as the lock hands them out; then the mark is written there.
    auto lockAndMark = [&] {
        std::vector<uint8_t> seen;
        YIntSize size{};
        int64_t bytesPerRow = 0;
        int32_t bitsPerPixel = 0;
        uint8_t* pixels = nullptr;
        if (connection->lockFrameBuffer(0, &size, &bytesPerRow, &bitsPerPixel, &pixels) == 0) {
            // The old bytes are saved before the mark replaces them. The mark goes into the image
            // and not onto the root window, which stays blue, so a new read would bring blue back.
            seen.assign(pixels, pixels + 3);
            std::copy(mark, mark + 3, pixels);
        }
        connection->unlockFrameBuffer();
        return seen;
    };

    YSmartPtr<TestWinSrvObserver> observer(new TestWinSrvObserver());
    connection->addMonitor(observer.get());
    ASSERT_FALSE(ytest::runProcess({"xsetroot", "-solid", "green"}).status);
    ASSERT_FALSE(ytest::runProcess({"xsetroot", "-solid", "blue"}).status);
    ASSERT_TRUE(observer->waitFor([&] {
        int64_t area = 0;
        for (const auto& content : observer->contents)
            area += content.rect.width * content.rect.height;
        // Each paint covers 64 * 48 = 3072 pixels, so 6144 stands for both. Going on after the
        // first could leave the blue paint's damage unseen at the first lock.
        return area >= 2 * 64 * 48;
    }));
    // Without observers the loop stops: no further damage is taken until the locks are done.
    connection->removeMonitor(observer.get());
    ASSERT_FALSE(connection->isEventLoopRunning());

    EXPECT_EQ(lockAndMark(), (std::vector<uint8_t>{0xFF, 0x00, 0x00}));  // read: blue
    EXPECT_EQ(lockAndMark(), (std::vector<uint8_t>(mark, mark + 3)));     // not read again
    EXPECT_EQ(lockAndMark(), (std::vector<uint8_t>(mark, mark + 3)));
    connection->terminate();
}

TEST(YX11ConnectionXvfbTest, ReconnectingWhileTheLoopRuns) {
    XServer server;
    ASSERT_TRUE(server.startXvfb());
    YSmartPtr<YX11Connection> connection = connectTo(server);
    ASSERT_TRUE(connection);
    YSmartPtr<TestWinSrvObserver> observer(new TestWinSrvObserver());
    connection->addMonitor(observer.get());
    // Both close the open connection, stopping its loop, and connect again.
    EXPECT_EQ(connection->connect(), 0);
    EXPECT_EQ(connection->updateDisplayInfo(), 0);
    EXPECT_TRUE(connection->isEventLoopRunning());
    // The list is rebuilt, not extended: three connects to a server with one monitor still give 1,
    // not 3.
    EXPECT_EQ(connection->monitorCount(), 1);
    // The observers stay; the new loop reports to them.
    ASSERT_FALSE(ytest::runProcess({"xsetroot", "-solid", "green"}).status);
    EXPECT_TRUE(observer->waitFor([&] { return !observer->contents.empty(); }));
    connection->removeMonitor(observer.get());
    connection->terminate();
}

// Threads that reconnect at once (display managers that find no main display) leave one open
// connection with its monitor and its loop, and none of them closes a display under another.
TEST(YX11ConnectionXvfbTest, ReconnectsFromSeveralThreadsAtOnce) {
    XServer server;
    ASSERT_TRUE(server.startXvfb());
    YSmartPtr<YX11Connection> connection = connectTo(server);
    ASSERT_TRUE(connection);
    constexpr int kRounds = 20;
    constexpr int kThreads = 3;
    for (int round = 0; round < kRounds; ++round) {
        // A start gate: each thread counts down, then spins until the count is 0, so the three
        // calls begin close together and can overlap.
        std::atomic<int> waiting{kThreads};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                    std::this_thread::yield();
                failed.fetch_add(connection->updateDisplayInfo() != 0);
            });
        // The lambdas refer to waiting and failed, which end with the round, so the joins must
        // come first. After them no reconnect is running and the state below is settled.
        for (std::thread& thread : threads)
            thread.join();
        SCOPED_TRACE(round);
        EXPECT_EQ(failed.load(), 0);
        EXPECT_EQ(connection->monitorCount(), 1);
        EXPECT_TRUE(connection->isEventLoopRunning());
        EXPECT_EQ(lockFrame(connection.get(), 0).result, 0);
    }
    connection->terminate();
}

// Xorg with the dummy driver: outputs that take new modes, as on real hardware.
class YX11ConnectionXorgTest : public ::testing::Test {
protected:
    // A skip here keeps the test body from running. A mode must be created with --newmode before
    // --addmode can attach it to an output.
    void SetUp() override {
        if (!m_server.startXorgDummy())
            GTEST_SKIP() << "Xorg with the dummy driver cannot run here";
        m_server.exportDisplay();
        ASSERT_TRUE(xrandr({"--newmode", "1280x1024_t", "108.00", "1280", "1328", "1440", "1688", "1024", "1025",
                            "1028", "1066", "+hsync", "+vsync"}));
        ASSERT_TRUE(xrandr({"--newmode", "1920x1080_t", "148.50", "1920", "2008", "2052", "2200", "1080", "1084",
                            "1089", "1125", "+hsync", "+vsync"}));
        for (const char* output : {"DUMMY0", "DUMMY1", "DUMMY2"}) {
            ASSERT_TRUE(xrandr({"--addmode", output, "1920x1080_t"}));
            ASSERT_TRUE(xrandr({"--addmode", output, "1280x1024_t"}));
        }
    }

    // Takes the list by value because the program name is put in front of it. True only for exit
    // status 0.
    static bool xrandr(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xrandr");
        return ytest::runProcess(arguments).status == 0;
    }

    XServer m_server;
};

TEST_F(YX11ConnectionXorgTest, ModesAndOutputsAsXrandrShows) {
    ASSERT_TRUE(xrandr({"--output", "DUMMY0", "--mode", "1920x1080_t", "--pos", "0x0", "--output", "DUMMY1",
                        "--mode", "1920x1080_t", "--right-of", "DUMMY0", "--output", "DUMMY2", "--off"}));
    YSmartPtr<YX11Connection> connection = connectTo(m_server);
    ASSERT_TRUE(connection);
    // DUMMY2 is connected but has no CRTC: listed with an empty rectangle and no modes.
    expectMonitorsAsXrandr(connection.get());
    connection->terminate();
}

TEST_F(YX11ConnectionXorgTest, ModeChangeMovesTheMonitorsOnItsRight) {
    ASSERT_TRUE(xrandr({"--output", "DUMMY0", "--mode", "1920x1080_t", "--pos", "0x0", "--output", "DUMMY1",
                        "--mode", "1920x1080_t", "--right-of", "DUMMY0", "--output", "DUMMY2", "--off"}));
    YSmartPtr<YX11Connection> connection = connectTo(m_server);
    ASSERT_TRUE(connection);
    // Finds a mode by its size, as its index depends on the order in which modes are listed. The
    // first match wins; -1 means that no listed mode has this size.
    auto modeIndex = [&](int32_t monitor, int32_t width, int32_t height) {
        std::vector<YMonitorMode> modes;
        int32_t current = -1;
        (void)connection->monitorModes(monitor, &modes, &current);
        for (size_t i = 0; i < modes.size(); ++i)
            if (modes[i].width == width && modes[i].height == height)
                return static_cast<int32_t>(i);
        return -1;
    };
    // Widths add up and the larger height counts: 1280 + 1920 = 3200 by max(1024, 1080) = 1080,
    // then 1920 + 1920 = 3840. The second step starts from the layout the first one left.
    struct Step {
        const char* name;
        int32_t width;
        int32_t height;
        YIntRect right;
        const char* screen;
    } steps[] = {
        {"narrower", 1280, 1024, {1280, 0, 1920, 1080}, "current 3200 x 1080"},
        {"wider again", 1920, 1080, {1920, 0, 1920, 1080}, "current 3840 x 1080"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int32_t mode = modeIndex(0, step.width, step.height);
        ASSERT_GE(mode, 0);
        EXPECT_EQ(connection->setMonitorMode(0, mode), 0);
        // Read without waiting, so the connection's own monitor list has to be up to date once
        // setMonitorMode() returns.
        EXPECT_EQ(connection->monitorRect(0), (YIntRect{0, 0, step.width, step.height}));
        EXPECT_EQ(connection->monitorRect(1), step.right);
        // Another client asks the server whether the screen itself was resized, which the
        // connection's own figures could not show.
        EXPECT_NE(ytest::runClient({"xrandr"}).find(step.screen), std::string::npos);
        expectMonitorsAsXrandr(connection.get());
        EXPECT_EQ(lockFrame(connection.get(), 1).result, 0);
    }
    EXPECT_EQ(connection->setMonitorMode(0, 999), -1);
    EXPECT_EQ(connection->setMonitorMode(7, 0), -1);
    connection->terminate();
}

}  // namespace
