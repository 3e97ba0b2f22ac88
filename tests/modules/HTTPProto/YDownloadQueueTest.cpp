/*
 * Runs a download queue on the main run loop against local servers and checks which delegate calls
 * come, in what order and with what data. A server test adds items with a recording delegate,
 * turns the loop until enough end calls are recorded, then reads the record and the items. nginx
 * serves plain files, a redirect and a 404, while a scripted server covers partial, unsized and
 * held-back bodies. Hooks in the delegate re-enter the queue from inside its own calls, to add
 * items, cancel or drop the queue. The last test needs neither queue nor server and hands a
 * response to an item directly.
 */
#include "modules/HTTPProto/YDownloadQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/YConstantString.h"
#include "foundation/YRunLoop.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using namespace yhttptest;

// Null data gives an empty string, so it compares equal to empty data. The length is passed
// explicitly because the bodies are binary and may contain zero bytes.
std::string bytesOf(YData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : std::string();
}

// An unparsable text still gives an item here; the failure is reported only when the queue reaches
// that item.
YSmartPtr<YDownloadQueueItem> item(const std::string& urlText) {
    return YDownloadQueueItem::itemWithURLString(YString::stringWithUTF8String(urlText.c_str()));
}

Y_STATICS(YQueueTestDelegate);

// Records every delegate call in order; runs on the main run loop's thread. The hooks run inside
// the calls, after the record was taken.
class YQueueTestDelegate final
    : public YInheritsImplements1<YObject, MDownloadQueueDelegate, YQueueTestDelegate_statics::typeNameVal> {
public:
    enum Kind { kData, kFinish, kFail };
    // The item is a bare pointer used to tell items apart, and it keeps nothing alive. The result
    // has meaning for kFail only; the other kinds store 0.
    struct Event {
        Kind kind;
        YDownloadQueueItem* item;
        YResult result;
    };

    void didReceiveData(YDownloadQueue* queue, YDownloadQueueItem* item) override {
        events.push_back({kData, item, 0});
        if (onData)
            onData(queue, item);
    }
    void didFinishDownload(YDownloadQueue* queue, YDownloadQueueItem* item) override {
        events.push_back({kFinish, item, 0});
        if (onEnd)
            onEnd(queue, item);
    }
    void didFailDownload(YDownloadQueue* queue, YDownloadQueueItem* item, YResult result) override {
        events.push_back({kFail, item, result});
        if (onEnd)
            onEnd(queue, item);
    }

    // The finish and failure calls in order, data calls left out.
    std::vector<Event> ends() const {
        // The caller gets a copy, so a test can go on checking one fixed list while later calls
        // still extend events.
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.kind != kData)
                out.push_back(e);
        return out;
    }
    size_t dataCallsFor(YDownloadQueueItem* item) const {
        size_t n = 0;
        // The comparison counts as 0 or 1, so the sum is the number of matching calls.
        for (const Event& e : events)
            n += e.kind == kData && e.item == item;
        return n;
    }
    // Index of the first and the last call for item; -1 when none.
    int firstFor(YDownloadQueueItem* item) const {
        // Positions count data calls as well as end calls. That lets a test compare one item's
        // last position with another's first to show that their calls do not interleave.
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].item == item)
                return static_cast<int>(i);
        return -1;
    }
    int lastFor(YDownloadQueueItem* item) const {
        // i stays one above the index being read, because a size_t counted down to zero cannot go
        // below it to end the loop.
        for (size_t i = events.size(); i > 0; --i)
            if (events[i - 1].item == item)
                return static_cast<int>(i - 1);
        return -1;
    }

    // Calls are only appended, so a test that uses one delegate for two rounds finds the first
    // round's calls still at the front.
    std::vector<Event> events;
    std::function<void(YDownloadQueue*, YDownloadQueueItem*)> onData;
    // Called for a finish and for a failure alike, without saying which; a hook has to go by the
    // item.
    std::function<void(YDownloadQueue*, YDownloadQueueItem*)> onEnd;
};

YSmartPtr<YQueueTestDelegate> newDelegate() {
    return YSmartPtr<YQueueTestDelegate>(new YQueueTestDelegate());
}

// Runs the main run loop until done() holds (bounded).
bool runUntil(const std::function<bool()>& done) {
    YSmartPtr<YRunLoop> loop = YRunLoop::mainRunLoop();
    // The limit of 20 seconds turns a call that never comes into a failed test instead of a hang.
    // The short timeout per turn lets done() and the deadline be checked again and again.
    double deadline = secondsNow() + 20;
    while (!done() && secondsNow() < deadline)
        (void)loop->runWithTimeout(0.05);
    // Asked once more after the loop, because the last turn before the deadline may have made the
    // condition true. The condition therefore has to stay true once it holds.
    return done();
}

// A few more turns of the main run loop, for events that must not come.
void drainRunLoop() {
    YSmartPtr<YRunLoop> loop = YRunLoop::mainRunLoop();
    // Absence has no event to wait for, so a late call gets five turns with a timeout of 0.05
    // seconds each in which to show up.
    for (int i = 0; i < 5; ++i)
        (void)loop->runWithTimeout(0.05);
}

// The same count and seed give the same bytes on each run, so a failure can be repeated.
std::string fileBytes(size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    unsigned x = seed;
    for (size_t i = 0; i < count; ++i) {
        // Unsigned overflow wraps, which the generator relies on. Seed 1 gives 1103527590 first;
        // shifted right by 16 that is 16838, whose low byte 0xC6 becomes the first file byte. The
        // low bits of x are skipped because they repeat after very few steps.
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

// The queue against nginx serving two files, a redirect to the first and nothing else.
class YDownloadQueueNginxRunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.valid());
        // The two files differ in size and seed, so a body that lands in the wrong item cannot
        // pass the comparison.
        m_a = fileBytes(100000, 1);
        m_b = fileBytes(3000, 2);
        std::filesystem::create_directories(m_dir.path() + "/www");
        m_dir.write("www/a.bin", m_a);
        m_dir.write("www/b.bin", m_b);
        // The "=" limits the redirect to exactly this path, so a request for an absent file still
        // ends in a 404.
        ASSERT_TRUE(m_nginx.start(m_dir, "    location = /moved { return 302 /a.bin; }\n"));
        m_queue = YDownloadQueue::queue();
        m_delegate = newDelegate();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_nginx.port()) + path;
    }

    // Counts finishes and failures together. It returns as soon as enough have come, so tests
    // check the exact number afterwards to catch a surplus call.
    bool runUntilEnds(size_t count) {
        return runUntil([&] { return m_delegate->ends().size() >= count; });
    }

    // Members are destroyed in reverse order: the delegate and queue references go first, then the
    // server, and last the directory the server was started with.
    TempDir m_dir;
    NginxServer m_nginx;
    std::string m_a;
    std::string m_b;
    YSmartPtr<YDownloadQueue> m_queue;
    YSmartPtr<YQueueTestDelegate> m_delegate;
};

TEST_F(YDownloadQueueNginxRunLoopTest, DownloadsItemsOneAfterTheOther) {
    YSmartPtr<YDownloadQueueItem> a = item(url("/a.bin"));
    YSmartPtr<YDownloadQueueItem> b = item(url("/b.bin"));
    bool bWaitedAtAsFinish = false;
    // Runs inside the end call of a. By then a must have left the count, leaving 1, while b has
    // neither a response nor data.
    m_delegate->onEnd = [&](YDownloadQueue* queue, YDownloadQueueItem* ended) {
        if (ended == a.get())
            bWaitedAtAsFinish = !b->response() && b->receivedData()->length() == 0 && queue->itemCount() == 1;
    };
    m_queue->addItem(a, m_delegate);
    m_queue->addItem(b, m_delegate);
    EXPECT_TRUE(m_queue->isRunning());
    // The running item is counted too, so two added items give 2 although one has already started.
    EXPECT_EQ(m_queue->itemCount(), 2u);
    EXPECT_EQ(a->expectedLength(), -1);  // no response yet
    ASSERT_TRUE(runUntilEnds(2));

    std::vector<YQueueTestDelegate::Event> ends = m_delegate->ends();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].kind, YQueueTestDelegate::kFinish);
    EXPECT_EQ(ends[0].item, a.get());
    EXPECT_EQ(ends[1].kind, YQueueTestDelegate::kFinish);
    EXPECT_EQ(ends[1].item, b.get());
    EXPECT_TRUE(bWaitedAtAsFinish);
    // Covers data calls as well, so b may not report anything until a has ended. If b had no call
    // at all, its -1 would fail this check too.
    EXPECT_LT(m_delegate->lastFor(a), m_delegate->firstFor(b));
    EXPECT_GT(m_delegate->dataCallsFor(a), 1u);  // 100000 bytes come in several pieces
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 100000 binary bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(bytesOf(a->receivedData()) == m_a);
    EXPECT_TRUE(bytesOf(b->receivedData()) == m_b);
    EXPECT_EQ(a->expectedLength(), 100000);
    EXPECT_EQ(b->expectedLength(), 3000);
    EXPECT_FALSE(m_queue->isRunning());
    EXPECT_EQ(m_queue->itemCount(), 0u);
}

TEST_F(YDownloadQueueNginxRunLoopTest, FailuresEndOnlyTheirItem) {
    // Nothing may listen on this port, or the third item would not be refused.
    const int closedPort = pickLoopbackPort();
    ASSERT_GT(closedPort, 0);
    YSmartPtr<YDownloadQueueItem> moved = item(url("/moved"));
    YSmartPtr<YDownloadQueueItem> missing = item(url("/missing.bin"));
    YSmartPtr<YDownloadQueueItem> refused = item("http://127.0.0.1:" + std::to_string(closedPort) + "/x");
    YSmartPtr<YDownloadQueueItem> b = item(url("/b.bin"));
    // The list holds bare pointers; the smart pointers above keep the items alive for the checks
    // below.
    for (YDownloadQueueItem* i : {moved.get(), missing.get(), refused.get(), b.get()})
        m_queue->addItem(i, m_delegate);
    ASSERT_TRUE(runUntilEnds(4));

    std::vector<YQueueTestDelegate::Event> ends = m_delegate->ends();
    ASSERT_EQ(ends.size(), 4u);
    // The redirect is followed to the first file.
    EXPECT_EQ(ends[0].item, moved.get());
    EXPECT_EQ(ends[0].kind, YQueueTestDelegate::kFinish);
    EXPECT_TRUE(bytesOf(moved->receivedData()) == m_a);
    // The 404 fails at its head; its body is never collected.
    EXPECT_EQ(ends[1].item, missing.get());
    EXPECT_EQ(ends[1].kind, YQueueTestDelegate::kFail);
    EXPECT_EQ(ends[1].result, YDownloadQueue::kDownloadFailed);
    // Has to be an ASSERT, since the next line dereferences the response.
    ASSERT_TRUE(missing->response());
    EXPECT_EQ(missing->response()->statusCode(), 404);
    EXPECT_EQ(missing->receivedData()->length(), 0u);
    EXPECT_EQ(m_delegate->dataCallsFor(missing), 0u);
    // A connection failure passes the connection's own code on.
    EXPECT_EQ(ends[2].item, refused.get());
    EXPECT_EQ(ends[2].kind, YQueueTestDelegate::kFail);
    EXPECT_EQ(ends[2].result, kYResultConnectionRefused) << resultName(ends[2].result);
    // No response head ever arrived here, unlike the 404, whose response stays readable on the
    // item.
    EXPECT_FALSE(refused->response());
    EXPECT_EQ(ends[3].item, b.get());
    EXPECT_EQ(ends[3].kind, YQueueTestDelegate::kFinish);
    EXPECT_TRUE(bytesOf(b->receivedData()) == m_b);
}

TEST_F(YDownloadQueueNginxRunLoopTest, UnparsableURLFailsWithoutAConnection) {
    // Idle queue: the failure comes from inside addItem, before any run-loop turn.
    YSmartPtr<YDownloadQueueItem> alone = item("no colon at all");
    m_queue->addItem(alone, m_delegate);
    ASSERT_EQ(m_delegate->events.size(), 1u);
    EXPECT_EQ(m_delegate->events[0].kind, YQueueTestDelegate::kFail);
    EXPECT_EQ(m_delegate->events[0].result, YDownloadQueue::kDownloadFailed);
    EXPECT_FALSE(m_queue->isRunning());
    EXPECT_EQ(m_queue->itemCount(), 0u);

    // Behind a running item: it fails when its turn comes and the next item starts.
    YSmartPtr<YDownloadQueueItem> a = item(url("/a.bin"));
    YSmartPtr<YDownloadQueueItem> bad = item("no colon at all");
    YSmartPtr<YDownloadQueueItem> b = item(url("/b.bin"));
    for (YDownloadQueueItem* i : {a.get(), bad.get(), b.get()})
        m_queue->addItem(i, m_delegate);
    // The delegate still holds the failure from the first half, so four ends are that one plus
    // three new ones, and the checks below start at index 1.
    ASSERT_TRUE(runUntilEnds(4));
    std::vector<YQueueTestDelegate::Event> ends = m_delegate->ends();
    ASSERT_EQ(ends.size(), 4u);
    EXPECT_EQ(ends[1].item, a.get());
    EXPECT_EQ(ends[1].kind, YQueueTestDelegate::kFinish);
    EXPECT_EQ(ends[2].item, bad.get());
    EXPECT_EQ(ends[2].result, YDownloadQueue::kDownloadFailed);
    EXPECT_EQ(ends[3].item, b.get());
    EXPECT_EQ(ends[3].kind, YQueueTestDelegate::kFinish);
}

TEST_F(YDownloadQueueNginxRunLoopTest, ItemAddedFromADelegateCallQueuesBehind) {
    YSmartPtr<YDownloadQueueItem> a = item(url("/a.bin"));
    YSmartPtr<YDownloadQueueItem> b = item(url("/b.bin"));
    YSmartPtr<YDownloadQueueItem> late = item(url("/b.bin"));
    YSmartPtr<YDownloadQueueItem> lateBad = item("no colon at all");
    bool lateWaited = false;
    m_delegate->onEnd = [&](YDownloadQueue* queue, YDownloadQueueItem* ended) {
        if (ended != a.get())
            return;
        // At this point a has ended but b has not started. The queue must not take itself for idle
        // and start the new item ahead of b.
        queue->addItem(late, m_delegate);
        // An unparsable URL added here must not fail before the items ahead of it either.
        queue->addItem(lateBad, m_delegate);
        // The three are b, late and lateBad. The queue must still call itself running although a
        // has just ended.
        lateWaited = queue->isRunning() && queue->itemCount() == 3 && !late->response();
    };
    m_queue->addItem(a, m_delegate);
    m_queue->addItem(b, m_delegate);
    ASSERT_TRUE(runUntilEnds(4));
    std::vector<YQueueTestDelegate::Event> ends = m_delegate->ends();
    ASSERT_EQ(ends.size(), 4u);
    EXPECT_TRUE(lateWaited);
    EXPECT_EQ(ends[0].item, a.get());
    EXPECT_EQ(ends[1].item, b.get());
    EXPECT_EQ(ends[2].item, late.get());
    EXPECT_EQ(ends[2].kind, YQueueTestDelegate::kFinish);
    EXPECT_EQ(ends[3].item, lateBad.get());
    EXPECT_EQ(ends[3].kind, YQueueTestDelegate::kFail);
    EXPECT_TRUE(bytesOf(late->receivedData()) == m_b);
}

TEST_F(YDownloadQueueNginxRunLoopTest, QueueReleasedFromADelegateCallGoesQuietly) {
    YSmartPtr<YDownloadQueueItem> a = item(url("/b.bin"));
    YSmartPtr<YDownloadQueueItem> b = item(url("/a.bin"));
    // The test's reference goes away while the queue is still inside its own delegate call. The
    // queue has to get through the rest of that call and must not start b.
    m_delegate->onEnd = [&](YDownloadQueue*, YDownloadQueueItem* ended) {
        if (ended == a.get())
            m_queue = nullptr;  // the only reference
    };
    m_queue->addItem(a, m_delegate);
    m_queue->addItem(b, m_delegate);
    ASSERT_TRUE(runUntilEnds(1));
    drainRunLoop();
    // A null pointer here shows that the hook really ran, so the missing calls for b come from the
    // release.
    EXPECT_FALSE(m_queue);
    EXPECT_EQ(m_delegate->firstFor(b), -1);
}

// The queue against a Python server for what nginx does not send by itself: 206, a body without
// a length, and a body held back until the test releases it.
// Every request is logged to argv[1] as "GET path" before it is answered.
const std::string kServer = ytest::peerScript("download_queue_server.py");

// Has no shared delegate as the nginx fixture does; each test makes its own, so that calls from
// separate rounds can be told apart.
class YDownloadQueuePythonRunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.valid());
        // The log lies in the fixture's own directory, so request counts start from zero for each
        // test.
        m_log = m_dir.path() + "/requests.log";
        m_port = m_server.startWithPort({kPython, kServer, m_log});
        ASSERT_NE(m_port, 0);
        m_queue = YDownloadQueue::queue();
    }
    // GoogleTest calls this even when SetUp stopped at a failed assertion, so stop() may run
    // without a started server.
    void TearDown() override { m_server.stop(); }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // How many requests for path the server has seen.
    size_t requestsFor(const std::string& path) {
        // Only whole lines match. A log that cannot be opened also gives 0, so a zero means more
        // next to a count that is not zero.
        std::ifstream in(m_log);
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line == "GET " + path;
        return n;
    }

    TempDir m_dir;
    std::string m_log;
    ServerProcess m_server;
    int m_port = -1;
    YSmartPtr<YDownloadQueue> m_queue;
};

TEST_F(YDownloadQueuePythonRunLoopTest, PartialContentAndBodiesWithoutLength) {
    YSmartPtr<YQueueTestDelegate> delegate = newDelegate();
    YSmartPtr<YDownloadQueueItem> partial = item(url("/partial"));
    YSmartPtr<YDownloadQueueItem> unsized = item(url("/nolength"));
    m_queue->addItem(partial, delegate);
    m_queue->addItem(unsized, delegate);
    ASSERT_TRUE(runUntil([&] { return delegate->ends().size() >= 2; }));
    std::vector<YQueueTestDelegate::Event> ends = delegate->ends();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].kind, YQueueTestDelegate::kFinish);
    ASSERT_TRUE(partial->response());
    EXPECT_EQ(partial->response()->statusCode(), 206);
    EXPECT_EQ(bytesOf(partial->receivedData()), "01234");
    // This is the length of the part that was sent, "01234", not of the whole resource.
    EXPECT_EQ(partial->expectedLength(), 5);
    EXPECT_EQ(ends[1].kind, YQueueTestDelegate::kFinish);
    EXPECT_EQ(bytesOf(unsized->receivedData()), "no length here");
    // Stays -1 even with the body complete, so the end of such a download cannot be found by
    // comparing lengths.
    EXPECT_EQ(unsized->expectedLength(), -1);
}

TEST_F(YDownloadQueuePythonRunLoopTest, CancelAllSilencesTheRunningAndTheQueuedItems) {
    struct Row {
        const char* name;
        bool fromDelegate;  // cancelAll inside the first data call, else from the caller
    };
    // Both rows use the same queue, so the second one also checks that a cancelled queue can be
    // used again.
    for (const Row& row : {Row{"from the caller", false}, Row{"from the data call", true}}) {
        SCOPED_TRACE(row.name);
        // Each row has its own gate, so the release in the first row cannot let the second row's
        // body through early.
        const std::string gate = row.fromDelegate ? "1" : "2";
        YSmartPtr<YQueueTestDelegate> delegate = newDelegate();
        if (row.fromDelegate)
            delegate->onData = [](YDownloadQueue* queue, YDownloadQueueItem*) { queue->cancelAll(); };
        YSmartPtr<YDownloadQueueItem> held = item(url("/hold/" + gate));
        YSmartPtr<YDownloadQueueItem> queued = item(url("/other"));
        m_queue->addItem(held, delegate);
        m_queue->addItem(queued, delegate);
        // The first call shows that the body has begun to arrive, so the cancel hits a live
        // transfer and not one still connecting.
        ASSERT_TRUE(runUntil([&] { return !delegate->events.empty(); }));
        if (!row.fromDelegate)
            m_queue->cancelAll();
        EXPECT_FALSE(m_queue->isRunning());
        EXPECT_EQ(m_queue->itemCount(), 0u);
        const size_t callsAtCancel = delegate->events.size();

        // The server now sends the rest of the held body; a live connection would report it.
        std::string released = yhttptest::exchange(
            m_port, "GET /release/" + gate + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        // Without this answer the silence checked below could simply mean that the server had sent
        // nothing more.
        ASSERT_NE(released.find("released"), std::string::npos);
        // The queue still works; its next download bounds the wait for calls that must not come.
        YSmartPtr<YQueueTestDelegate> probe = newDelegate();
        m_queue->addItem(item(url("/probe")), probe);
        ASSERT_TRUE(runUntil([&] { return !probe->ends().empty(); }));
        drainRunLoop();
        EXPECT_EQ(probe->ends()[0].kind, YQueueTestDelegate::kFinish);
        EXPECT_EQ(delegate->events.size(), callsAtCancel);
        EXPECT_EQ(delegate->firstFor(queued), -1);
        // Cancelling leaves the bytes received so far in the item and adds none of the released
        // rest.
        EXPECT_EQ(bytesOf(held->receivedData()), "first half");
    }
}

TEST_F(YDownloadQueuePythonRunLoopTest, FailureDelegateMayRestartTheQueue) {
    // The delegate of an unparsable URL's failure cancels the queue and adds a new item, which
    // starts from inside that call: it must run once, not again from the queue's own start.
    YSmartPtr<YQueueTestDelegate> delegate = newDelegate();
    YSmartPtr<YDownloadQueueItem> first = item(url("/first"));
    YSmartPtr<YDownloadQueueItem> bad = item("no colon at all");
    YSmartPtr<YDownloadQueueItem> dropped = item(url("/dropped"));
    YSmartPtr<YDownloadQueueItem> restarted = item(url("/restarted"));
    delegate->onEnd = [&](YDownloadQueue* queue, YDownloadQueueItem* ended) {
        // Also keeps the hook from acting on the end of restarted, which would cancel and add it
        // again without end.
        if (ended != bad.get())
            return;
        // The cancel drops the item still waiting, so the queue is empty and the next addItem
        // starts its item at once.
        queue->cancelAll();
        queue->addItem(restarted, delegate);
    };
    for (YDownloadQueueItem* i : {first.get(), bad.get(), dropped.get()})
        m_queue->addItem(i, delegate);
    ASSERT_TRUE(runUntil([&] { return delegate->ends().size() >= 3; }));
    // Gives a second run of restarted time to show up before the ends are counted.
    drainRunLoop();
    std::vector<YQueueTestDelegate::Event> ends = delegate->ends();
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0].item, first.get());
    EXPECT_EQ(ends[1].item, bad.get());
    EXPECT_EQ(ends[1].result, YDownloadQueue::kDownloadFailed);
    EXPECT_EQ(ends[2].item, restarted.get());
    EXPECT_EQ(ends[2].kind, YQueueTestDelegate::kFinish);
    EXPECT_EQ(bytesOf(restarted->receivedData()), "ok");
    // The server's own log would reveal a doubled request even if the delegate heard of only one
    // end.
    EXPECT_EQ(requestsFor("/restarted"), 1u);
    EXPECT_EQ(requestsFor("/dropped"), 0u);
    EXPECT_EQ(delegate->firstFor(dropped), -1);
}

TEST(YDownloadQueueItemTest, ExpectedLengthFromContentLength) {
    struct Row {
        const char* name;
        const char* field;  // null: no field
        const char* value;
        int32_t expected;
    };
    // Zero is a real length and must stay distinct from -1, which stands for unknown. 4294967296
    // is 2 to the power of 32; cut to 32 bits it would become 0 and pass for an empty body.
    const Row rows[] = {
        {"exact name", "Content-Length", "42", 42},
        {"name in another case", "CONTENT-length", "7", 7},
        {"zero", "Content-Length", "0", 0},
        {"absent", nullptr, nullptr, -1},
        {"not a number", "Content-Length", "many", -1},
        {"beyond 32 bits", "Content-Length", "4294967296", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YDownloadQueueItem> i = item("http://h/x");
        EXPECT_EQ(i->expectedLength(), -1);
        YSmartPtr<YHTTPResponse> response = YHTTPResponse::response();
        // setValue takes the value first and the field name second. The row without a field skips
        // the call, so its null pointers are never turned into strings.
        if (row.field)
            response->header()->setValue(YString::stringWithUTF8String(row.value),
                                         YString::stringWithUTF8String(row.field));
        // The header is filled before the item gets the response, so the result does not depend on
        // when the item reads the field.
        i->setResponse(response);
        EXPECT_EQ(i->expectedLength(), row.expected);
    }
}

}  // namespace
