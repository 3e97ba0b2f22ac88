#include "modules/HTTPProto/YWebSocketClientGeneric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutputMemory.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "foundation/YURL.h"
#include "net/YBase64.h"
#include "tests/foundation/YPythonTestSupport.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/modules/SSLStream/OpenSSL/YSSLTestSupport.h"
#include "tests/net/YSocketTestSupport.h"
#include "tests/support/YTestLogging.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using ytest::LogCapture;

using yhttptest::kPython;
using yhttptest::ServerProcess;

// Long enough for any step of a loopback connection; only reached when something hangs.
constexpr double kStepSeconds = 20;

YSmartPtr<YString> webSocketClientStr(const std::string& text) {
    return YString::stringWithUTF8String(text.c_str());
}

YSmartPtr<YURL> urlOf(const std::string& text) {
    return YURL::URLWithString(webSocketClientStr(text).get());
}

// As a user gets one: by the abstract name.
YSmartPtr<YWebSocketClient> newClient() {
    return YClassFactory::shared()->createInstanceAs<YWebSocketClient>(YWebSocketClient_statics::typeNameVal,
                                                                       0);
}

std::string pattern(size_t length, int seed) {
    std::string out(length, '\0');
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 17 + (i >> 8)) & 0xff);
    return out;
}

// What the asynchronous calls report, in order. Run-loop thread (the test thread here).
Y_STATICS(YWSClientTestRecorder);

class YWSClientTestRecorder final : public YInherits<YObject, YWSClientTestRecorder_statics::typeNameVal> {
public:
    struct Chunk {
        YResult result;
        int32_t opcode;
        std::string bytes;
        bool final;
    };
    void onConnect(YSmartPtr<YWebSocketClient>, YResult result) { connects.push_back(result); }
    void onWrite(YSmartPtr<YOutputStream>, YResult result) { writes.push_back(result); }
    void onFrame(YResult result, int32_t opcode, const uint8_t* bytes, uint64_t count, bool final) {
        chunks.push_back({result, opcode, std::string(reinterpret_cast<const char*>(bytes), count), final});
    }
    std::vector<YResult> connects;
    std::vector<YResult> writes;
    std::vector<Chunk> chunks;
};

// A blocking connect, or connectAsync with the loop run until its completion: the result.
YResult connectClient(YWebSocketClient* client,
                      YRunLoop* loop,
                      YURL* url,
                      bool async,
                      YWSClientTestRecorder* recorder) {
    if (!async)
        return client->connect(url, 5.0);
    const size_t before = recorder->connects.size();
    const YResult started =
        client->connectAsync(loop, url, ySelector(recorder, &YWSClientTestRecorder::onConnect).get());
    if (started < 0)
        return started;
    if (!ytest::runUntil(
            loop, [&] { return recorder->connects.size() > before; }, kStepSeconds)) {
        ADD_FAILURE() << "connectAsync never completed";
        return kYResultFail;
    }
    EXPECT_EQ(recorder->connects.size(), before + 1);
    return recorder->connects.back();
}

// The user's side of one connection, over the client's frame streams. Blocking mode reads with
// waitForData and read and writes data with write; asynchronous mode reads with readFramesAsync
// and writes with asyncWrite on the loop. Control frames go out through the asynchronous writers
// in both modes (they have no blocking form).
class Conversation {
public:
    Conversation(YWebSocketClient* client, YRunLoop* loop, bool async)
        : m_in(client->inputStream()),
          m_out(client->outputStream()),
          m_loop(loop),
          m_async(async),
          m_recorder(new YWSClientTestRecorder()),
          m_buffer(70000) {}

    bool ready() const { return m_in && m_out; }

    void sendBinary(const std::string& payload) {
        if (!m_async) {
            EXPECT_EQ(m_out->write(payload.data(), payload.size()), kYResultOK);
            return;
        }
        const size_t before = m_recorder->writes.size();
        ASSERT_EQ(m_out->asyncWrite(m_loop, payload.data(), payload.size(), writeDone().get()), kYResultOK);
        waitForWrite(before);
    }
    // An empty ping (9) or close (8).
    void sendControl(uint8_t opcode) {
        const size_t before = m_recorder->writes.size();
        const YResult started = opcode == YWebSocketOutputStream::kOpcodePing
                                    ? m_out->writePingAsync(m_loop, writeDone().get())
                                    : m_out->writeCloseAsync(m_loop, writeDone().get());
        ASSERT_EQ(started, kYResultOK);
        waitForWrite(before);
    }

    // Binary payload bytes until `n` have come (frame boundaries do not show).
    std::string readBinary(size_t n) {
        std::string out;
        while (out.size() < n) {
            Piece piece = next();
            if (piece.kind != Piece::kData || piece.opcode != YWebSocketOutputStream::kOpcodeBinary) {
                ADD_FAILURE() << "expected binary bytes, got " << piece.describe();
                break;
            }
            out += piece.bytes;
        }
        return out;
    }
    // The next frame, which must be a control frame: "<opcode>:<payload>".
    std::string readControl() {
        Piece announcement = next();
        if (announcement.kind != Piece::kAnnouncement)
            return "not a control frame: " + announcement.describe();
        std::string payload;
        for (;;) {
            Piece piece = next();
            if (piece.kind != Piece::kControl)
                return "broken control frame: " + piece.describe();
            payload += piece.bytes;
            if (piece.frameDone)
                break;
        }
        return std::to_string(announcement.opcode) + ":" + payload;
    }
    // The code that ends the stream; nothing else may come before it.
    YResult readEnd() {
        Piece piece = next();
        EXPECT_EQ(piece.kind, Piece::kEnd) << piece.describe();
        return piece.kind == Piece::kEnd ? piece.code : kYResultOK;
    }
    // What a user does once the peer has gone: cancelling the frame streams closes the socket
    // beneath them, and the server sees the end of the connection.
    void hangUp() {
        m_in->cancel();
        m_out->cancel();
    }

private:
    struct Piece {
        enum Kind { kData, kAnnouncement, kControl, kEnd } kind = kEnd;
        int32_t opcode = 0;
        std::string bytes;
        bool frameDone = false;
        YResult code = kYResultOK;
        std::string describe() const {
            static const char* const kNames[] = {"data", "announcement", "control payload", "end"};
            return std::string(kNames[kind]) + " opcode " + std::to_string(opcode) + ", " +
                   std::to_string(bytes.size()) + " bytes, code " + std::to_string(code);
        }
    };

    YSmartPtr<YOutputStreamWriteCompletion> writeDone() {
        return ySelector(m_recorder.get(), &YWSClientTestRecorder::onWrite);
    }
    void waitForWrite(size_t before) {
        ASSERT_TRUE(ytest::runUntil(
            m_loop, [&] { return m_recorder->writes.size() > before; }, kStepSeconds));
        EXPECT_EQ(m_recorder->writes.back(), kYResultOK);
    }

    Piece next() { return m_async ? nextAsync() : nextBlocking(); }

    Piece nextBlocking() {
        const double deadline = yhttptest::secondsNow() + kStepSeconds;
        while (yhttptest::secondsNow() < deadline) {
            uint64_t count = 0;
            const YResult result = m_in->read(m_buffer.data(), m_buffer.size(), &count);
            const bool carriesBytes = result == kYResultOK || result == kYResultWebSocketControlFrame ||
                                      result == kYResultWebSocketTextPayload;
            Piece piece;
            piece.bytes.assign(reinterpret_cast<const char*>(m_buffer.data()), carriesBytes ? count : 0);
            m_in->frameInfo(&piece.opcode, nullptr);
            if (result == kYResultOK) {
                piece.kind = Piece::kData;
                piece.opcode = YWebSocketOutputStream::kOpcodeBinary;  // continuations read as binary
                return piece;
            }
            if (result == kYResultWouldBlockRead) {
                const YResult waited = m_in->waitForData(1.0);
                if (waited < 0 && waited != kYResultWouldBlockRead) {
                    piece.kind = Piece::kEnd;
                    piece.code = waited;
                    return piece;
                }
                continue;
            }
            const bool inControl = m_in->frameState() == YWebSocketInputStream::kReadingControl;
            if (result == kYResultWebSocketControlFrame) {
                piece.kind = count == 0 && inControl ? Piece::kAnnouncement : Piece::kControl;
                piece.frameDone = m_in->frameState() == YWebSocketInputStream::kWaitingForHeader;
                return piece;
            }
            if (result == kYResultWebSocketTextPayload) {
                piece.kind = Piece::kData;
                piece.opcode = YWebSocketOutputStream::kOpcodeText;
                return piece;
            }
            piece.kind = Piece::kEnd;
            piece.code = result;
            return piece;
        }
        ADD_FAILURE() << "nothing came";
        return Piece{Piece::kEnd, 0, "", false, kYResultTimeout};
    }

    Piece nextAsync() {
        const size_t before = m_recorder->chunks.size();
        m_in->readFramesAsync(m_loop, ySelector(m_recorder.get(), &YWSClientTestRecorder::onFrame).get());
        if (!ytest::runUntil(
                m_loop, [&] { return m_recorder->chunks.size() > before; }, kStepSeconds)) {
            m_in->stopReadingFrames();
            ADD_FAILURE() << "nothing came";
            return Piece{Piece::kEnd, 0, "", false, kYResultTimeout};
        }
        const YWSClientTestRecorder::Chunk& chunk = m_recorder->chunks.back();
        Piece piece;
        piece.opcode = chunk.opcode;
        piece.bytes = chunk.bytes;
        piece.frameDone = chunk.final;
        if (chunk.result != kYResultOK) {
            piece.kind = Piece::kEnd;
            piece.code = chunk.result;
        } else if (chunk.opcode >= YWebSocketOutputStream::kOpcodeClose) {
            // The announcement is the empty chunk of a frame whose payload is still to come.
            piece.kind = chunk.bytes.empty() && !chunk.final ? Piece::kAnnouncement : Piece::kControl;
        } else {
            piece.kind = Piece::kData;
        }
        return piece;
    }

    YSmartPtr<YWebSocketInputStream> m_in;
    YSmartPtr<YWebSocketOutputStream> m_out;
    YRunLoop* m_loop;
    bool m_async;
    YSmartPtr<YWSClientTestRecorder> m_recorder;
    std::vector<uint8_t> m_buffer;
};

bool endsTheStream(YResult code) {
    // A plain connection ends with the peer's close; a TLS one with or without a close alert.
    return code == kYResultEndOfStream || code == kYResultConnectionReset;
}

// ---- real WebSocket servers ---------------------------------------------------------------------

// Echo servers that print their port, then "closed <code>" for every connection that ends (the
// close code they received; 1005 for a close frame without a code, 1006 for none). Binary
// messages "fragments", "ping me" and "close me" make them send a message in three frames, a ping
// with the payload "hi", or a close 1000 "bye"; every other message comes back as it was.

// Python's websockets package, its asyncio server; TLS when a certificate and key are given.
const std::string kPythonEchoServer = ytest::peerScript("websocket_echo_server.py");

// Node's ws package on an http or https server.
constexpr const char* kNodeEchoServer = R"JS(
const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');
const [cert, key] = process.argv.slice(1);
const server = cert ? https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) })
                    : http.createServer();
const wss = new WebSocketServer({ server, perMessageDeflate: false });
wss.on('connection', (ws) => {
  ws.on('message', (data, isBinary) => {
    const text = isBinary ? data.toString('latin1') : '';
    if (text === 'fragments') {
      ws.send(Buffer.from('one-'), { binary: true, fin: false });
      ws.send(Buffer.from('two-'), { binary: true, fin: false });
      ws.send(Buffer.from('three'), { binary: true, fin: true });
    } else if (text === 'ping me') {
      ws.ping(Buffer.from('hi'));
    } else if (text === 'close me') {
      ws.close(1000, 'bye');
    } else {
      ws.send(data, { binary: isBinary });
    }
  });
  ws.on('close', (code) => console.log('closed ' + code));
});
server.listen(0, '127.0.0.1', () => console.log(String(server.address().port)));
)JS";

class YWebSocketClientPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pki = new ysslTest::TestPKI;
        if (!s_pki->ok() || !s_pki->makeLeaf("server", "localhost", "DNS:localhost")) {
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
        m_loop = YRunLoop::newRunLoop();
        ASSERT_TRUE(m_loop);
    }

    // Starts the peer ("python" or "node"), with TLS or not; its port, or 0.
    int startPeer(ServerProcess& server, const std::string& peer, bool tls) {
        std::vector<std::string> argv;
        if (peer == "python")
            argv = {kPython, kPythonEchoServer};
        else
            argv = {"/usr/bin/env", "NODE_PATH=/usr/share/nodejs", "/usr/bin/node", "-e", kNodeEchoServer};
        if (tls) {
            argv.push_back(s_pki->pem("server"));
            argv.push_back(s_pki->key("server"));
        }
        if (!server.start(argv))
            return 0;
        const std::string line = server.readLine(kStepSeconds);
        return line.empty() ? 0 : std::stoi(line);
    }

    static ysslTest::TestPKI* s_pki;
    YSmartPtr<YRunLoop> m_loop;
};

ysslTest::TestPKI* YWebSocketClientPeers::s_pki = nullptr;

TEST_F(YWebSocketClientPeers, EchoFragmentsPingsAndCloseBothWays) {
    ysslTest::ScopedTestRoots roots(s_pki->caFile());
    const struct {
        const char* peer;
        bool tls;
    } rows[] = {{"python", false}, {"python", true}, {"node", false}, {"node", true}};
    for (const auto& row : rows) {
        ServerProcess server;
        const int port = startPeer(server, row.peer, row.tls);
        ASSERT_GT(port, 0) << row.peer;
        // The certificate names localhost; the plain servers are reached by address.
        const std::string url =
            (row.tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port) + "/echo";
        for (bool async : {false, true}) {
            SCOPED_TRACE(std::string(row.peer) + (row.tls ? " wss" : " ws") +
                         (async ? " connectAsync" : " connect"));
            YSmartPtr<YWSClientTestRecorder> recorder(new YWSClientTestRecorder());
            YSmartPtr<YWebSocketClient> client = newClient();
            ASSERT_TRUE(client);

            // First connection: echoes across the length encodings, a fragmented message, pings
            // both ways, and the client closes.
            ASSERT_EQ(connectClient(client.get(), m_loop.get(), urlOf(url).get(), async, recorder.get()), 0);
            {
                Conversation talk(client.get(), m_loop.get(), async);
                ASSERT_TRUE(talk.ready());
                int seed = 0;
                for (size_t length : {125, 126, 65535, 65536}) {
                    SCOPED_TRACE(length);
                    const std::string payload = pattern(length, seed++);
                    talk.sendBinary(payload);
                    EXPECT_TRUE(talk.readBinary(length) == payload);
                }
                talk.sendBinary("fragments");
                EXPECT_EQ(talk.readBinary(13), "one-two-three");
                talk.sendBinary("ping me");
                EXPECT_EQ(talk.readControl(), "9:hi");
                talk.sendControl(YWebSocketOutputStream::kOpcodePing);
                EXPECT_EQ(talk.readControl(), "10:");
                talk.sendControl(YWebSocketOutputStream::kOpcodeClose);
                EXPECT_EQ(talk.readControl(), "8:");
                EXPECT_TRUE(endsTheStream(talk.readEnd()));
                talk.hangUp();
            }
            EXPECT_EQ(server.readLine(kStepSeconds), "closed 1005");

            // Second connection of the same object: the server closes, the client answers.
            ASSERT_EQ(connectClient(client.get(), m_loop.get(), urlOf(url).get(), async, recorder.get()), 0);
            {
                Conversation talk(client.get(), m_loop.get(), async);
                ASSERT_TRUE(talk.ready());
                talk.sendBinary("close me");
                EXPECT_EQ(talk.readControl(), "8:" + std::string("\x03\xe8", 2) + "bye");
                talk.sendControl(YWebSocketOutputStream::kOpcodeClose);
                EXPECT_TRUE(endsTheStream(talk.readEnd()));
                talk.hangUp();
            }
            // 1006 here would mean the server never saw the client's close frame.
            EXPECT_EQ(server.readLine(kStepSeconds), "closed 1005");
        }
    }
}

TEST_F(YWebSocketClientPeers, ServerNameIsCheckedUnlessTheOptionsSayNot) {
    ysslTest::ScopedTestRoots roots(s_pki->caFile());
    ServerProcess server;
    const int port = startPeer(server, "python", true);
    ASSERT_GT(port, 0);
    const struct {
        const char* name;
        const char* host;
        uint64_t options;
        bool connects;
    } rows[] = {
        {"the host is the certificate's name", "localhost", YWebSocketClient::kDefaultTLSOptions, true},
        {"the certificate does not name the host", "127.0.0.1", YWebSocketClient::kDefaultTLSOptions, false},
        {"the same with the server check off", "127.0.0.1", YWebSocketClient::kDefaultTLSOptions | 0x10,
         true},
    };
    for (const auto& row : rows) {
        for (bool async : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (async ? ", connectAsync" : ", connect"));
            YSmartPtr<YWSClientTestRecorder> recorder(new YWSClientTestRecorder());
            YSmartPtr<YWebSocketClient> client = newClient();
            client->setTLSOptions(row.options);
            const std::string url = "wss://" + std::string(row.host) + ":" + std::to_string(port) + "/";
            const YResult result =
                connectClient(client.get(), m_loop.get(), urlOf(url).get(), async, recorder.get());
            if (row.connects) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(client->inputStream());
            } else {
                EXPECT_LT(result, 0);
                EXPECT_FALSE(client->inputStream());
            }
        }
    }
}

// ---- a scripted server on a raw socket ----------------------------------------------------------

// Listens on 127.0.0.1, prints its port, and handles each connection on a thread by the action
// given for its index (the last action repeats):
//   answer     read the request head, report it, send the answer (and the bytes after it in the
//              same send), then read until the client goes
//   hold       as answer, but send only once the next connection's head has come
//   later      as answer, but the bytes after the answer only once the next connection's head has
//              come
//   silent     read and report the request head, never answer
//   mute       report the first bytes the client sends (a TLS hello), never answer
//   mute-hold  as mute, and close once the next connection's head has come
// In the answer "{accept}" stands for the right Sec-WebSocket-Accept of the request's key.
// Reports, one line each: "<event> <connection> <key or -> <request head in hex or ->" with the
// events "accepted", "data" and "head". A connection after a hold (of any kind) sends its own
// answer only after the held bytes have gone out.
const std::string kScriptedServer = ytest::peerScript("websocket_scripted_server.py");

const std::string kGoodAnswer =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: {accept}\r\n\r\n";

struct Report {
    std::string event;
    int connection = -1;
    std::string key;
    std::string head;
    // The head's lines after the request line.
    std::vector<std::string> fields() const {
        std::vector<std::string> lines;
        std::istringstream text(head);
        std::string line;
        std::getline(text, line);
        while (std::getline(text, line))
            lines.push_back(line.substr(0, line.size() - (!line.empty() && line.back() == '\r')));
        return lines;
    }
    std::string requestLine() const { return head.substr(0, head.find("\r\n")); }
};

class ScriptedServer {
public:
    bool start(const std::string& answer,
               const std::vector<std::string>& actions,
               const std::string& after = "") {
        std::string joined;
        for (const std::string& action : actions)
            joined += (joined.empty() ? "" : ",") + action;
        if (!m_process.start({kPython, kScriptedServer, answer, ypython::hexOf(after), joined}))
            return false;
        const std::string line = m_process.readLine(kStepSeconds);
        m_port = line.empty() ? 0 : std::stoi(line);
        return m_port > 0;
    }
    int port() const { return m_port; }
    std::string url(const std::string& scheme, const std::string& target = "/") const {
        return scheme + "://127.0.0.1:" + std::to_string(m_port) + target;
    }

    // The report of `event` for the connection, reading the server's lines while the loop (when
    // given) runs in between. An empty report when none comes.
    Report waitFor(const std::string& event, int connection, YRunLoop* loop = nullptr) {
        const double deadline = yhttptest::secondsNow() + kStepSeconds;
        for (;;) {
            for (const Report& report : m_reports) {
                if (report.event == event && report.connection == connection)
                    return report;
            }
            if (yhttptest::secondsNow() > deadline)
                return Report();
            if (loop)
                (void)loop->runWithTimeout(0.01);
            const std::string line = m_process.readLine(loop ? 0.01 : 0.5);
            if (line.empty())
                continue;
            std::istringstream fields(line);
            Report report;
            std::string head;
            fields >> report.event >> report.connection >> report.key >> head;
            report.head = head == "-" ? "" : ypython::bytesOfHex(head);
            m_reports.push_back(report);
        }
    }

private:
    ServerProcess m_process;
    int m_port = 0;
    std::vector<Report> m_reports;
};

class YWebSocketClientScripted : public ::testing::Test {
protected:
    void SetUp() override {
        m_loop = YRunLoop::newRunLoop();
        ASSERT_TRUE(m_loop);
        m_recorder = YSmartPtr<YWSClientTestRecorder>(new YWSClientTestRecorder());
    }
    YResult connect(YWebSocketClient* client, const std::string& url, bool async) {
        return connectClient(client, m_loop.get(), urlOf(url).get(), async, m_recorder.get());
    }

    YSmartPtr<YRunLoop> m_loop;
    YSmartPtr<YWSClientTestRecorder> m_recorder;
};

TEST_F(YWebSocketClientScripted, UpgradeRequestAndKey) {
    ScriptedServer server;
    ASSERT_TRUE(server.start(kGoodAnswer, {"answer"}));
    YSmartPtr<YWebSocketClient> client = newClient();
    const std::string url = server.url("ws", "/tunnel/a?x=1&y=2");
    ASSERT_EQ(connect(client.get(), url, false), 0);
    ASSERT_EQ(connect(client.get(), url, true), 0);
    YSmartPtr<YWebSocketClient> other = newClient();
    ASSERT_EQ(connect(other.get(), url, true), 0);

    const Report first = server.waitFor("head", 0);
    const Report second = server.waitFor("head", 1);
    const Report third = server.waitFor("head", 2);
    EXPECT_EQ(first.requestLine(), "GET /tunnel/a?x=1&y=2 HTTP/1.1");
    std::vector<std::string> fields = first.fields();
    std::sort(fields.begin(), fields.end());
    // Exactly these: the Host with its port, the four upgrade fields, no Origin, protocol or
    // extension field.
    const std::vector<std::string> expected = {
        "Connection: Upgrade",
        "Host: 127.0.0.1:" + std::to_string(server.port()),
        "Sec-WebSocket-Key: " + first.key,
        "Sec-WebSocket-Version: 13",
        "Upgrade: websocket",
    };
    EXPECT_EQ(fields, expected);
    YSmartPtr<YMutableData> nonce = base64DecodeString(webSocketClientStr(first.key).get());
    ASSERT_TRUE(nonce);
    EXPECT_EQ(nonce->length(), 16u);
    // One key for every connect of an object, a new one for another object.
    EXPECT_EQ(second.key, first.key);
    EXPECT_EQ(second.head, first.head);
    EXPECT_NE(third.key, first.key);
    EXPECT_EQ(client->url()->absoluteString()->UTF8String(), std::string(url));
}

TEST_F(YWebSocketClientScripted, ExtraHeadersAreSentAndReplaceStandardOnes) {
    ScriptedServer server;
    ASSERT_TRUE(server.start(kGoodAnswer, {"answer"}));
    YSmartPtr<YWebSocketClient> client = newClient();
    YSmartPtr<YMutableDictionary> extra = YMutableDictionary::dictionary();
    extra->setObjectForKey(webSocketClientStr("tunnel/1.0").get(), webSocketClientStr("User-Agent").get());
    extra->setObjectForKey(webSocketClientStr("13, 8").get(),
                           webSocketClientStr("Sec-WebSocket-Version").get());
    extra->setObjectForKey(webSocketClientStr("not a field").get(),
                           YNumber::numberWithInt(7).get());  // skipped
    client->setExtraHeaders(extra.get());
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "connectAsync" : "connect");
        ASSERT_EQ(connect(client.get(), server.url("ws"), async), 0);
    }
    client->setExtraHeaders(nullptr);
    ASSERT_EQ(connect(client.get(), server.url("ws"), false), 0);

    for (int connection : {0, 1}) {
        SCOPED_TRACE(connection);
        const std::vector<std::string> fields = server.waitFor("head", connection).fields();
        EXPECT_EQ(std::count(fields.begin(), fields.end(), "User-Agent: tunnel/1.0"), 1);
        // Replaced, not added: one version field, the extra one.
        EXPECT_EQ(
            std::count_if(fields.begin(), fields.end(),
                          [](const std::string& f) { return f.rfind("Sec-WebSocket-Version:", 0) == 0; }),
            1);
        EXPECT_EQ(std::count(fields.begin(), fields.end(), "Sec-WebSocket-Version: 13, 8"), 1);
        EXPECT_EQ(fields.size(), 6u);
    }
    const std::vector<std::string> plain = server.waitFor("head", 2).fields();
    EXPECT_EQ(std::count(plain.begin(), plain.end(), "Sec-WebSocket-Version: 13"), 1);
    EXPECT_EQ(plain.size(), 5u);
}

TEST_F(YWebSocketClientScripted, AnswerCheck) {
    const char* const kBlockingText = "Check response failed";
    const char* const kAsyncText = "check response failed";
    struct Row {
        const char* name;
        std::string answer;
        const char* logged;  // the check's own line on failure, null for none
        bool accepted;
    };
    const Row rows[] = {
        {"the standard answer", kGoodAnswer, nullptr, true},
        {"lower-case connection value, mixed-case upgrade value and field names",
         "HTTP/1.1 101 Switching Protocols\r\nconnection: upgrade\r\nUPGRADE: WebSocket\r\n"
         "sec-websocket-accept: {accept}\r\n\r\n",
         nullptr, true},
        {"a Connection list with keep-alive and Upgrade",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
         "Sec-WebSocket-Accept: {accept}\r\n\r\n",
         "web socket response fail", false},
        {"an Upgrade to another protocol",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: {accept}\r\n\r\n",
         "web socket response fail", false},
        {"no Connection field",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: {accept}\r\n\r\n",
         "web socket response fail", false},
        {"no Sec-WebSocket-Accept",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         "web socket response fail", false},
        // The accept value of RFC 6455's sample key: well-formed, but for another key.
        {"the accept value of another key",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
         "accept key fail", false},
        {"an accept value that is not Base64 of a digest",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: {accept}x\r\n\r\n",
         "accept key fail", false},
        {"status 200 with the upgrade fields",
         "HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n"
         "Content-Length: 0\r\n\r\n",
         nullptr, false},
        {"status 426",
         "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n\r\n", nullptr,
         false},
    };
    for (const Row& row : rows) {
        ScriptedServer server;
        ASSERT_TRUE(server.start(row.answer, {"answer"})) << row.name;
        for (bool async : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (async ? ", connectAsync" : ", connect"));
            YSmartPtr<YWebSocketClient> client = newClient();
            LogCapture log;
            const YResult result = connect(client.get(), server.url("ws"), async);
            if (row.accepted) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(client->inputStream());
                EXPECT_TRUE(client->outputStream());
                EXPECT_EQ(log.count(kBlockingText) + log.count(kAsyncText), 0);
                continue;
            }
            EXPECT_EQ(result, kYResultFail);
            EXPECT_FALSE(client->inputStream());
            EXPECT_FALSE(client->outputStream());
            EXPECT_EQ(log.count(async ? kAsyncText : kBlockingText), 1);
            EXPECT_EQ(log.count(async ? kBlockingText : kAsyncText), 0);
            const std::string logged = row.logged ? row.logged : "";
            EXPECT_EQ(log.count("web socket response fail"), logged == "web socket response fail" ? 1 : 0);
            EXPECT_EQ(log.count("accept key fail"), logged == "accept key fail" ? 1 : 0);
        }
    }
}

TEST_F(YWebSocketClientScripted, FrameInTheSamePacketAsTheAnswerIsReadFirst) {
    // One send: the 101 head, a binary frame and the start of a second one.
    const std::string frames = std::string("\x82\x0b", 2) + "first frame" + std::string("\x82\x05", 2) + "se";
    ScriptedServer server;
    ASSERT_TRUE(server.start(kGoodAnswer, {"answer"}, frames));
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "connectAsync" : "connect");
        YSmartPtr<YWebSocketClient> client = newClient();
        ASSERT_EQ(connect(client.get(), server.url("ws"), async), 0);
        Conversation talk(client.get(), m_loop.get(), async);
        ASSERT_TRUE(talk.ready());
        EXPECT_EQ(talk.readBinary(13), "first framese");
    }
}

TEST_F(YWebSocketClientScripted, URLWithoutPortFailsBeforeConnecting) {
    ScriptedServer server;
    ASSERT_TRUE(server.start(kGoodAnswer, {"answer"}));
    YSmartPtr<YURL> noPort =
        YURL::URLWithComponents(webSocketClientStr("ws").get(), webSocketClientStr("127.0.0.1").get(),
                                nullptr, webSocketClientStr("/").get(), nullptr, nullptr, nullptr);
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "connectAsync" : "connect");
        YSmartPtr<YWebSocketClient> client = newClient();
        m_recorder->connects.clear();
        const YResult result =
            async ? client->connectAsync(m_loop.get(), noPort.get(),
                                         ySelector(m_recorder.get(), &YWSClientTestRecorder::onConnect).get())
                  : client->connect(noPort.get(), 5.0);
        EXPECT_EQ(result, kYResultFail);
        EXPECT_FALSE(client->inputStream());
        // The object is still usable, and the refused connect left no completion behind: the next
        // connect's is the only one.
        ASSERT_EQ(connect(client.get(), server.url("ws"), true), 0);
        EXPECT_EQ(m_recorder->connects, std::vector<YResult>{0});
    }
}

TEST_F(YWebSocketClientScripted, CancelAbortsABlockingConnect) {
    const struct {
        const char* name;
        const char* scheme;
        const char* action;
        const char* event;  // the report that shows the client is waiting
        bool streamCode;    // the socket's code comes through (the TLS handshake answers its own)
    } rows[] = {
        {"the server reads the request and never answers", "ws", "silent", "head", true},
        {"the server never answers the TLS hello", "wss", "mute", "data", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        ASSERT_TRUE(server.start(kGoodAnswer, {row.action}));
        YSmartPtr<YWebSocketClient> client = newClient();
        YSmartPtr<YURL> url = urlOf(server.url(row.scheme));
        std::promise<YResult> done;
        std::future<YResult> result = done.get_future();
        std::thread worker([&] { done.set_value(client->connect(url.get(), 5.0)); });
        const bool waiting = server.waitFor(row.event, 0).connection == 0;
        EXPECT_TRUE(waiting);
        client->cancel();
        // The response read has a 60 s stream time-out; only the cancel ends it this early.
        const bool returned =
            result.wait_for(std::chrono::duration<double>(kStepSeconds)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "connect did not return after cancel";
        worker.join();
        const YResult code = result.get();
        EXPECT_LT(code, 0);
        EXPECT_NE(code, kYResultTimeout);
        // -120 when the cancel came just before the read began: the socket had no descriptor left.
        if (row.streamCode) {
            EXPECT_TRUE(code == kYResultCancelled || code == kYResultNotReady) << code;
        }
        EXPECT_FALSE(client->inputStream());
    }
}

TEST_F(YWebSocketClientScripted, StopPerformsNoCompletion) {
    // A: the client that is stopped and then released, as a user drops a client it no longer needs.
    // B: a second client whose connect the server answers only after it has sent A its answer (or
    // frame, or closed A), so anything still pending for A would come first.
    const std::string frame = std::string("\x82\x04", 2) + "late";
    const struct {
        const char* name;
        const char* scheme;
        std::vector<std::string> actions;
        const char* event;  // the report that puts A at the step; null: stop right after the start
        bool connected;     // A's connect completes, a frame read is pending when it stops
    } rows[] = {
        {"while the host is resolved", "ws", {"answer"}, nullptr, false},
        {"while the TLS handshake of the request write waits", "wss", {"mute-hold", "answer"}, "data", false},
        {"while the answer is awaited", "ws", {"hold", "answer"}, "head", false},
        {"while a frame read waits", "ws", {"later", "answer"}, nullptr, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        ASSERT_TRUE(server.start(kGoodAnswer, row.actions, frame));
        YSmartPtr<YWSClientTestRecorder> stopped(new YWSClientTestRecorder());
        YSmartPtr<YWebSocketClient> a = newClient();
        ASSERT_EQ(a->connectAsync(m_loop.get(), urlOf(server.url(row.scheme)).get(),
                                  ySelector(stopped.get(), &YWSClientTestRecorder::onConnect).get()),
                  0);
        if (row.event) {
            ASSERT_EQ(server.waitFor(row.event, 0, m_loop.get()).connection, 0);
        }
        YSmartPtr<YWebSocketInputStream> frames;
        if (row.connected) {
            ASSERT_TRUE(ytest::runUntil(
                m_loop.get(), [&] { return !stopped->connects.empty(); }, kStepSeconds));
            ASSERT_EQ(stopped->connects, std::vector<YResult>{0});
            stopped->connects.clear();
            frames = a->inputStream();
            ASSERT_TRUE(frames);
            frames->readFramesAsync(m_loop.get(),
                                    ySelector(stopped.get(), &YWSClientTestRecorder::onFrame).get());
        }
        a->stop();
        EXPECT_EQ(a->inputStream().get(), frames.get());
        a = nullptr;

        YSmartPtr<YWebSocketClient> b = newClient();
        EXPECT_EQ(connect(b.get(), server.url("ws"), true), 0);
        EXPECT_TRUE(stopped->connects.empty());
        EXPECT_TRUE(stopped->chunks.empty());
    }
}

}  // namespace
