/*
 * Drives HTTP connections against a Python server, or an Apache for real digest logins, and
 * compares the events they raise with the requests the server saw. In the server tests attach
 * hooks up a listener before start, and runUntilDone then turns the main run loop on the test's
 * own thread. The listener gathers statuses, body, redirects and challenges and sets done on
 * finish or failure, which ends that loop. The Python server's log shows what was really sent,
 * such as the headers of a redirected request. The tests at the end build redirect requests
 * directly, with no server or loop.
 */
#include "modules/HTTPProto/YHTTPConnectionGeneric.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/YConstantString.h"
#include "foundation/YMutableString.h"
#include "foundation/YRunLoop.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "net/YMD5.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using namespace yhttptest;

std::string text(YString* s) {
    return s ? std::string(s->UTF8String()) : std::string("(null)");
}

// Two HTTP/1.1 servers on loopback ports (the second only lands cross-origin redirects). Every
// request is logged to argv[1] as "port method path auth=<Authorization or ->" before it is
// answered. Prints "ports A B" when both listen.
const std::string kServer = ytest::peerScript("http_connection_server.py");

Y_STATICS(YGenericTestListener);

// Collects one connection's events; runs on the main run loop's thread.
class YGenericTestListener : public YInherits<YObject, YGenericTestListener_statics::typeNameVal> {
public:
    void onResponse(YSmartPtr<YHTTPConnection>, YSmartPtr<YHTTPResponse> response) {
        // Appended, not overwritten: comparing the whole vector with a single status also proves
        // that no redirect or 401 answer was delivered before it.
        statuses.push_back(response->statusCode());
    }
    void onData(YSmartPtr<YHTTPConnection>, YSmartPtr<YMutableData> data) {
        body.append(static_cast<const char*>(data->bytes()), data->length());
    }
    void onFinish(YSmartPtr<YHTTPConnection>) {
        // done is set on success and failure alike and ends the loop; finished is set here only
        // and tells the two apart.
        finished = true;
        done = true;
    }
    void onFail(YSmartPtr<YHTTPConnection>, YSmartPtr<YError> error) {
        failure = error->code();
        done = true;
    }
    YSmartPtr<YMutableHTTPRequest> onRedirect(YSmartPtr<YHTTPConnection>,
                                              YSmartPtr<YMutableHTTPRequest> proposed,
                                              YSmartPtr<YHTTPResponse>) {
        ++redirects;
        // The call is counted even when no request is proposed. Returning the proposal unchanged
        // accepts the redirect.
        if (proposed)
            redirectURLs.push_back(text(proposed->url()->absoluteString()));
        return proposed;
    }
    void onChallenge(YSmartPtr<YHTTPConnection> connection, YSmartPtr<YHTTPAuthChallenge> challenge) {
        ++challenges;
        // The nonce count is noted only for a digest challenge; for another kind the query gives
        // null and only challenges grows.
        if (YHTTPDigestAuthChallenge* digest = yQuery<YHTTPDigestAuthChallenge>(challenge.get()))
            nonceCounts.push_back(digest->nonceCount());
        YSmartPtr<YHTTPCredential> credential = YHTTPCredential::credentialWithUser(
            YSTR("alice"), YString::stringWithUTF8String(password.c_str()));
        // Answered from inside the callback, so the request is repeated without the test's help.
        // The result is kept because the test can look at it only after the loop.
        useCredentialResult = connection->useCredential(credential, challenge);
    }

    std::vector<int32_t> statuses;
    std::string body;
    bool finished = false;
    bool done = false;
    YResult failure = 0;
    int redirects = 0;
    std::vector<std::string> redirectURLs;
    int challenges = 0;
    std::vector<int32_t> nonceCounts;
    std::string password = "s3cret";
    // Starts at 1 so that a 0 can only mean that useCredential was called and took the answer.
    YResult useCredentialResult = 1;
};

// Appends the listener's selectors to the connection's lists.
void attach(YHTTPConnection* c, YGenericTestListener* l, bool redirects, bool challenges) {
    c->responseListeners.add(ySelector(l, &YGenericTestListener::onResponse));
    c->dataListeners.add(ySelector(l, &YGenericTestListener::onData));
    c->finishListeners.add(ySelector(l, &YGenericTestListener::onFinish));
    c->failureListeners.add(ySelector(l, &YGenericTestListener::onFail));
    // This is a single handler, not a list, and its absence has a meaning: without it a 302 is
    // delivered like any other response. The challenge listener below works the same way for a
    // 401.
    if (redirects)
        c->redirectHandler = ySelector(l, &YGenericTestListener::onRedirect);
    if (challenges)
        c->challengeListeners.add(ySelector(l, &YGenericTestListener::onChallenge));
    c->setTimeout(10);
}

// Runs the main run loop on this thread until the listener saw the end (bounded).
bool runUntilDone(YGenericTestListener* listener) {
    YSmartPtr<YRunLoop> loop = YRunLoop::mainRunLoop();
    // Short turns of 0.05 let done be checked between them. After 20 seconds the false result
    // fails the caller's ASSERT instead of hanging the run.
    double deadline = secondsNow() + 20;
    while (!listener->done && secondsNow() < deadline)
        (void)loop->runWithTimeout(0.05);
    return listener->done;
}

// Gives each test a server process, a log file and a listener of its own, so request counts start
// at zero. A failed ASSERT in SetUp keeps the test body from running, but TearDown still stops the
// server.
class YHTTPConnectionGenericRunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.valid());
        m_log = m_dir.path() + "/requests.log";
        ASSERT_TRUE(m_server.start({kPython, kServer, m_log}));
        // Reading this line is also the wait for the server: no test connects before both ports
        // listen.
        std::string line = m_server.readLine(10);
        ASSERT_EQ(line.rfind("ports ", 0), 0u) << line;
        ASSERT_EQ(sscanf(line.c_str(), "ports %d %d", &m_port, &m_otherPort), 2);
        m_listener = YSmartPtr<YGenericTestListener>(new YGenericTestListener());
    }
    void TearDown() override { m_server.stop(); }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // Returns null when no connection can be made, which the caller's ASSERT_TRUE reports.
    // Listeners are attached here, ahead of start, so that no event is missed.
    YSmartPtr<YHTTPConnection> connection(const std::string& path,
                                          bool redirects,
                                          bool challenges,
                                          YString* method = nullptr) {
        YSmartPtr<YURL> u = YURL::URLWithString(YString::stringWithUTF8String(url(path).c_str()));
        YSmartPtr<YHTTPRequest> request = YHTTPRequest::requestWithURL(u, method);
        YSmartPtr<YHTTPConnection> c =
            YHTTPConnection::connectionWithRequest(request, YHTTPConnection::kNoProxy);
        if (!c)
            return nullptr;
        attach(c, m_listener, redirects, challenges);
        return c;
    }

    // The leading :: is needed because this member hides the free function of the same name;
    // without it the call would not compile.
    bool runUntilDone() { return ::runUntilDone(m_listener); }

    // Since a request is logged ahead of its answer, the file is complete once the connection is
    // done, and its line count is the number of requests.
    std::vector<std::string> logLines() {
        std::ifstream in(m_log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TempDir m_dir;
    std::string m_log;
    ServerProcess m_server;
    int m_port = -1;
    int m_otherPort = -1;
    YSmartPtr<YGenericTestListener> m_listener;
};

// The path counts down: /redir/3, 2, 1 and 0 make three redirects and four requests, and just the
// last answer is delivered.
TEST_F(YHTTPConnectionGenericRunLoopTest, FollowsRedirectChain) {
    YSmartPtr<YHTTPConnection> c = connection("/redir/3", true, false);
    ASSERT_TRUE(c);
    EXPECT_STREQ(c->className(), "YHTTPConnectionGeneric");
    c->start();
    c->start();  // a second start does nothing
    ASSERT_TRUE(runUntilDone());
    EXPECT_TRUE(m_listener->finished);
    EXPECT_EQ(m_listener->redirects, 3);
    EXPECT_EQ(m_listener->statuses, std::vector<int32_t>{200});
    EXPECT_EQ(m_listener->body, "done");  // redirect bodies never reach the listeners
    EXPECT_EQ(logLines().size(), 4u);
    // The current request is replaced at each hop, so afterwards it names the final URL, not the
    // one first asked for.
    EXPECT_EQ(text(c->currentRequest()->url()->path()), "/redir/0");
}

TEST_F(YHTTPConnectionGenericRunLoopTest, RelativeLocationResolvesAgainstDirectory) {
    YSmartPtr<YHTTPConnection> c = connection("/rel/a/b", true, false);
    ASSERT_TRUE(c);
    c->start();
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(m_listener->body, "rel");
    ASSERT_EQ(m_listener->redirectURLs.size(), 1u);
    EXPECT_EQ(m_listener->redirectURLs[0], url("/rel/a/c"));
}

// The cap counts followed redirects: the first request plus kMaxRedirects more are sent, and the
// redirect answer to the last one ends the connection with -603 without asking the handler again.
TEST_F(YHTTPConnectionGenericRunLoopTest, RedirectLoopStopsAtTheCap) {
    YSmartPtr<YHTTPConnection> c = connection("/loop", true, false);
    ASSERT_TRUE(c);
    c->start();
    ASSERT_TRUE(runUntilDone());
    EXPECT_FALSE(m_listener->finished);
    EXPECT_EQ(m_listener->failure, -603);
    EXPECT_EQ(m_listener->redirects, YHTTPConnectionGeneric::kMaxRedirects);
    EXPECT_EQ(logLines().size(), static_cast<size_t>(YHTTPConnectionGeneric::kMaxRedirects + 1));
    EXPECT_EQ(m_listener->body, "");
}

// A redirect that names no target is a failure, not an ordinary response: neither its status nor
// its body is delivered, although a handler is set.
TEST_F(YHTTPConnectionGenericRunLoopTest, RedirectWithoutLocationFails) {
    YSmartPtr<YHTTPConnection> c = connection("/nolocation", true, false);
    ASSERT_TRUE(c);
    c->start();
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(m_listener->failure, -603);
    EXPECT_TRUE(m_listener->statuses.empty());
    EXPECT_EQ(m_listener->body, "");
}

TEST_F(YHTTPConnectionGenericRunLoopTest, WithoutHandlerRedirectIsAnOrdinaryResponse) {
    YSmartPtr<YHTTPConnection> c = connection("/redir/1", false, false);
    ASSERT_TRUE(c);
    c->start();
    ASSERT_TRUE(runUntilDone());
    EXPECT_TRUE(m_listener->finished);
    EXPECT_EQ(m_listener->statuses, std::vector<int32_t>{302});
    EXPECT_EQ(m_listener->body, "moved");
}

// The handler is set, yet it is not called: the 308 is handed over with its body like a normal
// answer.
TEST_F(YHTTPConnectionGenericRunLoopTest, PermanentRedirect308IsNotFollowed) {
    YSmartPtr<YHTTPConnection> c = connection("/permanent", true, false);
    ASSERT_TRUE(c);
    c->start();
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(m_listener->redirects, 0);
    EXPECT_EQ(m_listener->statuses, std::vector<int32_t>{308});
    EXPECT_EQ(m_listener->body, "308 body");
}

TEST_F(YHTTPConnectionGenericRunLoopTest, SeeOtherRepeatsPostWithBody) {
    YSmartPtr<YURL> u = YURL::URLWithString(YString::stringWithUTF8String(url("/see-other").c_str()));
    YSmartPtr<YMutableHTTPRequest> request = YMutableHTTPRequest::requestWithURL(u);
    request->setMethod(YSTR("POST"));
    request->setBody(YData::dataWithBytes("payload", 7));
    YSmartPtr<YHTTPConnection> c = connection("/see-other", true, false);
    ASSERT_TRUE(c);
    // Replaces the plain request the helper made while keeping the listeners it attached; this has
    // to happen before start.
    c->setRequest(request);
    c->start();
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(m_listener->body, "got payload");
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("POST /posted"), std::string::npos) << lines[1];
}

TEST_F(YHTTPConnectionGenericRunLoopTest, CrossOriginRedirectDropsAuthorization) {
    YSmartPtr<YHTTPConnection> c = connection("/other", true, false);
    ASSERT_TRUE(c);
    // Set on the connection's current request before start, so the header goes out with the first
    // request.
    c->currentRequest()->header()->setValue(YSTR("Basic YWxpY2U6czNjcmV0"), YSTR("Authorization"));
    c->start();
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(m_listener->body, "landed");
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(std::to_string(m_port) + " GET /other auth=Basic YWxpY2U6czNjcmV0", 0), 0u)
        << lines[0];
    // The two servers differ just in their port, which is enough to make another origin. The dash
    // stands for a request without an Authorization header, and rfind with position 0 makes this a
    // prefix test.
    EXPECT_EQ(lines[1].rfind(std::to_string(m_otherPort) + " GET /land auth=-", 0), 0u) << lines[1];
}

TEST_F(YHTTPConnectionGenericRunLoopTest, SameOriginRedirectKeepsAuthorization) {
    YSmartPtr<YHTTPConnection> c = connection("/redir/1", true, false);
    ASSERT_TRUE(c);
    c->currentRequest()->header()->setValue(YSTR("Basic eDp5"), YSTR("Authorization"));
    c->start();
    ASSERT_TRUE(runUntilDone());
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("auth=Basic eDp5"), std::string::npos) << lines[1];
}

// One login takes two requests: the first is refused with 401, the listener answers in
// onChallenge, and the repeat carries the digest header. Only the second answer reaches the
// response and data listeners, hence a single status of 200.
TEST_F(YHTTPConnectionGenericRunLoopTest, DigestChallengeIsAnswered) {
    YSmartPtr<YHTTPConnection> c = connection("/digest", false, true);
    ASSERT_TRUE(c);
    c->start();
    ASSERT_TRUE(runUntilDone());
    EXPECT_TRUE(m_listener->finished);
    EXPECT_EQ(m_listener->challenges, 1);
    EXPECT_EQ(m_listener->nonceCounts, std::vector<int32_t>{1});
    EXPECT_EQ(m_listener->useCredentialResult, 0);
    EXPECT_EQ(m_listener->statuses, std::vector<int32_t>{200});
    EXPECT_EQ(m_listener->body, "secret data");  // the 401 body is not delivered
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("auth=Digest username=\"alice\""), std::string::npos) << lines[1];
}

// There is one try only: when the repeat is refused as well, the listener is not asked again and
// the second 401 is delivered as the final response.
TEST_F(YHTTPConnectionGenericRunLoopTest, RepeatedUnauthorizedEndsWithTheResponse) {
    m_listener->password = "wrong";
    YSmartPtr<YHTTPConnection> c = connection("/digest", false, true);
    ASSERT_TRUE(c);
    YSmartPtr<YHTTPCredentialStorage> storage = YHTTPCredentialStorage::storage();
    c->setCredentialStorage(storage);
    c->start();
    ASSERT_TRUE(runUntilDone());
    EXPECT_TRUE(m_listener->finished);
    EXPECT_EQ(m_listener->challenges, 1);
    EXPECT_EQ(m_listener->statuses, std::vector<int32_t>{401});
    EXPECT_EQ(m_listener->body, "denied");
    EXPECT_EQ(logLines().size(), 2u);
    // The refused credential is not kept for the next request.
    YSmartPtr<YHTTPProtectionSpace> space = YHTTPProtectionSpace::protectionSpace(
        YSTR("127.0.0.1"), m_port, YSTR("http"), YSTR("/digest"), YSTR("httpdigest"));
    EXPECT_EQ(storage->credentialsForProtectionSpace(space), nullptr);
}

TEST_F(YHTTPConnectionGenericRunLoopTest, StoredCredentialAnswersWithoutListeners) {
    YSmartPtr<YHTTPCredentialStorage> storage = YHTTPCredentialStorage::storage();
    // The space names the request's host, port, scheme and path together with the digest method.
    // The connection finds the credential under it and answers by itself, so onChallenge is not
    // called although it is attached.
    storage->setCredential(YHTTPCredential::credentialWithUser(YSTR("alice"), YSTR("s3cret")),
                           YHTTPProtectionSpace::protectionSpace(YSTR("127.0.0.1"), m_port, YSTR("http"),
                                                                 YSTR("/digest"), YSTR("httpdigest")));
    YSmartPtr<YHTTPConnection> c = connection("/digest", false, true);
    ASSERT_TRUE(c);
    c->setCredentialStorage(storage);
    c->start();
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(m_listener->challenges, 0);
    EXPECT_EQ(m_listener->body, "secret data");
}

// A Basic challenge is not passed on even though a challenge listener is attached; the 401 and its
// body are delivered instead.
TEST_F(YHTTPConnectionGenericRunLoopTest, UnanswerableChallengeIsDelivered) {
    for (const char* path : {"/basic"}) {
        SCOPED_TRACE(path);
        // The listener is shared by all passes and keeps done, statuses and body, so a further
        // path in the list needs them reset first.
        YSmartPtr<YHTTPConnection> c = connection(path, false, true);
        ASSERT_TRUE(c);
        c->start();
        ASSERT_TRUE(runUntilDone());
        EXPECT_TRUE(m_listener->finished);
        EXPECT_EQ(m_listener->challenges, 0);
        EXPECT_EQ(m_listener->statuses, std::vector<int32_t>{401});
        EXPECT_EQ(m_listener->body, "basic only");
    }
}

TEST_F(YHTTPConnectionGenericRunLoopTest, UnauthorizedWithoutChallengeListenersIsOrdinary) {
    YSmartPtr<YHTTPConnection> c = connection("/digest-always", false, false);
    ASSERT_TRUE(c);
    c->start();
    ASSERT_TRUE(runUntilDone());
    EXPECT_TRUE(m_listener->finished);
    EXPECT_EQ(m_listener->statuses, std::vector<int32_t>{401});
    EXPECT_EQ(m_listener->body, "denied");
}

TEST_F(YHTTPConnectionGenericRunLoopTest, CancelSilencesEverything) {
    YSmartPtr<YHTTPConnection> c = connection("/redir/2", true, false);
    ASSERT_TRUE(c);
    c->start();
    c->cancel();
    // Whatever the transport posted before the cancel must not reach a listener.
    YSmartPtr<YRunLoop> loop = YRunLoop::mainRunLoop();
    // Up to half a second of turns gives queued events time to be dispatched. runUntilDone would
    // not fit here, as done is expected to stay false and it would use up its full 20 seconds.
    for (int i = 0; i < 10; ++i)
        (void)loop->runWithTimeout(0.05);
    EXPECT_FALSE(m_listener->done);
    EXPECT_TRUE(m_listener->statuses.empty());
    // Released with events possibly still queued: the relay finds no owner.
    c = nullptr;
    for (int i = 0; i < 5; ++i)
        (void)loop->runWithTimeout(0.05);
    EXPECT_FALSE(m_listener->done);
}

TEST_F(YHTTPConnectionGenericRunLoopTest, RestartSendsTheRequestAgain) {
    YSmartPtr<YHTTPConnection> c = connection("/land", false, false);
    ASSERT_TRUE(c);
    c->start();
    ASSERT_TRUE(runUntilDone());
    // done is still true from the first run, so without this reset runUntilDone would return
    // before the second answer. The body is cleared because onData appends.
    m_listener->done = false;
    m_listener->body.clear();
    c->restart();
    ASSERT_TRUE(runUntilDone());
    EXPECT_EQ(m_listener->body, "landed");
    EXPECT_EQ(logLines().size(), 2u);
}

// Apache with mod_auth_digest in the foreground, its configuration, document root and password
// file in a per-test directory. It drops root for "nobody", so the directory is made readable.
class YHTTPConnectionGenericApacheRunLoopTest : public ::testing::Test {
protected:
    static constexpr const char* kApache = "/usr/sbin/apache2";
    static constexpr const char* kModules = "/usr/lib/apache2/modules";

    void SetUp() override {
        if (!ytest::requirePeer(access(kApache, X_OK) == 0 &&
            access((std::string(kModules) + "/mod_auth_digest.so").c_str(), R_OK) == 0,
            "apache2 with mod_auth_digest"))
            return;
        ASSERT_TRUE(m_dir.valid());
        const std::string& d = m_dir.path();
        chmod(d.c_str(), 0755);
        std::filesystem::create_directories(d + "/www/private");
        m_dir.write("www/private/secret.txt", "digest protected\n");
        chmod((d + "/www").c_str(), 0755);
        chmod((d + "/www/private").c_str(), 0755);
        chmod((d + "/www/private/secret.txt").c_str(), 0644);
        // A line of the password file holds user, realm and the MD5 of user:realm:password, here
        // with the password pw. The realm must equal the AuthName in the configuration, or the
        // digests will not match.
        YSmartPtr<YMutableString> ha1 = YMD5::hexDigestOfString(YSTR("alice:private area:pw"), 0);
        std::string passwords = m_dir.write("htdigest", "alice:private area:" + text(ha1) + "\n");
        chmod(passwords.c_str(), 0644);
        // apache can neither bind port 0 nor take over a socket: a picked port someone else bound
        // first ends it with "Address already in use", and it is started again on a fresh one. Its
        // log goes to standard error, where it says when it is ready.
        const std::vector<int> ports = ytest::startOnPickedPorts(1, [&](const std::vector<int>& picked) {
            // The configuration is written anew on each attempt because the port is part of it.
            // Standard error is captured since waitForStart looks there for either the ready
            // message or the port conflict.
            if (!m_server.start({kApache, "-f", writeConfiguration(picked[0], passwords), "-DFOREGROUND"},
                                {ytest::ChildStream::kError}))
                return ytest::PeerStart::kFailed;
            return m_server.waitForStart({"resuming normal operations"}, "Address already in use");
        });
        ASSERT_EQ(ports.size(), 1u) << "apache did not start";
        m_port = ports[0];
        m_listener = YSmartPtr<YGenericTestListener>(new YGenericTestListener());
    }
    void TearDown() override { m_server.stop(); }

    std::string writeConfiguration(int port, const std::string& passwords) {
        const std::string& d = m_dir.path();
        const std::string m = kModules;
        std::string config =
            "ServerRoot \"" + d + "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port) +
            "\nPidFile " + d + "/httpd.pid\nErrorLog /dev/stderr\nUser nobody\nGroup nogroup\n";
        // The name mpm_event becomes a LoadModule line for mpm_event_module with the file
        // mod_mpm_event.so. The directives below depend on the modules in this list, so a new
        // directive may need its module added here.
        for (const char* module :
             {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest"})
            config += std::string("LoadModule ") + module + "_module " + m + "/mod_" + module + ".so\n";
        // Only /private asks for a login; the rest of the document root is open. Require
        // valid-user accepts any name in the password file, which holds alice alone.
        config += "DocumentRoot \"" + d + "/www\"\n<Directory \"" + d +
                  "/www\">\n  Require all granted\n</Directory>\n<Location /private>\n  AuthType Digest\n"
                  "  AuthName \"private area\"\n  AuthDigestProvider file\n  AuthUserFile \"" +
                  passwords + "\"\n  Require valid-user\n</Location>\n";
        return m_dir.write("httpd.conf", config);
    }

    YSmartPtr<YHTTPConnection> connection() {
        std::string u = "http://127.0.0.1:" + std::to_string(m_port) + "/private/secret.txt";
        YSmartPtr<YHTTPRequest> request =
            YHTTPRequest::requestWithURL(YURL::URLWithString(YString::stringWithUTF8String(u.c_str())));
        YSmartPtr<YHTTPConnection> c =
            YHTTPConnection::connectionWithRequest(request, YHTTPConnection::kNoProxy);
        if (c)
            attach(c, m_listener, false, true);
        return c;
    }

    TempDir m_dir;
    ytest::ChildProcess m_server;
    int m_port = -1;
    YSmartPtr<YGenericTestListener> m_listener;
};

TEST_F(YHTTPConnectionGenericApacheRunLoopTest, DigestSucceeds) {
    // Must be the password hashed in SetUp, and must be set before start because onChallenge reads
    // it during the loop.
    m_listener->password = "pw";
    YSmartPtr<YHTTPConnection> c = connection();
    ASSERT_TRUE(c);
    c->start();
    ASSERT_TRUE(runUntilDone(m_listener));
    EXPECT_TRUE(m_listener->finished);
    EXPECT_EQ(m_listener->challenges, 1);
    EXPECT_EQ(m_listener->statuses, std::vector<int32_t>{200});
    EXPECT_EQ(m_listener->body, "digest protected\n");
}

TEST_F(YHTTPConnectionGenericApacheRunLoopTest, WrongPasswordEndsWithUnauthorized) {
    m_listener->password = "not the password";
    YSmartPtr<YHTTPConnection> c = connection();
    ASSERT_TRUE(c);
    c->start();
    ASSERT_TRUE(runUntilDone(m_listener));
    EXPECT_TRUE(m_listener->finished);
    EXPECT_EQ(m_listener->challenges, 1);
    // Only the status is compared: the body is apache's own error page, whose text this test does
    // not fix.
    EXPECT_EQ(m_listener->statuses, std::vector<int32_t>{401});
}

// Location resolution without a server: the redirect request is built from the current URL.
TEST(YHTTPConnectionGenericTest, RedirectRequestForLocationTable) {
    struct Row {
        const char* name;
        const char* base;
        const char* location;
        const char* expected;  // null: no request
    };
    const Row rows[] = {
        {"absolute path keeps scheme, host and port", "https://h:8443/a/b", "/next", "https://h:8443/next"},
        {"relative name replaces the last segment", "https://h:8443/a/b", "c", "https://h:8443/a/c"},
        {"relative name under a directory", "http://h/a/", "c", "http://h/a/c"},
        {"absolute URL replaces everything", "http://h/a", "https://other:444/x?y=1",
         "https://other:444/x?y=1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The connection is never started; setRequest alone gives redirectRequestForLocation the
        // URL to resolve against.
        YSmartPtr<YHTTPConnectionGeneric> c(new YHTTPConnectionGeneric());
        c->setRequest(
            YHTTPRequest::requestWithURL(YURL::URLWithString(YString::stringWithUTF8String(row.base))));
        YSmartPtr<YMutableHTTPRequest> next =
            c->redirectRequestForLocation(YString::stringWithUTF8String(row.location));
        if (!row.expected) {
            EXPECT_EQ(next, nullptr);
            continue;
        }
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(text(next->url()->absoluteString()), row.expected);
    }
}

TEST(YHTTPConnectionGenericTest, CrossOriginRedirectRequestDropsSecrets) {
    struct Row {
        const char* name;
        const char* location;
        bool kept;
    };
    const Row rows[] = {
        {"same origin", "/x", true},
        {"other port", "http://h:81/x", false},
        {"other scheme", "https://h/x", false},
        {"other host", "http://g/x", false},
        {"host differs only in case", "http://H:80/x", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YHTTPConnectionGeneric> c(new YHTTPConnectionGeneric());
        YSmartPtr<YHTTPRequest> request =
            YHTTPRequest::requestWithURL(YURL::URLWithString(YSTR("http://h/a")));
        // Written in lower case here and looked up with a capital below, so the rule has to hold
        // whatever the spelling of the name.
        request->header()->setValue(YSTR("Digest x"), YSTR("authorization"));
        request->header()->setValue(YSTR("k=v"), YSTR("Cookie"));
        c->setRequest(request);
        YSmartPtr<YMutableHTTPRequest> next =
            c->redirectRequestForLocation(YString::stringWithUTF8String(row.location));
        ASSERT_NE(next, nullptr);
        // Compared with kept in both directions, so losing the header within one origin fails the
        // row just as carrying it to another does.
        EXPECT_EQ(next->header()->valueForName("Authorization") != nullptr, row.kept);
        EXPECT_EQ(next->header()->valueForName("Cookie") != nullptr, row.kept);
        // The original request is never changed.
        EXPECT_NE(request->header()->valueForName("Authorization"), nullptr);
    }
}

}  // namespace
