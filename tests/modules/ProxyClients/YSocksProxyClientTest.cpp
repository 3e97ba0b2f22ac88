/*
 * Checks the SOCKS client on three levels: the functions that build requests and judge replies in
 * byte buffers, whole connects through real proxy programs, and connects through a scripted fake
 * proxy for replies that real ones do not give. The reply checks return the length a reply needs
 * or a negative code, and the same codes come back as the results of the connects. Most connects
 * run both blocking and asynchronous, and a line echoed through the streams proves that a
 * successful one carries data. The console log level is global, so tests that lower it for
 * expected errors must have it restored.
 */
#include "modules/ProxyClients/YSocksProxyClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/YClassFactory.h"
#include "tests/support/YTestLogging.h"
#include "tests/modules/ProxyClients/YProxyClientTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using yproxytest::str;

constexpr const char kSocksProxyClientUser[] = "yksockstest";
// Also set as the password of the system user made for dante, where it is pasted between single
// quotes into a shell command, so it must not contain a single quote.
constexpr const char kSocksProxyClientPassword[] = "s3cret-pass";

// Keeps zero bytes, since the length comes from the vector, so a whole message can be compared
// with a string literal of explicit length.
std::string bytesText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// ---- builders and decoders -----------------------------------------------------------------------

TEST(YSocksProxyClientTest, TypesAndVariants) {
    YSmartPtr<YSocksProxyClient> client(new YSocksProxyClient());
    for (const char* type : {"socks", "socks4", "socks5"}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(client->canHandleProxy(yproxytest::proxyInfo(type, 1, nullptr, nullptr).get()));
    }
    // The types are compared exactly: upper case is refused, and so are the star and the empty
    // type.
    for (const char* type : {"SOCKS5", "http", "https", "*", ""})
        EXPECT_FALSE(client->canHandleProxy(yproxytest::proxyInfo(type, 1, nullptr, nullptr).get())) << type;
    // A bare "socks" means version 5; version 4 has to be named.
    EXPECT_TRUE(YSocksProxyClient::isSocks5(str("socks").get()));
    EXPECT_TRUE(YSocksProxyClient::isSocks5(str("socks5").get()));
    EXPECT_FALSE(YSocksProxyClient::isSocks5(str("socks4").get()));
    EXPECT_TRUE(yQuery<MCancellable>(client.get()));
}

TEST(YSocksProxyClientTest, GreetingOffersUserPasswordOnlyWithBoth) {
    struct Row {
        const char* name;
        const char* user;
        const char* password;
        std::string expected;
    };
    // The bytes are the version 5, the number of methods, then the methods: 0 for no
    // authentication and 2 for user name and password. The lengths are given explicitly because a
    // plain literal would end at its first zero byte. An empty user or password counts as missing,
    // so method 2 is then not offered.
    const Row rows[] = {
        {"both", "u", "p", std::string("\x05\x02\x00\x02", 4)},
        {"no password", "u", nullptr, std::string("\x05\x01\x00", 3)},
        {"empty password", "u", "", std::string("\x05\x01\x00", 3)},
        {"empty user", "", "p", std::string("\x05\x01\x00", 3)},
        {"none", nullptr, nullptr, std::string("\x05\x01\x00", 3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> greeting;
        ASSERT_EQ(
            YSocksProxyClient::appendGreeting(greeting, YSocksProxyClient::offersUserPassword(
                                                            str(row.user).get(), str(row.password).get())),
            kYResultOK);
        EXPECT_EQ(bytesText(greeting), row.expected);
    }
}

TEST(YSocksProxyClientTest, FieldLengthLimits) {
    // SOCKS 5 stores the length of a name or password in one byte, so 255 is the longest that fits
    // and 256 must be refused rather than wrapped to 0.
    const std::string max(255, 'a');
    const std::string over(256, 'a');
    std::vector<uint8_t> buffer;
    ASSERT_EQ(YSocksProxyClient::appendUserPasswordRequest(buffer, str(max.c_str()).get(), str("p").get()),
              kYResultOK);
    // Version, user length, 255 bytes of user, password length and one byte of password: 259
    // bytes.
    EXPECT_EQ(buffer.size(), 1u + 1 + 255 + 1 + 1);
    EXPECT_EQ(buffer[1], 255);
    const int32_t saved = consoleLogLevel;
    ySetTestConsoleLevel(0);
    // Emptied before the refused calls and not in between, so the check after them shows that none
    // left a partial request behind, not even the one whose user fits and whose password does not.
    buffer.clear();
    EXPECT_EQ(YSocksProxyClient::appendUserPasswordRequest(buffer, str(over.c_str()).get(), str("p").get()),
              kYResultFail);
    EXPECT_EQ(YSocksProxyClient::appendUserPasswordRequest(buffer, str("u").get(), str(over.c_str()).get()),
              kYResultFail);
    YSmartPtr<YHostEndpoint> longHost = YHostEndpoint::endpointWithHost(str(over.c_str()).get(), 80);
    EXPECT_EQ(YSocksProxyClient::appendConnectRequest(buffer, longHost.get()), kYResultFail);
    ySetTestConsoleLevel(saved);
    EXPECT_TRUE(buffer.empty());

    // A numeric IPv6 target still goes as a domain name, exactly as given.
    YSmartPtr<YHostEndpoint> v6 = YHostEndpoint::endpointWithHost(str("::1").get(), 443);
    ASSERT_EQ(YSocksProxyClient::appendConnectRequest(buffer, v6.get()), kYResultOK);
    // Four header bytes, the last being address type 3 for a name, then the length 3, the text and
    // the port in network byte order: 443 is 0x01bb. That makes 4 + 1 + 3 + 2 = 10 bytes.
    EXPECT_EQ(bytesText(buffer), std::string("\x05\x01\x00\x03\x03::1\x01\xbb", 10));
}

// The CONNECT reply decoder asks for exactly the reply's length and rejects what breaks it.
TEST(YSocksProxyClientTest, ConnectReplyDecoder) {
    struct Row {
        const char* name;
        std::string bytes;
        // A positive value is the total number of bytes to have before the next check. The reply
        // is complete when it equals the number already there.
        YResult expected;
    };
    // Two bytes are enough to see a refusal. Otherwise five are asked for, since the fifth holds
    // the length when the address is a name. The total is then 4 + 4 + 2 = 10 for IPv4, 4 + 16 + 2
    // = 22 for IPv6, and 4 + 1 + n + 2 for a name of n bytes: 7 for an empty one, 262 for 255
    // bytes. Eleven bytes for an IPv4 reply are an error, because the extra byte would belong to
    // the target's stream.
    const Row rows[] = {
        {"nothing yet", "", 2},
        {"version and code", std::string("\x05\x00", 2), 5},
        {"IPv4", std::string("\x05\x00\x00\x01\x7f", 5), 10},
        {"IPv4 complete", std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10), 10},
        {"domain", std::string("\x05\x00\x00\x03\x09", 5), 4 + 1 + 9 + 2},
        {"empty domain", std::string("\x05\x00\x00\x03\x00", 5), 7},
        {"longest domain", std::string("\x05\x00\x00\x03\xff", 5), 262},
        {"IPv6", std::string("\x05\x00\x00\x04\x00", 5), 22},
        {"wrong version", std::string("\x04\x00", 2), -700},
        {"refused", std::string("\x05\x05", 2), -700},
        {"unknown address type", std::string("\x05\x00\x00\x02\x00", 5), -700},
        {"longer than its address type", std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50\x00", 11),
         -700},
    };
    const int32_t saved = consoleLogLevel;
    ySetTestConsoleLevel(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(YSocksProxyClient::checkConnectReply(reinterpret_cast<const uint8_t*>(row.bytes.data()),
                                                       row.bytes.size(), nullptr),
                  row.expected);
    }
    // Starts with a value that is not in the reply, so the check below proves that the method was
    // written.
    uint8_t method = 0xAA;
    const uint8_t userPassword[] = {0x05, 0x02};
    EXPECT_EQ(YSocksProxyClient::checkMethodReply(userPassword, 2, true, &method), 2);
    EXPECT_EQ(method, 0x02);
    // Asked for user name and password without having offered them.
    EXPECT_EQ(YSocksProxyClient::checkMethodReply(userPassword, 2, false, &method), -701);
    // 0xFF is the proxy's answer that none of the offered methods is acceptable. It has a code of
    // its own, -702, unlike a proxy that chooses a method the client did not offer, which gives
    // -701.
    const uint8_t none[] = {0x05, 0xFF};
    EXPECT_EQ(YSocksProxyClient::checkMethodReply(none, 2, true, &method), -702);
    const uint8_t gssapi[] = {0x05, 0x01};
    EXPECT_EQ(YSocksProxyClient::checkMethodReply(gssapi, 2, true, &method), -701);
    const uint8_t wrong[] = {0x04, 0x00};
    EXPECT_EQ(YSocksProxyClient::checkMethodReply(wrong, 2, true, &method), -700);
    // The user and password exchange has its own version number, 1, and any status other than 0 is
    // a refusal.
    const uint8_t refusedAuth[] = {0x01, 0x01};
    EXPECT_EQ(YSocksProxyClient::checkAuthReply(refusedAuth, 2), -701);
    ySetTestConsoleLevel(saved);
}

// ---- through real proxies --------------------------------------------------------------------------

class YSocksProxyClientProxyTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_echo.start("127.0.0.1", 0)) << "socat did not start";
        m_saved = consoleLogLevel;
    }
    // Restores the level for tests that lower it and do not raise it again themselves, also when
    // an ASSERT ends them early.
    void TearDown() override { ySetTestConsoleLevel(m_saved); }

    // microsocks for SOCKS 5, with or without a user; it binds port 0.
    void startMicrosocks(bool withUser) {
        std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", "{port}"};
        if (withUser)
            argv.insert(argv.end(), {"-u", kSocksProxyClientUser, "-P", kSocksProxyClientPassword});
        // The last argument says that the proxy binds port 0: "{port}" becomes 0 in the arguments,
        // and the real port is read from the listening socket afterwards.
        ASSERT_TRUE(m_proxy.start(argv, std::string(), true)) << "microsocks did not start";
    }

    // Blocking and asynchronous connects through the proxy, each answering `expected`; on success
    // the pair reaches the echo server.
    void expectBothModes(YProxyInfo* proxy, YResult expected) {
        {
            SCOPED_TRACE("blocking");
            YSmartPtr<YSocketConnector> connector;
            // Each mode uses a connector of its own, so nothing of the first connect can help the
            // second.
            EXPECT_EQ(yproxytest::connectBlocking(connector, proxy, m_echo.port()), expected);
            // After a refused connect there is no way through to the echo server, so only a
            // success is followed by the echo.
            if (expected == kYResultOK)
                yproxytest::expectEcho(connector.get());
        }
        {
            SCOPED_TRACE("asynchronous");
            YSmartPtr<YSocketConnector> connector;
            // Comparing the whole vector also checks the number of completions: none at all, or a
            // second one, fails the test like a wrong code.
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

TEST_F(YSocksProxyClientProxyTest, Socks5WithoutAuthentication) {
    startMicrosocks(false);
    // Both names select version 5, so one microsocks serves both rounds, four connects in all.
    for (const char* type : {"socks", "socks5"}) {
        SCOPED_TRACE(type);
        expectBothModes(yproxytest::proxyInfo(type, m_proxy.port(), nullptr, nullptr).get(), kYResultOK);
    }
}

TEST_F(YSocksProxyClientProxyTest, Socks5TargetByName) {
    startMicrosocks(false);
    // The name goes to the proxy, which resolves it (only to loopback here).
    YSmartPtr<YProxyInfo> proxy = yproxytest::proxyInfo("socks", m_proxy.port(), nullptr, nullptr);
    YSmartPtr<YSocketConnector> connector;
    // Fatal on failure, because the echo below needs the connected streams.
    ASSERT_EQ(yproxytest::connectBlocking(connector, proxy.get(), m_echo.port(), "localhost"), kYResultOK);
    yproxytest::expectEcho(connector.get());
}

TEST_F(YSocksProxyClientProxyTest, Socks5WithUserAndPassword) {
    startMicrosocks(true);
    struct Row {
        const char* name;
        const char* user;
        const char* password;
        YResult expected;
    };
    // A wrong password gets as far as the user and password exchange and is refused there with
    // -701. Without credentials the greeting offers only method 0, which this proxy does not
    // accept, so the connect ends one step earlier with -702.
    const Row rows[] = {
        {"right credentials", kSocksProxyClientUser, kSocksProxyClientPassword, kYResultOK},
        {"wrong password", kSocksProxyClientUser, "wrong", -701},
        {"no credentials: nothing acceptable offered", nullptr, nullptr, -702},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ySetTestConsoleLevel(0);
        expectBothModes(yproxytest::proxyInfo("socks5", m_proxy.port(), row.user, row.password).get(),
                        row.expected);
        ySetTestConsoleLevel(m_saved);
    }
}

TEST_F(YSocksProxyClientProxyTest, Socks4ThroughDante) {
    // Without an executable danted the test ends here, before a proxy is started.
    if (!ytest::requirePeer(access("/usr/sbin/danted", X_OK) == 0, "danted"))
        return;
    // danted takes its port from the configuration file, so "{port}" is filled in there and
    // "{conf}" in the arguments becomes the path of that file. It is started on a picked port, not
    // on port 0. The client rule decides who may connect to the proxy, the socks rule which
    // targets may be reached through it.
    const std::string configuration =
        "logoutput: stderr\n"
        "internal: 127.0.0.1 port = {port}\n"
        "external: 127.0.0.1\n"
        "clientmethod: none\n"
        "socksmethod: none\n"
        "user.privileged: root\n"
        "user.unprivileged: nobody\n"
        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
        "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 protocol: tcp }\n";
    ASSERT_TRUE(m_proxy.start({"/usr/sbin/danted", "-f", "{conf}"}, configuration)) << "danted did not start";
    expectBothModes(yproxytest::proxyInfo("socks4", m_proxy.port(), nullptr, nullptr).get(), kYResultOK);
    // SOCKS 5 through the same server.
    expectBothModes(yproxytest::proxyInfo("socks", m_proxy.port(), nullptr, nullptr).get(), kYResultOK);
}

TEST_F(YSocksProxyClientProxyTest, Socks4RefusedByDante) {
    if (!ytest::requirePeer(access("/usr/sbin/danted", X_OK) == 0, "danted"))
        return;
    // The rule lets nothing through to the target: the only address is refused.
    const std::string configuration =
        "logoutput: stderr\n"
        "internal: 127.0.0.1 port = {port}\n"
        "external: 127.0.0.1\n"
        "clientmethod: none\n"
        "socksmethod: none\n"
        "user.privileged: root\n"
        "user.unprivileged: nobody\n"
        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
        "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n";
    ASSERT_TRUE(m_proxy.start({"/usr/sbin/danted", "-f", "{conf}"}, configuration)) << "danted did not start";
    ySetTestConsoleLevel(0);
    // The two modes answer with different codes here, so expectBothModes, which takes a single
    // expected code, does not fit.
    YSmartPtr<YProxyInfo> proxy = yproxytest::proxyInfo("socks4", m_proxy.port(), nullptr, nullptr);
    YSmartPtr<YSocketConnector> connector;
    // Out of addresses: -1 blocking, -700 asynchronous.
    EXPECT_EQ(yproxytest::connectBlocking(connector, proxy.get(), m_echo.port()), kYResultFail);
    EXPECT_EQ(yproxytest::connectAsync(connector, proxy.get(), m_echo.port()), std::vector<YResult>{-700});
}

// dante checks user names and passwords against the system's users: one is made for the test.
TEST_F(YSocksProxyClientProxyTest, Socks5UserPasswordThroughDante) {
    if (!ytest::requirePeer(access("/usr/sbin/danted", X_OK) == 0, "danted"))
        return;
    // The process id keeps test runs at the same time apart, and the remainder keeps the name to
    // at most eight characters: process 1234567 gives "yks34567".
    const std::string user = "yks" + std::to_string(getpid() % 100000);
    if (!ytest::requirePeer(system(("/usr/sbin/useradd -M -N -s /usr/sbin/nologin " + user + " 2>/dev/null").c_str()) == 0,
                                "a test user made by useradd"))
        return;
    // Created only after useradd succeeded, so a user that this test did not make is never
    // deleted. The destructor removes the user on every way out from here, including the return
    // below and a failed ASSERT.
    struct RemoveUser {
        std::string name;
        ~RemoveUser() { (void)system(("/usr/sbin/userdel " + name + " 2>/dev/null").c_str()); }
    } removeUser{user};
    // chpasswd reads "name:password" lines from its standard input.
    if (!ytest::requirePeer(
            system(("echo '" + user + ":" + kSocksProxyClientPassword + "' | /usr/sbin/chpasswd 2>/dev/null")
                       .c_str()) == 0,
            "the test user's password set by chpasswd"))
        return;
    // "socksmethod: username" makes the proxy insist on the user and password exchange; the rules
    // are those that let loopback clients reach loopback targets.
    const std::string configuration =
        "logoutput: stderr\n"
        "internal: 127.0.0.1 port = {port}\n"
        "external: 127.0.0.1\n"
        "clientmethod: none\n"
        "socksmethod: username\n"
        "user.privileged: root\n"
        "user.unprivileged: nobody\n"
        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
        "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 protocol: tcp }\n";
    ASSERT_TRUE(m_proxy.start({"/usr/sbin/danted", "-f", "{conf}"}, configuration)) << "danted did not start";
    expectBothModes(
        yproxytest::proxyInfo("socks5", m_proxy.port(), user.c_str(), kSocksProxyClientPassword).get(),
        kYResultOK);
    ySetTestConsoleLevel(0);
    // The user exists and only the password is wrong, so the refusal comes from the proxy's
    // password check.
    expectBothModes(yproxytest::proxyInfo("socks5", m_proxy.port(), user.c_str(), "wrong").get(), -701);
}

// ---- a scripted proxy for what real proxies do not do ------------------------------------------------

TEST(YSocksProxyClientFakeProxyTest, RepliesOutsideTheProtocol) {
    // Greeting without credentials is 3 bytes; the CONNECT request for 127.0.0.1 is 4 + 1 + 9 + 2.
    const std::string greeting = "r 3";
    const std::string request = "r 16";
    // A connection that closes inside a reply gives end of stream: one byte of the two-byte method
    // reply, or five of the ten bytes of an IPv4 reply. Bytes that break the protocol give -700,
    // as do address type 9 and reply code 5. Each script reads the whole request before it closes,
    // since closing a socket with unread data can reset the connection, and the client might then
    // see an error instead of the end.
    yproxytest::expectScriptedAnswers("socks", {
        {"closes in the method reply", {greeting, "s 05", "c"}, kYResultEndOfStream},
        {"wrong version in the method reply", {greeting, "s 0400", "c"}, -700},
        {"closes in the CONNECT reply",
         {greeting, "s 0500", request, "s 050000017f", "c"},
         kYResultEndOfStream},
        {"unknown address type", {greeting, "s 0500", request, "s 0500000900000000000000", "c"}, -700},
        {"connection refused by the proxy",
         {greeting, "s 0500", request, "s 05050001000000000000", "c"},
         -700},
    });
}

// A reply with a domain-name address, sent in pieces and followed at once by the target's first
// bytes: the reply is consumed exactly, so the stream starts with the target's bytes.
TEST(YSocksProxyClientFakeProxyTest, DomainReplyIsConsumedExactly) {
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "blocking");
        // The fake proxy serves a single connection, so each mode needs a new one.
        yproxytest::FakeProxy fake;
        // The method reply comes in two pieces. The CONNECT reply announces a name of 0x0b = 11
        // bytes, so it is 4 + 1 + 11 + 2 = 18 bytes long. The two adjacent literals form one "s"
        // command, which sends the last two bytes of the reply, the port, together with the
        // target's first six bytes. A client that reads more than it needs would swallow some of
        // those.
        ASSERT_TRUE(
            fake.start({"r 3", "s 05", "s 00", "r 16", "s 050000", "s 030b", "s 70726f78792e6c6f63616c",
                        "s 1f90"
                        "48454c4c4f0a",
                        "e"}));
        YSmartPtr<YProxyInfo> proxy = yproxytest::proxyInfo("socks", fake.port(), nullptr, nullptr);
        YSmartPtr<YSocketConnector> connector;
        if (async)
            ASSERT_EQ(yproxytest::connectAsync(connector, proxy.get(), 9), std::vector<YResult>{kYResultOK});
        else
            ASSERT_EQ(yproxytest::connectBlocking(connector, proxy.get(), 9), kYResultOK);
        YSmartPtr<YInputStream> input = connector->inputStream();
        input->setTimeout(5.0);
        char hello[6];
        // One byte too many taken with the reply would leave this read short, and one too few
        // would put a port byte in front of the text.
        ASSERT_EQ(input->readFully(hello, sizeof hello, nullptr), kYResultOK);
        EXPECT_EQ(std::string(hello, sizeof hello), "HELLO\n");
        // The script's last step echoes, so the fake proxy also plays the target and shows that
        // the output direction works.
        yproxytest::expectEcho(connector.get());
    }
}

TEST(YSocksProxyClientCancelTest, CancelWhileWaitingForTheProxy) {
    // SOCKS 5 waits after its 3-byte greeting, SOCKS 4 after its 9-byte request.
    yproxytest::expectCancelWhileWaitingForTheReply("socks", 3);
    // With no user the SOCKS 4 request is version, command, two bytes of port, four of address and
    // the zero that ends the empty user: 1 + 1 + 2 + 4 + 1 = 9. The script waits for exactly this
    // many bytes, so a different number would cancel at another point of the exchange.
    yproxytest::expectCancelWhileWaitingForTheReply("socks4", 9);
}

}  // namespace
