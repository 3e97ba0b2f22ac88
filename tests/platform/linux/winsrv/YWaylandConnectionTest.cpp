#include "platform/linux/winsrv/YWaylandConnection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "foundation/YString.h"
#include "foundation/YThread.h"
#include "platform/linux/winsrv/YKeysymTable.h"
#include "platform/linux/winsrv/YMutter.h"
#include "platform/linux/winsrv/YPortal.h"
#include "tests/platform/linux/winsrv/YTestRemoteDesktopObserver.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestWaylandSession.h"

namespace {

using ytest::pumpUntil;

// Records the connection's screen notifications.
Y_STATICS(ScreenObserver);

class ScreenObserver final : public YInheritsImplements2<YObject,
                                                         MWinSrvScreenConfigMonitor,
                                                         MWinSrvScreenContentChangeMonitor,
                                                         ScreenObserver_statics::typeNameVal> {
public:
    void screenConfigChanged() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_configChanges;
    }
    void screenContentChanged(uint32_t monitor, const YIntRect* rect) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_contents[monitor].push_back(*rect);
    }
    int configChanges() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_configChanges;
    }
    size_t contentCount(uint32_t monitor) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_contents[monitor].size();
    }
    YIntRect lastContent(uint32_t monitor) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_contents[monitor].empty() ? YIntRect{-1, -1, -1, -1} : m_contents[monitor].back();
    }

private:
    std::mutex m_mutex;
    int m_configChanges = 0;
    std::map<uint32_t, std::vector<YIntRect>> m_contents;
};

// Lock, read and unlock monitor m's frame buffer: the answer and the size handed out.
YResult frameBuffer(YWaylandConnection* connection, int32_t monitor, YIntSize* size = nullptr) {
    YIntSize got = {0, 0};
    int64_t bytesPerRow = 0;
    int32_t bits = 0;
    uint8_t* pixels = nullptr;
    const YResult result = connection->lockFrameBuffer(monitor, &got, &bytesPerRow, &bits, &pixels);
    if (result == 0) {
        EXPECT_EQ(bits, 32);
        EXPECT_GE(bytesPerRow, got.width * 4);
        EXPECT_NE(pixels, nullptr);
    }
    EXPECT_EQ(connection->unlockFrameBuffer(), 0);
    if (size)
        *size = got;
    return result;
}

class YWaylandConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ytest::requirePeer(ytest::WaylandSession::available(),
                                "mutter, pipewire, wireplumber and Xwayland"))
            return;
        ASSERT_TRUE(m_session.start({"1280x720", "800x600"}));
        m_session.exportEnvironment();
        ASSERT_TRUE(m_session.startPainter({"100,100,300,200", "1380,100,300,200"}));
        m_ready = true;
    }
    void TearDown() override {
        if (m_connection) {
            m_connection->removeMonitor(m_observer.get());
            m_connection->terminate();
        }
        m_connection = nullptr;
        m_session.stop();
    }

    // Connected, observed, and two frames of monitor 0 notified.
    bool connectAndStream() {
        if (m_connection->connect() != 0)
            return false;
        m_connection->addMonitor(m_observer.get());
        return pumpUntil([&] { return m_observer->contentCount(0) >= 2; }, 30);
    }

    YResult frameBuffer(int32_t monitor, YIntSize* size = nullptr) {
        return ::frameBuffer(m_connection.get(), monitor, size);
    }

    bool m_ready = false;
    ytest::WaylandSession m_session;
    YSmartPtr<ScreenObserver> m_observer{new ScreenObserver()};
    YSmartPtr<YWaylandConnection> m_connection{new YWaylandConnection()};
};

TEST_F(YWaylandConnectionTest, OutputsBecomeMonitorsAndFramesOfBothReachTheFrameBuffer) {
    if (!m_ready)
        return;
    m_connection->addMonitor(m_observer.get());  // state 0 counts as running: nothing starts
    ASSERT_EQ(m_connection->connect(), 0);
    EXPECT_EQ(m_observer->configChanges(), 1);  // once, at the second output's first "done"
    ASSERT_EQ(m_connection->monitorCount(), 2);
    const YIntRect rects[] = {{0, 0, 1280, 720}, {1280, 0, 800, 600}};
    for (int32_t m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        const YIntRect rect = m_connection->monitorRect(m);
        EXPECT_EQ(rect.x, rects[m].x);
        EXPECT_EQ(rect.y, rects[m].y);
        EXPECT_EQ(rect.width, rects[m].width);
        EXPECT_EQ(rect.height, rects[m].height);
        std::vector<YMonitorMode> modes;
        int32_t current = -1;
        ASSERT_EQ(m_connection->monitorModes(m, &modes, &current), 0);
        ASSERT_EQ(modes.size(), 1u);
        EXPECT_EQ(current, 0);
        EXPECT_EQ(modes[0].width, rects[m].width);
        EXPECT_NEAR(modes[0].refreshRate, 60, 1);
    }
    const YIntRect outside = m_connection->monitorRect(2);
    EXPECT_EQ(outside.width, 0);
    EXPECT_EQ(frameBuffer(0), -120);  // no frame yet

    ASSERT_TRUE(
        pumpUntil([&] { return m_observer->contentCount(0) >= 2 && m_observer->contentCount(1) >= 2; }, 30));
    EXPECT_EQ(m_connection->state(), 1);
    for (int32_t m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        const YIntRect changed = m_observer->lastContent(m);
        EXPECT_EQ(changed.x, 0);
        EXPECT_EQ(changed.y, 0);
        EXPECT_EQ(changed.width, rects[m].width);
        EXPECT_EQ(changed.height, rects[m].height);
        YIntSize size;
        ASSERT_EQ(frameBuffer(m, &size), 0);
        EXPECT_EQ(size.width, rects[m].width);
        EXPECT_EQ(size.height, rects[m].height);
    }
    EXPECT_EQ(frameBuffer(2), -1);  // out of range, and the lock was still taken
    EXPECT_EQ(m_observer->configChanges(), 1);
}

TEST_F(YWaylandConnectionTest, PausingDropsFramesUntilSuspensionAndStartingAgainRestartsTheSession) {
    if (!m_ready)
        return;
    ASSERT_TRUE(connectAndStream());

    ASSERT_EQ(m_connection->stopEventLoopLocked(), 0);
    EXPECT_EQ(m_connection->state(), 2);
    EXPECT_FALSE(m_connection->isEventLoopRunning());
    EXPECT_EQ(frameBuffer(0), -1);
    const size_t atPause = m_observer->contentCount(0);
    // The streams keep delivering (and the connection drops) up to 100 frames, then end.
    ASSERT_TRUE(pumpUntil([&] { return m_connection->state() == 3; }, 60));
    // A frame taken in just before the pause may still have its notice delivered after it.
    EXPECT_LE(m_observer->contentCount(0), atPause + 1);
    EXPECT_EQ(frameBuffer(0), -120);

    const size_t atStart = m_observer->contentCount(0);  // the streams are stopped: nothing in flight
    ASSERT_EQ(m_connection->startEventLoopLocked(), 0);
    // Notices are delivered after the frame was taken in: wait for the notice.
    EXPECT_TRUE(pumpUntil([&] { return m_observer->contentCount(0) > atStart; }, 30));
    EXPECT_EQ(m_connection->state(), 1);
    EXPECT_EQ(frameBuffer(0), 0);
}

TEST_F(YWaylandConnectionTest, ResumingBeforeSuspensionKeepsTheSession) {
    if (!m_ready)
        return;
    ASSERT_TRUE(connectAndStream());
    ASSERT_EQ(m_connection->stopEventLoopLocked(), 0);
    ASSERT_EQ(m_connection->startEventLoopLocked(), 0);  // from state 2: the stream resumes
    const size_t atResume = m_observer->contentCount(0);
    EXPECT_TRUE(pumpUntil([&] { return m_observer->contentCount(0) >= atResume + 120; }, 60));
    EXPECT_EQ(m_connection->state(), 1);
}

TEST_F(YWaylandConnectionTest, AFailureAfterTheFirstFrameFailsTheSessionAndTellsEveryMonitor) {
    if (!m_ready)
        return;
    ASSERT_EQ(m_connection->connect(), 0);
    m_connection->addMonitor(m_observer.get());
    ASSERT_TRUE(
        pumpUntil([&] { return m_observer->contentCount(0) > 0 && m_observer->contentCount(1) > 0; }, 30));
    const size_t before[] = {m_observer->contentCount(0), m_observer->contentCount(1)};
    m_connection->remoteDesktopFailed(-1, "test failure");
    EXPECT_EQ(m_connection->state(), 4);
    EXPECT_GT(m_observer->contentCount(0), before[0]);
    EXPECT_GT(m_observer->contentCount(1), before[1]);
    EXPECT_EQ(frameBuffer(0), -1);
    EXPECT_EQ(frameBuffer(1), -1);
}

TEST_F(YWaylandConnectionTest, InputNeedsASessionAndKnownButtons) {
    if (!m_ready)
        return;
    const double scroll[2] = {0, 3};
    const YPoint point = {10, 10};
    // Before connect there is no session.
    EXPECT_EQ(m_connection->movePointer(&point), -1);
    EXPECT_EQ(m_connection->keyEvent(0x61, true), -1);
    ASSERT_EQ(m_connection->connect(), 0);
    EXPECT_EQ(m_connection->movePointer(&point), 0);
    EXPECT_EQ(m_connection->scrollAxis(scroll), 0);
    EXPECT_EQ(m_connection->pointerButton(4, true), -1);
    EXPECT_EQ(m_connection->clickButton(1), -1);
    EXPECT_EQ(m_connection->pointerButton(3, true), 0);
    EXPECT_EQ(m_connection->pointerButton(3, false), 0);
    EXPECT_EQ(m_connection->keyEvent(0xFF58, true), 0);  // Begin goes as Home
    std::vector<uint32_t> held;
    m_connection->pressedKeys(&held);
    EXPECT_EQ(held, std::vector<uint32_t>{0xFF50});
    EXPECT_EQ(m_connection->keyEvent(0xFF58, false), 0);
    held.clear();
    m_connection->pressedKeys(&held);
    EXPECT_TRUE(held.empty());
}

TEST_F(YWaylandConnectionTest, TheHolderPicksWaylandWhenTheSessionIsOne) {
    if (!m_ready)
        return;
    m_connection = nullptr;
    YSmartPtr<YWinSrvConnection> shared = YWinSrvConnection::sharedConnection();
    ASSERT_NE(shared, nullptr);
    EXPECT_STREQ(shared->name()->UTF8String(), "Wayland");
    EXPECT_EQ(shared->monitorCount(), 2);
    shared->terminate();
}

// Input through the session, seen by a managed window on Xwayland (tests/peers/xwayland_input_witness.py).
class YWaylandConnectionInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_portalResponse >= 0) {
            if (!ytest::requirePeer(ytest::WaylandSession::portalAvailable(),
                                    "mutter, pipewire, wireplumber, Xwayland and xdg-desktop-portal"))
                return;
            m_session.setPortal(static_cast<uint32_t>(m_portalResponse));
        } else if (!ytest::requirePeer(ytest::WaylandSession::available(),
                                       "mutter, pipewire, wireplumber and Xwayland")) {
            return;
        }
        ASSERT_TRUE(m_session.start({"1280x720"}));
        m_session.exportEnvironment();
        ASSERT_NO_FATAL_FAILURE(startWitness());
        // Mutter's streams come with a signal that only the pumps below deliver: the connection is
        // in state 0 until then.
        ASSERT_EQ(m_connection->connect(), 0);
        m_connection->addMonitor(m_observer.get());
        m_ready = true;
    }
    void TearDown() override {
        m_connection->removeMonitor(m_observer.get());
        m_connection->terminate();
        m_witness.closeInput();
        m_witness.waitForExit(5);
        m_witness.stop();
        m_session.stop();
    }

    void startWitness() {
        ytest::ChildOptions options;
        options.withInput = true;
        ASSERT_TRUE(
            m_witness.start({"/usr/bin/python3", ytest::peerScript("xwayland_input_witness.py")}, options));
        const std::string ready = m_witness.waitForLine("ready ", 20);
        ASSERT_EQ(std::sscanf(ready.c_str(), "ready %d %d %d %d", &m_window.x, &m_window.y, &m_window.width,
                              &m_window.height),
                  4)
            << ready;
    }

    // The witness reports `line` (lines before it are dropped).
    void expectSeen(const std::string& line) {
        EXPECT_EQ(m_witness.waitForLine(line, 10), line) << "not seen: " << line;
    }

    // Moves into the window at (dx, dy) from its corner and clicks there: the window has the
    // pointer and the keyboard focus. The seat has no keyboard before the session's first key,
    // which the compositor drops, and a click without keyboard focuses nothing: a Shift tap goes
    // first.
    void pointAndClick(int dx, int dy) {
        ASSERT_EQ(m_connection->keyEvent(0xFFE1, true), 0);
        ASSERT_EQ(m_connection->keyEvent(0xFFE1, false), 0);
        const YPoint point = {static_cast<double>(m_window.x + dx), static_cast<double>(m_window.y + dy)};
        ASSERT_EQ(m_connection->movePointer(&point), 0);
        expectSeen("motion " + std::to_string(m_window.x + dx) + " " + std::to_string(m_window.y + dy));
        ASSERT_EQ(m_connection->pointerButton(1, true), 0);
        ASSERT_EQ(m_connection->pointerButton(1, false), 0);
        expectSeen("button 1");
    }

    // The next key the window got, after the Shift tap.
    std::string nextKey() {
        for (;;) {
            const std::string line = m_witness.waitForLine("key ", 10);
            if (line.rfind("key ffe1 ", 0) != 0)
                return line;
        }
    }

    YResult type(const char* character) {
        return m_connection->typeUnicodeChar(YString::stringWithUTF8String(character).get());
    }

    struct Window {
        int x = 0, y = 0, width = 0, height = 0;
    };

    int64_t m_portalResponse = -1;  // the stand-in portal back end's answer to Start; -1: no portal
    bool m_ready = false;
    ytest::WaylandSession m_session;
    ytest::ChildProcess m_witness;
    Window m_window;
    YSmartPtr<ScreenObserver> m_observer{new ScreenObserver()};
    YSmartPtr<YWaylandConnection> m_connection{new YWaylandConnection()};
};

// The same with the desktop portal in front of the stand-in back end, which accepts every session.
class YWaylandConnectionPortalTest : public YWaylandConnectionInputTest {
protected:
    YWaylandConnectionPortalTest() { m_portalResponse = 0; }
};

// The same with a stand-in back end that fails every Start.
class YWaylandConnectionRefusingPortalTest : public YWaylandConnectionInputTest {
protected:
    YWaylandConnectionRefusingPortalTest() { m_portalResponse = 2; }
};

TEST_F(YWaylandConnectionInputTest, PointerButtonsKeysAndCharactersReachAnXwaylandWindow) {
    if (!m_ready)
        return;
    ASSERT_NO_FATAL_FAILURE(pointAndClick(50, 40));
    // Another point, away from monitor 0's origin: the compositor takes it as it was sent.
    ASSERT_NO_FATAL_FAILURE(pointAndClick(m_window.width - 20, m_window.height - 10));
    ASSERT_EQ(m_connection->pointerButton(3, true), 0);
    ASSERT_EQ(m_connection->pointerButton(3, false), 0);
    expectSeen("button 3");
    ASSERT_EQ(m_connection->keyEvent('b', true), 0);
    ASSERT_EQ(m_connection->keyEvent('b', false), 0);
    expectSeen("key 62 0");

    struct Row {
        const char* name;
        const char* character;
        const char* seen;  // keysym and modifier state as the window got them
    };
    const Row rows[] = {
        {"lower case", "a", "key 61 0"},
        {"upper case: the compositor adds Shift", "Q", "key 51 1"},
        {"digit", "7", "key 37 0"},
        {"punctuation on a shifted level", "?", "key 3f 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(type(row.character), 0);
        expectSeen(row.seen);
    }
    std::vector<uint32_t> held;
    m_connection->pressedKeys(&held);
    EXPECT_TRUE(held.empty());  // each character was released
}

TEST_F(YWaylandConnectionInputTest, ShiftAndCapsLockChooseTheCaseOfTypedLetters) {
    if (!m_ready)
        return;
    // What goes to the compositor, seen on the bus: the window's view depends on the compositor's
    // own lock and level handling.
    ytest::ChildProcess monitor;
    ASSERT_TRUE(
        monitor.start({"dbus-monitor", "--session", "type='method_call',member='NotifyKeyboardKeysym'"}));
    ASSERT_FALSE(monitor.waitForLine("NameAcquired", 10).empty());
    struct Row {
        const char* name;
        std::vector<int32_t> held;
        uint32_t sent;
    };
    const Row rows[] = {
        {"nothing held", {}, 'a'},
        {"Shift_L", {0xFFE1}, 'A'},
        {"Shift_R", {0xFFE2}, 'A'},
        {"Caps_Lock", {0xFFE5}, 'A'},
        {"Shift_R and Caps_Lock cancel", {0xFFE2, 0xFFE5}, 'a'},
        {"Shift_L and Caps_Lock cancel", {0xFFE1, 0xFFE5}, 'a'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int32_t key : row.held)
            ASSERT_EQ(m_connection->keyEvent(key, true), 0);
        ASSERT_EQ(type("a"), 0);
        for (int32_t key : row.held)
            ASSERT_EQ(m_connection->keyEvent(key, false), 0);
        // The held keys' presses, the character's press and release, the held keys' releases.
        std::vector<uint32_t> keysyms;
        for (size_t i = 0; i < 2 * row.held.size() + 2; ++i) {
            const std::string line = monitor.waitForLine("uint32 ", 10);
            ASSERT_FALSE(line.empty());
            keysyms.push_back(static_cast<uint32_t>(std::stoul(line.substr(line.find("uint32 ") + 7))));
        }
        std::vector<uint32_t> expected(row.held.begin(), row.held.end());
        expected.insert(expected.end(), {row.sent, row.sent});
        expected.insert(expected.end(), row.held.begin(), row.held.end());
        EXPECT_EQ(keysyms, expected);
    }
}

TEST_F(YWaylandConnectionInputTest, CharactersOutsideTheTableSendNothing) {
    if (!m_ready)
        return;
    ASSERT_NO_FATAL_FAILURE(pointAndClick(50, 40));
    EXPECT_EQ(type("\xE3\x80\x80"), -1);  // U+3000, no legacy keysym
    EXPECT_EQ(type(""), -1);
    // é has its Latin-1 keysym; a US layout has no key for it, so the compositor drops it ("No keycode
    // found for keyval e9"): only the keysym chosen is checked.
    EXPECT_EQ(keysymForCharacter("\xC3\xA9", 2, false), 0xE9u);
    EXPECT_EQ(type("\xC3\xA9"), 0);
    // The next character still arrives, and nothing of the refused ones came before it.
    ASSERT_EQ(type("z"), 0);
    EXPECT_EQ(nextKey(), "key 7a 0");
}

TEST_F(YWaylandConnectionPortalTest, AMutterFailureBeforeTheFirstFrameFallsBackToThePortal) {
    if (!m_ready)
        return;
    ASSERT_EQ(m_connection->state(), 0);
    ASSERT_NE(dynamic_cast<YMutter*>(m_connection->remoteDesktop().get()), nullptr);
    m_connection->remoteDesktopFailed(-1, "test failure");
    EXPECT_EQ(m_connection->state(), 0);  // the portal starts instead
    EXPECT_NE(dynamic_cast<YPortal*>(m_connection->remoteDesktop().get()), nullptr);
    EXPECT_EQ(m_observer->contentCount(0), 0u);
    ASSERT_TRUE(pumpUntil([&] { return m_observer->contentCount(0) > 0; }, 40));
    EXPECT_EQ(m_connection->state(), 1);
    EXPECT_EQ(frameBuffer(m_connection.get(), 0), 0);

    // Input goes through the portal, which the stand-in hands to its Mutter session.
    ASSERT_NO_FATAL_FAILURE(pointAndClick(60, 30));
    ASSERT_EQ(type("k"), 0);
    // The frontend handles each call on a thread of its own, so the order of the calls is not
    // kept: the click's release may come after the key, whose state then holds Button1, and the
    // key's release may overtake its press, after which the compositor has been seen to add Shift
    // to the press (the witness then reads "K"). Either way the one key typed is the "k" key.
    const std::string key = nextKey().substr(0, 7);
    EXPECT_TRUE(key == "key 6b " || key == "key 4b ") << key;

    // A later failure ends the session: the portal is not replaced.
    m_connection->remoteDesktopFailed(-1, "test failure");
    EXPECT_EQ(m_connection->state(), 4);
}

// Fails the connection's session from a thread named as a stream's.
Y_STATICS(StreamThreadFailure);

class StreamThreadFailure final : public YInherits<YObject, StreamThreadFailure_statics::typeNameVal> {
public:
    explicit StreamThreadFailure(YWaylandConnection* connection) : m_connection(connection) {}
    void run() { m_connection->remoteDesktopFailed(-1, "stream failure"); }

private:
    YWaylandConnection* m_connection;
};

TEST_F(YWaylandConnectionPortalTest, AFallbackFromAStreamThreadIsMadeOnTheMainRunLoop) {
    if (!m_ready)
        return;
    YSmartPtr<StreamThreadFailure> failure(new StreamThreadFailure(m_connection.get()));
    YSmartPtr<YThread> thread = YThread::threadWithSelector(
        ySelector(failure.get(), &StreamThreadFailure::run).get(), "PipeWire Loop", false);
    thread->start();
    thread->join();
    // Releasing Mutter there would join that very thread: it is still the back end.
    EXPECT_NE(dynamic_cast<YMutter*>(m_connection->remoteDesktop().get()), nullptr);
    EXPECT_EQ(m_connection->state(), 0);
    ASSERT_TRUE(pumpUntil([&] { return m_observer->contentCount(0) > 0; }, 40));
    EXPECT_NE(dynamic_cast<YPortal*>(m_connection->remoteDesktop().get()), nullptr);
    EXPECT_EQ(m_connection->state(), 1);
}

TEST_F(YWaylandConnectionRefusingPortalTest, APortalFailureAfterTheFallbackFailsTheSession) {
    if (!m_ready)
        return;
    m_connection->remoteDesktopFailed(-1, "test failure");
    // The portal's refusal comes back as a failure of the session, told to the content observers.
    ASSERT_TRUE(pumpUntil([&] { return m_connection->state() == 4; }, 40));
    EXPECT_GT(m_observer->contentCount(0), 0u);
    EXPECT_EQ(frameBuffer(m_connection.get(), 0), -1);
}

}  // namespace
