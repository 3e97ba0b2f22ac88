/*
 * Exercises the desktop portal client, from building its D-Bus object paths to receiving frames
 * from a live session. The path tests need no bus. The fixture brings up a private Wayland
 * session, then a test starts a YPortal and pumps events until its observer has seen frames or a
 * failure. The start call returning 0 only means that the sequence has begun; later errors arrive
 * through the observer, and the stage shows how far the sequence got.
 */
#include "platform/linux/winsrv/YPortal.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/platform/linux/winsrv/YTestRemoteDesktopObserver.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestWaylandSession.h"

namespace {

using ytest::pumpUntil;
using ytest::TestRemoteDesktopObserver;

// The sender's leading colon is dropped and its dots become underscores, so ":1.42" turns into
// "1_42". An empty or null sender leaves an empty path element, seen as "request//gtk1".
TEST(YPortalPathTest, RequestAndSessionPathsNameTheSenderAndTheToken) {
    struct Row {
        const char* name;
        const char* uniqueName;
        const char* kind;
        const char* token;
        const char* path;
    };
    const Row rows[] = {
        {"every dot replaced", ":1.42", "request", "gtk7",
         "/org/freedesktop/portal/desktop/request/1_42/gtk7"},
        {"session kind", ":1.42", "session", "gtk0", "/org/freedesktop/portal/desktop/session/1_42/gtk0"},
        {"several dots", ":12.3.4", "request", "gtk2147483646",
         "/org/freedesktop/portal/desktop/request/12_3_4/gtk2147483646"},
        {"no name", "", "request", "gtk1", "/org/freedesktop/portal/desktop/request//gtk1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(YPortal::objectPath(row.uniqueName, row.kind, row.token), row.path);
    }
    EXPECT_EQ(YPortal::objectPath(nullptr, "request", "gtk1"),
              "/org/freedesktop/portal/desktop/request//gtk1");
    // Tokens are object-path elements: "gtk" and a non-negative decimal number.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(std::regex_match(YPortal::newToken(), std::regex("gtk(0|[1-9][0-9]{0,9})")));
}

// The real desktop portal in front of the stand-in back end, which backs each session with Mutter;
// one 1280x720 monitor with a repainting window (Mutter sends frames only on change).
class YPortalTest : public ::testing::Test {
protected:
    bool startSession(uint32_t startResponse) {
        if (!ytest::requirePeer(ytest::WaylandSession::portalAvailable(),
                                "mutter, pipewire, wireplumber, Xwayland and xdg-desktop-portal"))
            return false;
        // The portal's answer has to be set before the session is started.
        m_session.setPortal(startResponse);
        if (!m_session.start({"1280x720"})) {
            // ADD_FAILURE is used because the fatal ASSERT macros only work in functions that
            // return void.
            ADD_FAILURE() << "the Wayland session with the portal did not come up";
            return false;
        }
        // The environment is exported before any YPortal is created, so that the client finds this
        // session's bus and not the one of the user running the tests.
        m_session.exportEnvironment();
        if (!m_session.startPainter({"100,100,300,200"})) {
            ADD_FAILURE() << "the Xwayland painter did not start";
            return false;
        }
        m_observer->sizes = {{1280, 720}};
        return true;
    }

    void TearDown() override {
        // The portal is stopped and released while the session's services still run; m_portal is
        // null if the test returned early.
        if (m_portal)
            m_portal->stop();
        m_portal = nullptr;
        m_session.stop();
    }

    ytest::WaylandSession m_session;
    YSmartPtr<TestRemoteDesktopObserver> m_observer{new TestRemoteDesktopObserver()};
    YSmartPtr<YPortal> m_portal;
};

TEST_F(YPortalTest, TheWholeSequenceStreamsFramesOverThePortalsDescriptor) {
    if (!startSession(0))
        return;
    // A start stopped at once: its CreateSession is cancelled and reports nothing.
    YSmartPtr<TestRemoteDesktopObserver> cancelled(new TestRemoteDesktopObserver());
    {
        // The observer is declared outside this block so that it outlives the portal and can be
        // checked after much pumping, when a late reply would have shown up.
        YSmartPtr<YPortal> early = YPortal::create(cancelled.get());
        ASSERT_EQ(early->start(), 0);
        early->stop();
    }

    m_portal = YPortal::create(m_observer.get());
    ASSERT_EQ(m_portal->start(), 0);
    EXPECT_EQ(m_portal->stage(), YPortal::Stage::kCreating);
    EXPECT_TRUE(
        std::regex_match(m_portal->sessionHandle(),
                         std::regex("/org/freedesktop/portal/desktop/session/[0-9]+_[0-9]+/gtk[0-9]+")))
        << m_portal->sessionHandle();
    // A failure ends the wait too, so the next assertion can print its message instead of the test
    // running into the time limit.
    ASSERT_TRUE(
        pumpUntil([&] { return m_observer->frameCount(0) >= 3 || !m_observer->failures().empty(); }, 40));
    ASSERT_TRUE(m_observer->failures().empty()) << m_observer->failures().front().second;
    EXPECT_EQ(m_portal->stage(), YPortal::Stage::kStreaming);
    EXPECT_NE(m_portal->nodeId(), 0u);
    const TestRemoteDesktopObserver::Frame frame = m_observer->frames(0).back();
    EXPECT_EQ(frame.size.width, 1280);
    EXPECT_EQ(frame.size.height, 720);
    // The byte count must cover whole rows, padding included, because bytesPerRow may exceed 4 *
    // 1280.
    EXPECT_EQ(frame.byteCount, frame.bytesPerRow * frame.size.height);
    EXPECT_TRUE(cancelled->failures().empty());
    EXPECT_EQ(cancelled->frameCount(0), 0u);

    // Stopped, it leaves its streams and session behind; started again, it streams again.
    m_portal->stop();
    EXPECT_EQ(m_portal->stage(), YPortal::Stage::kIdle);
    // Counted after stop, so the three further frames must come from the second run.
    const size_t atStop = m_observer->frameCount(0);
    ASSERT_EQ(m_portal->start(), 0);
    EXPECT_TRUE(pumpUntil([&] { return m_observer->frameCount(0) >= atStop + 3; }, 40));
    EXPECT_TRUE(m_observer->failures().empty());
}

TEST_F(YPortalTest, ASessionTheUserRefusedFailsWithoutStreaming) {
    if (!startSession(1))  // the stand-in's Start answers "cancelled by the user"
        return;
    m_portal = YPortal::create(m_observer.get());
    ASSERT_EQ(m_portal->start(), 0);
    // The refusal arrives only while events are pumped, although start itself returned 0.
    ASSERT_TRUE(pumpUntil([&] { return !m_observer->failures().empty(); }, 30));
    const auto failures = m_observer->failures();
    ASSERT_EQ(failures.size(), 1u);
    // The failure carries -1 and not 0, the index under which this monitor's frames are counted.
    EXPECT_EQ(failures[0].first, -1);
    EXPECT_EQ(failures[0].second, "Failed to start streaming on Portal session");
    EXPECT_EQ(m_portal->stage(), YPortal::Stage::kStarting);  // it stays where it got to
    EXPECT_EQ(m_observer->frameCount(0), 0u);
    EXPECT_EQ(m_portal->pauseStream(), -1);  // no stream
}

TEST_F(YPortalTest, APortalWithoutRemoteDesktopReportsTheCreateSessionError) {
    // The bus starts the portal on demand, without back ends and so without the RemoteDesktop
    // interface: the call fails and its error message is the report.
    if (!ytest::requirePeer(ytest::WaylandSession::available(), "mutter, pipewire, wireplumber and Xwayland"))
        return;
    ASSERT_TRUE(m_session.start({"1280x720"}));
    m_session.exportEnvironment();
    m_portal = YPortal::create(m_observer.get());
    ASSERT_EQ(m_portal->start(), 0);
    ASSERT_TRUE(pumpUntil([&] { return !m_observer->failures().empty(); }, 60));
    const auto failures = m_observer->failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, -1);
    // The text comes from the bus or the portal and may vary, so it only has to be non-empty.
    EXPECT_FALSE(failures[0].second.empty());
    EXPECT_EQ(m_portal->stage(), YPortal::Stage::kCreating);
}

}  // namespace
