/*
 * Checks the wrapper that loads the Wayland client library at run time, first alone with lists of
 * library files, then against a compositor session. In the session tests a registry listener binds
 * the outputs it hears of and gives each an output listener, which stores the current mode in a
 * shared Globals. The first session test dispatches these events by round trips on its own thread,
 * the second leaves them to the thread of YWaylandLoop, so Globals carries a mutex.
 */
#include "platform/linux/winsrv/YWayland.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/YThread.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestLogging.h"
#include "tests/support/YTestWaylandSession.h"

namespace {

struct LoaderRow {
    const char* name;
    std::vector<std::string> files;
    bool loads;
};

TEST(YWaylandTest, LoadsTheFirstFileThatOpensAndHasEveryName) {
    const LoaderRow rows[] = {
        {"first name", {"libwayland-client.so"}, true},
        {"falls back to the second file",
         {"/nonexistent/libwayland-client.so", "libwayland-client.so.0"},
         true},
        {"no file opens",
         {"/nonexistent/libwayland-client.so", "/nonexistent/libwayland-client.so.0"},
         false},
        // A library that opens but lacks the entry points counts as missing.
        {"a library without the names", {"libz.so.1"}, false},
        {"no files at all", {}, false},
    };
    ytest::LogCapture log;
    for (const LoaderRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(YWayland::load(row.files) != nullptr, row.loads);
    }
    // The rows add up to 0 + 1 + 2 + 0 + 0: each path that fails to open logs once, while the
    // library without the names does open and logs a missing name instead.
    EXPECT_EQ(log.count("  not found."), 3);
    EXPECT_GE(log.count("  missing wl_display_connect"), 1);
    EXPECT_NE(YWayland::sharedLibrary(), nullptr);
    EXPECT_EQ(YWayland::sharedLibrary().get(), YWayland::sharedLibrary().get());
}

// What a registry listener sees: the globals, and the modes of the bound outputs.
struct Globals {
    // Must be set before a registry listener runs, because registryGlobal binds through it. It is
    // a plain pointer; the fixture's m_wayland holds the reference.
    YWayland* wayland = nullptr;
    // Guards interfaces, outputs and modes, which the listeners fill on whichever thread
    // dispatches.
    std::mutex mutex;
    std::vector<std::string> interfaces;
    std::vector<wl_proxy*> outputs;
    std::vector<std::pair<int32_t, int32_t>> modes;
    std::atomic<int> listenerCalls{0};
    // Starts true and is only ever cleared, so it proves something only together with a non-zero
    // listenerCalls.
    std::atomic<bool> onLoopThread{true};
};

void outputGeometry(void*,
                    wl_proxy*,
                    int32_t,
                    int32_t,
                    int32_t,
                    int32_t,
                    int32_t,
                    const char*,
                    const char*,
                    int32_t) {}
void outputMode(void* data, wl_proxy*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    auto* globals = static_cast<Globals*>(data);
    // Bit 0 marks the mode in use; an output may also announce modes it merely supports.
    if (flags & 1) {
        std::lock_guard<std::mutex> lock(globals->mutex);
        globals->modes.emplace_back(width, height);
    }
}
void outputDone(void*, wl_proxy*) {}
void outputScale(void*, wl_proxy*, int32_t) {}
// libwayland picks the entry by event number, so the order must stay geometry, mode, done, scale.
// The casts hide the signatures from the compiler, which would not catch a wrong parameter list.
const void* const kOutputListener[] = {
    reinterpret_cast<const void*>(&outputGeometry), reinterpret_cast<const void*>(&outputMode),
    reinterpret_cast<const void*>(&outputDone), reinterpret_cast<const void*>(&outputScale)};

void registryGlobal(void* data, wl_proxy* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* globals = static_cast<Globals*>(data);
    globals->listenerCalls++;
    if (std::strcmp(YThread::currentThreadName(), "Wayland Loop") != 0)
        globals->onLoopThread = false;
    std::lock_guard<std::mutex> lock(globals->mutex);
    globals->interfaces.push_back(interface);
    if (std::strcmp(interface, "wl_output") == 0) {
        // The listener handles the events of version 2; asking for more would bring events it lacks.
        wl_proxy* output = globals->wayland->registryBind(registry, name, globals->wayland->outputInterface(),
                                                          version < 2 ? version : 2);
        // The output's events come in a later dispatch than this callback, so the listener is in
        // place in time and outputMode does not run into the mutex held here.
        globals->wayland->outputAddListener(output, kOutputListener, globals);
        globals->outputs.push_back(output);
    }
}
void registryGlobalRemove(void*, wl_proxy*, uint32_t) {}
const void* const kRegistryListener[] = {reinterpret_cast<const void*>(&registryGlobal),
                                         reinterpret_cast<const void*>(&registryGlobalRemove)};

class YWaylandSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ytest::requirePeer(ytest::WaylandSession::available(),
                                "mutter, pipewire, wireplumber and Xwayland"))
            return;
        ASSERT_TRUE(m_session.start({"1280x720", "800x600"}));
        // Has to come before the connect: given a null name, libwayland takes the display from the
        // environment.
        m_session.exportEnvironment();
        m_wayland = YWayland::sharedLibrary();
        ASSERT_NE(m_wayland, nullptr);
        m_display = m_wayland->displayConnect(nullptr);
        ASSERT_NE(m_display, nullptr);
        m_globals.wayland = m_wayland.get();
    }
    void TearDown() override {
        // m_display is null when SetUp left early. Otherwise the outputs go before the connection
        // they belong to, and the compositor stops last.
        if (m_display) {
            for (wl_proxy* output : m_globals.outputs)
                m_wayland->proxyDestroy(output);
            m_wayland->displayDisconnect(m_display);
        }
        m_session.stop();
    }

    ytest::WaylandSession m_session;
    YSmartPtr<YWayland> m_wayland;
    wl_display* m_display = nullptr;
    Globals m_globals;
};

TEST_F(YWaylandSessionTest, TwoRoundTripsAnnounceTheOutputsAndTheirCurrentModes) {
    if (!m_display)
        return;
    wl_proxy* registry = m_wayland->displayGetRegistry(m_display);
    ASSERT_NE(registry, nullptr);
    ASSERT_EQ(m_wayland->registryAddListener(registry, kRegistryListener, &m_globals), 0);
    // The first round trip delivers the globals, during which registryGlobal binds the outputs;
    // the second brings the events of those outputs.
    EXPECT_GE(m_wayland->displayRoundtrip(m_display), 0);
    EXPECT_GE(m_wayland->displayRoundtrip(m_display), 0);
    m_wayland->registryDestroy(registry);
    for (const char* wanted : {"wl_seat", "wl_data_device_manager", "wl_compositor", "wl_shm", "xdg_wm_base"})
        EXPECT_NE(std::find(m_globals.interfaces.begin(), m_globals.interfaces.end(), wanted),
                  m_globals.interfaces.end())
            << wanted;
    EXPECT_EQ(m_globals.outputs.size(), 2u);
    std::vector<std::pair<int32_t, int32_t>> modes = m_globals.modes;
    // The order of announcement does not matter: pairs sort by width first, which puts 800x600
    // ahead of 1280x720.
    std::sort(modes.begin(), modes.end());
    EXPECT_EQ(modes, (std::vector<std::pair<int32_t, int32_t>>{{800, 600}, {1280, 720}}));
    EXPECT_GE(m_wayland->displayGetFd(m_display), 0);
}

TEST_F(YWaylandSessionTest, TheLoopDispatchesOnItsOwnThreadAndStartsAndStopsAnyNumberOfTimes) {
    if (!m_display)
        return;
    YSmartPtr<YWaylandLoop> loop = YWaylandLoop::create(m_display);
    loop->stop();  // stopped: nothing to do
    EXPECT_FALSE(loop->isRunning());
    loop->start();
    loop->start();  // still the one thread
    EXPECT_TRUE(loop->isRunning());
    wl_proxy* registry = m_wayland->displayGetRegistry(m_display);
    ASSERT_EQ(m_wayland->registryAddListener(registry, kRegistryListener, &m_globals), 0);
    // Requests are buffered until flushed, and this test makes no round trip that would send them.
    m_wayland->displayFlush(m_display);
    const double deadline = ytest::monotonicSeconds() + 10;
    // Polls for up to 10 seconds. The lock is released before each sleep so that the listeners can
    // add modes meanwhile.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_globals.mutex);
            if (m_globals.modes.size() >= 2 || ytest::monotonicSeconds() > deadline)
                break;
        }
        YThread::sleepForTimeInterval(0.005);
    }
    loop->stop();
    EXPECT_FALSE(loop->isRunning());
    // Needs no lock: the loop that ran the listeners has stopped.
    EXPECT_GE(m_globals.modes.size(), 2u);
    EXPECT_GT(m_globals.listenerCalls.load(), 0);
    EXPECT_TRUE(m_globals.onLoopThread);
    loop->start();
    loop->stop();
    m_wayland->registryDestroy(registry);
}

}  // namespace
