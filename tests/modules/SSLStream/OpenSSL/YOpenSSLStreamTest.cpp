#include "modules/SSLStream/OpenSSL/YOpenSSLStream.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YClassFactory.h"
#include "foundation/YData.h"
#include "foundation/YInputStream.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLOutputStream.h"
#include "modules/SSLStream/OpenSSL/YSSL.h"
#include "modules/SSLStream/OpenSSL/YSSLCertificate.h"
#include "net/YSocket.h"
#include "tests/modules/SSLStream/OpenSSL/YSSLTestSupport.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestThreads.h"

namespace {

using namespace ysslTest;

// A TLS server in Python's ssl module, for the endings OpenSSL's tools cannot be told to make.
// argv: mode cert key. Prints "PORT <n>" when listening. Modes: echo (echoes until the client
// closes), alert (answers one line, then sends its close alert), abrupt (answers one line, then
// closes the TCP connection without an alert), silent (accepts TCP and never speaks TLS).
const std::string kPythonServer = ytest::peerScript("tls_stream_server.py");

YSmartPtr<YString> str(const char* text) {
    return text ? YString::stringWithUTF8String(text) : nullptr;
}

YSmartPtr<YOpenSSLStream> newTLSStream() {
    // Through the registry, as every caller makes it.
    YSmartPtr<YSSLStream> stream =
        YClassFactory::shared()->createInstanceAs<YSSLStream>(YSSLStream_statics::typeNameVal, 0);
    return YSmartPtr<YOpenSSLStream>(yQuery<YOpenSSLStream>(stream.get()));
}

// Reads until the text has arrived, the stream fails or ends, or the time-out passes.
YResult readUntil(YInputStream* input,
                  const std::string& text,
                  std::string* received,
                  double timeoutSeconds = 10.0) {
    char buffer[4096];
    while (received->find(text) == std::string::npos) {
        YResult waited = input->waitForData(timeoutSeconds);
        if (waited < 0)
            return waited;
        uint64_t count = 0;
        YResult result = input->read(buffer, sizeof buffer, &count);
        if (result == kYResultWouldBlockRead)
            continue;
        if (result < 0)
            return result;
        received->append(buffer, count);
    }
    return kYResultOK;
}

int portFromLine(const std::string& output, const std::string& marker) {
    size_t at = output.find(marker);
    if (at == std::string::npos)
        return -1;
    size_t end = output.find('\n', at);
    std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t colon = line.find_last_of(": ");
    return std::atoi(line.c_str() + colon + 1);
}

class YOpenSSLStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pki = new TestPKI();
        ASSERT_TRUE(s_pki->ok());
        // RSA: our server takes RSA keys only.
        ASSERT_TRUE(s_pki->makeLeaf("good", "localhost", "DNS:localhost", 30, false, true));
        ASSERT_TRUE(s_pki->makeLeaf("wronghost", "wrong.example.test", "DNS:wrong.example.test"));
        ASSERT_TRUE(s_pki->makeLeaf("cnonly", "cn-only.example.test", ""));
        ASSERT_TRUE(s_pki->makeLeaf("selfsigned", "localhost", "DNS:localhost", 30, true));
        ASSERT_TRUE(s_pki->makeLeaf("expired", "localhost", "DNS:localhost", -1));
    }
    static void TearDownTestSuite() {
        delete s_pki;
        s_pki = nullptr;
    }

    // Starts openssl s_server (HTTP status page mode) with the certificate; answers its port.
    static int startOpenSSLServer(std::unique_ptr<PeerProcess>& peer,
                                  const std::string& name,
                                  std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {"openssl",        "s_server", "-accept",        "0",   "-cert",
                                         s_pki->pem(name), "-key",     s_pki->key(name), "-www"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        peer = std::make_unique<PeerProcess>(argv);
        if (!peer->waitForOutput("ACCEPT"))
            return -1;
        peer->waitForOutput("\n", 2.0);
        return portFromLine(peer->output(), "ACCEPT");
    }
    // gnutls-serv binds port 0 when told so but prints "port 0" back: the port it got is read from
    // its socket once it says it listens.
    static int startGnuTLSServer(std::unique_ptr<PeerProcess>& peer, const std::string& name) {
        peer = std::make_unique<PeerProcess>(std::vector<std::string>{"gnutls-serv", "--echo", "--port", "0",
                                                                      "--x509certfile", s_pki->pem(name),
                                                                      "--x509keyfile", s_pki->key(name)});
        if (!peer->waitForOutput("IPv4 0.0.0.0 port 0...done"))
            return -1;
        const int port = ytest::listeningPort(peer->pid());
        return port > 0 ? port : -1;
    }
    static int startPythonServer(std::unique_ptr<PeerProcess>& peer,
                                 const std::string& mode,
                                 const std::string& name) {
        peer = std::make_unique<PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3", kPythonServer, mode, s_pki->pem(name), s_pki->key(name)});
        if (!peer->waitForOutput("PORT "))
            return -1;
        peer->waitForOutput("\n", 2.0);
        return portFromLine(peer->output(), "PORT ");
    }

    // A client session over a fresh connection to the Python echo server ("good" certificate),
    // its handshake done. Fails the test (fatally) when any step fails.
    static void openEchoClient(std::unique_ptr<PeerProcess>& peer, StreamPair& pair, YSmartPtr<YOpenSSLStream>& tls) {
        int port = startPythonServer(peer, "echo", "good");
        ASSERT_GT(port, 0);
        pair = connectLoopback(port);
        ASSERT_TRUE(pair.socket);
        tls = newTLSStream();
        ASSERT_EQ(tls->openClient(pair.input.get(), pair.output.get(), str("localhost").get(), 0), 0);
        ASSERT_EQ(tls->handshake(), 0);
    }

    // A client opened (no handshake yet) on a server that accepts and never speaks, its streams
    // with the time-out given.
    static void openSilentClient(std::unique_ptr<PeerProcess>& peer,
                                 StreamPair& pair,
                                 YSmartPtr<YOpenSSLStream>& tls,
                                 double timeoutSeconds) {
        int port = startPythonServer(peer, "silent", "good");
        ASSERT_GT(port, 0);
        pair = connectLoopback(port, timeoutSeconds);
        ASSERT_TRUE(pair.socket);
        tls = newTLSStream();
        ASSERT_EQ(tls->openClient(pair.input.get(), pair.output.get(), str("localhost").get(), 0), 0);
    }

    static TestPKI* s_pki;
};

TestPKI* YOpenSSLStreamTest::s_pki = nullptr;

// The client's verdict on each kind of server certificate, against both TLS servers on Debian.
// Client contexts trust the test CA in place of the built-in roots, and the system store is pointed
// at the test CA too, so that the second check runs against a known store. `internal` is the
// built-in-roots check alone, `final` what the handshake (default flags: the check is on) answers.
TEST_F(YOpenSSLStreamTest, ClientVerifiesServersOfBothImplementations) {
    ScopedSystemTrustFile systemTrust(s_pki->caFile());
    const struct {
        const char* name;
        const char* certificate;
        const char* host;
        bool builtInTrustsCA;
        YResult internal;
        YResult final;
    } rows[] = {
        {"trusted, DNS name matches", "good", "localhost", true, 0, 0},
        // The host's letter case does not matter.
        {"trusted, host in capitals", "good", "LOCALHOST", true, 0, 0},
        {"trusted, wrong host", "wronghost", "localhost", true, -12004, -12004},
        {"trusted, common name only, mismatch", "cnonly", "localhost", true, -12002, -12002},
        {"trusted, common name only, match", "cnonly", "cn-only.example.test", true, 0, 0},
        // Rejected by the system store too: "Cert for %s does not verify".
        {"self-signed", "selfsigned", "localhost", true, -12003, -1},
        {"expired", "expired", "localhost", true, -12001, -1},
        // Not built in, but trusted by the system: accepted after the name check.
        {"system-trusted CA only", "good", "localhost", false, -12001, 0},
        {"system-trusted CA only, wrong host", "wronghost", "localhost", false, -12001, -12004},
    };
    for (const char* server : {"openssl s_server", "gnutls-serv"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(server) + ": " + row.name);
            std::unique_ptr<ScopedTestRoots> roots;
            if (row.builtInTrustsCA)
                roots = std::make_unique<ScopedTestRoots>(s_pki->caFile());
            std::unique_ptr<PeerProcess> peer;
            bool isOpenSSL = std::string(server) == "openssl s_server";
            int port = isOpenSSL ? startOpenSSLServer(peer, row.certificate)
                                 : startGnuTLSServer(peer, row.certificate);
            ASSERT_GT(port, 0);
            StreamPair pair = connectLoopback(port);
            ASSERT_TRUE(pair.socket);

            YSmartPtr<YOpenSSLStream> tls = newTLSStream();
            ASSERT_TRUE(tls);
            ASSERT_EQ(tls->openClient(pair.input.get(), pair.output.get(), str(row.host).get(), 0), 0);
            EXPECT_EQ(tls->handshake(), row.final);
            EXPECT_EQ(tls->session()->verifyInternal(str(row.host).get()), row.internal);
            YSmartPtr<YSSLCertificate> peerCertificate = tls->peerCertificate();
            ASSERT_TRUE(peerCertificate);

            std::string request = isOpenSSL ? "GET / HTTP/1.0\r\n\r\n" : "ping\n";
            YResult written = tls->outputStream()->write(request.data(), request.size());
            if (row.final != 0) {
                // The failed check is the session's outcome: every later call answers it.
                EXPECT_EQ(written, row.final);
                char byte;
                uint64_t count = 0;
                EXPECT_EQ(tls->inputStream()->read(&byte, 1, &count), row.final);
                EXPECT_EQ(tls->handshake(), row.final);
                continue;
            }
            ASSERT_EQ(written, 0);
            std::string received;
            EXPECT_EQ(
                readUntil(tls->inputStream().get(), isOpenSSL ? "HTTP/1.0 200 ok" : "ping\n", &received), 0)
                << received;
        }
    }
}

// Errors some other OpenSSL user left in the thread's queue are not taken for the session's own:
// a write and the reads that follow still succeed.
TEST_F(YOpenSSLStreamTest, ErrorsLeftInTheThreadsQueueAreNotTheSessions) {
    ScopedTestRoots roots(s_pki->caFile());
    std::unique_ptr<PeerProcess> peer;
    int port = startOpenSSLServer(peer, "good");
    ASSERT_GT(port, 0);
    StreamPair pair = connectLoopback(port);
    ASSERT_TRUE(pair.socket);
    YSmartPtr<YOpenSSLStream> tls = newTLSStream();
    ASSERT_EQ(tls->openClient(pair.input.get(), pair.output.get(), str("localhost").get(), 0), 0);
    ASSERT_EQ(tls->handshake(), 0);
    // Nothing is due before the request: the read would block, which an error taken from the queue
    // would turn into a failure.
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_PACKET);
    char byte;
    uint64_t count = 0;
    EXPECT_EQ(tls->inputStream()->read(&byte, 1, &count), kYResultWouldBlockRead);
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_PACKET);
    std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(tls->outputStream()->write(request.data(), request.size()), 0);
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_PACKET);
    std::string received;
    EXPECT_EQ(readUntil(tls->inputStream().get(), "HTTP/1.0 200 ok", &received), 0) << received;
    ERR_clear_error();
}

TEST_F(YOpenSSLStreamTest, NoVerifyFlagAcceptsAnyServer) {
    std::unique_ptr<PeerProcess> peer;
    int port = startOpenSSLServer(peer, "selfsigned");
    ASSERT_GT(port, 0);
    StreamPair pair = connectLoopback(port);
    ASSERT_TRUE(pair.socket);
    YSmartPtr<YOpenSSLStream> tls = newTLSStream();
    ASSERT_EQ(tls->openClient(pair.input.get(), pair.output.get(), str("wrong.example.test").get(), 0x10), 0);
    std::string request = "GET / HTTP/1.0\r\n\r\n";
    // The first write runs the handshake.
    ASSERT_EQ(tls->outputStream()->write(request.data(), request.size()), 0);
    std::string received;
    EXPECT_EQ(readUntil(tls->inputStream().get(), "HTTP/1.0 200 ok", &received), 0);
}

TEST_F(YOpenSSLStreamTest, AnonymousFlagAcceptsServerWithoutCertificate) {
    std::unique_ptr<PeerProcess> peer;
    int port = startOpenSSLServer(peer, "good", {"-nocert", "-cipher", "ADH:@SECLEVEL=0", "-tls1_2"});
    ASSERT_GT(port, 0);
    StreamPair pair = connectLoopback(port);
    ASSERT_TRUE(pair.socket);
    YSmartPtr<YOpenSSLStream> tls = newTLSStream();
    ASSERT_EQ(tls->openClient(pair.input.get(), pair.output.get(), str("localhost").get(), 0x1), 0);
    EXPECT_EQ(tls->handshake(), 0);
    EXPECT_FALSE(tls->peerCertificate());
}

TEST_F(YOpenSSLStreamTest, EndingsOfTheConnection) {
    ScopedTestRoots roots(s_pki->caFile());
    const struct {
        const char* name;
        const char* mode;
        YResult expected;
    } rows[] = {
        {"close alert is the end of the stream", "alert", -103},
        {"TCP end without an alert", "abrupt", -106},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<PeerProcess> peer;
        int port = startPythonServer(peer, row.mode, "good");
        ASSERT_GT(port, 0);
        StreamPair pair = connectLoopback(port);
        ASSERT_TRUE(pair.socket);
        YSmartPtr<YOpenSSLStream> tls = newTLSStream();
        ASSERT_EQ(tls->openClient(pair.input.get(), pair.output.get(), str("localhost").get(), 0), 0);
        ASSERT_EQ(tls->outputStream()->write("hello\n", 6), 0);
        std::string received;
        ASSERT_EQ(readUntil(tls->inputStream().get(), "bye\n", &received), 0);
        EXPECT_EQ(readUntil(tls->inputStream().get(), "never sent", &received), row.expected);
        uint64_t count = 99;
        char byte;
        if (row.expected == -103) {
            EXPECT_EQ(tls->inputStream()->read(&byte, 1, &count), -103);
            EXPECT_EQ(count, 0u);
        }
    }
}

TEST_F(YOpenSSLStreamTest, BlockingHandshakeEndsWithTheInputTimeout) {
    std::unique_ptr<PeerProcess> peer;
    StreamPair pair;
    YSmartPtr<YOpenSSLStream> tls;
    openSilentClient(peer, pair, tls, 1.0);
    if (HasFatalFailure())
        return;
    char byte;
    uint64_t count = 0;
    EXPECT_EQ(tls->inputStream()->read(&byte, 1, &count), -12000);
}

TEST_F(YOpenSSLStreamTest, ReadAfterCancelAnswersCancelled) {
    ScopedTestRoots roots(s_pki->caFile());
    std::unique_ptr<PeerProcess> peer;
    StreamPair pair;
    YSmartPtr<YOpenSSLStream> tls;
    openEchoClient(peer, pair, tls);
    if (HasFatalFailure())
        return;
    tls->inputStream()->cancel();
    EXPECT_TRUE(pair.input->isCancelled());
    char byte;
    uint64_t count = 0;
    EXPECT_EQ(tls->inputStream()->read(&byte, 1, &count), -3);
    // The output stream was not cancelled itself: its write fails on the closed connection.
    EXPECT_LT(tls->outputStream()->write("x", 1), 0);
    tls->outputStream()->cancel();
    EXPECT_EQ(tls->outputStream()->write("x", 1), -3);
}

// A completion target that records the outcome and stops its run loop.
Y_STATICS(YSSLTestWriteRecorder);

class WriteRecorder : public YInherits<YObject, YSSLTestWriteRecorder_statics::typeNameVal> {
public:
    void writeDone(YSmartPtr<YOutputStream> stream, YResult result) {
        m_stream = stream;
        m_result = result;
        m_done = true;
        m_loop->stop();
    }
    void handshakeDone(YResult result) {
        m_result = result;
        m_done = true;
        m_loop->stop();
    }
    YSmartPtr<YRunLoop> m_loop;
    YSmartPtr<YOutputStream> m_stream;
    YResult m_result = 1;
    bool m_done = false;
};

// An output stream without the asynchronous write, over another output stream.
Y_STATICS(YSSLTestPlainOutput);

class PlainOutput : public YInherits<YOutputStream, YSSLTestPlainOutput_statics::typeNameVal> {
public:
    explicit PlainOutput(YOutputStream* inner) : m_inner(inner) {}
    [[nodiscard]] YResult write(const void* bytes, uint64_t length) override {
        return m_inner->write(bytes, length);
    }

private:
    YSmartPtr<YOutputStream> m_inner;
};

TEST_F(YOpenSSLStreamTest, AsyncWriteBeforeHandshakeIsSentAfterIt) {
    ScopedTestRoots roots(s_pki->caFile());
    for (bool plainOutput : {false, true}) {
        SCOPED_TRACE(plainOutput ? "wrapped output without asynchronous write" : "socket output stream");
        std::unique_ptr<PeerProcess> peer;
        int port = startPythonServer(peer, "echo", "good");
        ASSERT_GT(port, 0);
        StreamPair pair = connectLoopback(port);
        ASSERT_TRUE(pair.socket);
        YSmartPtr<YOutputStream> output = pair.output;
        if (plainOutput)
            output = YSmartPtr<YOutputStream>(new PlainOutput(pair.output.get()));
        YSmartPtr<YOpenSSLStream> tls = newTLSStream();
        ASSERT_EQ(tls->openClient(pair.input.get(), output.get(), str("localhost").get(), 0), 0);

        YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
        YSmartPtr<WriteRecorder> recorder(new WriteRecorder());
        recorder->m_loop = loop;
        MOutputStreamAsyncWrite* async = yQuery<MOutputStreamAsyncWrite>(tls->outputStream().get());
        ASSERT_TRUE(async);
        ASSERT_EQ(async->asyncWrite(loop.get(), "ping\n", 5,
                                    ySelector(recorder.get(), &WriteRecorder::writeDone).get()),
                  0);
        (void)loop->runWithTimeout(10.0);
        ASSERT_TRUE(recorder->m_done);
        EXPECT_EQ(recorder->m_result, 0);
        EXPECT_EQ(recorder->m_stream.get(), tls->outputStream().get());
        EXPECT_TRUE(tls->session()->isHandshakeDone());

        std::string received;
        EXPECT_EQ(readUntil(tls->inputStream().get(), "ping\n", &received), 0);
    }
}

TEST_F(YOpenSSLStreamTest, AsyncWriteGetsTheHandshakeFailure) {
    std::unique_ptr<PeerProcess> peer;
    int port = startPythonServer(peer, "echo", "selfsigned");
    ASSERT_GT(port, 0);
    StreamPair pair = connectLoopback(port);
    ASSERT_TRUE(pair.socket);
    YSmartPtr<YOpenSSLStream> tls = newTLSStream();
    ASSERT_EQ(tls->openClient(pair.input.get(), pair.output.get(), str("localhost").get(), 0), 0);
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    YSmartPtr<WriteRecorder> recorder(new WriteRecorder());
    recorder->m_loop = loop;
    MOutputStreamAsyncWrite* async = yQuery<MOutputStreamAsyncWrite>(tls->outputStream().get());
    ASSERT_EQ(async->asyncWrite(loop.get(), "ping\n", 5,
                                ySelector(recorder.get(), &WriteRecorder::writeDone).get()),
              0);
    (void)loop->runWithTimeout(10.0);
    ASSERT_TRUE(recorder->m_done);
    EXPECT_LT(recorder->m_result, 0);
    EXPECT_EQ(recorder->m_result, tls->session()->handshakeResult());
    // Later writes answer the same failure at once.
    EXPECT_EQ(
        async->asyncWrite(loop.get(), "x", 1, ySelector(recorder.get(), &WriteRecorder::writeDone).get()),
        recorder->m_result);
}

// Our server, served to both TLS clients on Debian, which verify it against the test CA.
TEST_F(YOpenSSLStreamTest, ServerIsAcceptedByBothClientImplementations) {
    std::string chain = readFile(s_pki->pem("good"));
    std::string key = readFile(s_pki->key("good"));
    const struct {
        const char* client;
        bool asyncHandshake;
    } rows[] = {{"openssl s_client", false}, {"gnutls-cli", false}, {"openssl s_client", true}};
    for (const auto& row : rows) {
        const char* client = row.client;
        SCOPED_TRACE(std::string(client) + (row.asyncHandshake ? ", handshake on a run loop" : ""));
        Listener listener = listenLoopback();
        ASSERT_TRUE(listener.socket);
        std::string port = std::to_string(listener.port);
        std::vector<std::string> argv;
        if (std::string(client) == "openssl s_client")
            argv = {"openssl",
                    "s_client",
                    "-connect",
                    "127.0.0.1:" + port,
                    "-servername",
                    "localhost",
                    "-verify_hostname",
                    "localhost",
                    "-CAfile",
                    s_pki->caFile(),
                    "-verify_return_error",
                    "-quiet"};
        else
            argv = {"gnutls-cli",     "--x509cafile", s_pki->caFile(),     "--port",    port,
                    "--sni-hostname", "localhost",    "--verify-hostname", "localhost", "127.0.0.1"};
        PeerProcess peer(argv);
        ASSERT_TRUE(peer.started());
        peer.writeInput("ping\n");
        StreamPair pair = acceptOne(listener);
        ASSERT_TRUE(pair.socket);

        YSmartPtr<YOpenSSLStream> tls = newTLSStream();
        ASSERT_EQ(tls->openServer(pair.input.get(), pair.output.get(), dataOfString(chain).get(),
                                  dataOfString(key).get()),
                  0);
        if (row.asyncHandshake) {
            YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
            YSmartPtr<WriteRecorder> recorder(new WriteRecorder());
            recorder->m_loop = loop;
            tls->asyncHandshake(loop.get(), ySelector(recorder.get(), &WriteRecorder::handshakeDone).get());
            (void)loop->runWithTimeout(10.0);
            ASSERT_TRUE(recorder->m_done);
            ASSERT_EQ(recorder->m_result, 0);
            EXPECT_TRUE(tls->session()->isHandshakeDone());
        }
        std::string received;
        ASSERT_EQ(readUntil(tls->inputStream().get(), "ping\n", &received), 0) << peer.output();
        ASSERT_EQ(tls->outputStream()->write("pong\n", 5), 0);
        EXPECT_TRUE(peer.waitForOutput("pong\n")) << peer.output();
        pair.input->cancel();  // closes the connection; the client then exits
        peer.closeInput();
        peer.waitForExit(5.0);
        EXPECT_EQ(peer.output().find("verify error"), std::string::npos) << peer.output();
    }
}

}  // namespace

namespace {

class YOpenSSLStreamCrossThreadTest : public YOpenSSLStreamTest {};

// One thread writes while another reads the echo over the same session: every byte comes back in
// order. The large row holds far more than the loopback buffers: the echo can only go on while the
// reader drains it, so the writer must not keep the session from the reader while it waits for room.
TEST_F(YOpenSSLStreamCrossThreadTest, ReaderAndWriterOnTwoThreads) {
    const struct {
        const char* name;
        int chunks;
        int chunkSize;
    } rows[] = {
        {"fits in the socket buffers", 64, 1024},
        {"far beyond the socket buffers", 256, 65536},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedTestRoots roots(s_pki->caFile());
        std::unique_ptr<PeerProcess> peer;
        StreamPair pair;
        YSmartPtr<YOpenSSLStream> tls;
        openEchoClient(peer, pair, tls);
        if (HasFatalFailure())
            return;
        // A stall ends the test in seconds instead of the default minute.
        tls->outputStream()->setTimeout(10.0);
        pair.output->setTimeout(10.0);

        std::string expected;
        for (int i = 0; i < row.chunks; ++i)
            expected += std::string(size_t(row.chunkSize) - 1, char('a' + i % 26)) + "\n";

        YResult writeResult = 1;
        std::thread writer([&] {
            writeResult = 0;
            for (int i = 0; i < row.chunks && writeResult == 0; ++i)
                writeResult = tls->outputStream()->write(expected.data() + size_t(i) * size_t(row.chunkSize),
                                                         uint64_t(row.chunkSize));
        });
        std::string received;
        received.reserve(expected.size());
        YResult readResult = kYResultOK;
        std::vector<char> buffer(65536);
        while (received.size() < expected.size() && readResult == kYResultOK) {
            YResult waited = tls->inputStream()->waitForData(10.0);
            if (waited < 0) {
                readResult = waited;
                break;
            }
            uint64_t count = 0;
            YResult result = tls->inputStream()->read(buffer.data(), buffer.size(), &count);
            if (result == kYResultWouldBlockRead)
                continue;
            readResult = result;
            if (result == kYResultOK)
                received.append(buffer.data(), count);
        }
        writer.join();
        EXPECT_EQ(writeResult, 0);
        EXPECT_EQ(readResult, 0);
        EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size() << " bytes";
        EXPECT_EQ(tls->outputStream()->bytesWritten(), expected.size());
        EXPECT_EQ(tls->inputStream()->bytesRead(), expected.size());
    }
}

// A blocking handshake waits for the server's answer right after sending its hello: a cancel of
// the TLS input from another thread while it waits there ends it at once with a failure, long
// before the input's time-out.
TEST_F(YOpenSSLStreamCrossThreadTest, CancelEndsABlockingHandshakeWaitingForTheServer) {
    std::unique_ptr<PeerProcess> peer;
    StreamPair pair;
    YSmartPtr<YOpenSSLStream> tls;
    openSilentClient(peer, pair, tls, 60.0);
    if (HasFatalFailure())
        return;
    std::atomic<pid_t> tid{0};
    std::future<YResult> handshake = std::async(std::launch::async, [&] {
        tid = ytest::currentThreadId();
        return tls->handshake();
    });
    ASSERT_TRUE(ytest::waitUntilInSystemCall(tid, {SYS_poll, SYS_ppoll}));
    tls->inputStream()->cancel();
    ASSERT_EQ(handshake.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(handshake.get(), kYResultTLSFailure);
    EXPECT_TRUE(pair.input->isCancelled());
}

}  // namespace
