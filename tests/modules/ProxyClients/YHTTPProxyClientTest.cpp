/*
 * Tests the HTTP CONNECT client at three levels: the request bytes it builds, tunnels through a
 * real tinyproxy to an echo server, and answers from a scripted fake proxy. The tinyproxy tests
 * expect the same result code from a blocking and an asynchronous connect, and send data through
 * the pair when it opens. The scripted tests measure the request with the client's own builder, so
 * their read step follows any change to its form.
 */
#include "modules/ProxyClients/YHTTPProxyClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/YTestLogging.h"
#include "tests/modules/ProxyClients/YProxyClientTestSupport.h"

namespace {

using yproxytest::str;

// A refused host gives no data, which becomes "(null)" here. A real request starts with CONNECT,
// so the two cannot be confused and a refusal can be compared as plain text.
std::string requestText(const char* host, int port) {
    YSmartPtr<YHostEndpoint> target = YHostEndpoint::endpointWithHost(str(host).get(), port);
    YSmartPtr<YData> data = YHTTPProxyClient::connectRequestData(target.get());
    if (!data)
        return "(null)";
    return std::string(static_cast<const char*>(data->bytes()), data->length());
}

// The fake proxy's step that sends `text`.
std::string httpProxyClientSend(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "s ";
    // Each byte becomes two hex digits, so "HT" (0x48 0x54) gives the step "s 4854" and line ends
    // or spaces in the text cannot break up the step. The loop variable must be unsigned: a
    // negative char shifted right would index before the digit table.
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(YHTTPProxyClientTest, TypesAndTunnelRequest) {
    YSmartPtr<YHTTPProxyClient> client(new YHTTPProxyClient());
    EXPECT_TRUE(client->canHandleProxy(yproxytest::proxyInfo("http", 1, nullptr, nullptr).get()));
    EXPECT_TRUE(client->canHandleProxy(yproxytest::proxyInfo("https", 1, nullptr, nullptr).get()));
    // The match is exact: a different case or a wildcard is not accepted.
    for (const char* type : {"HTTP", "socks", "*"})
        EXPECT_FALSE(client->canHandleProxy(yproxytest::proxyInfo(type, 1, nullptr, nullptr).get())) << type;
    EXPECT_TRUE(yQuery<MCancellable>(client.get()));

    EXPECT_EQ(requestText("example.test", 443),
              "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n");
    // Hosts that would change the request are refused before anything is written.
    for (const char* host : {"evil.test\r\nX-Injected: 1", "a b", "tab\there", ""})
        EXPECT_EQ(requestText(host, 443), "(null)") << host;
}

// The echo server is the tunnel's target and is started afresh for each test, while each test
// starts tinyproxy itself with the settings it needs. Members are destroyed in reverse order, so
// the proxy goes before its target.
class YHTTPProxyClientProxyTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_echo.start("127.0.0.1", 0)) << "socat did not start";
        m_saved = consoleLogLevel;
    }
    void TearDown() override { ySetTestConsoleLevel(m_saved); }

    // The extra text is appended behind the fixed settings, so it has to be whole lines ending in
    // a newline, or empty.
    void startTinyproxy(const std::string& extra) {
        const std::string configuration =
            "Port {port}\n"
            "Listen 127.0.0.1\n"
            "Timeout 10\n"
            "Allow 127.0.0.1\n"
            "MaxClients 16\n"
            "LogLevel Critical\n" +
            extra;
        ASSERT_TRUE(m_proxy.start({"/usr/bin/tinyproxy", "-d", "-c", "{conf}"}, configuration))
            << "tinyproxy did not start";
    }

    // Each mode has its own block, so the trace names the failing mode and the blocking pair is
    // released before the asynchronous connect begins.
    void expectBothModes(YProxyInfo* proxy, YResult expected) {
        {
            SCOPED_TRACE("blocking");
            YSmartPtr<YSocketConnector> connector;
            EXPECT_EQ(yproxytest::connectBlocking(connector, proxy, m_echo.port()), expected);
            if (expected == kYResultOK)
                yproxytest::expectEcho(connector.get());
        }
        {
            SCOPED_TRACE("asynchronous");
            YSmartPtr<YSocketConnector> connector;
            // Comparing with a one-element list also fails when no result or more than one is
            // reported.
            EXPECT_EQ(yproxytest::connectAsync(connector, proxy, m_echo.port()),
                      std::vector<YResult>{expected});
            if (expected == kYResultOK)
                yproxytest::expectEcho(connector.get());
        }
    }

    yNetTest::EchoServer m_echo;
    yproxytest::ProxyProcess m_proxy;
    int32_t m_saved = 0;
};

TEST_F(YHTTPProxyClientProxyTest, TunnelThroughTinyproxy) {
    startTinyproxy("");
    expectBothModes(yproxytest::proxyInfo("https", m_proxy.port(), nullptr, nullptr).get(), kYResultOK);
}

// The proxy wants credentials (407); none are sent, so the tunnel is refused.
TEST_F(YHTTPProxyClientProxyTest, ProxyAuthenticationRequiredFails) {
    startTinyproxy("BasicAuth someone secret\n");
    ySetTestConsoleLevel(0);
    // The description holds the same user and password tinyproxy accepts, so the refusal cannot be
    // put down to wrong credentials.
    expectBothModes(yproxytest::proxyInfo("https", m_proxy.port(), "someone", "secret").get(), -700);
}

// Type "http": no handshake at all, the pair leads to the proxy itself (here the echo server).
TEST_F(YHTTPProxyClientProxyTest, PlainHTTPTypeSendsNothing) {
    YSmartPtr<YProxyInfo> proxy = yproxytest::proxyInfo("http", m_echo.port(), nullptr, nullptr);
    YSmartPtr<YSocketConnector> connector;
    // The target port 1 plays no part: the echo only comes back because the pair ends at the
    // address given as the proxy.
    ASSERT_EQ(yproxytest::connectBlocking(connector, proxy.get(), 1), kYResultOK);
    yproxytest::expectEcho(connector.get());
    ASSERT_EQ(yproxytest::connectAsync(connector, proxy.get(), 1), std::vector<YResult>{kYResultOK});
    yproxytest::expectEcho(connector.get());
}

// The rows separate the ways a handshake can fail: a connection that ends early, a well-formed
// refusal, text that is not HTTP, and an overlong line. The second row already has a 200 status
// line, yet without the blank line that ends the head the tunnel does not count as open. The last
// row's line is 17013 bytes before its line end, 13 for the status and 17000 of filler.
TEST(YHTTPProxyClientFakeProxyTest, Answers) {
    // The request for 127.0.0.1:9 is 54 bytes.
    const std::string request = "r " + std::to_string(requestText("127.0.0.1", 9).size());
    yproxytest::expectScriptedAnswers(
        "https",
        {
            {"closes before answering", {request, "c"}, kYResultEndOfStream},
            {"closes inside the head",
             {request, httpProxyClientSend("HTTP/1.1 200 OK\r\nVia: x"), "c"},
             kYResultEndOfStream},
            {"status 403", {request, httpProxyClientSend("HTTP/1.1 403 Forbidden\r\n\r\n"), "c"}, -700},
            {"not HTTP", {request, httpProxyClientSend("SSH-2.0-x\r\n\r\n"), "c"}, kYResultFail},
            {"status line over the line limit",
             {request, httpProxyClientSend("HTTP/1.1 200 " + std::string(17000, 'a') + "\r\n"), "c"},
             -602},
        });
}

// A 200 with any reason phrase opens the tunnel, and the target's bytes sent right behind the head
// are not swallowed by the handshake.
TEST(YHTTPProxyClientFakeProxyTest, BytesBehindTheHeadReachTheCaller) {
    const std::string request = "r " + std::to_string(requestText("127.0.0.1", 9).size());
    // The head and the six bytes after it go out in one step, so a client that reads ahead could
    // take both at once.
    const std::string answer = httpProxyClientSend("HTTP/1.0 200 Tunnel open\r\n\r\nHELLO\n");
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "blocking");
        // A new fake proxy for each mode starts the script from its first step.
        yproxytest::FakeProxy fake;
        ASSERT_TRUE(fake.start({request, answer, "e"}));
        YSmartPtr<YProxyInfo> proxy = yproxytest::proxyInfo("https", fake.port(), nullptr, nullptr);
        YSmartPtr<YSocketConnector> connector;
        if (async)
            ASSERT_EQ(yproxytest::connectAsync(connector, proxy.get(), 9), std::vector<YResult>{kYResultOK});
        else
            ASSERT_EQ(yproxytest::connectBlocking(connector, proxy.get(), 9), kYResultOK);
        YSmartPtr<YInputStream> input = connector->inputStream();
        // With a timeout, lost bytes show up as a failed read instead of a test that hangs.
        input->setTimeout(5.0);
        char hello[6];
        ASSERT_EQ(input->readFully(hello, sizeof hello, nullptr), kYResultOK);
        // The buffer has no terminating zero, so the length is passed explicitly.
        EXPECT_EQ(std::string(hello, sizeof hello), "HELLO\n");
        yproxytest::expectEcho(connector.get());
    }
}

TEST(YHTTPProxyClientCancelTest, CancelWhileWaitingForTheProxy) {
    yproxytest::expectCancelWhileWaitingForTheReply("https",
                                                    static_cast<int>(requestText("127.0.0.1", 9).size()));
}

}  // namespace
