#include "platform/linux/winsrv/YWaylandSurface.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YNumber.h"
#include "platform/linux/winsrv/YWaylandConnection.h"
#include "tests/platform/linux/winsrv/YTestRemoteDesktopObserver.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestWaylandSession.h"

namespace {

using ytest::pumpUntil;

// The clipboard bridge's part: answers each data request of the agent's offer, later and from a
// thread of its own (the test's thread reads the pasting client's output meanwhile), with the bytes
// held for that type, and records what was asked and what the send answered.
Y_STATICS(ClipboardServer);

class ClipboardServer final
    : public YInheritsImplements1<YObject, MWinSrvClipboardMonitor, ClipboardServer_statics::typeNameVal> {
public:
    explicit ClipboardServer(YWinSrvConnection* connection) : m_connection(connection) {}
    ~ClipboardServer() override { finish(); }

    void clipboardChanged(YArray*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_changes;
    }
    int changes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes;
    }
    void clipboardDataRequested(int32_t typeIndex) override {
        if (beforeSend)
            beforeSend();
        YSmartPtr<YData> data;
        auto held = contents.find(typeIndex);
        if (held != contents.end())
            data = YData::dataWithBytes(held->second.data(), held->second.size());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(typeIndex);
        m_senders.emplace_back([this, data, typeIndex] {
            const YResult result = m_connection->sendClipboardData(data.get(), typeIndex);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_results.push_back(result);
            m_served.emplace_back(typeIndex, result);
        });
    }
    // Waits for the sends under way.
    void finish() {
        std::vector<std::thread> senders;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            senders.swap(m_senders);
        }
        for (std::thread& sender : senders)
            sender.join();
    }

    std::vector<int32_t> requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<YResult> results() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }
    // Each type asked for, with what its send answered, once each in type order. The compositor
    // keeps a copy of the clipboard and may read an offer itself, at a moment of its own, so a
    // type can be asked for more often than the test's pastes.
    std::vector<std::pair<int32_t, YResult>> served() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::pair<int32_t, YResult>> served = m_served;
        std::sort(served.begin(), served.end());
        served.erase(std::unique(served.begin(), served.end()), served.end());
        return served;
    }

    // Set before the pastes begin.
    std::map<int32_t, std::string> contents;
    std::function<void()> beforeSend;

private:
    YWinSrvConnection* m_connection;  // borrowed
    std::mutex m_mutex;
    std::vector<int32_t> m_requests;
    std::vector<YResult> m_results;
    std::vector<std::pair<int32_t, YResult>> m_served;
    std::vector<std::thread> m_senders;
    int m_changes = 0;
};

// The MIME types a client lists, sorted (the compositor lists them in an order of its own).
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines = ytest::outputLines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

YSmartPtr<YArray> typeArray(const std::vector<int32_t>& types) {
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    for (int32_t type : types)
        array->addObject(YNumber::numberWithInt(type).get());
    return array;
}

// Bytes no text conversion leaves alone: every byte value, zero included.
std::string binaryBytes(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

struct PasteResult {
    bool ended = false;
    int status = -1;
    std::string out;
};

class YWaylandSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ytest::requirePeer(ytest::WaylandSession::available() && ytest::haveProgram("wl-paste"),
                                "mutter, pipewire, wireplumber, Xwayland and wl-clipboard"))
            return;
        ASSERT_TRUE(m_session.start({"1280x720"}));
        m_session.exportEnvironment();
        ASSERT_EQ(m_connection->connect(), 0);
        m_connection->addMonitor(m_server.get());
        m_ready = true;
    }
    void TearDown() override {
        m_server->finish();
        m_connection->removeMonitor(m_server.get());
        m_connection->terminate();
        m_session.stop();
    }

    // The seat has a keyboard (and can focus a window) only after the session's first key.
    void tapShift() {
        ASSERT_EQ(m_connection->keyEvent(0xFFE1, true), 0);
        ASSERT_EQ(m_connection->keyEvent(0xFFE1, false), 0);
        m_tapped = true;
    }

    // Offers `types` and waits until the watcher saw the offer come back through XWayland.
    void offer(const std::vector<int32_t>& types) {
        if (!m_tapped) {
            ASSERT_NO_FATAL_FAILURE(tapShift());
        }
        ASSERT_EQ(m_connection->setClipboardOwner(typeArray(types).get()), 0);
        ASSERT_TRUE(pumpUntil([&] { return m_connection->clipboardOfferConfirmed(); }, 20));
    }

    // Runs a pasting client to its end while the main run loop serves the requests.
    PasteResult paste(const std::vector<std::string>& argv) {
        PasteResult result;
        ytest::ChildProcess child;
        if (!child.start(argv))
            return result;
        result.ended = pumpUntil([&] { return (result.status = child.waitForExit(0.01)) >= 0; }, 30);
        result.out = child.unreadText();
        return result;
    }

    bool m_ready = false;
    bool m_tapped = false;
    ytest::WaylandSession m_session;
    YSmartPtr<YWaylandConnection> m_connection{new YWaylandConnection()};
    YSmartPtr<ClipboardServer> m_server{new ClipboardServer(m_connection.get())};
};

TEST_F(YWaylandSurfaceTest, TextAndAnImageOfferedArePastedByteExact) {
    if (!m_ready)
        return;
    m_server->contents = {{0, "h\xC3\xA9llo, clipboard"}, {2, binaryBytes(300000)}};
    ASSERT_NO_FATAL_FAILURE(offer({0, 2, 9}));  // 9 has no MIME type and is left out

    const PasteResult list = paste({"wl-paste", "--list-types"});
    ASSERT_TRUE(list.ended);
    EXPECT_EQ(sortedLines(list.out), (std::vector<std::string>{"UTF8_STRING", "image/png", "marker/ywln"}));

    struct Row {
        const char* mime;
        int32_t type;
    };
    for (const Row& row : {Row{"UTF8_STRING", 0}, Row{"image/png", 2}}) {
        SCOPED_TRACE(row.mime);
        const PasteResult pasted = paste({"wl-paste", "--no-newline", "--type", row.mime});
        ASSERT_TRUE(pasted.ended);
        EXPECT_EQ(pasted.status, 0);
        EXPECT_TRUE(pasted.out == m_server->contents[row.type]) << pasted.out.size() << " bytes";
    }
    m_server->finish();
    EXPECT_EQ(m_server->served(), (std::vector<std::pair<int32_t, YResult>>{{0, 0}, {2, 0}}));
}

TEST_F(YWaylandSurfaceTest, ASecondOfferReplacesTheFirstAndNoOfferLeavesNothingToPaste) {
    if (!m_ready)
        return;
    m_server->contents = {{0, "first"}};
    ASSERT_NO_FATAL_FAILURE(offer({0}));
    m_server->contents = {{1, "<b>second</b>"}};
    ASSERT_NO_FATAL_FAILURE(offer({1}));
    const PasteResult list = paste({"wl-paste", "--list-types"});
    EXPECT_EQ(sortedLines(list.out), (std::vector<std::string>{"marker/ywln", "text/html"}));
    const PasteResult second = paste({"wl-paste", "--no-newline", "--type", "text/html"});
    EXPECT_EQ(second.out, "<b>second</b>");

    // Offers that end with nothing offered: the previous offer is withdrawn all the same.
    for (const YSmartPtr<YArray>& types : {typeArray({9}), YSmartPtr<YArray>()}) {
        SCOPED_TRACE(types ? "only a type without MIME type" : "null");
        EXPECT_EQ(m_connection->setClipboardOwner(types.get()), -1);
        EXPECT_FALSE(m_connection->clipboardOfferConfirmed());
        const PasteResult none = paste({"wl-paste", "--no-newline"});
        ASSERT_TRUE(none.ended);
        EXPECT_NE(none.status, 0);
        EXPECT_EQ(none.out, "");
    }
    EXPECT_EQ(m_server->requests(), (std::vector<int32_t>{1}));
    EXPECT_EQ(m_connection->sendClipboardData(YData::dataWithBytes("x", 1).get(), 0), -1);
}

TEST_F(YWaylandSurfaceTest, AnXwaylandClientPastesTooAndATypeWithoutDataGetsAnEmptyTransfer) {
    if (!m_ready || !ytest::haveProgram("xclip"))
        return;
    m_server->contents = {{0, "through Xwayland"}};  // nothing held for type 2
    ASSERT_NO_FATAL_FAILURE(offer({0, 2}));
    const PasteResult x = paste({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
    ASSERT_TRUE(x.ended);
    EXPECT_EQ(x.out, "through Xwayland");
    const PasteResult empty = paste({"wl-paste", "--no-newline", "--type", "image/png"});
    ASSERT_TRUE(empty.ended);
    EXPECT_EQ(empty.out, "");
    m_server->finish();
    EXPECT_EQ(m_server->served(), (std::vector<std::pair<int32_t, YResult>>{{0, 0}, {2, -1}}));
}

TEST_F(YWaylandSurfaceTest, WithoutKeyboardFocusTheOfferGivesUpAndTheNextForeignCopyIsReported) {
    if (!m_ready || !ytest::haveProgram("xclip"))
        return;
    // No key yet: the seat has no keyboard, so the window never gets the focus.
    EXPECT_EQ(m_connection->setClipboardOwner(typeArray({0}).get()), -1);
    EXPECT_FALSE(m_connection->clipboardOfferConfirmed());
    ytest::ChildProcess owner;
    ytest::ChildOptions options;
    options.withInput = true;
    ASSERT_TRUE(owner.start({"xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING"}, options));
    owner.write("foreign");
    owner.closeInput();
    EXPECT_TRUE(pumpUntil([&] { return m_server->changes() == 1; }, 20));
    owner.stop();
}

TEST_F(YWaylandSurfaceTest, AnOfferTheWatcherCannotSeeStaysUnconfirmedAndServesNothing) {
    if (!m_ready)
        return;
    // A connection whose watcher finds no XWayland display.
    m_connection->removeMonitor(m_server.get());
    m_connection->terminate();
    unsetenv("DISPLAY");
    m_connection = new YWaylandConnection();
    m_server = new ClipboardServer(m_connection.get());
    ASSERT_EQ(m_connection->connect(), 0);
    m_connection->addMonitor(m_server.get());
    m_server->contents = {{0, "unseen"}};
    ASSERT_NO_FATAL_FAILURE(tapShift());
    ASSERT_EQ(m_connection->setClipboardOwner(typeArray({0}).get()), 0);
    const PasteResult pasted = paste({"wl-paste", "--no-newline", "--type", "UTF8_STRING"});
    ASSERT_TRUE(pasted.ended);
    EXPECT_EQ(pasted.out, "");
    EXPECT_FALSE(m_connection->clipboardOfferConfirmed());
    EXPECT_TRUE(m_server->requests().empty());
}

TEST_F(YWaylandSurfaceTest, AClientThatNeverReadsIsCutOff) {
    if (!m_ready)
        return;
    // More than the pipe holds, so the write must wait for the reader.
    m_server->contents = {{0, std::string(4 << 20, 'a')}};
    ASSERT_NO_FATAL_FAILURE(offer({0}));
    ytest::ChildProcess reader;
    ASSERT_TRUE(reader.start({"wl-paste", "--no-newline", "--type", "UTF8_STRING"}));
    ASSERT_GT(reader.pid(), 0);
    // The client is stopped once it asked, before anything was sent.
    m_server->beforeSend = [&] { kill(reader.pid(), SIGSTOP); };
    ASSERT_TRUE(pumpUntil([&] { return !m_server->results().empty(); }, 30));
    EXPECT_EQ(m_server->results()[0], -1);
    kill(reader.pid(), SIGCONT);
    reader.stop();
    // The offer still serves the next client.
    m_server->beforeSend = nullptr;
    m_server->contents = {{0, "after"}};
    const PasteResult next = paste({"wl-paste", "--no-newline", "--type", "UTF8_STRING"});
    EXPECT_EQ(next.out, "after");
}

}  // namespace
