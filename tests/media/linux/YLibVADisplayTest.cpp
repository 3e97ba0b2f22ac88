/*
 * Tests how a VA display is chosen, opened, drawn to and closed on X11 and Wayland. Choice and
 * drawing run against a fake function table, so they need no driver, while opening is also tried
 * with the real libva. The X11 cases use a private Xvfb and look at the output window through a
 * separate client process. The Wayland case starts this same program again inside a headless
 * compositor. Environment variables steer the choice, so they are set before a display is created.
 */
#include "media/YLibVADisplay.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "media/YLibVAH264Enc.h"
#include "media/linux/YLibVADisplayWayland.h"
#include "media/linux/YLibVADisplayX11.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestLogging.h"
#include "tests/support/YTestTemporaryDirectory.h"
#include "tests/support/YTestXServer.h"

namespace {

// Sets or unsets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (auto [name, value] : values) {
            const char* old = std::getenv(name);
            // The old value is copied because the pointer from getenv may not survive the setenv
            // below. An unset variable is kept as nullopt, distinct from an empty one, so that the
            // destructor can unset it again.
            m_saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        // Restoring runs from last to first, so a name listed twice ends with the value it had
        // before the first change.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first, it->second->c_str(), 1);
            else
                unsetenv(it->first);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// A stand-in for the VA libraries' window-system entry points: a fixed VA display and a
// vaPutSurface that records its arguments.
int gDisplayToken;
struct PutSurfaceCall {
    int count = 0;
    VASurfaceID surface = 0;
    unsigned long drawable = 0;
    // Source x, y, width, height, then the same four for the destination.
    int values[8] = {};
} gPut;

VADisplay fakeGetDisplay(::Display*) {
    return &gDisplayToken;
}
VADisplay fakeGetDisplayWl(wl_display*) {
    return &gDisplayToken;
}
VAStatus fakePutSurface(VADisplay, VASurfaceID surface, Drawable drawable, short sx, short sy, unsigned short sw,
                        unsigned short sh, short dx, short dy, unsigned short dw, unsigned short dh, VARectangle*,
                        unsigned int, unsigned int) {
    gPut.count++;
    gPut.surface = surface;
    gPut.drawable = drawable;
    const int values[8] = {sx, sy, sw, sh, dx, dy, dw, dh};
    std::copy(std::begin(values), std::end(values), gPut.values);
    return 0;
}
VAStatus fakeGetSurfaceBufferWl(VADisplay, VASurfaceID, unsigned int, wl_buffer**) {
    return 0;
}
VAStatus fakeInitialize(VADisplay, int* major, int* minor) {
    *major = 1;
    *minor = 17;
    return 0;
}

// Entries not filled in here stay null, which makes the library look as if that window system's
// part had not been loaded.
YSmartPtr<YLibVA2> fakeLibrary(bool x11, bool wayland) {
    YLibVA2::Functions functions{};
    functions.core.vaInitialize = fakeInitialize;
    if (x11) {
        functions.x11.vaGetDisplay = fakeGetDisplay;
        functions.x11.vaPutSurface = fakePutSurface;
    }
    if (wayland) {
        functions.wayland.vaGetDisplayWl = fakeGetDisplayWl;
        functions.wayland.vaGetSurfaceBufferWl = fakeGetSurfaceBufferWl;
    }
    return YSmartPtr<YLibVA2>(new YLibVA2(functions));
}

TEST(YLibVADisplayTest, DisplayChoiceFollowsTheSession) {
    struct Row {
        const char* name;
        const char* wayland;
        const char* display;
        bool x11Library, waylandLibrary;
        const char* expectedClass;  // null: no display
        const char* message;
    } rows[] = {
        {"Wayland is tested first", "wayland-9", ":9", true, true, "YLibVA2DisplayWayland", "Wayland session detected"},
        {"X11", nullptr, ":9", true, true, "YLibVA2DisplayX11", "X11 session detected"},
        {"an empty WAYLAND_DISPLAY counts as unset", "", ":9", true, true, "YLibVA2DisplayX11", "X11 session detected"},
        {"headless", nullptr, nullptr, true, true, nullptr, "Headless session detected, cannot initialize display"},
        {"X11 without libva-x11: no message of its own", nullptr, ":9", false, true, nullptr, "X11 session detected"},
        {"Wayland without libva-wayland", "wayland-9", nullptr, true, false, nullptr, "Wayland session detected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedEnvironment environment({{"WAYLAND_DISPLAY", row.wayland}, {"DISPLAY", row.display}});
        ytest::LogCapture log;
        YSmartPtr<YLibVA2> library = fakeLibrary(row.x11Library, row.waylandLibrary);
        // The display names need no server behind them: this call picks a class and leaves the
        // opening to open().
        YSmartPtr<YLibVA2Display> display = YLibVAH264Enc::createDisplay(library);
        if (row.expectedClass) {
            ASSERT_TRUE(display);
            EXPECT_STREQ(display->className(), row.expectedClass);
            EXPECT_EQ(display->library(), library.get());
            EXPECT_EQ(display->vaDisplay(), nullptr);  // not opened
        } else {
            EXPECT_FALSE(display);
        }
        EXPECT_EQ(log.count(row.message), 1);
        // The text is common to the Wayland, X11 and headless messages, so a total of one also
        // rules out a message about a second session.
        EXPECT_EQ(log.count("session detected"), 1);
    }
    // The first generation chooses among its own classes.
    ScopedEnvironment environment({{"WAYLAND_DISPLAY", nullptr}, {"DISPLAY", ":9"}});
    YSmartPtr<YLibVA1Display> first = YLibVAH264Enc::createDisplay(YLibVA1::sharedLibrary());
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->className(), "YLibVA1DisplayX11");
}

// Gives each test an X server of its own and points DISPLAY at it, for the displays under test as
// well as for the client processes. If the server does not start, the fatal failure here keeps the
// test body from running.
class YLibVADisplayXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.startXvfb());
        m_server.exportDisplay();
    }
    ytest::XServer m_server;
};

// The real libva 2 on a private X11 connection: the display opens, and vaInitialize answers its
// error, as there is no driver to load.
TEST_F(YLibVADisplayXvfbTest, OpensOnTheSessionsXServerAndClosesAgain) {
    // An empty driver directory makes vaInitialize fail even on a machine that has drivers
    // installed. Unsetting the driver name keeps a setting of the machine from playing a part.
    ytest::TemporaryDirectory noDrivers("m36-nodrivers");
    ScopedEnvironment environment({{"LIBVA_DRIVERS_PATH", noDrivers.path().c_str()}, {"LIBVA_DRIVER_NAME", nullptr}});
    YSmartPtr<YLibVA2> library = YLibVA2::sharedLibrary();
    ASSERT_TRUE(library && library->hasX11());
    YSmartPtr<YLibVA2Display> display = YLibVAH264Enc::createDisplay(library);
    ASSERT_TRUE(display);
    ASSERT_EQ(display->open(), 0);
    ASSERT_NE(display->vaDisplay(), nullptr);
    int major = -1, minor = -1;
    EXPECT_NE(library->functions().core.vaInitialize(display->vaDisplay(), &major, &minor), 0);
    // This has to come before close(), after which vaDisplay() is null and there is no handle left
    // to pass.
    library->functions().core.vaTerminate(display->vaDisplay());
    display->close();
    EXPECT_EQ(display->vaDisplay(), nullptr);
    display->close();  // closed twice: nothing

    ytest::LogCapture log;
    // Hides the DISPLAY of the fixture's server until the end of the test; the display opened
    // above is already closed by then.
    ScopedEnvironment noServer({{"DISPLAY", ":9999"}});
    YLibVA2DisplayX11 unreachable;
    unreachable.setLibrary(library);
    EXPECT_EQ(unreachable.open(), -1);
    EXPECT_EQ(log.count("Cannot open X11 display"), 1);
}

// The output window of putSurface, as another X client sees it: "<width> <height> <mapped>", or
// "none".
std::string windowSeenByClient(unsigned long window) {
    // The script prints the border width as a fourth value, and its line break stays in the
    // returned text. Map state 2 means viewable. Asking for a window that no longer exists raises
    // an exception, which becomes "none".
    const std::string script =
        "import sys\n"
        "from Xlib import display\n"
        "d = display.Display()\n"
        "w = d.create_resource_object('window', int(sys.argv[1]))\n"
        "try:\n"
        "    g = w.get_geometry()\n"
        "    print(g.width, g.height, w.get_attributes().map_state == 2, g.border_width)\n"
        "except Exception:\n"
        "    print('none')\n";
    return ytest::runClient({"/usr/bin/python3", "-c", script, std::to_string(window)});
}

TEST_F(YLibVADisplayXvfbTest, PutSurfaceChecksThenShowsInAWindowOfItsOwn) {
    YLibVA2DisplayX11 display;
    display.setLibrary(fakeLibrary(true, false));
    const VARectangle source{0, 0, 64, 48}, destination{10, 20, 64, 48};
    EXPECT_EQ(display.putSurface(1, &source, &destination), 3);  // not opened: no VA display
    ASSERT_EQ(display.open(), 0);
    EXPECT_EQ(display.vaDisplay(), &gDisplayToken);

    // Each row spoils one argument and leaves the others valid, so the status can be traced to
    // that argument: 6 for the surface, 18 for a missing or unusable rectangle.
    struct Row {
        const char* name;
        uint32_t surface;
        std::optional<VARectangle> source, destination;
        int status;
    } refusals[] = {
        {"the invalid surface", 0xFFFFFFFF, source, destination, 6},
        {"no source", 1, std::nullopt, destination, 18},
        {"no destination", 1, source, std::nullopt, 18},
        {"negative x", 1, VARectangle{-1, 0, 64, 48}, destination, 18},
        {"negative y", 1, source, VARectangle{0, -1, 64, 48}, 18},
        {"zero width", 1, VARectangle{0, 0, 0, 48}, destination, 18},
        {"zero height", 1, source, VARectangle{0, 0, 64, 0}, 18},
    };
    for (const Row& row : refusals) {
        SCOPED_TRACE(row.name);
        // An empty optional becomes a null pointer; otherwise the pointer refers into the row,
        // which outlives the call.
        EXPECT_EQ(display.putSurface(row.surface, row.source ? &*row.source : nullptr,
                                     row.destination ? &*row.destination : nullptr),
                  row.status);
    }
    EXPECT_EQ(display.window(), 0u);  // no refusal made a window
    // The count is global and nothing resets it, so zero also depends on no earlier test in this
    // process having drawn.
    EXPECT_EQ(gPut.count, 0);

    // The first accepted call creates the window, and the surface is put into it in the same call.
    EXPECT_EQ(display.putSurface(7, &source, &destination), 0);
    ASSERT_NE(display.window(), 0u);
    EXPECT_EQ(gPut.count, 1);
    EXPECT_EQ(gPut.surface, 7u);
    EXPECT_EQ(gPut.drawable, display.window());
    EXPECT_EQ(std::vector<int>(gPut.values, gPut.values + 8), (std::vector<int>{0, 0, 64, 48, 10, 20, 64, 48}));
    // The window reaches from its origin to the far corner of the destination: 10 + 64 = 74 wide
    // and 20 + 48 = 68 high. The client asks over its own connection, so the requests must already
    // have reached the server.
    EXPECT_EQ(windowSeenByClient(display.window()), "74 68 True 1\n");

    // A larger destination resizes the same window.
    const unsigned long window = display.window();
    const VARectangle larger{0, 0, 200, 100};
    EXPECT_EQ(display.putSurface(7, &source, &larger), 0);
    EXPECT_EQ(display.window(), window);
    EXPECT_EQ(windowSeenByClient(window), "200 100 True 1\n");

    display.close();
    // The id was saved earlier, so the client can still ask for the window after close() and find
    // it gone.
    EXPECT_EQ(windowSeenByClient(window), "none\n");
}

// Runs under a headless Mutter, which starts this test again as its child with WAYLAND_DISPLAY set.
TEST(YLibVADisplayWaylandTest, OpenedTwiceClosedOnceKeepsItsConnection) {
    // Without WAYLAND_DISPLAY this process is the parent: it starts the compositor, judges the
    // child's result and returns. The child finds the variable set and goes on to the real checks
    // below.
    if (!std::getenv("WAYLAND_DISPLAY")) {
        if (!ytest::requirePeer(ytest::haveProgram("mutter") && ytest::haveProgram("dbus-run-session"),
                                "mutter and dbus-run-session"))
            return;
        ytest::TemporaryDirectory runtime("m36-xdg");
        ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
        // The path names this process by number because /proc/self, read by the readlink process,
        // would lead to readlink itself.
        const std::string self = ytest::runClient({"readlink", "/proc/" + std::to_string(getpid()) + "/exe"});
        ASSERT_FALSE(self.empty());
        ytest::ChildProcess mutter;
        ytest::ChildOptions options;
        options.mergeError = true;
        options.environment = {"XDG_RUNTIME_DIR=" + runtime.path()};
        // The substr drops the line break that readlink prints. The filter repeats this test's
        // name and has to follow it when the test is renamed.
        ASSERT_TRUE(mutter.start({"dbus-run-session", "--", "mutter", "--headless", "--wayland", "--no-x11", "--",
                                  self.substr(0, self.size() - 1),
                                  "--gtest_filter=YLibVADisplayWaylandTest.OpenedTwiceClosedOnceKeepsItsConnection"},
                                 options));
        EXPECT_EQ(mutter.waitForExit(60), 0) << mutter.unreadText();
        // Exit status 0 is not enough, since a filter that matches nothing also exits with 0; the
        // text proves that one test ran and passed.
        EXPECT_NE(mutter.unreadText().find("[  PASSED  ] 1 test"), std::string::npos) << mutter.unreadText();
        return;
    }
    YLibVA2DisplayWayland display;
    display.setLibrary(fakeLibrary(false, true));
    ASSERT_EQ(display.open(), 0);
    const YLibVAWaylandConnection* connection = display.connection();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->compositor);
    EXPECT_GE(connection->fd, 0);
    EXPECT_EQ(display.vaDisplay(), &gDisplayToken);
    // A second open() shares the existing connection and raises its count to 2. Each close() takes
    // one off, and only the one that reaches zero gives the connection up.
    ASSERT_EQ(display.open(), 0);
    EXPECT_EQ(display.connection(), connection);
    EXPECT_EQ(connection->openCount, 2);
    display.close();
    ASSERT_EQ(display.connection(), connection);
    EXPECT_EQ(connection->openCount, 1);

    // Headless Mutter offers no wl_shell: no toplevel for the surface.
    EXPECT_FALSE(connection->shell);
    const VARectangle rect{0, 0, 32, 32};
    // The surface is checked before a toplevel is needed: the invalid one gives 6 here, while a
    // valid one gets further and fails with 2.
    EXPECT_EQ(display.putSurface(0xFFFFFFFF, &rect, &rect), 6);
    EXPECT_EQ(display.putSurface(1, &rect, &rect), 2);

    display.close();
    EXPECT_EQ(display.connection(), nullptr);
    EXPECT_EQ(display.vaDisplay(), nullptr);
    // With the last close() the VA display is gone, and the same call that gave 2 now gives 3.
    EXPECT_EQ(display.putSurface(1, &rect, &rect), 3);

    // The real libva on the same compositor: a VA display, and no driver behind it.
    YSmartPtr<YLibVA2> library = YLibVA2::sharedLibrary();
    ASSERT_TRUE(library && library->hasWayland());
    YLibVA2DisplayWayland real;
    real.setLibrary(library);
    ASSERT_EQ(real.open(), 0);
    ASSERT_NE(real.vaDisplay(), nullptr);
    int major = 0, minor = 0;
    {
        ScopedEnvironment environment({{"LIBVA_DRIVERS_PATH", "/nonexistent"}});
        EXPECT_NE(library->functions().core.vaInitialize(real.vaDisplay(), &major, &minor), 0);
    }
    library->functions().core.vaTerminate(real.vaDisplay());
    real.close();
}

}  // namespace
