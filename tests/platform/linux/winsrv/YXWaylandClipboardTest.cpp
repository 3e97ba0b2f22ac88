/*
 * Checks how a clipboard watcher reports and reads selections owned by Xwayland clients in a real
 * Wayland session. The fixture starts the session, exports its environment and then starts the
 * watcher, which reports to a recording observer. Tests take the clipboard with xclip, wait for
 * the number of reports they expect, and compare the recorded texts or the data read back. If the
 * needed programs are not available, the watcher stays null and each test returns at once.
 */
#include "platform/linux/winsrv/YXWaylandClipboard.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YNumber.h"
#include "foundation/YThread.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestWaylandSession.h"

namespace {

// Records the watcher's reports in order: "changed 0,12" or "own".
Y_STATICS(ClipboardObserver);

class ClipboardObserver final : public YInheritsImplements1<YObject,
                                                            MXWaylandClipboardMonitor,
                                                            ClipboardObserver_statics::typeNameVal> {
public:
    // The comma goes before each type but the first, so types 0 and 12 give "changed 0,12".
    void clipboardChanged(YArray* types) override {
        std::string text = "changed ";
        for (uint64_t i = 0; i < types->count(); ++i)
            text +=
                (i ? "," : "") + std::to_string(yQuery<YNumber>(types->objectAtIndexNoRetain(i))->intValue());
        record(text);
    }
    void clipboardDataRequested(int32_t) override {}
    void ownClipboardSeen() override { record("own"); }

    // Returns a copy made under the lock, so a test can index it while further reports come in.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // Waits (bounded) until `count` reports came.
    bool waitForEvents(size_t count, double seconds = 10) {
        const double deadline = ytest::monotonicSeconds() + seconds;
        while (events().size() < count) {
            // Reached only while reports are lacking, so enough of them count as success even past
            // the deadline. Later reports may still follow.
            if (ytest::monotonicSeconds() > deadline)
                return false;
            YThread::sleepForTimeInterval(0.01);
        }
        return true;
    }

private:
    void record(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(text);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class YXWaylandClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ytest::requirePeer(ytest::WaylandSession::available() && ytest::haveProgram("xclip"),
                                "mutter with Xwayland, and xclip"))
            return;
        ASSERT_TRUE(m_session.start({"1280x720"}));
        m_session.exportEnvironment();
        m_watcher = YXWaylandClipboard::create(m_observer.get());
        ASSERT_EQ(m_watcher->start(), 0);
    }
    // Runs after early returns and failed assertions too, hence the null check. The watcher and
    // xclip are clients of the session, so they are stopped before it.
    void TearDown() override {
        if (m_watcher)
            m_watcher->stop();
        m_owner.stop();
        m_session.stop();
    }

    // An Xwayland client (xclip, in the foreground) that owns the clipboard with `text` as `target`;
    // back once the X server names it the owner (its targets list `target`). Owner changes made one
    // after the other then reach the watcher apart, as a user's copies do, instead of in one of its
    // passes, where the answers to both conversions land in the one property the watcher reads.
    void own(const std::string& text, const std::string& target = "UTF8_STRING") {
        m_owner.stop();
        ytest::ChildOptions options;
        options.withInput = true;
        ASSERT_TRUE(m_owner.start({"xclip", "-quiet", "-selection", "clipboard", "-t", target}, options));
        m_owner.write(text);
        // xclip reads its input to the end before it offers the text, so without this the wait
        // below would run into its deadline.
        m_owner.closeInput();
        const double deadline = ytest::monotonicSeconds() + 10;
        for (;;) {
            const ytest::ProcessResult targets =
                ytest::runProcess({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
            if (targets.ran && targets.status == 0 && targets.out.find(target) != std::string::npos)
                break;
            ASSERT_LT(ytest::monotonicSeconds(), deadline) << "xclip never owned the clipboard as " << target;
            YThread::sleepForTimeInterval(0.01);
        }
    }

    // A null result becomes "<null>", which keeps it apart from empty data. The explicit length
    // keeps zero bytes inside the text.
    static std::string text(YData* data) {
        return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "<null>";
    }

    ytest::WaylandSession m_session;
    ytest::ChildProcess m_owner;
    YSmartPtr<ClipboardObserver> m_observer{new ClipboardObserver()};
    YSmartPtr<YXWaylandClipboard> m_watcher;
};

TEST_F(YXWaylandClipboardTest, AForeignOwnerIsReportedAndItsTextRead) {
    if (!m_watcher)
        return;
    EXPECT_EQ(m_watcher->read(0), nullptr);  // no owner change seen yet
    // The accented letter takes two bytes in UTF-8, so 6 bytes have to come back unchanged.
    own("h\xC3\xA9llo");
    ASSERT_TRUE(m_observer->waitForEvents(1));
    EXPECT_EQ(m_observer->events()[0], "changed 0");
    EXPECT_EQ(text(m_watcher->read(0).get()), "h\xC3\xA9llo");
    EXPECT_EQ(m_watcher->read(17), nullptr);
    EXPECT_EQ(m_watcher->read(-1), nullptr);
}

TEST_F(YXWaylandClipboardTest, OnlyTypesZeroToNineCountAndTheMarkerMeansTheAgentsOwnOffer) {
    if (!m_watcher)
        return;
    own("plain", "text/plain");  // type 15: nothing to report
    own("ours", "marker/ywln");
    // Reports are kept in order, so "own" as the first entry also shows that text/plain was not
    // reported.
    ASSERT_TRUE(m_observer->waitForEvents(1));
    own("html", "text/html");
    ASSERT_TRUE(m_observer->waitForEvents(2));
    // Must come before the owner changes. The UTF8_STRING offer would otherwise be reported as
    // "changed 0"; announced this way, it counts as "own".
    m_watcher->expectOwnChange();
    own("expected", "UTF8_STRING");
    ASSERT_TRUE(m_observer->waitForEvents(3));
    EXPECT_EQ(m_observer->events(), (std::vector<std::string>{"own", "changed 1", "own"}));
}

TEST_F(YXWaylandClipboardTest, TheThreadStopsAndStartsAgainAndStopClosesTheConnection) {
    if (!m_watcher)
        return;
    // Stopping twice and starting twice must do no harm, and the restarted thread still has to
    // report the next owner.
    m_watcher->stopThread();
    m_watcher->stopThread();
    m_watcher->startThread();
    m_watcher->startThread();
    own("again");
    ASSERT_TRUE(m_observer->waitForEvents(1));
    // TearDown calls stop() on this watcher once more, so a repeated stop has to be accepted.
    m_watcher->stop();
    EXPECT_EQ(m_watcher->read(0), nullptr);
    m_watcher->startThread();  // without a display: nothing starts
}

}  // namespace
