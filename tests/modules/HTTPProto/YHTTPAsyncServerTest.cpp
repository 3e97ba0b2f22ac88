/*
 * Drives an asynchronous HTTP and WebSocket server over loopback sockets and checks its answers,
 * its logging and its connection count. The fixture builds a run loop, an owner and a server for
 * each test, and the server moves forward just while the test thread turns that loop, so the waits
 * here turn it. Requests come from raw sockets or from peer processes run on a helper thread. The
 * owner answers them by path and records them, and hands upgraded connections to echo sessions.
 * Handlers and limits are set before the server starts, and teardown stops the loop last.
 */
#include "modules/HTTPProto/YHTTPAsyncServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDate.h"
#include "foundation/YIOLoop.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutputMemory.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPAsyncServerConnection.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "modules/HTTPProto/YHTTPResponse.h"
#include "modules/HTTPProto/YWebSocketInputStream.h"
#include "modules/HTTPProto/YWebSocketOutputStream.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/modules/SSLStream/OpenSSL/YSSLTestSupport.h"
#include "tests/net/YSocketTestSupport.h"
#include "tests/support/YTestLogging.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using ytest::LogCapture;

// A null string becomes visible text, so a failed comparison prints something readable instead of
// dereferencing null.
std::string httpAsyncServerText(YString* s) {
    return s ? s->UTF8String() : "(null)";
}

// Goes through c_str(), so the text ends at its first NUL byte; the callers here pass plain UTF-8
// text.
YSmartPtr<YString> httpAsyncServerStr(const std::string& s) {
    return YString::stringWithUTF8String(s.c_str());
}

// --- the owner's side: handlers and WebSocket echo sessions --------------------------------------

Y_STATICS(YServerTestEcho);

// Echoes every WebSocket message with its own opcode on the server's run loop, one at a time; a
// close frame is answered with a close frame, then both streams are cancelled.
class YServerTestEcho final : public YInherits<YObject, YServerTestEcho_statics::typeNameVal> {
public:
    // The loop is kept as a bare pointer and must outlive the session. The fixture sees to that by
    // holding the loop itself and ending the sessions before it stops it.
    YServerTestEcho(YRunLoop* loop, YWebSocketInputStream* in, YWebSocketOutputStream* out)
        : m_loop(loop), m_in(in), m_out(out) {}

    // Asks for the next frame. onFrame calls this again when a message is not yet complete or
    // needs no reply, and onWritten calls it once an echo has gone out, which is what keeps the
    // session to one message at a time.
    void start() { m_in->readFramesAsync(m_loop, ySelector(this, &YServerTestEcho::onFrame).get()); }

    // May be called repeatedly: a close, a failure and the fixture's teardown can each end the
    // same session. The flag is set before the streams are touched, so a callback that arrives
    // during or after the cancelling finds it and returns at once.
    void end() {
        if (m_ended)
            return;
        m_ended = true;
        m_in->stopReadingFrames();
        m_out->cancelAsyncWrite();
        m_in->cancel();
        m_out->cancel();
    }

    bool ended() const { return m_ended; }
    int echoed() const { return m_echoed; }

private:
    void onFrame(YResult result, int32_t opcode, const uint8_t* bytes, uint64_t length, bool final) {
        if (m_ended)
            return;
        // Tested ahead of the general failure check: a lack of data just asks for the next frame,
        // while other negative results end the session.
        if (result == kYResultWouldBlockRead) {
            start();
            return;
        }
        if (result < 0) {
            end();
            return;
        }
        if (opcode == YWebSocketOutputStream::kOpcodeClose) {
            // A close frame can arrive in pieces; the reply waits for the last one.
            if (!final) {
                start();
                return;
            }
            // Set before the write begins, so that onWritten ends the session when the close frame
            // is out instead of reading on.
            m_closing = true;
            // When the write cannot even be started, the session is ended here rather than left to
            // the callback.
            if (m_out->writeCloseAsync(m_loop, ySelector(this, &YServerTestEcho::onWritten).get()) < 0)
                end();
            return;
        }
        if (opcode != YWebSocketOutputStream::kOpcodeText && opcode != YWebSocketOutputStream::kOpcodeBinary) {
            start();  // pings and pongs go unanswered
            return;
        }
        // Pieces collect here until the final one. A piece counts towards the message just when it
        // is reported with the text or binary opcode, since others have been skipped above.
        m_message.append(reinterpret_cast<const char*>(bytes), length);
        if (!final) {
            start();
            return;
        }
        std::string message;
        // Leaves m_message empty before the echo starts, so the next message does not begin with
        // the bytes of this one.
        message.swap(m_message);
        auto done = ySelector(this, &YServerTestEcho::onWritten);
        // The opcode reported with the final piece picks the kind of reply. Text has its own call;
        // what is left here is binary and goes out through the stream's ordinary write.
        YResult written = opcode == YWebSocketOutputStream::kOpcodeText
                              ? m_out->writeTextAsync(m_loop, message.data(), message.size(), done.get())
                              : m_out->asyncWrite(m_loop, message.data(), message.size(), done.get());
        // No read is requested on success: the session rests until onWritten reports the echo as
        // done. The counter therefore tells how many echoes were started, not how many were
        // delivered.
        if (written < 0)
            end();
        else
            ++m_echoed;
    }

    // Closes the circle from onFrame. A failed write or a finished close reply ends the session,
    // and a finished echo asks for the next frame.
    void onWritten(YSmartPtr<YOutputStream>, YResult result) {
        if (m_ended)
            return;
        if (result < 0 || m_closing)
            end();
        else
            start();
    }

    YRunLoop* m_loop;
    YSmartPtr<YWebSocketInputStream> m_in;
    YSmartPtr<YWebSocketOutputStream> m_out;
    std::string m_message;
    // True from the moment the peer's close frame is complete; it turns the next write callback
    // into the end of the session.
    bool m_closing = false;
    bool m_ended = false;
    int m_echoed = 0;
};

Y_STATICS(YServerTestOwner);

// The server's owner in these tests. The request handler answers by path:
//   /null    no response (the server answers 500)
//   /server  a response with a Server field of its own
//   /body    the length of the request body as text
//   /empty   200 without a body
//   /auth    200 when the request carries Basic credentials "user:pass" or "jürgen:pässwörd",
//            else 401
//   other    "hello " and the path
class YServerTestOwner final : public YInherits<YObject, YServerTestOwner_statics::typeNameVal> {
public:
    explicit YServerTestOwner(YRunLoop* loop) : m_loop(loop) {}

    // The immediate handler: its return value is the answer. Each request is recorded before the
    // path is looked at, so tests can count dispatches even for paths that give no response.
    YSmartPtr<YHTTPResponse> answer(YSmartPtr<YHTTPAsyncServer>, YSmartPtr<YHTTPRequest> request) {
        requests.push_back(request);
        const std::string path = httpAsyncServerText(request->url()->path());
        if (path == "/null")
            return nullptr;
        if (path == "/server") {
            YSmartPtr<YHTTPResponse> response = YHTTPResponse::responseWithText(YSTR("custom"));
            // setValue takes the value first and the field name second.
            response->header()->setValue(YSTR("Custom/2"), YSTR("Server"));
            return response;
        }
        if (path == "/empty")
            return YHTTPResponse::responseWithStatus(200);
        if (path == "/body") {
            // A missing body reports 0 just like an empty one. A test that sees "0" therefore
            // knows that no body bytes arrived, not which of the two cases it was.
            YSmartPtr<YData> body = request->body();
            return YHTTPResponse::responseWithText(
                httpAsyncServerStr(std::to_string(body ? body->length() : 0)));
        }
        if (path == "/auth") {
            // Either pair is enough. The second has letters outside ASCII, so it passes just when
            // the server compares the credentials as UTF-8 bytes.
            bool authorized = YHTTPAsyncServer::isAuthorizedBasic(request, YSTR("user"), YSTR("pass")) ||
                              YHTTPAsyncServer::isAuthorizedBasic(request, httpAsyncServerStr("jürgen"),
                                                                  httpAsyncServerStr("pässwörd"));
            return authorized ? YHTTPResponse::responseWithText(YSTR("welcome"))
                              : YHTTPResponse::responseWithText(YSTR("go away"), 401);
        }
        return YHTTPResponse::responseWithText(httpAsyncServerStr("hello " + path));
    }

    // Answers later, from a selector of its own on the run loop, through sendResponse.
    void answerLater(YSmartPtr<YHTTPAsyncServer> server,
                     YSmartPtr<YHTTPAsyncServerConnection> connection,
                     YSmartPtr<YHTTPRequest> request) {
        requests.push_back(request);
        // Even with a delay of zero the answer is made in a later turn of the loop, after this
        // handler has returned. Server, connection and request travel along as bound arguments,
        // because sendLater has no other way to know which connection it answers.
        m_loop->performSelectorAfterDelay(
            ySelector(this, &YServerTestOwner::sendLater)->bindArguments(server, connection, request).get(), 0.0);
    }

    void onWebSocket(YSmartPtr<YHTTPAsyncServer>,
                     YSmartPtr<YHTTPRequest> request,
                     YSmartPtr<YWebSocketInputStream> in,
                     YSmartPtr<YWebSocketOutputStream> out) {
        // Upgrades are recorded apart from ordinary requests, so a test can tell which of the two
        // handlers a request reached.
        upgradeRequests.push_back(request);
        // The vector keeps the session after this call returns, and tests read its echo count
        // there even when the client has gone.
        sessions.push_back(YSmartPtr<YServerTestEcho>(new YServerTestEcho(m_loop, in, out)));
        sessions.back()->start();
    }

    // Sessions that ended by themselves are still in the vector; end() does nothing for those.
    void endSessions() {
        for (YSmartPtr<YServerTestEcho>& session : sessions)
            session->end();
    }

    std::vector<YSmartPtr<YHTTPRequest>> requests;
    std::vector<YSmartPtr<YHTTPRequest>> upgradeRequests;
    std::vector<YSmartPtr<YServerTestEcho>> sessions;

private:
    void sendLater(YSmartPtr<YHTTPAsyncServer> server,
                   YSmartPtr<YHTTPAsyncServerConnection> connection,
                   YSmartPtr<YHTTPRequest> request) {
        // The counterpart of returning a response from answer(): the connection has to be named.
        // The "later " prefix shows a test which route the answer took.
        server->sendResponse(connection, YHTTPResponse::responseWithText(httpAsyncServerStr(
                                             "later " + httpAsyncServerText(request->url()->path()))));
    }

    YRunLoop* m_loop;
};

// --- the client's side: raw bytes over a plain socket -------------------------------------------

struct Response {
    int status = 0;
    std::map<std::string, std::string> fields;  // names lower-cased
    std::string body;
    bool has(const std::string& name) const { return fields.count(name) > 0; }
    // The name must be given in lower case, as the parser stores it. A missing field and an empty
    // one both give "", so use has() to tell them apart.
    std::string field(const std::string& name) const {
        auto found = fields.find(name);
        return found == fields.end() ? "" : found->second;
    }
};

// The complete answers at the front of `bytes`: a head, then its "Content-Length" body; an answer
// without the field takes the rest (a 101 then holds the first frames).
std::vector<Response> parseResponses(const std::string& bytes) {
    // Callers hand in the bytes gathered so far and parse them afresh each time. An answer that is
    // still incomplete is left out and shows up in a later call, which is how waitForResponses can
    // count.
    std::vector<Response> responses;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t headEnd = bytes.find("\r\n\r\n", at);
        if (headEnd == std::string::npos)
            break;
        Response response;
        std::vector<std::string> lines;
        size_t line = at;
        while (line < headEnd) {
            // The last line of the head ends exactly at headEnd, so a line end is always found.
            // For "HTTP/1.1 200 OK", CRLF, "A: b", CRLF, CRLF the first line ends at 15 and the
            // next starts at 17; that one ends at 21, which is headEnd, and moving on to 23 stops
            // the loop.
            size_t end = bytes.find("\r\n", line);
            lines.push_back(bytes.substr(line, end - line));
            line = end + 2;
        }
        // Bytes that do not begin like a status line stop the parsing; the answers found before
        // them are still returned.
        if (lines.empty() || lines[0].compare(0, 5, "HTTP/") != 0)
            break;
        // Reads the number after the first space: "HTTP/1.1 404 Not Found" gives 404.
        response.status = std::atoi(lines[0].c_str() + lines[0].find(' ') + 1);
        for (size_t i = 1; i < lines.size(); ++i) {
            size_t colon = lines[i].find(':');
            std::string name = lines[i].substr(0, colon);
            // Field names are case-insensitive in HTTP, so they are stored in one form. The cast
            // to unsigned char is needed because tolower is undefined for negative values other
            // than EOF.
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Skips the spaces after the colon; a field with nothing behind them is stored as
            // empty. If a name occurs twice, the later value replaces the earlier one.
            size_t value = lines[i].find_first_not_of(' ', colon + 1);
            response.fields[name] = value == std::string::npos ? "" : lines[i].substr(value);
        }
        size_t bodyStart = headEnd + 4;
        // Without a length nothing marks the end, so the rest of the bytes belong to this answer
        // and no further one can be looked for. A 101 counts as complete as soon as its head is
        // there.
        if (!response.has("content-length")) {
            response.body = bytes.substr(bodyStart);
            responses.push_back(response);
            break;
        }
        size_t length = std::stoul(response.field("content-length"));
        // The body is still on its way, so the answer does not count yet. The subtraction cannot
        // wrap, because bodyStart is at most the number of bytes.
        if (bytes.size() - bodyStart < length)
            break;
        response.body = bytes.substr(bodyStart, length);
        responses.push_back(response);
        // The next answer on a kept connection begins right behind this body.
        at = bodyStart + length;
    }
    return responses;
}

// One TCP connection to the server, non-blocking on our side; every wait turns the server's loop.
class RawClient {
public:
    // The system completes a loopback connect through the listen backlog, so it succeeds before
    // the server accepts. That lets the same thread connect first and turn the server's loop
    // afterwards.
    explicit RawClient(int port) : m_fd(yhttptest::connectLoopback(port)) {
        if (m_fd)
            fcntl(m_fd.get(), F_SETFL, O_NONBLOCK);
    }

    bool connected() const { return static_cast<bool>(m_fd); }

    // Sends every byte, turning the loop while our socket buffer is full; false when the server
    // closed or the time-out passed.
    bool send(YRunLoop* loop, const std::string& bytes, double seconds = 20) {
        // The deadline is looked at just when the socket takes no more bytes; steady progress is
        // not cut short.
        const double deadline = yhttptest::secondsNow() + seconds;
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
            // SIGPIPE, which would end the test process.
            ssize_t k = ::send(m_fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (k > 0) {
                sent += static_cast<size_t>(k);
                continue;
            }
            // The socket buffer is full or the call was interrupted. The server drains that buffer
            // on this very thread, so waiting without turning its loop would get nowhere.
            if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (yhttptest::secondsNow() > deadline)
                    return false;
                (void)loop->runWithTimeout(0.01);
                // Incoming bytes are taken during a long send as well, so answers do not pile up
                // in the socket.
                pump();
                continue;
            }
            return false;
        }
        return true;
    }

    // Takes what has arrived; notes the server's close (or reset).
    void pump() {
        char buffer[65536];
        // Reads until the socket has no more, since one call may return just a part. After the
        // close has been noted the socket is not read again.
        while (!m_closed) {
            ssize_t k = recv(m_fd.get(), buffer, sizeof buffer, 0);
            if (k > 0) {
                m_received.append(buffer, static_cast<size_t>(k));
                continue;
            }
            // Zero bytes mean an orderly close, and errors such as ECONNRESET count as one too.
            // "Nothing there yet" and an interrupted call leave the connection open for the next
            // pump.
            if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                m_closed = true;
            break;
        }
    }

    // Pumps before each check, so the condition sees the bytes and the close that the last turn of
    // the loop produced.
    bool runUntil(YRunLoop* loop, const std::function<bool()>& done, double seconds = 10) {
        return ytest::runUntil(
            loop,
            [&] {
                pump();
                return done();
            },
            seconds);
    }
    bool waitClosed(YRunLoop* loop) {
        return runUntil(loop, [&] { return m_closed; });
    }
    // Until n complete answers have arrived (or the server closed); whether they did.
    bool waitForResponses(YRunLoop* loop, size_t n) {
        // A close ends the wait early, as no further answer can come. The count is then taken
        // again, because answers that arrived just before the close are still valid.
        runUntil(loop, [&] { return m_closed || parseResponses(m_received).size() >= n; });
        return parseResponses(m_received).size() >= n;
    }
    // A few short turns of the loop, for checks that something does not happen.
    void settle(YRunLoop* loop) {
        // Twenty turns of up to 10 ms each, so about 0.2 seconds at most. An event that comes
        // later than that would be missed.
        for (int i = 0; i < 20; ++i) {
            (void)loop->runWithTimeout(0.01);
            pump();
        }
    }

    const std::string& received() const { return m_received; }
    std::vector<Response> responses() const { return parseResponses(m_received); }
    // Tells what the last pump saw; without another pump a fresh close stays unnoticed.
    bool closed() const { return m_closed; }

private:
    yhttptest::Fd m_fd;
    std::string m_received;
    bool m_closed = false;
};

// Each extra field has to bring its own CRLF, because the one added here is the blank line that
// ends the head.
std::string upgradeRequest(const std::string& extraFields) {
    return "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraFields + "\r\n";
}

// The example key and accept value from RFC 6455. The accept value depends on the key alone, so a
// fixed key lets the tests compare the server's answer with a constant.
constexpr const char* kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char* kSampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
const std::string kUpgradeFields = std::string("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ") +
                                   kSampleKey + "\r\nSec-WebSocket-Version: 13\r\n";

// A masked client frame of the binary payload.
std::string maskedFrame(const std::string& payload) {
    // RFC 6455 requires clients to mask their frames. A fixed key will do here and keeps the bytes
    // the same from run to run.
    const uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
    std::string frame;
    // 0x80 marks the final fragment and 2 is the binary opcode; together they are 0x82.
    frame += static_cast<char>(0x82);
    // The high bit says that a mask follows, and the low seven bits hold the length. This form
    // covers payloads up to 125 bytes, as 126 and 127 announce a longer length field. For "ping!"
    // the byte is 0x80 | 5 = 0x85.
    frame += static_cast<char>(0x80 | payload.size());
    frame.append(reinterpret_cast<const char*>(key), 4);
    // Each byte is XORed with the key byte at its position modulo 4. In "ping!" the 'p' becomes
    // 0x70 ^ 0x11 = 0x61, and the '!' at index 4 uses the first key byte again: 0x21 ^ 0x11 =
    // 0x30.
    for (size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(payload[i] ^ key[i % 4]);
    return frame;
}

// --- real WebSocket clients ---------------------------------------------------------------------

// Sends text and binary messages of the three length forms, expects each echoed as it was sent, and
// closes. One line per message.
const std::string kPythonClient = ytest::peerScript("websocket_client.py");

// Covers the three ways a frame states its length: 5 bytes fit the short form, 70000 need the
// 64-bit one, and the text repeated 3000 times at 8 UTF-8 bytes each makes 24000, which takes the
// 16-bit one. Each message waits for the echo of the one before. With "node -e" the arguments
// start at index 1, hence slice(1). The exit status is 0 after a close, 1 after an error and 2
// after the client's own time-out.
constexpr const char* kNodeClient = R"JS(
const WebSocket = require('ws');
const fs = require('fs');
const [url, ca] = process.argv.slice(1);
const ws = new WebSocket(url, ca ? { ca: fs.readFileSync(ca) } : {});
const messages = ['hello', Buffer.alloc(70000, 7), 'grüße '.repeat(3000)];
let next = 0;
ws.on('open', () => ws.send(messages[0]));
ws.on('message', (data, isBinary) => {
  const sent = messages[next];
  const same = typeof sent === 'string' ? !isBinary && data.toString() === sent
                                        : isBinary && Buffer.compare(data, sent) === 0;
  console.log(same ? 'ok' : 'mismatch');
  if (++next < messages.length) ws.send(messages[next]); else ws.close();
});
ws.on('close', () => process.exit(0));
ws.on('error', (e) => { console.log('error ' + e.message); process.exit(1); });
setTimeout(() => { console.log('timeout'); process.exit(2); }, 20000);
)JS";

// --- the fixture -----------------------------------------------------------------------------------

class YHTTPAsyncServerTest : public ::testing::Test {
protected:
    // Bits that can be combined, as in kWebSocket | kRequest; startServer installs a handler for
    // each bit that is set.
    enum Handlers : unsigned {
        kWebSocket = 1,
        kRequest = 2,
        kRequestLater = 4,
    };

    static void SetUpTestSuite() {
        // The keys and certificates are made once and shared by the tests of the suite. Success is
        // remembered in s_pkiReady, so that just the tests that ask for HTTPS fail without them.
        s_pki = new ysslTest::TestPKI();
        s_pkiReady = s_pki->ok() && s_pki->makeLeaf("server", "127.0.0.1", "IP:127.0.0.1,DNS:localhost", 30,
                                                    false, true);
    }
    static void TearDownTestSuite() {
        delete s_pki;
        s_pki = nullptr;
    }

    void SetUp() override {
        // Keeps a write to a connection that the peer has closed from ending the whole test
        // process.
        ySocketTest::ignoreBrokenPipe();
        m_loop = YRunLoop::newRunLoop();
        ASSERT_TRUE(m_loop);
        m_owner = YSmartPtr<YServerTestOwner>(new YServerTestOwner(m_loop));
    }

    void TearDown() override {
        // The server is missing when starting it failed. It stops accepting first, then the echo
        // sessions end and the server is released, and the loop they run on is stopped last.
        if (m_server)
            m_server->stop();
        m_owner->endSessions();
        m_server = nullptr;
        m_loop->stop();
    }

    // Binds to port 0, so the system picks a free port and tests can run side by side. The number
    // is known once the socket is bound and goes out through the pointer. On failure the result is
    // null and the port is left as it was.
    static YSmartPtr<YServerSocket> listenLoopback(int* port) {
        YSmartPtr<YServerSocket> socket =
            YServerSocket::serverSocketWithEndpoint(ySocketTest::loopbackEndpoint(0).get(), true);
        if (!socket || socket->listen(16) != kYResultOK)
            return nullptr;
        YSmartPtr<YSocketEndpoint> local = socket->localEndpoint();
        *port = local ? local->port() : 0;
        return socket;
    }

    // Starts the server last, when its sockets, handlers and limits are in place. The HTTPS socket
    // gets a port of its own, so one server serves both kinds in the same test.
    void startServer(unsigned handlers,
                     bool withHTTPS = false,
                     const std::function<void(YHTTPAsyncServer*)>& configure = {}) {
        YSmartPtr<YServerSocket> http = listenLoopback(&m_httpPort);
        ASSERT_TRUE(http);
        m_server = YHTTPAsyncServer::serverWithSockets(YArray::arrayWithObject(http).get());
        if (withHTTPS) {
            ASSERT_TRUE(s_pkiReady);
            YSmartPtr<YServerSocket> https = listenLoopback(&m_httpsPort);
            ASSERT_TRUE(https);
            m_server->addSSLServerSocket(https, ysslTest::dataOfFile(s_pki->pem("server")),
                                         ysslTest::dataOfFile(s_pki->key("server")));
        }
        if (handlers & kWebSocket)
            m_server->webSocketHandlers().add(ySelector(m_owner.get(), &YServerTestOwner::onWebSocket).get());
        // This single handler is assigned and answers through its return value, while the entries
        // of requestHandlers(), added below, answer through sendResponse.
        if (handlers & kRequest)
            m_server->requestHandler() = ySelector(m_owner.get(), &YServerTestOwner::answer);
        if (handlers & kRequestLater)
            m_server->requestHandlers().add(ySelector(m_owner.get(), &YServerTestOwner::answerLater).get());
        // Runs after the handlers are installed and before the start, so a test's own settings
        // hold from the first connection on.
        if (configure)
            configure(m_server);
        m_server->start(m_loop);
    }

    // Runs a peer process to its end while the test thread turns the server's loop.
    yhttptest::ProcessResult runPeer(const std::vector<std::string>& argv, double seconds = 30) {
        // The peer blocks until its process ends, so it needs a thread of its own while this one
        // keeps the server going. The flag is set after the result is stored, and join() comes
        // before the result is read. The loop waits 10 seconds longer than the process may run, so
        // the process time-out comes first.
        std::atomic<bool> done{false};
        yhttptest::ProcessResult result;
        std::thread peer([&] {
            result = yhttptest::runProcess(argv, "", seconds);
            done = true;
        });
        ytest::runUntil(m_loop.get(), [&] { return done.load(); }, seconds + 10);
        peer.join();
        return result;
    }

    std::string url(const char* scheme, int port, const std::string& path) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }

    static ysslTest::TestPKI* s_pki;
    static bool s_pkiReady;

    // Declared first and therefore destroyed last: the owner keeps a bare pointer to the loop.
    YSmartPtr<YRunLoop> m_loop;
    YSmartPtr<YServerTestOwner> m_owner;
    YSmartPtr<YHTTPAsyncServer> m_server;
    int m_httpPort = 0;
    int m_httpsPort = 0;
};

ysslTest::TestPKI* YHTTPAsyncServerTest::s_pki = nullptr;
bool YHTTPAsyncServerTest::s_pkiReady = false;

TEST_F(YHTTPAsyncServerTest, RealWebSocketClientsAreUpgradedAndEchoed) {
    // Starts with HTTPS as well, since each client connects once in the clear and once over TLS.
    startServer(kWebSocket, true);
    const std::string node = "/usr/bin/node";
    struct Row {
        const char* name;
        std::vector<std::string> argv;
    };
    const std::string ca = s_pki->caFile();
    // A CA file as the last argument tells the client which certificates to accept. Node is
    // started through env, because that sets NODE_PATH for the child without changing this
    // process.
    const Row rows[] = {
        {"python ws", {yhttptest::kPython, kPythonClient, url("ws", m_httpPort, "/py")}},
        {"python wss", {yhttptest::kPython, kPythonClient, url("wss", m_httpsPort, "/py"), ca}},
        {"node ws",
         {"/usr/bin/env", "NODE_PATH=/usr/share/nodejs", node, "-e", kNodeClient, url("ws", m_httpPort, "/node")}},
        {"node wss",
         {"/usr/bin/env", "NODE_PATH=/usr/share/nodejs", node, "-e", kNodeClient, url("wss", m_httpsPort, "/node"),
          ca}},
    };
    size_t upgrades = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        yhttptest::ProcessResult result = runPeer(row.argv);
        EXPECT_TRUE(result.ran);
        EXPECT_EQ(result.status, 0) << result.err;
        // One "ok" for each of the three messages, so a missing, extra or altered echo changes the
        // output.
        EXPECT_EQ(result.out, "ok\nok\nok\n") << result.err;
        // Has to stop the test on failure, because the next check takes the last session and there
        // must be one. The counter grows by one with each client.
        ASSERT_EQ(m_owner->upgradeRequests.size(), ++upgrades);
        EXPECT_EQ(m_owner->sessions.back()->echoed(), 3);
        // Handed over: the server holds nothing of an upgraded connection.
        EXPECT_EQ(m_server->connectionCount(), 0u);
    }
}

TEST_F(YHTTPAsyncServerTest, CurlGetWithoutRequestHandlerGetsNoAnswer) {
    // Created before the server starts, so that log lines from the very first connection are
    // caught.
    LogCapture log;
    startServer(kWebSocket);
    yhttptest::ProcessResult result = runPeer({"/usr/bin/curl", "-sS", url("http", m_httpPort, "/")});
    EXPECT_EQ(result.status, 52) << result.err;  // curl's "empty reply from server"
    EXPECT_NE(result.err.find("Empty reply"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    // The request did arrive and was parsed; it was the lack of a handler that left it unanswered.
    EXPECT_EQ(log.count("no http handler set, ignoring"), 1);
    EXPECT_EQ(m_server->connectionCount(), 0u);
}

TEST_F(YHTTPAsyncServerTest, CurlGetIsAnsweredByTheRequestHandler) {
    startServer(kRequest);
    struct Row {
        const char* path;
        int status;
        const char* body;
        const char* server;  // null: no Server field
        bool dated;
    };
    const Row rows[] = {
        {"/hello", 200, "hello /hello", "YHTTPAsyncServer/1.0", true},
        {"/server", 200, "custom", "Custom/2", true},
        {"/null", 500, "Internal server error", nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // With -i curl prints the head along with the body, so its output can be parsed like raw
        // bytes from a socket.
        yhttptest::ProcessResult result = runPeer({"/usr/bin/curl", "-sS", "-i", url("http", m_httpPort, row.path)});
        ASSERT_EQ(result.status, 0) << result.err;
        std::vector<Response> responses = parseResponses(result.out);
        ASSERT_EQ(responses.size(), 1u) << result.out;
        EXPECT_EQ(responses[0].status, row.status);
        EXPECT_EQ(responses[0].body, row.body);
        // The default name is added when the response has no Server field, and a name set by the
        // handler is kept. The 500 that stands in for a missing response carries neither Server
        // nor Date.
        EXPECT_EQ(responses[0].has("server"), row.server != nullptr);
        if (row.server) {
            EXPECT_EQ(responses[0].field("server"), row.server);
        }
        EXPECT_EQ(responses[0].has("date"), row.dated);
        if (row.dated) {
            // The date has to parse as an HTTP date; its value is not compared, as it changes with
            // the clock.
            EXPECT_TRUE(YDate::dateWithHTTPString(httpAsyncServerStr(responses[0].field("date"))));
        }
    }
    // Each connection was closed after its answer.
    EXPECT_EQ(m_server->connectionCount(), 0u);
}

TEST_F(YHTTPAsyncServerTest, CurlKeepAliveIsHonouredOnlyWhenAsked) {
    LogCapture log;
    startServer(kRequest);
    struct Row {
        const char* name;
        std::vector<std::string> extra;
        // How many connections the two requests of one curl run should need.
        int connections;
    };
    const Row rows[] = {
        {"asked for", {"-H", "Connection: keep-alive"}, 1},
        {"not asked for", {}, 2},
    };
    int accepted = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> argv = {"/usr/bin/curl", "-sS"};
        argv.insert(argv.end(), row.extra.begin(), row.extra.end());
        argv.push_back(url("http", m_httpPort, "/a"));
        // Both addresses go to one curl process, which uses its connection again if the server has
        // left it open.
        argv.push_back(url("http", m_httpPort, "/b"));
        yhttptest::ProcessResult result = runPeer(argv);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "hello /ahello /b");
        // The capture spans both rows, so the expected count adds up: 1 after the first row and 1
        // + 2 = 3 after the second.
        accepted += row.connections;
        EXPECT_EQ(log.count("new http connection from"), accepted);
    }
}

TEST_F(YHTTPAsyncServerTest, RequestHandlersAnswerLaterThroughSendResponse) {
    startServer(kRequestLater);
    // Both requests go to one curl run that asks for keep-alive, so an answer sent through
    // sendResponse also has to leave the connection fit for the next request.
    yhttptest::ProcessResult result =
        runPeer({"/usr/bin/curl", "-sS", "-H", "Connection: keep-alive", url("http", m_httpPort, "/one"),
                 url("http", m_httpPort, "/two")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "later /onelater /two");
    EXPECT_EQ(m_owner->requests.size(), 2u);
}

TEST_F(YHTTPAsyncServerTest, HTTPSIsServedWhileAnotherHandshakeStalls) {
    startServer(kRequest, true);
    // A peer that connects to the TLS port and never sends its hello: its handshake waits on the
    // loop, not in it.
    RawClient stalled(m_httpsPort);
    ASSERT_TRUE(stalled.connected());
    // Waits until the server has accepted the silent peer, so its handshake is already pending
    // when curl connects.
    ASSERT_TRUE(stalled.runUntil(m_loop.get(), [&] { return m_server->connectionCount() == 1; }));
    yhttptest::ProcessResult result =
        runPeer({"/usr/bin/curl", "-sS", "--cacert", s_pki->caFile(), "-H", "Connection: keep-alive",
                 url("https", m_httpsPort, "/a"), url("https", m_httpsPort, "/b")});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "hello /ahello /b");
    // The stalled peer is still connected, which shows that the server went on with others without
    // dropping it.
    EXPECT_FALSE(stalled.closed());

    // A peer that speaks no TLS at all is dropped without plaintext.
    RawClient plain(m_httpsPort);
    ASSERT_TRUE(plain.send(m_loop.get(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(plain.waitClosed(m_loop.get()));
    // Looks for an HTTP answer rather than for no bytes at all, since a TLS alert before the close
    // would be acceptable.
    EXPECT_EQ(plain.received().find("HTTP/"), std::string::npos);
}

TEST_F(YHTTPAsyncServerTest, StopEndsAcceptingButNotTheConnections) {
    startServer(kRequest);
    RawClient held(m_httpPort);
    // The connection must be accepted before stop() is called; otherwise it would sit in the
    // backlog like the late one.
    ASSERT_TRUE(held.runUntil(m_loop.get(), [&] { return m_server->connectionCount() == 1; }));
    m_server->stop();
    // Connected in the listen backlog, but nobody accepts it any more.
    RawClient late(m_httpPort);
    // Succeeds although nobody accepts: the system has completed the connection and buffers the
    // bytes.
    ASSERT_TRUE(late.send(m_loop.get(), "GET /late HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(held.send(m_loop.get(), "GET /held HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(held.waitForResponses(m_loop.get(), 1));
    EXPECT_EQ(held.responses()[0].body, "hello /held");
    // Gives the server time to accept by mistake, so that the silence checked next means
    // something.
    late.settle(m_loop.get());
    EXPECT_EQ(late.received(), "");
    EXPECT_FALSE(late.closed());
    // One request in total, so the late one did not even reach the handler.
    EXPECT_EQ(m_owner->requests.size(), 1u);
}

TEST_F(YHTTPAsyncServerTest, OversizedHeadsAreDroppedWhileOthersAreServed) {
    LogCapture log;
    startServer(kRequest);
    std::string bigHead = "GET / HTTP/1.1\r\nHost: h\r\n";
    // Each line is about 815 bytes, far below the line limit, but 90 of them make some 73000
    // bytes. This row therefore trips the limit of the whole head and not that of a line.
    for (int i = 0; i < 90; ++i)
        bigHead += "X-Filler-" + std::to_string(i) + ": " + std::string(800, 'f') + "\r\n";
    bigHead += "\r\n";
    struct Row {
        const char* name;
        std::string bytes;
    };
    const Row rows[] = {
        {"a line over 16384 bytes", "GET /" + std::string(16384, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"a head over 65536 bytes", bigHead},
    };
    int drops = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // This peer connects first and stays silent, so it is in the middle of its own connection
        // when the greedy one is dropped.
        RawClient other(m_httpPort);
        ASSERT_TRUE(other.runUntil(m_loop.get(), [&] { return m_server->connectionCount() == 1; }));
        RawClient greedy(m_httpPort);
        (void)greedy.send(m_loop.get(), row.bytes);  // the server may close before all is sent
        ASSERT_TRUE(greedy.waitClosed(m_loop.get()));
        EXPECT_EQ(greedy.received(), "");
        // Exactly one more drop for each row; the capture is not reset in between.
        EXPECT_EQ(log.count("read fail, dropping"), ++drops);
        // The connection that was there already is served as before.
        ASSERT_TRUE(other.send(m_loop.get(), "GET /still HTTP/1.1\r\nHost: h\r\n\r\n"));
        ASSERT_TRUE(other.waitForResponses(m_loop.get(), 1));
        EXPECT_EQ(other.responses()[0].body, "hello /still");
        // Has to be gone before the next row, which expects to start with a single connection.
        ASSERT_TRUE(other.waitClosed(m_loop.get()));
    }
}

TEST_F(YHTTPAsyncServerTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    // A limit of two is reached with a few sockets, and both handlers are present so that each
    // held connection can be put to a different use.
    startServer(kWebSocket | kRequest, false, [](YHTTPAsyncServer* server) { server->setMaxConnections(2); });
    RawClient first(m_httpPort);
    RawClient second(m_httpPort);
    // Both places must be taken before the third peer connects, or that one could be accepted.
    ASSERT_TRUE(first.runUntil(m_loop.get(), [&] { return m_server->connectionCount() == 2; }));
    RawClient third(m_httpPort);
    // The connect itself succeeds through the backlog; the refusal shows as a close with no bytes
    // sent.
    ASSERT_TRUE(third.connected());
    ASSERT_TRUE(third.waitClosed(m_loop.get()));
    EXPECT_EQ(third.received(), "");
    EXPECT_EQ(m_server->connectionCount(), 2u);

    // The two held connections keep working: a GET on one, an upgrade and an echo on the other.
    ASSERT_TRUE(first.send(m_loop.get(), "GET /first HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(first.waitForResponses(m_loop.get(), 1));
    EXPECT_EQ(first.responses()[0].body, "hello /first");
    // The first frame goes out together with the upgrade request, before any 101. The echo can
    // come back just when the bytes behind the head are passed on to the WebSocket stream.
    ASSERT_TRUE(second.send(m_loop.get(), upgradeRequest(kUpgradeFields) + maskedFrame("ping!")));
    // A server's frame is not masked, so it is the byte 0x82, the length 5 and the plain payload.
    // The 'p' is no hexadecimal digit and so ends the escape before it.
    const std::string echo = "\x82\x05ping!";
    // Compares the end of what was received, since the head of the 101 answer stands in front of
    // the echo.
    ASSERT_TRUE(second.runUntil(m_loop.get(), [&] {
        return second.received().size() >= echo.size() &&
               second.received().compare(second.received().size() - echo.size(), echo.size(), echo) == 0;
    }));
    EXPECT_EQ(second.responses()[0].status, 101);

    // Both places are free again: one answered and closed, one handed over.
    ASSERT_TRUE(first.waitClosed(m_loop.get()));
    EXPECT_EQ(m_server->connectionCount(), 0u);
    RawClient fourth(m_httpPort);
    ASSERT_TRUE(fourth.send(m_loop.get(), "GET /fourth HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(fourth.waitForResponses(m_loop.get(), 1));
    EXPECT_EQ(fourth.responses()[0].body, "hello /fourth");
}

TEST_F(YHTTPAsyncServerTest, UpgradeRequestsAndOrdinaryLookalikes) {
    // With both handlers installed a request is answered either way, and the answer shows which
    // handler the server chose.
    startServer(kWebSocket | kRequest);
    struct Row {
        const char* name;
        std::string fields;
        bool upgrades;
    };
    // The rows change one thing at a time: the value's case, the names' case, a missing field, the
    // version or the protocol. The first four are upgraded and the last three are treated as
    // ordinary requests.
    const Row rows[] = {
        {"version 13", kUpgradeFields, true},
        {"mixed-case Upgrade value",
         std::string("Upgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ") + kSampleKey +
             "\r\nSec-WebSocket-Version: 13\r\n",
         true},
        {"lower-case field names",
         std::string("upgrade: websocket\r\nconnection: upgrade\r\nsec-websocket-key: ") + kSampleKey +
             "\r\nsec-websocket-version: 13\r\n",
         true},
        // The Connection field is not looked at.
        {"no Connection field",
         std::string("Upgrade: websocket\r\nSec-WebSocket-Key: ") + kSampleKey + "\r\nSec-WebSocket-Version: 13\r\n",
         true},
        {"version 12",
         std::string("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ") + kSampleKey +
             "\r\nSec-WebSocket-Version: 12\r\n",
         false},
        {"no key", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n", false},
        {"another protocol",
         std::string("Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ") + kSampleKey +
             "\r\nSec-WebSocket-Version: 13\r\n",
         false},
    };
    size_t upgrades = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient client(m_httpPort);
        ASSERT_TRUE(client.send(m_loop.get(), upgradeRequest(row.fields)));
        ASSERT_TRUE(client.waitForResponses(m_loop.get(), 1));
        const Response response = client.responses()[0];
        if (row.upgrades) {
            EXPECT_EQ(response.status, 101);
            EXPECT_EQ(response.field("connection"), "Upgrade");
            EXPECT_EQ(response.field("upgrade"), "websocket");
            EXPECT_EQ(response.field("sec-websocket-accept"), kSampleAccept);
            // The 101 answer goes without the Date and Server fields that ordinary answers get.
            EXPECT_FALSE(response.has("date"));
            EXPECT_FALSE(response.has("server"));
            ++upgrades;
        } else {
            // An ordinary request: the request handler answered it.
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body, "hello /chat");
        }
        // Grows with the upgraded rows and stands still for the others, so an ordinary request
        // does not reach the WebSocket handler.
        EXPECT_EQ(m_owner->upgradeRequests.size(), upgrades);
    }
}

TEST_F(YHTTPAsyncServerTest, RequestsWithoutAURLAreNotAnswered) {
    LogCapture log;
    startServer(kRequest);
    struct Row {
        const char* name;
        const char* request;
        const char* answer;  // null: none, and the connection stays
    };
    // A relative target needs the Host field to become a full URL, while an absolute one brings
    // its host along. Just the first row leaves the server without a URL.
    const Row rows[] = {
        {"relative target without Host", "GET /x HTTP/1.1\r\n\r\n", nullptr},
        {"absolute target without Host", "GET http://example.test/x HTTP/1.1\r\n\r\n", "hello /x"},
    };
    int ignored = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient client(m_httpPort);
        ASSERT_TRUE(client.send(m_loop.get(), row.request));
        if (row.answer) {
            ASSERT_TRUE(client.waitForResponses(m_loop.get(), 1));
            EXPECT_EQ(client.responses()[0].body, row.answer);
            continue;
        }
        // Waits for the log line, because nothing arrives at the client that could be waited for.
        ASSERT_TRUE(client.runUntil(m_loop.get(), [&] { return log.count("bad or empty request") == ignored + 1; }));
        ++ignored;
        // The request has been turned down by now; the extra turns show that neither an answer nor
        // a close follows.
        client.settle(m_loop.get());
        EXPECT_EQ(client.received(), "");
        EXPECT_FALSE(client.closed());
        EXPECT_EQ(m_server->connectionCount(), 1u);
    }
}

TEST_F(YHTTPAsyncServerTest, BodyLengthLimit) {
    LogCapture log;
    startServer(kRequest);
    struct Row {
        uint64_t length;
        bool read;
    };
    // 0x80000 is 524288 bytes, the largest length that is still read; one byte more is refused.
    const Row rows[] = {{0x80000, true}, {0x80001, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        RawClient client(m_httpPort);
        const std::string head =
            "POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(row.length) + "\r\n\r\n";
        if (row.read) {
            ASSERT_TRUE(client.send(m_loop.get(), head + std::string(row.length, 'b')));
            ASSERT_TRUE(client.waitForResponses(m_loop.get(), 1));
            EXPECT_EQ(client.responses()[0].body, std::to_string(row.length));
        } else {
            // Sends the head alone. The close that follows shows that the announced length is
            // enough for the refusal, before any body byte arrives.
            ASSERT_TRUE(client.send(m_loop.get(), head));
            ASSERT_TRUE(client.waitClosed(m_loop.get()));
            EXPECT_EQ(client.received(), "");
            EXPECT_EQ(log.count("content length is too big, dropping"), 1);
        }
    }
}

TEST_F(YHTTPAsyncServerTest, BodyInPiecesIsDispatchedOnceWhenComplete) {
    startServer(kRequest);
    RawClient client(m_httpPort);
    // The pieces hold 3, 4 and 3 body bytes, which make up the 10 announced in the head.
    const std::vector<std::string> pieces = {"POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n", "012",
                                             "3456", "789"};
    // Stops before the last piece. The loop is turned after each send, so the server has seen the
    // piece when the request list is checked.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        ASSERT_TRUE(client.send(m_loop.get(), pieces[i]));
        client.settle(m_loop.get());
        EXPECT_TRUE(m_owner->requests.empty()) << "dispatched after piece " << i;
    }
    ASSERT_TRUE(client.send(m_loop.get(), pieces.back()));
    ASSERT_TRUE(client.waitForResponses(m_loop.get(), 1));
    EXPECT_EQ(client.responses()[0].body, "10");
    // One request after four sends, and its body holds the pieces in their order.
    ASSERT_EQ(m_owner->requests.size(), 1u);
    YSmartPtr<YData> body = m_owner->requests[0]->body();
    ASSERT_TRUE(body);
    EXPECT_EQ(std::string(static_cast<const char*>(body->bytes()), body->length()), "0123456789");
}

TEST_F(YHTTPAsyncServerTest, LengthFieldInAnotherSpellingIsNotRead) {
    startServer(kRequest);
    RawClient client(m_httpPort);
    // Were the body read as the next request on the kept connection, it would be answered too.
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_TRUE(client.send(m_loop.get(), "POST /body HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n"
                                          "content-length: " +
                                              std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled));
    // Waits for the close before counting, so that an answer to the inner request would have
    // arrived by then. The close comes although keep-alive was asked for.
    ASSERT_TRUE(client.waitClosed(m_loop.get()));
    std::vector<Response> responses = client.responses();
    ASSERT_EQ(responses.size(), 1u) << client.received();
    EXPECT_EQ(responses[0].body, "0");  // dispatched at its head, without the body
    EXPECT_EQ(m_owner->requests.size(), 1u);
}

TEST_F(YHTTPAsyncServerTest, KeepAliveFollowsTheConnectionField) {
    startServer(kRequest);
    struct Row {
        const char* name;
        // Sent one after the other, each after the answer to the one before, unless the row is
        // pipelined.
        std::vector<std::string> requests;
        bool pipelined;  // all requests in one send
        std::vector<std::string> bodies;
        bool staysOpen;
    };
    // Shared by the rows, because a relative target without a host would not be answered at all.
    const std::string host = "Host: h\r\n";
    const Row rows[] = {
        {"Connection: close", {"GET /a HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"}, false, {"hello /a"}, false},
        {"HTTP/1.1 without the field", {"GET /a HTTP/1.1\r\n" + host + "\r\n"}, false, {"hello /a"}, false},
        {"Keep-Alive in any case",
         {"GET /a HTTP/1.1\r\n" + host + "Connection: Keep-Alive\r\n\r\n",
          "GET /b HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n"},
         false,
         {"hello /a", "hello /b"},
         true},
        // The client must be told where an answer without a body ends.
        {"answer without a body",
         {"GET /empty HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n",
          "GET /b HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n"},
         false,
         {"", "hello /b"},
         true},
        {"empty body, then a body",
         {"POST /body HTTP/1.1\r\n" + host + "Connection: keep-alive\r\nContent-Length: 0\r\n\r\n",
          "POST /body HTTP/1.1\r\n" + host + "Connection: keep-alive\r\nContent-Length: 3\r\n\r\nabc",
          "GET /c HTTP/1.1\r\n" + host + "\r\n"},
         false,
         {"0", "3", "hello /c"},
         false},
        {"pipelined",
         {"GET /a HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n",
          "POST /body HTTP/1.1\r\n" + host + "Connection: keep-alive\r\nContent-Length: 0\r\n\r\n",
          "GET /b HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n"},
         true,
         {"hello /a", "0", "hello /b"},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient client(m_httpPort);
        if (row.pipelined) {
            // The requests go out in one send, so the server gets the later ones while it is still
            // busy with the first. Their answers must come in the same order.
            std::string all;
            for (const std::string& request : row.requests)
                all += request;
            ASSERT_TRUE(client.send(m_loop.get(), all));
        } else {
            for (size_t i = 0; i < row.requests.size(); ++i) {
                ASSERT_TRUE(client.send(m_loop.get(), row.requests[i]));
                // Waits for the answer before the next request goes out, so each request meets a
                // connection that is idle again.
                ASSERT_TRUE(client.waitForResponses(m_loop.get(), i + 1)) << client.received();
            }
        }
        // Needed for the pipelined rows, where nothing has been waited for so far; it also makes
        // the indexing below valid.
        ASSERT_TRUE(client.waitForResponses(m_loop.get(), row.bodies.size())) << client.received();
        std::vector<Response> responses = client.responses();
        for (size_t i = 0; i < row.bodies.size(); ++i) {
            EXPECT_EQ(responses[i].body, row.bodies[i]);
            // Only a connection that stays open says so; the close is never announced.
            EXPECT_FALSE(responses[i].has("connection") && responses[i].field("connection") != "keep-alive");
        }
        if (row.staysOpen) {
            // An open connection has no event to wait for, so the loop is given some turns in
            // which a close would show.
            client.settle(m_loop.get());
            EXPECT_FALSE(client.closed());
            EXPECT_EQ(m_server->connectionCount(), 1u);
        } else {
            EXPECT_TRUE(client.waitClosed(m_loop.get()));
            EXPECT_EQ(m_server->connectionCount(), 0u);
        }
    }
}

TEST_F(YHTTPAsyncServerTest, IdleConnectionsAreDropped) {
    LogCapture log;
    // The limit is kept short, so that each connection runs out well within the ten seconds that
    // waitClosed allows. HTTPS is on for the row with the missing handshake.
    startServer(kRequest, true, [](YHTTPAsyncServer* server) { server->setIdleTimeout(0.3, 0.05); });
    struct Row {
        const char* name;
        bool secure;
        std::string bytes;
        size_t answers;
    };
    // Each row leaves its connection waiting at another point: before any byte, inside a head,
    // after an ignored request, after an answer, and before the TLS handshake.
    const Row rows[] = {
        {"sends nothing", false, "", 0},
        {"half a head", false, "GET / HTTP/1.1\r\nHost: h\r\n", 0},
        {"relative target without Host", false, "GET /x HTTP/1.1\r\n\r\n", 0},
        {"kept alive after its answer", false, "GET /k HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n", 1},
        {"TLS handshake never started", true, "", 0},
    };
    int drops = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient client(row.secure ? m_httpsPort : m_httpPort);
        ASSERT_TRUE(client.connected());
        if (!row.bytes.empty()) {
            ASSERT_TRUE(client.send(m_loop.get(), row.bytes));
        }
        ASSERT_TRUE(client.waitClosed(m_loop.get()));
        // A drop for idleness brings no answer of its own; the one expected answer is that to the
        // request before it.
        EXPECT_EQ(client.responses().size(), row.answers);
        EXPECT_EQ(log.count("dropping old connection"), ++drops);
        EXPECT_EQ(m_server->connectionCount(), 0u);
    }
}

TEST_F(YHTTPAsyncServerTest, BasicAuthorization) {
    // Failing closed: with no user name or password configured nobody is let in.
    YSmartPtr<YHTTPHeader> header = YHTTPHeader::header();
    // The same header serves the four checks below, so just the configured name and password
    // differ between them.
    header->setValue(YSTR("Basic dXNlcjpwYXNz"), YSTR("Authorization"));
    YSmartPtr<YHTTPRequest> request =
        YHTTPRequest::request(YURL::URLWithString(YSTR("http://h/")), nullptr, nullptr, header, nullptr, nullptr);
    EXPECT_TRUE(YHTTPAsyncServer::isAuthorizedBasic(request, YSTR("user"), YSTR("pass")));
    EXPECT_FALSE(YHTTPAsyncServer::isAuthorizedBasic(request, nullptr, YSTR("pass")));
    EXPECT_FALSE(YHTTPAsyncServer::isAuthorizedBasic(request, YSTR("user"), nullptr));
    EXPECT_FALSE(YHTTPAsyncServer::isAuthorizedBasic(request, nullptr, nullptr));

    // What real clients send.
    startServer(kRequest);
    struct Row {
        const char* name;
        std::vector<std::string> extra;
        int status;
    };
    // The last two rows show how strict the match is: the scheme in lower case and one extra
    // character at the end are each enough for a 401.
    const Row rows[] = {
        {"right credentials", {"-u", "user:pass"}, 200},
        {"UTF-8 credentials", {"-u", "jürgen:pässwörd"}, 200},
        {"wrong password", {"-u", "user:Pass"}, 401},
        {"no credentials", {}, 401},
        {"scheme in lower case", {"-H", "Authorization: basic dXNlcjpwYXNz"}, 401},
        {"credentials with a suffix", {"-H", "Authorization: Basic dXNlcjpwYXNz="}, 401},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Throws the body away and prints just the status code. Curl exits with 0 for a 401 as
        // well, so the exit status shows whether the exchange worked and the output shows its
        // result.
        std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}"};
        argv.insert(argv.end(), row.extra.begin(), row.extra.end());
        argv.push_back(url("http", m_httpPort, "/auth"));
        yhttptest::ProcessResult result = runPeer(argv);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, std::to_string(row.status));
    }
}

}  // namespace

#ifndef NDEBUG
namespace {

// The server is bound to its loop: answering from another thread while the loop runs traps in
// debug builds.
TEST(YHTTPAsyncServerDeathTest, ResponseOffTheLoopThreadTraps) {
    // This style runs the test binary anew for the child instead of just forking, which matters
    // because the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process. There the server has no sockets, and a second thread
    // takes over the loop. The first thread waits until it no longer counts as the loop's thread,
    // so that its sendResponse call really comes from outside. The loop thread is detached because
    // the child is expected to die before anyone could join it.
    EXPECT_DEATH(
        {
            YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
            YSmartPtr<YHTTPAsyncServer> server =
                YHTTPAsyncServer::serverWithSockets(YMutableArray::array().get());
            server->start(loop);
            std::thread([loop] { (void)loop->run(); }).detach();
            while (yIsOnRunLoopThread(loop))  // until the other thread runs the loop
                std::this_thread::yield();
            server->sendResponse(nullptr, nullptr);
        },
        "");
}

}  // namespace
#endif
