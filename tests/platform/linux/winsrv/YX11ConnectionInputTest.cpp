#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "foundation/YThread.h"
#include "platform/linux/winsrv/YX11Connection.h"
#include "tests/support/YTestXServer.h"
#include "tests/platform/linux/winsrv/YTestWinSrvObserver.h"
#include "tests/support/YTestLogging.h"

namespace {

using ytest::TestWinSrvObserver;
using ytest::XServer;

class YX11ConnectionInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.startXvfb());
        m_server.exportDisplay();
        connect();
    }
    void TearDown() override {
        if (m_connection)
            m_connection->terminate();
    }
    void connect() {
        m_connection = YSmartPtr<YX11Connection>(new YX11Connection());
        ASSERT_EQ(m_connection->connect(), 0);
    }

    std::vector<uint32_t> pressed() {
        std::vector<uint32_t> keys;
        m_connection->pressedKeys(&keys);
        return keys;
    }

    // keycode -> the keysym names `xmodmap -pke` lists for it ("" for none).
    static std::vector<std::pair<int, std::string>> keymap() {
        std::vector<std::pair<int, std::string>> keys;
        std::istringstream lines(ytest::runClient({"xmodmap", "-pke"}));
        std::string line;
        while (std::getline(lines, line)) {
            int keycode = 0;
            if (std::sscanf(line.c_str(), "keycode %d =", &keycode) != 1)
                continue;
            const size_t equals = line.find('=');
            std::string names = line.substr(equals + 1);
            while (!names.empty() && names.front() == ' ')
                names.erase(0, 1);
            keys.emplace_back(keycode, names);
        }
        return keys;
    }
    // The first keysym name of a keycode.
    static std::string firstSymbol(int keycode) {
        for (const auto& [code, names] : keymap())
            if (code == keycode)
                return names.substr(0, names.find(' '));
        return {};
    }
    // The keycodes without symbols, highest first (the connection's spare keycodes, at most 10).
    static std::vector<int> freeKeycodes() {
        std::vector<int> codes;
        const auto keys = keymap();
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            if (it->second.empty())
                codes.push_back(it->first);
        return codes;
    }
    // Waits (bounded) until the server's keymap shows `symbol` first on `keycode`: the connection's
    // requests go out with the loop's next pass.
    static bool waitForSymbol(int keycode, const std::string& symbol) {
        const double deadline = ytest::monotonicSeconds() + 10;
        while (ytest::monotonicSeconds() < deadline) {
            if (firstSymbol(keycode) == symbol)
                return true;
            YThread::sleepForTimeInterval(0.05);
        }
        return false;
    }

    XServer m_server;
    YSmartPtr<YX11Connection> m_connection;
};

TEST_F(YX11ConnectionInputTest, HeldKeysAndModifierRelease) {
    // Pressed twice, released once: one entry, gone with the release.
    EXPECT_EQ(m_connection->keyEvent(XK_Control_L, true), 0);
    EXPECT_EQ(m_connection->keyEvent(XK_Control_L, true), 0);
    EXPECT_EQ(pressed(), std::vector<uint32_t>{XK_Control_L});
    EXPECT_EQ(m_connection->keyEvent(XK_Control_L, false), 0);
    EXPECT_TRUE(pressed().empty());
    EXPECT_EQ(m_connection->releaseModifierKeys(), 0);

    // The lock keys stay down.
    EXPECT_EQ(m_connection->keyEvent(XK_Caps_Lock, true), 0);
    EXPECT_EQ(m_connection->keyEvent(XK_Control_L, true), 0);
    EXPECT_EQ(m_connection->keyEvent(XK_a, true), 0);
    EXPECT_EQ(m_connection->releaseModifierKeys(), 0);
    EXPECT_EQ(pressed(), (std::vector<uint32_t>{XK_Caps_Lock, XK_a}));

    // A keysym without keycode sends nothing and is not held.
    EXPECT_EQ(m_connection->keyEvent(0x1000FFFF, true), 0);
    EXPECT_EQ(pressed().size(), 2u);
}

TEST_F(YX11ConnectionInputTest, PointerMovesAsXdotoolSees) {
    const YPoint point{321.7, 123.2};
    EXPECT_EQ(m_connection->movePointer(&point), 0);
    const double deadline = ytest::monotonicSeconds() + 10;
    std::string location;
    while (ytest::monotonicSeconds() < deadline) {
        location = ytest::runClient({"xdotool", "getmouselocation"});
        if (location.rfind("x:321 y:123", 0) == 0)
            break;
        YThread::sleepForTimeInterval(0.05);
    }
    EXPECT_EQ(location.rfind("x:321 y:123", 0), 0u) << location;
    EXPECT_EQ(m_connection->clickButton(1), 0);
    EXPECT_EQ(m_connection->pointerButton(3, true), 0);
    EXPECT_EQ(m_connection->pointerButton(3, false), 0);
    const double deltas[2] = {1, 1};
    EXPECT_EQ(m_connection->scrollAxis(deltas), -1);
}

TEST_F(YX11ConnectionInputTest, CharactersTakeSpareKeycodesInTurn) {
    const std::vector<int> spare = freeKeycodes();
    ASSERT_GE(spare.size(), 10u);
    auto type = [&](const char* text) {
        return m_connection->typeUnicodeChar(YString::stringWithUTF8String(text).get());
    };
    // The first character goes to the second spare keycode; a repeat keeps it; the next moves on.
    EXPECT_EQ(type("\xC3\xA9"), 0);  // U+00E9
    EXPECT_TRUE(waitForSymbol(spare[1], "eacute"));
    EXPECT_EQ(type("\xC3\xA9"), 0);
    EXPECT_EQ(type("\xC3\xBC"), 0);  // U+00FC
    EXPECT_TRUE(waitForSymbol(spare[2], "udiaeresis"));
    EXPECT_EQ(firstSymbol(spare[1]), "eacute");

    // Shift and Caps Lock cancel out; Shift_R alone upper-cases.
    EXPECT_EQ(m_connection->keyEvent(XK_Shift_L, true), 0);
    EXPECT_EQ(m_connection->keyEvent(XK_Caps_Lock, true), 0);
    EXPECT_EQ(type("a"), 0);
    EXPECT_TRUE(waitForSymbol(spare[3], "a"));
    EXPECT_EQ(m_connection->keyEvent(XK_Shift_L, false), 0);
    EXPECT_EQ(m_connection->keyEvent(XK_Caps_Lock, false), 0);
    EXPECT_EQ(m_connection->keyEvent(XK_Shift_R, true), 0);
    EXPECT_EQ(type("a"), 0);
    EXPECT_TRUE(waitForSymbol(spare[4], "A"));

    // A text that ends inside its first character types nothing.
    EXPECT_EQ(type("\xE2\x82"), -1);

    // Terminate gives every spare keycode back.
    m_connection->terminate();
    m_connection = nullptr;
    EXPECT_EQ(freeKeycodes(), spare);
}

TEST_F(YX11ConnectionInputTest, WithoutSpareKeycodesOnlyKeysymNamesType) {
    // Every free keycode gets a symbol, then the connection looks again.
    m_connection->terminate();
    std::string fill;
    for (int keycode : freeKeycodes())
        fill += "keycode " + std::to_string(keycode) + " = F35\n";
    ASSERT_FALSE(ytest::runProcess({"xmodmap", "-"}, fill).status);
    ASSERT_TRUE(freeKeycodes().empty());
    connect();
    EXPECT_EQ(m_connection->typeUnicodeChar(YString::stringWithUTF8String("a").get()), 0);
    EXPECT_EQ(m_connection->typeUnicodeChar(YString::stringWithUTF8String("7").get()), 0);
    // No keycode is remapped for a character that the layout lacks.
    (void)m_connection->typeUnicodeChar(YString::stringWithUTF8String("\xC3\xA9").get());
    m_connection->terminate();
    EXPECT_TRUE(freeKeycodes().empty());
    EXPECT_TRUE(pressed().empty());
}

TEST_F(YX11ConnectionInputTest, CursorImageAsXFixesClientsRead) {
    // Set before the connection is made: Xvfb refuses the image of a cursor whose client has gone
    // to the clients that were connected when it was defined (BadAccess).
    m_connection->terminate();
    ASSERT_FALSE(ytest::runProcess({"xsetroot", "-cursor_name", "watch"}).status);
    connect();
    const std::string reader =
        "from Xlib import display\n"
        "from Xlib.ext import xfixes\n"
        "d = display.Display()\n"
        "d.xfixes_query_version()\n"
        "c = d.xfixes_get_cursor_image(d.screen().root)\n"
        "print(c.width, c.height, c.xhot, c.yhot)\n";
    const std::string expected = ytest::runClient({"/usr/bin/python3", "-c", reader});
    ASSERT_FALSE(expected.empty());
    YSmartPtr<YBitmap> bitmap;
    YIntPoint hotspot{};
    double scale = 0;
    ASSERT_EQ(m_connection->cursorImage(&bitmap, &hotspot, &scale), 0);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->format(), YBitmapFormatRGBA32);
    const std::string seen = std::to_string(bitmap->size().width) + " " + std::to_string(bitmap->size().height) + " " +
                             std::to_string(hotspot.x) + " " + std::to_string(hotspot.y) + "\n";
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(scale, 1.0);
}

// An owner written with python3-xlib: offers the given targets on CLIPBOARD and answers with
// "text" for each; prints "ready" once it owns the selection, serves until its input closes.
const char* kPythonOwner = R"(
import select, sys
from Xlib import X, Xatom, display
d = display.Display()
w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
clip = d.intern_atom('CLIPBOARD')
names = sys.argv[1:]
atoms = [d.intern_atom(n) for n in names]
w.set_selection_owner(clip, X.CurrentTime)
d.sync()
print('ready', flush=True)
while True:
    r, _, _ = select.select([d.fileno(), sys.stdin], [], [], 0.05)
    if sys.stdin in r:
        break
    while d.pending_events():
        e = d.next_event()
        if e.type != X.SelectionRequest:
            continue
        if e.target == d.intern_atom('TARGETS'):
            e.requestor.change_property(e.property, Xatom.ATOM, 32, atoms)
        else:
            e.requestor.change_property(e.property, e.target, 8, b'text')
        ev = X.SelectionNotify
        from Xlib.protocol import event
        n = event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection, target=e.target,
                                  property=e.property)
        e.requestor.send_event(n)
        d.flush()
)";

TEST_F(YX11ConnectionInputTest, OffersOfOtherClientsAreReported) {
    YSmartPtr<TestWinSrvObserver> observer(new TestWinSrvObserver());
    m_connection->addMonitor(observer.get());
    struct Row {
        const char* name;
        std::vector<std::string> argv;
        std::string input;
        std::vector<int32_t> types;
    } rows[] = {
        {"xsel text", {"xsel", "-b", "-i"}, "hello", {0}},
        {"xclip image", {"xclip", "-selection", "clipboard", "-t", "image/png"}, "PNG", {2}},
        {"four targets",
         {"/usr/bin/python3", "-c", kPythonOwner, "TARGETS", "UTF8_STRING", "text/plain", "image/png"},
         "",
         {0, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = observer->offerCount();
        ytest::ChildProcess owner;
        if (row.input.empty()) {
            ASSERT_TRUE(ytest::startReadyClient(&owner, row.argv));
        } else {
            // xsel and xclip fork a server that owns the selection and leave.
            ASSERT_FALSE(ytest::runProcess(row.argv, row.input).status);
        }
        EXPECT_TRUE(observer->waitFor([&] { return observer->offers.size() > before; }));
        EXPECT_EQ(observer->lastOffer(), row.types);
        const std::string expectedText = row.input.empty() ? "text" : row.input;
        YSmartPtr<YData> data = m_connection->readClipboard(row.types[0]);
        ASSERT_TRUE(data);
        EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()), expectedText);
        owner.closeInput();
        owner.stop(5);
    }
    EXPECT_FALSE(m_connection->readClipboard(17));
    EXPECT_FALSE(m_connection->readClipboard(-1));
    m_connection->removeMonitor(observer.get());
}

TEST_F(YX11ConnectionInputTest, IncrementalOffersAndSilentOwnersGiveNull) {
    YSmartPtr<TestWinSrvObserver> observer(new TestWinSrvObserver());
    m_connection->addMonitor(observer.get());
    const std::string big(20 * 1024 * 1024, 'x');
    ASSERT_FALSE(ytest::runProcess({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING"}, big).status);
    ASSERT_TRUE(observer->waitFor([&] { return !observer->offers.empty(); }));
    {
        ytest::LogCapture log;
        EXPECT_FALSE(m_connection->readClipboard(0));
        EXPECT_EQ(log.count("incremental sending not supported"), 1);
    }

    // An owner that never answers: the read gives up after its time-out.
    const char* silent = R"(
import sys
from Xlib import X, display
d = display.Display()
w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
w.set_selection_owner(d.intern_atom('CLIPBOARD'), X.CurrentTime)
d.sync()
print('ready', flush=True)
sys.stdin.read()
)";
    ytest::ChildProcess owner;
    ASSERT_TRUE(ytest::startReadyClient(&owner, {"/usr/bin/python3", "-c", silent}));
    m_connection->setClipboardReadTimeout(0.2);
    // The silent owner does not answer TARGETS either, so the source stays CLIPBOARD.
    EXPECT_FALSE(m_connection->readClipboard(0));
    owner.closeInput();
    m_connection->removeMonitor(observer.get());
}

TEST_F(YX11ConnectionInputTest, TheAgentsOfferAnswersOtherClients) {
    YSmartPtr<TestWinSrvObserver> observer(new TestWinSrvObserver());
    observer->onRequest = [&](int32_t type) {
        const std::string text = type == 0 ? "from the agent" : "plain";
        m_connection->sendClipboardData(YData::dataWithBytes(text.data(), text.size()).get(), type);
    };
    m_connection->addMonitor(observer.get());
    YSmartPtr<YMutableArray> types = YMutableArray::array();
    types->addObject(YNumber::numberWithInt(0).get());
    types->addObject(YNumber::numberWithInt(15).get());
    EXPECT_EQ(m_connection->setClipboardOwner(types.get()), 0);

    EXPECT_EQ(ytest::runClient({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}),
              "TARGETS\nUTF8_STRING\ntext/plain\n");
    EXPECT_EQ(ytest::runClient({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}), "from the agent");
    EXPECT_EQ(ytest::runClient({"xclip", "-o", "-selection", "clipboard", "-t", "text/plain"}), "plain");
    // Not offered: refused at once, the observer never asked.
    const size_t requests = observer->requestCount();
    EXPECT_NE(ytest::runProcess({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}).status, 0);
    EXPECT_EQ(observer->requestCount(), requests);

    // Given up: nothing is offered any more.
    EXPECT_EQ(m_connection->setClipboardOwner(nullptr), 0);
    EXPECT_NE(ytest::runProcess({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}).status, 0);
    m_connection->removeMonitor(observer.get());
}

TEST_F(YX11ConnectionInputTest, ARequestorThatQuitsOrDataTooLargeCrashesNothing) {
    YSmartPtr<TestWinSrvObserver> observer(new TestWinSrvObserver());
    m_connection->addMonitor(observer.get());
    YSmartPtr<YMutableArray> types = YMutableArray::array();
    types->addObject(YNumber::numberWithInt(0).get());
    EXPECT_EQ(m_connection->setClipboardOwner(types.get()), 0);

    // The requestor asks and leaves at once; the answer goes to a window that no longer exists. It
    // waits for the server to take its request first: the server drops what a client that has hung
    // up still had queued.
    const char* quitter = R"(
from Xlib import X, display
d = display.Display()
w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
w.convert_selection(d.intern_atom('CLIPBOARD'), d.intern_atom('UTF8_STRING'), d.intern_atom('P'), X.CurrentTime)
d.sync()
)";
    ASSERT_FALSE(ytest::runProcess({"/usr/bin/python3", "-c", quitter}).status);
    ASSERT_TRUE(observer->waitFor([&] { return !observer->requests.empty(); }));
    // Whether the server has noticed the requestor's end yet or not, the answer fails quietly.
    (void)m_connection->sendClipboardData(YData::dataWithBytes("late", 4).get(), 0);

    // Data beyond one request is refused, not cut: the requestor gets no data. (The loop calls
    // the observer with the connection lock held, so the callback is replaced under it.)
    {
        YLocker locker(m_connection->lock());
        observer->onRequest = [&](int32_t type) {
            YSmartPtr<YMutableData> huge = YMutableData::dataWithLength(17 * 1024 * 1024);
            EXPECT_EQ(m_connection->sendClipboardData(huge.get(), type), -1);
        };
    }
    EXPECT_NE(ytest::runProcess({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}).status, 0);
    // The connection still works.
    EXPECT_EQ(m_connection->monitorCount(), 1);
    m_connection->removeMonitor(observer.get());
}

}  // namespace
