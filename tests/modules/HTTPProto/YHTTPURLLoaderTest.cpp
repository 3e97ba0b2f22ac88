#include "modules/HTTPProto/YHTTPURLLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/YRunLoop.h"
#include "foundation/YURL.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using namespace yhttptest;

// The bytes the server's "/chunked" path sends: byte i is (i * 7 + 3) mod 256.
std::string patternBytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}

// Chunk sizes of "/chunked": more than one transport read, and chunk edges inside reads.
constexpr size_t kChunkSizes[] = {1, 7, 8192, 30000, 5, 12000};
constexpr size_t kChunkedTotal = 1 + 7 + 8192 + 30000 + 5 + 12000;

// One HTTP/1.1 server on a loopback port. Prints "port N" when it listens and "held PATH" once it
// has sent what a holding path sends before it stops.
const std::string kServer = ytest::peerScript("url_loader_server.py");

Y_STATICS(YLoaderTestOwner);

// Owns loaders and records their completions; runs on the main run loop's thread.
class YLoaderTestOwner : public YInherits<YObject, YLoaderTestOwner_statics::typeNameVal> {
public:
    struct Completion {
        YHTTPURLLoader* loader = nullptr;
        YResult result = 1;
        YSmartPtr<YHTTPResponse> response;
        YSmartPtr<YMutableData> body;
    };

    void onComplete(YSmartPtr<YHTTPURLLoader> loader,
                    YResult result,
                    YSmartPtr<YHTTPResponse> response,
                    YSmartPtr<YMutableData> body) {
        completions.push_back({loader.get(), result, response, body});
        if (dropLoaderOnCompletion)
            held = nullptr;
    }

    size_t completionsOf(YHTTPURLLoader* loader) const {
        size_t n = 0;
        for (const Completion& c : completions)
            n += c.loader == loader;
        return n;
    }

    std::vector<Completion> completions;
    // A loader the owner keeps; released from inside its completion when asked to.
    YSmartPtr<YHTTPURLLoader> held;
    bool dropLoaderOnCompletion = false;
};

std::string bytesOf(YData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : std::string();
}

class YHTTPURLLoaderRunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string sizes;
        for (size_t n : kChunkSizes) {
            if (!sizes.empty())
                sizes += ',';
            sizes += std::to_string(n);
        }
        m_port = m_server.startWithPort({kPython, kServer, sizes});
        ASSERT_NE(m_port, 0);
        m_owner = YSmartPtr<YLoaderTestOwner>(new YLoaderTestOwner());
    }
    void TearDown() override { m_server.stop(); }

    YSmartPtr<YHTTPURLLoader> loader(const std::string& path) {
        std::string u = "http://127.0.0.1:" + std::to_string(m_port) + path;
        YSmartPtr<YHTTPRequest> request =
            YHTTPRequest::requestWithURL(YURL::URLWithString(YString::stringWithUTF8String(u.c_str())));
        YSmartPtr<YHTTPURLLoader> l = YHTTPURLLoader::loaderWithRequest(request);
        l->completionListeners.add(ySelector(m_owner.get(), &YLoaderTestOwner::onComplete));
        return l;
    }

    // Runs the main run loop until count completions arrived (bounded).
    bool runUntilCompletions(size_t count) {
        YSmartPtr<YRunLoop> loop = YRunLoop::mainRunLoop();
        double deadline = secondsNow() + 20;
        while (m_owner->completions.size() < count && secondsNow() < deadline)
            (void)loop->runWithTimeout(0.05);
        return m_owner->completions.size() >= count;
    }

    // Loads path and waits for its one completion.
    YLoaderTestOwner::Completion loadAndWait(const std::string& path, double timeout = 10) {
        YSmartPtr<YHTTPURLLoader> l = loader(path);
        EXPECT_EQ(l->load(timeout), kYResultOK);
        EXPECT_TRUE(runUntilCompletions(m_owner->completions.size() + 1));
        EXPECT_EQ(m_owner->completionsOf(l), 1u);
        return m_owner->completions.empty() ? YLoaderTestOwner::Completion() : m_owner->completions.back();
    }

    ServerProcess m_server;
    int m_port = -1;
    YSmartPtr<YLoaderTestOwner> m_owner;
};

TEST_F(YHTTPURLLoaderRunLoopTest, ResponsesWithoutBodyCompleteWithAnEmptyBody) {
    struct Row {
        const char* path;
        int32_t status;
    };
    for (const Row& row : {Row{"/empty", 200}, Row{"/nocontent", 204}}) {
        SCOPED_TRACE(row.path);
        YLoaderTestOwner::Completion c = loadAndWait(row.path);
        EXPECT_EQ(c.result, kYResultOK);
        ASSERT_TRUE(c.response);
        EXPECT_EQ(c.response->statusCode(), row.status);
        ASSERT_TRUE(c.body);  // empty, not null: null means failure
        EXPECT_EQ(c.body->length(), 0u);
    }
}

TEST_F(YHTTPURLLoaderRunLoopTest, ChunkedBodyArrivesWholeAndInOrder) {
    YLoaderTestOwner::Completion c = loadAndWait("/chunked");
    EXPECT_EQ(c.result, kYResultOK);
    ASSERT_TRUE(c.body);
    ASSERT_EQ(c.body->length(), kChunkedTotal);
    EXPECT_TRUE(bytesOf(c.body) == patternBytes(kChunkedTotal));
}

TEST_F(YHTTPURLLoaderRunLoopTest, NotFoundIsAResponseNotAFailure) {
    YLoaderTestOwner::Completion c = loadAndWait("/notfound");
    EXPECT_EQ(c.result, kYResultOK);
    ASSERT_TRUE(c.response);
    EXPECT_EQ(c.response->statusCode(), 404);
    EXPECT_EQ(bytesOf(c.body), "no such thing");
}

TEST_F(YHTTPURLLoaderRunLoopTest, RedirectsAreFollowed) {
    // 301, 302, 303 and 307 in one chain; none of their bodies reaches the loader.
    YLoaderTestOwner::Completion c = loadAndWait("/r/301");
    EXPECT_EQ(c.result, kYResultOK);
    ASSERT_TRUE(c.response);
    EXPECT_EQ(c.response->statusCode(), 200);
    EXPECT_EQ(bytesOf(c.body), "arrived");
}

TEST_F(YHTTPURLLoaderRunLoopTest, FailureAfterTheHeadKeepsTheResponseAndDropsTheBody) {
    struct Row {
        const char* name;
        const char* path;
        YResult expected;
    };
    const Row rows[] = {
        // The server sends the head and 10 of 100 bytes, then nothing: the wait for more times out.
        {"stalled body", "/stall", kYResultWouldBlockRead},
        // The server closes after 10 of the 100 announced bytes: a cut body, not a short success.
        {"closed before the announced length", "/short", kYResultIncomplete},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YLoaderTestOwner::Completion c = loadAndWait(row.path, 1);
        EXPECT_EQ(c.result, row.expected) << resultName(c.result);
        ASSERT_TRUE(c.response);
        EXPECT_EQ(c.response->statusCode(), 200);
        EXPECT_FALSE(c.body);
    }
}

TEST_F(YHTTPURLLoaderRunLoopTest, CancelledLoaderNeverCompletes) {
    YSmartPtr<YHTTPURLLoader> cancelled = loader("/stall");
    ASSERT_EQ(cancelled->load(1), kYResultOK);
    ASSERT_EQ(m_server.readLine(10), "held /stall");
    cancelled->cancel();
    // A second loader on the same stall fails by its time-out; the first, started earlier with the
    // same time-out, would have failed by then had it not been cancelled.
    YSmartPtr<YHTTPURLLoader> witness = loader("/stall");
    ASSERT_EQ(witness->load(1), kYResultOK);
    ASSERT_TRUE(runUntilCompletions(1));
    YSmartPtr<YRunLoop> loop = YRunLoop::mainRunLoop();
    for (int i = 0; i < 5; ++i)
        (void)loop->runWithTimeout(0.05);
    EXPECT_EQ(m_owner->completionsOf(witness), 1u);
    EXPECT_EQ(m_owner->completionsOf(cancelled), 0u);
}

TEST_F(YHTTPURLLoaderRunLoopTest, CompletionMayReleaseTheLoader) {
    // The owner holds the only reference and drops it inside the completion; nothing of the
    // loader may be touched afterwards (the sanitizer build checks).
    m_owner->held = loader("/chunked");
    m_owner->dropLoaderOnCompletion = true;
    ASSERT_EQ(m_owner->held->load(10), kYResultOK);
    ASSERT_TRUE(runUntilCompletions(1));
    EXPECT_FALSE(m_owner->held);
    EXPECT_EQ(m_owner->completions[0].result, kYResultOK);
    EXPECT_EQ(m_owner->completions[0].body->length(), kChunkedTotal);
}

}  // namespace
