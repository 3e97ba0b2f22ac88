/*
 * Runs YHTTPSimpleConnection against real peers on the loopback interface: nginx for plain and TLS
 * traffic, and a Python server for unusual framing, cookies, proxying and faults. fetch() builds a
 * request from Options, attaches a Recorder to the listeners, runs the exchange on the calling
 * thread and returns the Recorder for inspection. Expected bodies come from curl, from
 * patternBytes() or from literals, while connection use is read from nginx's access log, from the
 * Python server's counters or by taking entries out of the pool. That pool is shared by the whole
 * process, so tests that check pooling on a port empty it first where earlier entries could
 * mislead them.
 */
#include "modules/HTTPProto/YHTTPSimpleConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YConstantString.h"
#include "foundation/YString.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPConnectionEntry.h"
#include "modules/HTTPProto/YHTTPConnectionManager.h"
#include "modules/HTTPProto/YHTTPCookieManager.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "modules/ProxyClients/YProxySettings.h"
#include "modules/ProxyClients/YProxySettingsCustom.h"
#include "net/YProxyInfo.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/modules/SSLStream/OpenSSL/YSSLTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using yhttptest::ServerProcess;
using yhttptest::TempDir;

// Goes through c_str(), so text with a zero byte inside would be cut there. Bodies therefore
// travel as YData instead.
YSmartPtr<YString> httpSimpleConnectionStr(const std::string& text) {
    return YString::stringWithUTF8String(text.c_str());
}

// Collects the events of one exchange. Listeners run on the exchange's thread; the mutex lets the
// test thread wait for the end.
Y_STATICS(Recorder);

// The tests read the public fields directly, without the mutex, once runSynchronously() or one of
// the waits has returned.
class Recorder final : public YInherits<YObject, Recorder_statics::typeNameVal> {
public:
    // Has to run before the exchange starts, or early events would be missed. makeConnection()
    // takes care of that order.
    void attach(YHTTPSimpleConnection* connection) {
        connection->socketListeners.add(ySelector(this, &Recorder::onSocket).get());
        connection->responseListeners.add(ySelector(this, &Recorder::onResponse).get());
        connection->dataListeners.add(ySelector(this, &Recorder::onData).get());
        connection->finishListeners.add(ySelector(this, &Recorder::onFinish).get());
        connection->failureListeners.add(ySelector(this, &Recorder::onFailure).get());
    }
    void onSocket(YSmartPtr<YHTTPSimpleConnection>, YSmartPtr<YSocket> socket) {
        std::lock_guard<std::mutex> lock(m_mutex);
        sockets++;
        // Stays true once a socket was seen, whatever later events carry.
        hadSocket = hadSocket || socket;
    }
    void onResponse(YSmartPtr<YHTTPSimpleConnection>, YSmartPtr<YHTTPResponse> r) {
        std::lock_guard<std::mutex> lock(m_mutex);
        response = r;
        responses++;
    }
    void onData(YSmartPtr<YHTTPSimpleConnection> connection, YSmartPtr<YMutableData> data) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            body.append(static_cast<const char*>(data->bytes()), data->length());
            pieces++;
            // The mutex is still held here, so a woken waiter goes on only after the two lines
            // below have run and sees all the fields updated.
            m_ended.notify_all();
            largestPiece = std::max<uint64_t>(largestPiece, data->length());
            emptyPiece = emptyPiece || data->length() == 0;
        }
        // Outside the locked block on purpose: std::mutex is not recursive, so a listener run from
        // within cancel() on this thread could not lock it again.
        if (cancelAfterBytes > 0 && body.size() >= cancelAfterBytes)
            connection->cancel();
    }
    void onFinish(YSmartPtr<YHTTPSimpleConnection>) {
        std::lock_guard<std::mutex> lock(m_mutex);
        finishes++;
        m_ended.notify_all();
    }
    void onFailure(YSmartPtr<YHTTPSimpleConnection>, YSmartPtr<YError> error) {
        std::lock_guard<std::mutex> lock(m_mutex);
        failures++;
        // A failure without an error object is stored as 1. The tests expect negative codes, so
        // such a failure cannot pass for a proper one.
        errorCode = error ? error->code() : 1;
        m_ended.notify_all();
    }
    // Polls (bounded) until the worker has handed out at least one body piece.
    bool waitForData(double seconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked before waiting too, so a piece that arrived before the call is
        // not missed, and a spurious wakeup does not end the wait.
        return m_ended.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return pieces > 0; });
    }
    // Returns false when the time runs out without a finish or a failure. The cancel test counts
    // on exactly that result.
    bool waitForEnd(double seconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_ended.wait_for(lock, std::chrono::duration<double>(seconds),
                                [this] { return finishes + failures > 0; });
    }

    int sockets = 0;
    bool hadSocket = false;
    int responses = 0;
    YSmartPtr<YHTTPResponse> response;
    std::string body;
    int pieces = 0;
    uint64_t largestPiece = 0;
    bool emptyPiece = false;
    int finishes = 0;
    int failures = 0;
    int32_t errorCode = 0;
    // Once body has at least this many bytes, onData() cancels the connection from the exchange's
    // own thread. 0 switches this off.
    size_t cancelAfterBytes = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
};

// The defaults describe a plain GET with keep-alive and certificate checks, so a test sets only
// what it is about.
struct Options {
    std::string method = "GET";
    std::string body;
    bool keepAlive = true;
    bool verify = true;
    // Off by default, so that a test reaches its peer directly unless it is about proxies.
    bool useProxySettings = false;
    double timeout = 10;
    // A plain pointer: the test that sets it keeps the manager alive across its fetches.
    YHTTPCookieManager* cookies = nullptr;
    std::vector<std::pair<std::string, std::string>> fields;
};

// Returns null when the URL does not parse. An empty body string leaves the body null, so the
// request is built without body data rather than with data of length 0.
YSmartPtr<YHTTPRequest> makeRequest(const std::string& url, const Options& options) {
    YSmartPtr<YURL> parsed = YURL::URLWithString(httpSimpleConnectionStr(url));
    if (!parsed)
        return nullptr;
    YSmartPtr<YHTTPHeader> header = YHTTPHeader::header();
    // The pairs hold name and then value, whereas setValue() takes the value first.
    for (const auto& field : options.fields)
        header->setValue(httpSimpleConnectionStr(field.second), httpSimpleConnectionStr(field.first));
    YSmartPtr<YData> body;
    if (!options.body.empty())
        body = YData::dataWithBytes(options.body.data(), options.body.size());
    return YHTTPRequest::request(parsed, httpSimpleConnectionStr(options.method), nullptr, header, body,
                                 nullptr);
}

// Sets all options and attaches the recorder before handing the connection out, so the caller only
// has to run or start it. Null when the request could not be built.
YSmartPtr<YHTTPSimpleConnection> makeConnection(const std::string& url,
                                                const Options& options,
                                                Recorder* recorder) {
    YSmartPtr<YHTTPRequest> request = makeRequest(url, options);
    if (!request)
        return nullptr;
    YSmartPtr<YHTTPSimpleConnection> connection =
        YHTTPSimpleConnection::connectionWithRequest(request, options.keepAlive);
    connection->setTimeout(options.timeout);
    connection->setUsesProxySettings(options.useProxySettings);
    connection->setVerifiesCertificate(options.verify);
    connection->setCookieManager(options.cookies);
    recorder->attach(connection);
    return connection;
}

// One exchange on the calling thread.
YSmartPtr<Recorder> fetch(const std::string& url, const Options& options = {}) {
    // If the URL does not parse, nothing runs and the recorder keeps its zeros. Callers that
    // expect one finish or one failure then fail.
    YSmartPtr<Recorder> recorder(new Recorder);
    YSmartPtr<YHTTPSimpleConnection> connection = makeConnection(url, options, recorder);
    if (connection) {
        // 0 is expected for failed exchanges as well, because tests for cut bodies and refused
        // connections also come through here. The outcome is read from the recorder.
        EXPECT_EQ(connection->runSynchronously(), 0);
    }
    return recorder;
}

// Takes (and so removes) the pooled entry for the loopback port; true when there was one.
bool takePooled(const char* host, int port) {
    YSmartPtr<YHTTPConnectionManager> pool = YHTTPConnectionManager::sharedManager();
    // The entry taken is used only as a truth value and dropped at the end of the statement. Each
    // call therefore empties one place in the pool, and callers can loop until it returns false.
    return pool && pool->takeConnection(YHostEndpoint::endpointWithHost(httpSimpleConnectionStr(host), port));
}

// curl's view of the same URL: the decoded body, or "<curl failed>".
std::string curlBody(const std::string& url, const std::string& caFile, const Options& options = {}) {
    // With --compressed curl asks for compressed answers and decodes them, so its output compares
    // directly with the decoded body our listeners receive.
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--compressed", "-o", "-", "--max-time", "20"};
    if (!caFile.empty()) {
        argv.push_back("--cacert");
        argv.push_back(caFile);
    }
    if (options.method != "GET") {
        argv.push_back("-X");
        argv.push_back(options.method);
    }
    if (!options.body.empty()) {
        // "@-" makes curl read the body from standard input, where runProcess() supplies it.
        // --data-binary sends those bytes unchanged, while plain --data would strip line breaks.
        argv.push_back("--data-binary");
        argv.push_back("@-");
    }
    argv.push_back(url);
    yhttptest::ProcessResult result = yhttptest::runProcess(argv, options.body);
    if (!result.ran || result.status != 0)
        return "<curl failed>";
    return result.out;
}

// Deterministic bytes that do not compress to nothing.
std::string patternBytes(size_t length) {
    std::string out(length, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>((i % 7 == 0) ? (x & 0xff) : ('a' + (x % 16)));
    }
    return out;
}

// ---- nginx: http and https (test CA), gzip on, keep-alive, access log with connection numbers

class NginxPeer {
public:
    bool start(const ysslTest::TestPKI& pki) {
        if (!m_dir.valid())
            return false;
        // The listeners come first because the config text below needs their port numbers. The
        // first serves http, the second https.
        std::vector<ytest::LoopbackListener> listeners;
        if (!yhttptest::openNginxListeners(&listeners, 2))
            return false;
        m_httpPort = listeners[0].port();
        m_httpsPort = listeners[1].port();
        const std::string& d = m_dir.path();
        std::filesystem::create_directories(d + "/www");
        m_dir.write("www/plain.bin", patternBytes(300000));
        m_dir.write("www/page.html", patternBytes(150000));
        // An empty file gives a quick request whose log lines do not mix with those of the larger
        // files.
        m_dir.write("www/empty.txt", "");
        // The readers below depend on the log format: logFor() takes the first four fields by
        // position, and $request must stay last because it contains spaces. Only text/html is
        // compressed, so page.html arrives gzipped and chunked while plain.bin keeps its
        // Content-Length. The long keep-alive settings stop nginx from closing a pooled connection
        // between two requests of a test.
        std::string config =
            "user root;\nworker_processes 1;\n"
            "error_log " +
            d + "/error.log;\npid " + d +
            "/nginx.pid;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  log_format conn '$connection $connection_requests $request_method $uri $status $request';\n"
            "  access_log " +
            d +
            "/access.log conn;\n"
            "  client_body_temp_path " +
            d + "/body;\n  proxy_temp_path " + d +
            "/proxy;\n"
            "  fastcgi_temp_path " +
            d + "/fastcgi;\n  uwsgi_temp_path " + d +
            "/uwsgi;\n"
            "  scgi_temp_path " +
            d +
            "/scgi;\n"
            "  default_type application/octet-stream;\n"
            "  types { text/html html; }\n"
            "  keepalive_timeout 60s;\n  keepalive_requests 1000;\n"
            "  gzip on;\n  gzip_min_length 0;\n  gzip_types text/html;\n"
            "  server {\n"
            "    listen 127.0.0.1:" +
            std::to_string(m_httpPort) +
            ";\n"
            "    listen 127.0.0.1:" +
            std::to_string(m_httpsPort) +
            " ssl;\n"
            "    ssl_certificate " +
            pki.dir().file("server.pem") +
            ";\n"
            "    ssl_certificate_key " +
            pki.dir().file("server.key") +
            ";\n"
            "    root " +
            d +
            "/www;\n"
            // Static files answer POST too, so a POST has a known body.
            "    error_page 405 =200 $uri;\n"
            "  }\n"
            "}\n";
        std::string conf = m_dir.write("nginx.conf", config);
        return yhttptest::startNginx(m_process, d, conf, listeners);
    }
    std::string http(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_httpPort) + path;
    }
    // Uses the name "localhost", which the server certificate lists. The proxy test expects the
    // same name in its CONNECT line, so the two have to change together.
    std::string https(const std::string& path) const {
        return "https://localhost:" + std::to_string(m_httpsPort) + path;
    }
    // Reads the served file back from disk, as the reference for bodies fetched without curl.
    std::string file(const std::string& name) const {
        std::ifstream in(m_dir.path() + "/www/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The access log lines whose URI is path: (connection number, request number on it).
    std::vector<std::pair<long, long>> logFor(const std::string& path) const {
        std::vector<std::pair<long, long>> out;
        std::ifstream in(m_dir.path() + "/access.log");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            long connection = 0, requests = 0;
            std::string method, uri;
            // A line such as "7 3 GET /plain.bin 200 GET /plain.bin HTTP/1.1" yields the pair (7,
            // 3): the third request on connection 7. $uri holds the path alone, so a request that
            // named an absolute URI is found under its path too.
            fields >> connection >> requests >> method >> uri;
            if (uri == path)
                out.emplace_back(connection, requests);
        }
        return out;
    }
    // The request lines as they arrived, of the log lines whose URI is path.
    std::vector<std::string> requestLinesFor(const std::string& path) const {
        std::vector<std::string> out;
        std::ifstream in(m_dir.path() + "/access.log");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string connection, requests, method, uri, status, request;
            fields >> connection >> requests >> method >> uri >> status;
            // std::ws skips the blank after the status, and getline then takes the rest of the
            // line with its inner spaces, for example "GET /plain.bin HTTP/1.1".
            std::getline(fields >> std::ws, request);
            if (uri == path)
                out.push_back(request);
        }
        return out;
    }
    // nginx writes a log line after the answer went out: waits (bounded) for count lines.
    std::vector<std::pair<long, long>> waitForLog(const std::string& path, size_t count) const {
        std::vector<std::pair<long, long>> log;
        // At most 500 rounds of 10 ms, about five seconds. When that is not enough the shorter log
        // is returned, so callers check the size themselves.
        for (int i = 0; i < 500; ++i) {
            log = logFor(path);
            if (log.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return log;
    }
    int httpPort() const { return m_httpPort; }
    int httpsPort() const { return m_httpsPort; }

private:
    // Members are destroyed in reverse order, so m_process goes before the directory that nginx
    // works in.
    TempDir m_dir;
    int m_httpPort = -1;
    int m_httpsPort = -1;
    ServerProcess m_process;
};

// ---- a Python server for chunked bodies, deflate, cookies and faults. It speaks HTTP/1.1 with
// keep-alive by hand so that every byte on the wire is the test's choice.
const std::string kPythonServer = ytest::peerScript("http_simple_connection_server.py");

class PythonPeer {
public:
    bool start() {
        if (!m_process.start({yhttptest::kPython, kPythonServer}))
            return false;
        // The server prints its port as its first line. No line gives -1 and text without a number
        // gives 0 from atoi, and both make start() return false.
        std::string line = m_process.readLine(10);
        m_port = line.empty() ? -1 : std::atoi(line.c_str());
        return m_port > 0;
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int port() const { return m_port; }
    // How often the server saw "METHOD /path".
    int count(const std::string& key) {
        Options options;
        // The query uses a connection of its own and leaves none in the pool. Otherwise it would
        // disturb the pooled connections that the calling test is about.
        options.keepAlive = false;
        options.fields = {{"X-Key", key}};
        YSmartPtr<Recorder> r = fetch(url("/count"), options);
        return r->finishes == 1 ? std::atoi(r->body.c_str()) : -1;
    }

private:
    ServerProcess m_process;
    int m_port = -1;
};

// The test CA is made once per suite, but each test gets fresh server processes, so access logs
// and request counters start empty. The connection pool is not reset between tests.
class YHTTPSimpleConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pki = new ysslTest::TestPKI;
        if (!s_pki->ok() ||
            !s_pki->makeLeaf("server", "localhost", "DNS:localhost,IP:127.0.0.1", 30, false, true)) {
            // A CA that is only half set up is dropped, so that SetUp() sees null and fails each
            // test with a clear message.
            delete s_pki;
            s_pki = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete s_pki;
        s_pki = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_pki) << "test CA";
        ASSERT_TRUE(m_nginx.start(*s_pki));
        ASSERT_TRUE(m_python.start());
    }

    static ysslTest::TestPKI* s_pki;
    NginxPeer m_nginx;
    PythonPeer m_python;
};

ysslTest::TestPKI* YHTTPSimpleConnectionTest::s_pki = nullptr;

TEST_F(YHTTPSimpleConnectionTest, BodiesMatchCurl) {
    // These two trust the test CA only while they are in scope. ConnectAndTLSFailures leaves them
    // out to see the handshake fail.
    ysslTest::ScopedSystemTrustFile trust(s_pki->caFile());
    ysslTest::ScopedTestRoots roots(s_pki->caFile());
    Options post;
    post.method = "POST";
    post.body = patternBytes(70000);
    const struct {
        const char* name;
        std::string url;
        Options options;
        bool tls;
        const char* coding;    // "Content-Encoding" of the answer, "" for none
        const char* transfer;  // "Transfer-Encoding" of the answer, "" for none
    } rows[] = {
        {"nginx, Content-Length", m_nginx.http("/plain.bin"), {}, false, "", ""},
        {"nginx, gzip (chunked)", m_nginx.http("/page.html"), {}, false, "gzip", "chunked"},
        {"nginx over TLS, Content-Length", m_nginx.https("/plain.bin"), {}, true, "", ""},
        {"nginx over TLS, gzip", m_nginx.https("/page.html"), {}, true, "gzip", "chunked"},
        {"nginx, POST", m_nginx.http("/plain.bin"), post, false, "", ""},
        {"chunked in odd pieces, with a trailer", m_python.url("/chunked"), {}, false, "", "chunked"},
        // The length belongs to the compressed bytes only; the chunked framing wins.
        {"gzip in chunks with a Content-Length", m_python.url("/chunked-gzip"), {}, false, "gzip", "chunked"},
        {"gzip with Content-Length", m_python.url("/gzip-length"), {}, false, "gzip", ""},
        {"deflate (zlib)", m_python.url("/deflate"), {}, false, "deflate", ""},
        {"POST echoed", m_python.url("/echo"), post, false, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string expected = curlBody(row.url, row.tls ? s_pki->caFile() : "", row.options);
        ASSERT_NE(expected, "<curl failed>");
        // An empty expected body would match a client that delivered nothing, so it counts as a
        // broken row.
        ASSERT_FALSE(expected.empty());
        for (int round = 0; round < 2; ++round) {  // the second goes over the pooled connection
            SCOPED_TRACE(round);
            YSmartPtr<Recorder> r = fetch(row.url, row.options);
            ASSERT_EQ(r->failures, 0) << r->errorCode;
            EXPECT_EQ(r->finishes, 1);
            EXPECT_EQ(r->responses, 1);
            EXPECT_EQ(r->sockets, 1);
            EXPECT_TRUE(r->hadSocket);
            ASSERT_TRUE(r->response);
            EXPECT_EQ(r->response->statusCode(), 200);
            // The header still shows the coding as the server sent it, although the body pieces
            // have already been decoded.
            YSmartPtr<YString> coding = r->response->header()->valueForName("Content-Encoding");
            EXPECT_EQ(coding ? coding->UTF8String() : std::string(), row.coding);
            YSmartPtr<YString> transfer = r->response->header()->valueForName("Transfer-Encoding");
            EXPECT_EQ(transfer ? transfer->UTF8String() : std::string(), row.transfer);
            // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of up to
            // 300000 bytes.
            EXPECT_TRUE(r->body == expected) << r->body.size() << " vs " << expected.size();
            // The limit applies to what listeners receive, so one compressed read that unpacks to
            // a lot has to be split.
            EXPECT_LE(r->largestPiece, YHTTPSimpleConnection::kBodyPieceSize);
            EXPECT_FALSE(r->emptyPiece);
        }
    }
    // curl and our client would agree on a truncated file as well, so the size of the file is
    // checked separately.
    EXPECT_EQ(m_nginx.file("plain.bin").size(), 300000u);
}

TEST_F(YHTTPSimpleConnectionTest, PooledRequestsShareOneConnection) {
    ysslTest::ScopedSystemTrustFile trust(s_pki->caFile());
    ysslTest::ScopedTestRoots roots(s_pki->caFile());
    const struct {
        const char* name;
        std::string url;
        std::string path;
    } rows[] = {
        {"http", m_nginx.http("/plain.bin"), "/plain.bin"},
        {"https, gzip", m_nginx.https("/page.html"), "/page.html"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The first round opens the connection and the four after it should find it in the pool.
        for (int i = 0; i < 5; ++i) {
            YSmartPtr<Recorder> r = fetch(row.url);
            ASSERT_EQ(r->finishes, 1) << r->errorCode;
        }
        std::vector<std::pair<long, long>> log = m_nginx.waitForLog(row.path, 5);
        ASSERT_EQ(log.size(), 5u);
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].first, log[0].first) << "request " << i << " on another connection";
            // nginx counts requests per connection from 1. Five fetches over one connection
            // therefore log (c, 1) to (c, 5) with the same c, and a reconnect on the way would
            // start again at 1.
            EXPECT_EQ(log[i].second, static_cast<long>(i + 1));
        }
    }
    // Without keep-alive every request has a connection of its own, and none is pooled.
    Options close;
    close.keepAlive = false;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(fetch(m_nginx.http("/empty.txt"), close)->finishes, 1);
    std::vector<std::pair<long, long>> log = m_nginx.waitForLog("/empty.txt", 2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].first, log[1].first);
    // A request number of 1 shows that the second fetch was the first request on its connection.
    EXPECT_EQ(log[1].second, 1);
}

TEST_F(YHTTPSimpleConnectionTest, HeadAndEmptyBodies) {
    // HEAD answers carry the length of a body they do not have.
    Options head;
    head.method = "HEAD";
    // Clears any earlier entry, so that the one found at the end must be the connection the HEAD
    // request used.
    takePooled("127.0.0.1", m_nginx.httpPort());
    YSmartPtr<Recorder> r = fetch(m_nginx.http("/plain.bin"), head);
    EXPECT_EQ(r->finishes, 1) << r->errorCode;
    // The answer announces 300000 bytes that never come. A client that waited for them would not
    // finish, and could not give the connection back to the pool.
    EXPECT_EQ(r->pieces, 0);
    EXPECT_TRUE(takePooled("127.0.0.1", m_nginx.httpPort()));
}

TEST_F(YHTTPSimpleConnectionTest, FramingAndReuseOfOneResponse) {
    const struct {
        const char* name;
        const char* path;
        std::string body;
        bool pooled;
    } rows[] = {
        {"Content-Length 0: no data event, pooled", "/empty", "", true},
        {"204 with a length has no body", "/no-content", "", true},
        {"Connection value compared lower-cased", "/close-upper", "ok", false},
        {"HTTP/1.0 closes despite keep-alive", "/http10", "ok", false},
        {"unknown coding passed on undecoded", "/br", std::string("\x0b\x01\x80x", 4), true},
        // Requests are not pipelined: a byte past the answer's framing means the connection is no
        // longer at an answer boundary, and those bytes must never pass for the next answer.
        {"bytes after the framed body: not pooled", "/extra-bytes", "ok", false},
        // The end of the connection ends the body; such a connection is never reused.
        {"no length: body up to the end of the connection", "/to-eof", patternBytes(100000).substr(0, 5000),
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Empties the pool for this port first, so the check at the end of the row sees only the
        // connection this fetch left behind.
        while (takePooled("127.0.0.1", m_python.port())) {
        }
        YSmartPtr<Recorder> r = fetch(m_python.url(row.path));
        EXPECT_EQ(r->failures, 0) << r->errorCode;
        EXPECT_EQ(r->finishes, 1);
        EXPECT_TRUE(r->body == row.body);
        // An empty body means no data event at all, not one event with zero bytes.
        if (row.body.empty()) {
            EXPECT_EQ(r->pieces, 0);
        }
        // Checks and cleans up in one step: the entry found is also removed.
        EXPECT_EQ(takePooled("127.0.0.1", m_python.port()), row.pooled);
    }
}

TEST_F(YHTTPSimpleConnectionTest, CutBodiesFailAndAreNotPooled) {
    const struct {
        const char* name;
        const char* path;
    } rows[] = {
        {"closed before Content-Length bytes", "/cut-length"},
        {"closed before the last chunk", "/cut-chunked"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        while (takePooled("127.0.0.1", m_python.port())) {
        }
        YSmartPtr<Recorder> r = fetch(m_python.url(row.path));
        EXPECT_EQ(r->finishes, 0);
        EXPECT_EQ(r->failures, 1);
        // The end of the stream before the announced end of the body has its own code, so a cut
        // download cannot be taken for a short but complete one.
        EXPECT_EQ(r->errorCode, kYResultIncomplete);
        // The header was complete before the cut, so the response event comes first and the
        // failure follows it.
        EXPECT_EQ(r->responses, 1);
        EXPECT_FALSE(takePooled("127.0.0.1", m_python.port()));
    }
}

TEST_F(YHTTPSimpleConnectionTest, StalePooledConnectionIsRetriedForGetOnly) {
    while (takePooled("127.0.0.1", m_python.port())) {
    }
    // The server closes after answering, so the pooled connection is dead when it is used next.
    ASSERT_EQ(fetch(m_python.url("/then-close"))->finishes, 1);
    // This fetch takes the dead connection from the pool, fails on it and has to repeat the
    // request on a new one without reporting the failure.
    YSmartPtr<Recorder> get = fetch(m_python.url("/then-close"));
    EXPECT_EQ(get->finishes, 1) << get->errorCode;
    EXPECT_EQ(get->body, "ok");
    // One request from each fetch. The attempt on the dead connection never reached the server and
    // is not counted.
    EXPECT_EQ(m_python.count("GET /then-close"), 2);

    // A POST on a pooled connection that the server drops after reading it is not sent again.
    ASSERT_EQ(fetch(m_python.url("/empty"))->finishes, 1);
    // The fetch of /empty has just left a live connection in the pool, and this POST is meant to
    // use it.
    Options post;
    post.method = "POST";
    post.body = "payload";
    YSmartPtr<Recorder> r = fetch(m_python.url("/drop"), post);
    EXPECT_EQ(r->finishes, 0);
    EXPECT_EQ(r->failures, 1);
    EXPECT_LT(r->errorCode, 0);
    // The server has read the request, so the client cannot know whether it was acted upon.
    // Sending a POST again could carry it out twice.
    EXPECT_EQ(m_python.count("POST /drop"), 1);

    // On a new connection nothing is sent twice either.
    Options fresh = post;
    fresh.keepAlive = false;
    r = fetch(m_python.url("/drop"), fresh);
    EXPECT_EQ(r->failures, 1);
    // The counter runs on from the earlier part: one request from there and one from here.
    EXPECT_EQ(m_python.count("POST /drop"), 2);
}

TEST_F(YHTTPSimpleConnectionTest, CookiesAreStoredApartAndSentBack) {
    YSmartPtr<YHTTPCookieManager> cookies(new YHTTPCookieManager);
    Options options;
    // Both fetches share this manager: the first fills it from the answer, and the second takes
    // its "Cookie" field from it.
    options.cookies = cookies;
    ASSERT_EQ(fetch(m_python.url("/cookies"), options)->finishes, 1);
    YSmartPtr<Recorder> r = fetch(m_python.url("/show-cookie"), options);
    ASSERT_EQ(r->finishes, 1);
    // Three fields kept apart although the first one's date holds ", "; the Secure one stays
    // off a plain connection.
    EXPECT_NE(r->body.find("a=1"), std::string::npos) << r->body;
    EXPECT_NE(r->body.find("b=2"), std::string::npos) << r->body;
    EXPECT_EQ(r->body.find("s=3"), std::string::npos) << r->body;
    // Without a manager no "Cookie" field is written.
    EXPECT_EQ(fetch(m_python.url("/show-cookie"))->body, "");
}

TEST_F(YHTTPSimpleConnectionTest, ConnectAndTLSFailures) {
    // The test needs a port on which nothing is listening, so that the connect is refused rather
    // than answered.
    const int closedPort = yhttptest::pickLoopbackPort();
    YSmartPtr<Recorder> r = fetch("http://127.0.0.1:" + std::to_string(closedPort) + "/");
    EXPECT_EQ(r->failures, 1);
    EXPECT_EQ(r->errorCode, kYResultConnectionRefused);
    // The test CA is not trusted here: the handshake inside the first write fails.
    r = fetch(m_nginx.https("/plain.bin"));
    EXPECT_EQ(r->failures, 1);
    EXPECT_LT(r->errorCode, 0);
    // No response event may come before the handshake has succeeded, so nothing from an unverified
    // server reaches a listener.
    EXPECT_EQ(r->responses, 0);
    // Without verification the same server answers.
    Options unverified;
    unverified.verify = false;
    r = fetch(m_nginx.https("/empty.txt"), unverified);
    EXPECT_EQ(r->finishes, 1) << r->errorCode;
}

TEST_F(YHTTPSimpleConnectionTest, ProxiesFromTheSettings) {
    ysslTest::ScopedSystemTrustFile trust(s_pki->caFile());
    ysslTest::ScopedTestRoots roots(s_pki->caFile());
    // The current proxy settings are global. A destructor resets them even when an ASSERT leaves
    // the test early, so later tests do not inherit these proxies.
    struct Restore {
        ~Restore() { YProxySettings::setCurrentSettings(nullptr); }
    } restore;
    YSmartPtr<YProxySettingsCustom> settings = YProxySettingsCustom::settings();
    settings->addProxy(
        YProxyInfo::proxyWithType(YSTR("http"), YSTR("127.0.0.1"), m_python.port(), nullptr, nullptr));
    settings->addProxy(
        YProxyInfo::proxyWithType(YSTR("https"), YSTR("127.0.0.1"), m_python.port(), nullptr, nullptr));
    // Both entries point to the Python server, but their types lead to different requests: the
    // absolute URI for the http URL, and a CONNECT tunnel for the https one.
    YProxySettings::setCurrentSettings(settings);
    Options options;
    options.useProxySettings = true;

    // An "http" proxy is addressed directly and gets the absolute URI (the target is never
    // connected: the proxy answers).
    const std::string target = "http://localhost:1/abs?x=1";
    YSmartPtr<Recorder> r = fetch(target, options);
    EXPECT_EQ(r->finishes, 1) << r->errorCode;
    // The proxy answers with the request target it was given, so the body shows that the whole URI
    // was sent, query included.
    EXPECT_EQ(r->body, target);

    // An https URL goes through the proxy's CONNECT tunnel, with TLS to the server inside it.
    r = fetch(m_nginx.https("/plain.bin"), options);
    EXPECT_EQ(r->finishes, 1) << r->errorCode;
    EXPECT_TRUE(r->body == m_nginx.file("plain.bin"));
    // Exactly one CONNECT, addressed to the name and port in the URL. The tunnel stays in the
    // pool, since options keeps connections alive.
    EXPECT_EQ(m_python.count("CONNECT localhost:" + std::to_string(m_nginx.httpsPort())), 1);

    // A proxy of type "http" gets no tunnel: the connection goes to it, TLS runs over that
    // connection (verified against the URL's host) and the request line names the absolute URI.
    // nginx's TLS port stands in for such a proxy and serves the request itself.
    YSmartPtr<YProxySettingsCustom> httpOnly = YProxySettingsCustom::settings();
    httpOnly->addProxy(YProxyInfo::proxyWithType(YSTR("http"), YSTR("127.0.0.1"), m_nginx.httpsPort(),
                                                 nullptr, nullptr));
    YProxySettings::setCurrentSettings(httpOnly);
    // (A new connection: the pool holds the tunnel of the other proxy for the same server.)
    Options fresh = options;
    fresh.keepAlive = false;
    r = fetch(m_nginx.https("/empty.txt"), fresh);
    EXPECT_EQ(r->finishes, 1) << r->errorCode;
    ASSERT_EQ(m_nginx.waitForLog("/empty.txt", 1).size(), 1u);
    // With a proxy of type "http" the absolute form is expected even though the connection runs
    // over TLS.
    EXPECT_EQ(m_nginx.requestLinesFor("/empty.txt"),
              std::vector<std::string>{"GET " + m_nginx.https("/empty.txt") + " HTTP/1.1"});
    // Through the tunnel of the proxy of type "https", the request line names the path alone.
    YProxySettings::setCurrentSettings(settings);
    r = fetch(m_nginx.https("/plain.bin"), options);
    EXPECT_EQ(r->finishes, 1) << r->errorCode;
    // Two lines for this path: the first fetch through the tunnel and the one just made.
    EXPECT_EQ(m_nginx.waitForLog("/plain.bin", 2).size(), 2u);
    // back() is the newest line, because nginx appends to the log in order.
    EXPECT_EQ(m_nginx.requestLinesFor("/plain.bin").back(), "GET /plain.bin HTTP/1.1");

    // Switched off per connection: straight to the server.
    options.useProxySettings = false;
    r = fetch(m_nginx.http("/empty.txt"), options);
    EXPECT_EQ(r->finishes, 1) << r->errorCode;
    // The first line came from the fetch through the "http" proxy, so the second one proves that
    // this request reached nginx.
    EXPECT_EQ(m_nginx.waitForLog("/empty.txt", 2).size(), 2u);
}

// ---- the worker thread

using YHTTPSimpleConnectionThreadTest = YHTTPSimpleConnectionTest;

TEST_F(YHTTPSimpleConnectionThreadTest, StartRunsTheExchangeOnItsThread) {
    YSmartPtr<Recorder> recorder(new Recorder);
    YSmartPtr<YHTTPSimpleConnection> connection = makeConnection(m_python.url("/chunked"), {}, recorder);
    // start() returns while the exchange goes on, so the results may be read only after
    // waitForEnd().
    connection->start();
    connection->start();  // once only
    ASSERT_TRUE(recorder->waitForEnd(20));
    EXPECT_EQ(recorder->finishes, 1);
    EXPECT_EQ(recorder->body, patternBytes(100000));
}

TEST_F(YHTTPSimpleConnectionThreadTest, CancelDuringTheBodyEndsSilently) {
    // Starts with no pooled connection for this port, so an entry found after a cancel could only
    // come from the cancelled exchange.
    while (takePooled("127.0.0.1", m_python.port())) {
    }
    const struct {
        const char* name;
        bool fromListener;
    } rows[] = {
        {"cancel from a data listener", true},
        {"cancel from another thread", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<Recorder> recorder(new Recorder);
        Options options;
        // Longer than the waits below, at most 10 and 1 seconds, so the stalled body cannot run
        // into the timeout and be recorded as a failure meanwhile.
        options.timeout = 20;
        YSmartPtr<YHTTPSimpleConnection> connection =
            makeConnection(m_python.url("/slow"), options, recorder);
        // One byte is enough: the first body piece triggers the cancel on the exchange's own
        // thread, inside its listener call.
        if (row.fromListener)
            recorder->cancelAfterBytes = 1;
        connection->start();
        // The server sends 20000 bytes and then stalls: wait for them, then cancel the blocked wait.
        ASSERT_TRUE(recorder->waitForData(10));
        if (!row.fromListener)
            connection->cancel();
        // The timeout is the expected result here: for a full second after the cancel neither a
        // finish nor a failure may be reported.
        EXPECT_FALSE(recorder->waitForEnd(1.0));
        EXPECT_EQ(recorder->finishes, 0);
        EXPECT_EQ(recorder->failures, 0);
        EXPECT_TRUE(connection->isCancelled());
        // Part of the body was still to come, so the connection is not at the start of a new
        // answer and must not be reused.
        EXPECT_FALSE(takePooled("127.0.0.1", m_python.port()));
    }
}

}  // namespace
