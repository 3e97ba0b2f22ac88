/*
 * Drives the clipboard channel module from both ends, with the test playing the viewer. Messages
 * are encoded, framed and handed straight to the module, and its replies are decoded from a
 * captured output stream. The desktop end is either a recording provider with settable answers or
 * the real bridge on Xvfb with xclip. Captured replies pile up for the life of a channel, so tests
 * wait for a running total and index by position; adding a message to a test shifts every later
 * index. The contents limit is static, so a test that lowers it has to put it back.
 */
#include "Engine/VKP/Server/Clipboard/VKPClipboardServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Agent/Sources/VKAgentAppInfo.h"
#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "Engine/VKP/Protocol/Clipboard/VKPClipboard.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Server/Clipboard/VKAgentUserPBHelperLinux.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "foundation/YArray.h"
#include "foundation/YNumber.h"
#include "foundation/YRunLoop.h"
#include "platform/linux/winsrv/YX11Connection.h"
#include "tests/Engine/VKP/Server/Clipboard/VKClipboardTestDesktop.h"
#include "tests/Engine/VKP/VKPTransportTestSupport.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestLogging.h"
#include "tests/support/YTestTemporaryDirectory.h"
#include "tests/support/YTestXServer.h"

namespace {

using vkpTest::Bytes;

YSmartPtr<YString> vkpClipboardServerStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

YSmartPtr<YData> vkpClipboardServerDataOf(const std::string& bytes) {
    return YData::dataWithBytes(bytes.data(), bytes.size());
}

// Missing data becomes "<null>", so a comparison can tell it from data that is present but empty.
std::string vkpClipboardServerBytesOf(YData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : std::string("<null>");
}

// A null clipboard gives an empty list, the same as one that declares nothing.
std::vector<std::string> vkpClipboardServerTypesOf(VKClipboard* clipboard) {
    std::vector<std::string> types;
    for (uint64_t i = 0; clipboard && i < clipboard->types()->count(); ++i)
        types.push_back(yQuery<YString>(clipboard->types()->objectAtIndexNoRetain(i))->UTF8String());
    return types;
}

// Builds a clipboard that names types without any data, which serves for both promises and data
// requests. declaring({}) makes a request that names no type.
YSmartPtr<VKClipboard> declaring(const std::vector<std::string>& types) {
    YSmartPtr<YMutableArray> list = YMutableArray::array();
    for (const std::string& type : types)
        list->addObject(vkpClipboardServerStr(type.c_str()));
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    clipboard->setTypes(list);
    return clipboard;
}

// One string is offered under three text types, UTF-8 and two UTF-16 forms, as the list in
// CapsAndLocalChangesInAutomaticMode shows.
YSmartPtr<VKClipboard> text(const char* value) {
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    clipboard->setString(vkpClipboardServerStr(value));
    return clipboard;
}

// What the viewer saw of one server message.
struct Seen {
    // seen() assigns 1 for server caps, 2 for promises, 3 for a data request, 4 for data and 5 for
    // status; -1 marks a record it did not recognise. It fills most of these by position, so the
    // order of the fields matters.
    int type = -1;
    uint32_t id = 0;
    // Stays -1 for anything but a status message, so 0 means a reported success.
    int status = -1;
    YSmartPtr<VKClipboard> clipboard;
    YSmartPtr<YDictionary> caps;

    // Missing caps, a missing key and a value that is no number all read as false, so expecting
    // false does not prove that the key was sent.
    bool cap(const char* name) const {
        YSmartPtr<YObject> value = caps ? caps->objectForKey(vkpClipboardServerStr(name)) : nullptr;
        YNumber* number = yQuery<YNumber>(value.get());
        return number && number->boolValue();
    }
};

// A provider whose answers the test sets, recording what the module asked.
Y_STATICS(TestProvider);

// Nothing here is locked, although the module may work on the loop thread. Tests read calls after
// waiting for a reply or draining the loop.
class TestProvider final
    : public YInheritsImplements1<YObject, MVKClipboardProvider, TestProvider_statics::typeNameVal> {
public:
    bool autoSyncAvailable() override { return true; }
    bool getSetAvailable() override { return true; }
    bool supportsPromises() override { return true; }
    bool toleratesIncompleteKeeping() override { return tolerates; }
    bool optionalCapability() override { return false; }
    YResult setClipboard(VKClipboard* contents) override {
        // Logs the UTF-8 text that arrived, such as "setClipboard one", so a test can check
        // contents and order in one comparison. The call is logged even when setResult makes it
        // fail.
        calls.push_back("setClipboard " +
                        vkpClipboardServerBytesOf(
                            contents
                                ? contents->dataForType(vkpClipboardServerStr("public.utf8-plain-text")).get()
                                : nullptr));
        return setResult;
    }
    YResult setPromises(MVKClipboardPromiseKeeperDataSource*, YArray* types) override {
        calls.push_back("setPromises " + std::to_string(types ? types->count() : 0));
        return promisesResult;
    }
    YResult keepPromise(MVKClipboardPromiseKeeperDataSource*, VKClipboard*) override {
        calls.push_back("keepPromise");
        return keepResult;
    }
    YResult stopKeepingPromises(MVKClipboardPromiseKeeperDataSource*) override {
        calls.push_back("stop");
        return 0;
    }
    YSmartPtr<VKClipboard> clipboard() override { return desktop; }
    YSmartPtr<VKClipboard> promises() override {
        // Offers the desktop's type names without their data; a null desktop gives null.
        return desktop ? declaring(vkpClipboardServerTypesOf(desktop)) : nullptr;
    }
    // Ignores the requested types and returns the whole desktop. When a file type is absent from a
    // reply, the module took it out.
    YSmartPtr<VKClipboard> clipboardWithTypes(YArray*) override { return desktop; }
    void addClipboardModifiedDelegate(Delegate* selector) override { m_modified.add(selector); }
    void addStatusChangedDelegate(Delegate* selector) override { m_status.add(selector); }
    // Clears the target from both lists, which is what lets delegateCount() reach zero once the
    // module has stopped.
    void removeDelegatesWithTarget(const YObject* target) override {
        m_modified.removeByTarget(target);
        m_status.removeByTarget(target);
    }
    void fireModified() { m_modified.performAll(); }
    void fireStatus() { m_status.performAll(); }
    uint64_t delegateCount() const { return m_modified.count() + m_status.count(); }

    YResult setResult = 0;
    YResult promisesResult = 0;
    YResult keepResult = 0;
    // While this is true, a keepResult of -6 leaves the promise kept, whereas -1 drops it.
    bool tolerates = true;
    YSmartPtr<VKClipboard> desktop;
    std::vector<std::string> calls;

private:
    YDelegateList<> m_modified;
    YDelegateList<> m_status;
};

// The module on an in-memory channel, its server run loop on a thread; the test is the viewer.
class Channel {
public:
    // The loop is already on its thread when the module starts, and the lambda holds its own
    // reference to it. The module accepts the channel and gets its output stream before start(),
    // so it has somewhere to write from the beginning.
    explicit Channel(YObject* provider) : m_loop(YRunLoop::newRunLoop()) {
        YSmartPtr<YRunLoop> loop = m_loop;
        m_thread = std::thread([loop] { (void)loop->run(); });
        YSmartPtr<VKPServerParams> params(new VKPServerParams());
        params->setClipboardProvider(provider);
        YSmartPtr<VKPChannelParams> channelParams(
            new VKPChannelParams(params, 7, vkpClipboardServerDataOf("CLIPBOARD"), nullptr, nullptr, m_loop));
        EXPECT_TRUE(module->acceptChannel(7, vkpClipboardServerDataOf("CLIPBOARD")));
        module->setChannelStream(m_output.get());
        EXPECT_EQ(module->start(channelParams), 0);
    }
    ~Channel() {
        // The module stops while its loop still runs, then the loop ends, then the thread is
        // joined. Destroying a thread that is still joinable would terminate the process.
        module->stop();
        m_loop->stop();
        m_thread.join();
    }

    void send(MDataCoding* message) {
        YSmartPtr<YMutableData> encoded;
        ASSERT_EQ(vkpEncodeChannelMessage(message, &encoded), 0);
        Bytes frame;
        // The length is a signed varint in zigzag form, which doubles a number that is not
        // negative. A record of 100 bytes gives 200, sent as 0xC8 0x01; one of 50 bytes gives 100,
        // sent as the single byte 0x64.
        uint64_t u = encoded->length() << 1;
        while (u >= 0x80) {
            frame.push_back(static_cast<uint8_t>(u | 0x80));
            u >>= 7;
        }
        frame.push_back(static_cast<uint8_t>(u));
        const auto* p = static_cast<const uint8_t*>(encoded->bytes());
        frame.insert(frame.end(), p, p + encoded->length());
        // The module is entered on the calling thread with the whole frame at once, under the
        // channel number accepted in the constructor.
        module->dataReceived(7, frame.data(), frame.size());
    }
    // Sends both keys with explicit values, so a second call can turn a capability off as well as
    // on. The module answers each call with its server caps, which takes one place in seen().
    void caps(bool autoSync, bool files) {
        YSmartPtr<VKPClipboardMessageClientCaps> message(new VKPClipboardMessageClientCaps());
        message->capabilities = YMutableDictionary::dictionary();
        message->capabilities->setObjectForKey(YNumber::numberWithBool(autoSync),
                                               vkpClipboardServerStr("autoSyncAvailable"));
        message->capabilities->setObjectForKey(YNumber::numberWithBool(files),
                                               vkpClipboardServerStr("files"));
        send(message);
    }
    // Works for messages that have both a transaction and a clipboard: promises, data requests and
    // data.
    template <class Message>
    void transaction(uint32_t id, VKClipboard* clipboard) {
        YSmartPtr<Message> message(new Message());
        message->transaction = id;
        message->clipboard = clipboard;
        send(message);
    }

    // Every message the module sent so far (each is two writes: length, then record).
    std::vector<Seen> seen() {
        std::vector<Seen> all;
        // Works on a snapshot and decodes from the first byte each time, so a message keeps its
        // index from one call to the next.
        const Bytes bytes = m_output->bytes();
        size_t at = 0;
        while (at < bytes.size()) {
            uint64_t value = 0;
            int shift = 0;
            // Reads seven bits a byte, lowest first: 0xC8 0x01 gives 72 + 128 = 200, and the
            // halving below turns that into a length of 100.
            while (at < bytes.size() && (bytes[at] & 0x80)) {
                value |= uint64_t{bytes[at++] & 0x7Fu} << shift;
                shift += 7;
            }
            if (at >= bytes.size())
                break;
            value |= uint64_t{bytes[at++]} << shift;
            const uint64_t length = value >> 1;
            // The snapshot can fall between the length and its record. Such a message is left out
            // now and appears in a later call.
            if (bytes.size() - at < length)
                break;
            YSmartPtr<MDataCoding> message;
            EXPECT_EQ(vkpDecodeChannelMessage(kVKPChannelClipboard, bytes.data() + at, length, &message), 0);
            at += length;
            Seen one;
            YObject* object = message ? message->object() : nullptr;
            if (auto* m = yQuery<VKPClipboardMessageServerCaps>(object)) {
                one.type = 1;
                one.caps = m->capabilities;
            } else if (auto* m = yQuery<VKPClipboardMessagePromises>(object)) {
                one = {2, m->transaction, -1, m->clipboard, nullptr};
            } else if (auto* m = yQuery<VKPClipboardMessageDataRequest>(object)) {
                one = {3, m->transaction, -1, m->clipboard, nullptr};
            } else if (auto* m = yQuery<VKPClipboardMessageData>(object)) {
                one = {4, m->transaction, -1, m->clipboard, nullptr};
            } else if (auto* m = yQuery<VKPClipboardMessageStatus>(object)) {
                one = {5, m->transaction, m->status, nullptr, nullptr};
            }
            // An unrecognised record is added too, with type -1, so the messages after it keep
            // their positions.
            all.push_back(one);
        }
        return all;
    }
    // count is the total since the channel was made, not the number of new messages. For count 3
    // it waits for six writes, and the result can hold more if the module was faster.
    std::vector<Seen> waitFor(size_t count) {
        EXPECT_TRUE(m_output->waitForWrites(2 * count));
        return seen();
    }
    // Runs fn on the server's run loop and waits for it: what the loop queued before has run.
    void drainLoop() {
        std::atomic<bool> done{false};
        YSmartPtr<Marker> marker(new Marker(&done));
        m_loop->performSelector(ySelector(marker.get(), &Marker::mark).get(), false);
        // The marker runs on the loop thread, so the test polls the atomic flag. The deadline
        // turns a stuck loop into a failure instead of a hang.
        const double deadline = ytest::monotonicSeconds() + 10;
        while (!done && ytest::monotonicSeconds() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(done);
    }

    YSmartPtr<VKPClipboardServer> module{new VKPClipboardServer()};

private:
    struct Marker_statics {
        static constexpr char typeNameVal[] = "ClipboardChannelMarker";
    };
    // The selector needs an object as its target, so this small one carries the flag's address to
    // the loop thread.
    class Marker final : public YInherits<YObject, Marker_statics::typeNameVal> {
    public:
        explicit Marker(std::atomic<bool>* done) : m_done(done) {}
        void mark() { *m_done = true; }

    private:
        std::atomic<bool>* m_done;
    };

    YSmartPtr<YRunLoop> m_loop;
    std::thread m_thread;
    YSmartPtr<vkpTest::CaptureOutputStream> m_output{new vkpTest::CaptureOutputStream()};
};

// The tag is matched as a prefix and by case: "CLIPBOARDx" passes, while "CLIPBOAR" is too short
// and "clipboard" differs. Each row gets a new module because an instance takes a single channel.
TEST(VKPClipboardServerTest, AcceptsTheClipboardTagOnly) {
    const struct {
        std::string parameters;
        bool accepted;
    } rows[] = {{"CLIPBOARD", true}, {"CLIPBOARDx", true}, {"CLIPBOAR", false}, {"clipboard", false}, {"", false},
                {"VIDEO", false}};
    for (const auto& row : rows) {
        YSmartPtr<VKPClipboardServer> module(new VKPClipboardServer());
        EXPECT_EQ(module->acceptChannel(3, vkpClipboardServerDataOf(row.parameters)), row.accepted)
            << row.parameters;
    }
    YSmartPtr<VKPClipboardServer> module(new VKPClipboardServer());
    EXPECT_TRUE(module->acceptChannel(3, vkpClipboardServerDataOf("CLIPBOARD")));
    EXPECT_FALSE(module->acceptChannel(4, vkpClipboardServerDataOf("CLIPBOARD")));  // one channel an instance
    EXPECT_TRUE(module->needsRCPermission());
}

// The running order is caps, announcements 1 and 2, caps again, announcement 3, and caps after the
// status change. The inner block destroys the channel while the provider lives on, so the delegate
// count can be checked afterwards.
TEST(VKPClipboardServerTest, CapsAndLocalChangesInAutomaticMode) {
    YSmartPtr<TestProvider> provider(new TestProvider());
    {
        Channel channel(provider.get());
        provider->desktop = text("x");
        // Null paths still add the file type, so the desktop now offers it next to the text types
        // and the filtering has something to remove.
        EXPECT_EQ(provider->desktop->setFileListWithPaths(nullptr), 0);
        // Manual until the viewer's caps say otherwise: a change is not announced.
        provider->fireModified();
        // To show that nothing was sent, the test first lets the loop finish whatever the change
        // queued. Checking at once could pass merely by being early.
        channel.drainLoop();
        EXPECT_TRUE(channel.seen().empty());

        channel.caps(true, false);
        std::vector<Seen> seen = channel.waitFor(1);
        ASSERT_EQ(seen[0].type, 1);
        EXPECT_TRUE(seen[0].cap("autoSyncAvailable"));
        EXPECT_TRUE(seen[0].cap("getSetAvailable"));
        EXPECT_TRUE(seen[0].cap("supportsPromises"));
        EXPECT_FALSE(seen[0].cap("files"));

        // Two changes in a row give two announcements with their own numbers; they are not merged.
        provider->fireModified();
        provider->fireModified();
        seen = channel.waitFor(3);
        ASSERT_EQ(seen[1].type, 2);
        EXPECT_EQ(seen[1].id, 1u);
        EXPECT_EQ(seen[2].id, 2u);
        // Without the viewer's "files", no file type (the wire keeps no type order).
        std::vector<std::string> types = vkpClipboardServerTypesOf(seen[2].clipboard);
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, (std::vector<std::string>{"public.utf16-external-plain-text", "public.utf16-plain-text",
                                                   "public.utf8-plain-text"}));

        channel.caps(true, true);
        provider->fireModified();
        seen = channel.waitFor(5);
        // New caps do not restart the numbering: the answer to them is at index 3 and the next
        // announcement, number 3, at index 4.
        EXPECT_EQ(seen[4].id, 3u);
        EXPECT_TRUE(seen[4].clipboard->hasFileList());

        // A status change re-sends the caps.
        provider->fireStatus();
        seen = channel.waitFor(6);
        EXPECT_EQ(seen[5].type, 1);
    }
    // Stopped: the module's selectors are gone from the provider.
    EXPECT_EQ(provider->delegateCount(), 0u);
}

// No caps are sent, so the module is still in manual mode, and it serves data requests all the
// same. Each reply carries the number of its request.
TEST(VKPClipboardServerTest, DataRequestsInBothModes) {
    YSmartPtr<TestProvider> provider(new TestProvider());
    Channel channel(provider.get());
    provider->desktop = text("desktop text");
    EXPECT_EQ(provider->desktop->setFileListWithPaths(nullptr), 0);
    channel.transaction<VKPClipboardMessageDataRequest>(11, declaring({}));
    std::vector<Seen> seen = channel.waitFor(1);
    ASSERT_EQ(seen[0].type, 4);
    EXPECT_EQ(seen[0].id, 11u);
    EXPECT_EQ(vkpClipboardServerBytesOf(
                  seen[0].clipboard->dataForType(vkpClipboardServerStr("public.utf8-plain-text"))),
              "desktop text");
    // The desktop does hold a file list, but the viewer never declared "files", so the type is
    // withheld from data as it is from announcements.
    EXPECT_FALSE(seen[0].clipboard->hasFileList());

    provider->desktop = nullptr;
    channel.transaction<VKPClipboardMessageDataRequest>(12, declaring({"public.png"}));
    seen = channel.waitFor(2);
    EXPECT_EQ(seen[1].type, 5);
    EXPECT_EQ(seen[1].id, 12u);
    // With nothing on the desktop the answer is a Status 6 under the request's number, so the
    // viewer is not left waiting.
    EXPECT_EQ(seen[1].status, 6);
}

TEST(VKPClipboardServerTest, ManualDataSetsTheDesktopAndPromisesAreRefused) {
    YSmartPtr<TestProvider> provider(new TestProvider());
    Channel channel(provider.get());
    channel.transaction<VKPClipboardMessageData>(5, text("one"));
    // This counts on the first Data having been handled by the time send() returns. If it were
    // still queued, the -1 could reach it and seen[0] would report a failure.
    provider->setResult = -1;
    channel.transaction<VKPClipboardMessageData>(6, text("two"));
    channel.transaction<VKPClipboardMessagePromises>(7, declaring({"public.png"}));
    std::vector<Seen> seen = channel.waitFor(3);
    EXPECT_EQ(seen[0].status, 0);
    EXPECT_EQ(seen[1].status, 1);
    EXPECT_EQ(seen[2].id, 7u);
    EXPECT_EQ(seen[2].status, 2);
    // The module stops promise keeping after each set, whether it succeeded or not. The refused
    // promises leave no entry, so they never reached the provider.
    EXPECT_EQ(provider->calls, (std::vector<std::string>{"setClipboard one", "stop", "setClipboard two", "stop"}));

    // Over the cap: refused before the desktop sees it.
    VKClipboard::setMaxContentsLength(4);
    // With the provider succeeding again, the Status 1 below has to come from the limit: "too
    // long" is 8 bytes against 4. The call count stays at 4, so there is not even a stop.
    provider->setResult = 0;
    channel.transaction<VKPClipboardMessageData>(8, text("too long"));
    seen = channel.waitFor(4);
    EXPECT_EQ(seen[3].status, 1);
    EXPECT_EQ(provider->calls.size(), 4u);
    // The limit is static and would otherwise carry over into later tests in the same process.
    VKClipboard::setMaxContentsLength(VKClipboard::kDefaultMaxContentsLength);

    // Messages of the other direction are refused.
    YSmartPtr<VKPClipboardMessageStatus> status(new VKPClipboardMessageStatus());
    YSmartPtr<YMutableData> encoded;
    ASSERT_EQ(vkpEncodeChannelMessage(status, &encoded), 0);
    // handleMessage is called directly for its return value, and takes the bare record without the
    // length prefix. A Status goes from server to viewer, so receiving one is an error.
    EXPECT_LT(channel.module->handleMessage(static_cast<const uint8_t*>(encoded->bytes()), encoded->length()), 0);
}

// The eleven messages in order: caps; request; request and Status 0; request and Status 2; Status
// 2 for number 4; Status 2 for number 5; request and Status 2; caps. Promises that are accepted
// and data that is kept get no reply unless the request asked to notify the user.
TEST(VKPClipboardServerTest, ViewerPromisesAreKeptAndFailuresReported) {
    YSmartPtr<TestProvider> provider(new TestProvider());
    Channel channel(provider.get());
    channel.caps(true, true);
    channel.transaction<VKPClipboardMessagePromises>(3, declaring({"public.png"}));
    channel.waitFor(1);
    // keptPromise() gives the viewer's own transaction number, and 0 when nothing is kept.
    EXPECT_EQ(channel.module->keptPromise(), 3);

    // The desktop asks: a DataRequest under the kept number, sent from the run loop.
    EXPECT_EQ(channel.module->requestPromisedData(vkpClipboardServerStr("public.png"), false, false), 0);
    std::vector<Seen> seen = channel.waitFor(2);
    ASSERT_EQ(seen[1].type, 3);
    EXPECT_EQ(seen[1].id, 3u);
    EXPECT_EQ(vkpClipboardServerTypesOf(seen[1].clipboard), std::vector<std::string>{"public.png"});

    // A Data of another number is ignored; the right one is kept, silently.
    channel.transaction<VKPClipboardMessageData>(2, text("old"));
    channel.transaction<VKPClipboardMessageData>(3, text("new"));
    channel.drainLoop();
    // The count is still 2, the caps and the request: neither the ignored Data nor the kept one
    // was answered.
    EXPECT_EQ(channel.seen().size(), 2u);
    EXPECT_EQ(provider->calls, (std::vector<std::string>{"setPromises 1", "keepPromise"}));

    // Incomplete keeping is tolerated; a notify-user request is answered with Status 0.
    provider->keepResult = -6;
    EXPECT_EQ(channel.module->requestPromisedData(vkpClipboardServerStr("public.png"), false, true), 0);
    channel.waitFor(3);
    channel.transaction<VKPClipboardMessageData>(3, text("new"));
    seen = channel.waitFor(4);
    EXPECT_EQ(seen[3].status, 0);
    // The promise outlives an incomplete keep, so the next request can go out under number 3
    // again.
    EXPECT_EQ(channel.module->keptPromise(), 3);

    // A real failure: Status 2 and the promise is dropped.
    provider->keepResult = -1;
    EXPECT_EQ(channel.module->requestPromisedData(vkpClipboardServerStr("public.png"), false, false), 0);
    channel.waitFor(5);
    channel.transaction<VKPClipboardMessageData>(3, text("new"));
    seen = channel.waitFor(6);
    EXPECT_EQ(seen[5].status, 2);
    EXPECT_EQ(channel.module->keptPromise(), 0);

    // Refused promises: Status 2; the desktop giving up: Status 2 for the kept one.
    provider->promisesResult = -1;
    channel.transaction<VKPClipboardMessagePromises>(4, declaring({"public.png"}));
    seen = channel.waitFor(7);
    EXPECT_EQ(seen[6].id, 4u);
    EXPECT_EQ(seen[6].status, 2);
    provider->promisesResult = 0;
    channel.transaction<VKPClipboardMessagePromises>(5, declaring({"public.png"}));
    // Cancelling reports Status 2 under the kept number without a new message from the viewer.
    // Number 5 still serves the request and the Data in the next section.
    EXPECT_EQ(channel.module->promiseKeepingCanceled(), 0);
    seen = channel.waitFor(8);
    EXPECT_EQ(seen[7].id, 5u);
    EXPECT_EQ(seen[7].status, 2);

    // Over the cap: Status 2, never kept.
    const size_t keeps = provider->calls.size();
    VKClipboard::setMaxContentsLength(2);
    EXPECT_EQ(channel.module->requestPromisedData(vkpClipboardServerStr("public.png"), false, false), 0);
    channel.waitFor(9);
    channel.transaction<VKPClipboardMessageData>(5, text("big"));
    seen = channel.waitFor(10);
    EXPECT_EQ(seen[9].status, 2);
    EXPECT_EQ(provider->calls.size(), keeps + 1);  // only the stop
    VKClipboard::setMaxContentsLength(VKClipboard::kDefaultMaxContentsLength);

    // Turning automatic mode off stops keeping.
    channel.transaction<VKPClipboardMessagePromises>(6, declaring({"public.png"}));
    channel.caps(false, false);
    // The caps answer is the eleventh message. Once it is there, the switch to manual mode has
    // dropped promise 6 and told the provider to stop.
    channel.waitFor(11);
    EXPECT_EQ(channel.module->keptPromise(), 0);
    EXPECT_EQ(provider->calls.back(), "stop");
}

// The module over the real bridge on Xvfb, xclip as the desktop application.
class VKPClipboardServerDesktopTest : public ::testing::Test {
protected:
    // An ASSERT inside start() leaves start() alone, so the macro is needed to end SetUp as well
    // before it takes over a helper that was not made.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m_desktop.start());
        m_helper = m_desktop.helper;
    }
    void TearDown() override {
        // The fixture lets go of its own reference first. Otherwise the bridge would outlive the
        // reset in stop(), which terminates the connection the bridge was built on.
        m_helper = nullptr;
        m_desktop.stop();
    }
    // Returns void because ASSERT macros need that. It returns when xclip does, by which time the
    // selection has its new owner.
    static void copy(const std::string& target, const std::string& bytes) {
        ASSERT_EQ(ytest::runProcess(ytest::ClipboardDesktop::ownerCommand(target), bytes).status, 0);
    }

    ytest::ClipboardDesktop m_desktop;
    YSmartPtr<VKAgentUserPBHelperLinux> m_helper;
};

TEST_F(VKPClipboardServerDesktopTest, LocalCopiesAndPastesThroughTheViewer) {
    Channel channel(m_helper.get());
    channel.caps(true, false);
    // Taking the caps answer first fixes it at index 0, so the first copy is message 2 with
    // announcement number 1.
    channel.waitFor(1);
    copy("UTF8_STRING", "first");
    std::vector<Seen> seen = channel.waitFor(2);
    EXPECT_EQ(seen[1].type, 2);
    EXPECT_EQ(seen[1].id, 1u);
    copy("text/uri-list", "file:///etc/hostname\n");
    seen = channel.waitFor(3);
    EXPECT_EQ(seen[2].id, 2u);
    // The change is still announced and uses up number 2, although no type is left to offer.
    EXPECT_TRUE(seen[2].clipboard->isEmpty());  // the file type alone, removed without "files"
    // The text ends in a three-byte UTF-8 character, so the comparison below also covers bytes
    // outside ASCII.
    copy("UTF8_STRING", "second \xE2\x82\xAC");
    seen = channel.waitFor(4);
    channel.transaction<VKPClipboardMessageDataRequest>(9, declaring({"public.utf8-plain-text"}));
    seen = channel.waitFor(5);
    ASSERT_EQ(seen[4].type, 4);
    EXPECT_EQ(vkpClipboardServerBytesOf(
                  seen[4].clipboard->dataForType(vkpClipboardServerStr("public.utf8-plain-text"))),
              "second \xE2\x82\xAC");

    // The viewer's promise: xclip -o waits until the viewer answers the DataRequest.
    channel.transaction<VKPClipboardMessagePromises>(40, declaring({"public.utf8-plain-text"}));
    // The paste has to run beside the test, since it ends after the test has sent the Data.
    // Running it to completion here would block both sides until the timeout.
    ytest::ChildProcess pasting;
    ASSERT_TRUE(pasting.start({"timeout", "20", "xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}));
    seen = channel.waitFor(6);
    ASSERT_EQ(seen[5].type, 3);
    // The request uses 40, the number of the viewer's promise, and the Data has to carry the same
    // number to be kept.
    EXPECT_EQ(seen[5].id, 40u);
    channel.transaction<VKPClipboardMessageData>(40, text("from the viewer"));
    EXPECT_EQ(pasting.waitForExit(20), 0);
    EXPECT_EQ(pasting.unreadText(), "from the viewer");
}

// With the bridge switched off, each kind of message is still answered: Status 1 for data, 6 for a
// data request and 2 for promises, the last even after the viewer's caps ask for automatic mode.
TEST_F(VKPClipboardServerDesktopTest, ManualModeAndTheSwitch) {
    Channel channel(m_helper.get());
    channel.transaction<VKPClipboardMessageData>(1, text("manual"));
    std::vector<Seen> seen = channel.waitFor(1);
    EXPECT_EQ(seen[0].status, 0);
    // This read can block the test, unlike the promised paste above, because the bridge already
    // holds the data.
    EXPECT_EQ(ytest::runClient({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}), "manual");

    ytest::LogCapture log;
    ytest::setConsoleLevel(3);
    // Switching the bridge off counts as a status change, so the module sends new caps without
    // being asked.
    m_helper->setEnabled(false);
    seen = channel.waitFor(2);
    ASSERT_EQ(seen[1].type, 1);  // the new availability
    EXPECT_FALSE(seen[1].cap("autoSyncAvailable"));
    // A distinctive text lets the last line search the captured log for it: clipboard contents
    // must not be logged, even when they are refused. The capture therefore starts before this is
    // sent.
    channel.transaction<VKPClipboardMessageData>(2, text("marker-secret-5150"));
    channel.transaction<VKPClipboardMessageDataRequest>(3, declaring({}));
    seen = channel.waitFor(4);
    EXPECT_EQ(seen[2].status, 1);
    EXPECT_EQ(seen[3].status, 6);
    channel.caps(true, false);
    channel.transaction<VKPClipboardMessagePromises>(4, declaring({"public.png"}));
    seen = channel.waitFor(6);
    EXPECT_EQ(seen[5].status, 2);
    m_helper->setEnabled(true);
    EXPECT_EQ(log.count("marker-secret"), 0);
}

// The viewer's Data and Promises race desktop pastes of promised data: no deadlock, every paste
// ends.
TEST_F(VKPClipboardServerDesktopTest, PastesRaceTheViewersMessages) {
    Channel channel(m_helper.get());
    channel.caps(true, false);
    channel.waitFor(1);
    std::atomic<bool> stop{false};
    std::thread viewer([&] {
        // Each round promises and delivers under the same number, so a paste can meet a promise
        // that is replaced just as its data arrives.
        for (uint32_t round = 1; !stop; ++round) {
            channel.transaction<VKPClipboardMessagePromises>(round, declaring({"public.utf8-plain-text"}));
            channel.transaction<VKPClipboardMessageData>(round, text("racing"));
        }
    });
    // Pointers keep each process object in place while the vector grows.
    std::vector<std::unique_ptr<ytest::ChildProcess>> pastes;
    for (int i = 0; i < 8; ++i) {
        pastes.push_back(std::make_unique<ytest::ChildProcess>());
        ASSERT_TRUE(pastes.back()->start({"timeout", "5", "xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}));
    }
    for (auto& paste : pastes)
        EXPECT_NE(paste->waitForExit(20), -1);  // ended by itself (with data or refused)
    // The flag comes before the join, or the loop would never end. The thread uses the channel, so
    // it has to be gone before the channel is destroyed.
    stop = true;
    viewer.join();
    // Still serving.
    copy("UTF8_STRING", "after");
    channel.transaction<VKPClipboardMessageDataRequest>(100000, declaring({"public.utf8-plain-text"}));
    // The race leaves an unknown number of messages in the stream, so there is no total to pass to
    // waitFor(). The answer is searched for by type and number instead.
    const double deadline = ytest::monotonicSeconds() + 10;
    bool answered = false;
    while (!answered && ytest::monotonicSeconds() < deadline) {
        for (const Seen& one : channel.seen())
            answered = answered || (one.type == 4 && one.id == 100000u);
        // Each pass decodes the whole stream again, so it rests 10 ms in between.
        usleep(10000);
    }
    EXPECT_TRUE(answered);
}

}  // namespace
