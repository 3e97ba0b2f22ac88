#include "modules/ProxyClients/YHTTPProxyClient.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YMutableString.h"
#include "net/YBase64.h"
#include "tests/support/YTestLogging.h"
#include "tests/modules/ProxyClients/YProxyClientTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace {

using yproxytest::str;

constexpr const char* kSquid = "/usr/sbin/squid";
constexpr const char* kBasicAuthHelper = "/usr/lib/squid/basic_ncsa_auth";
constexpr const char* kOpenSSL = "/usr/bin/openssl";
// The unprivileged user the Debian build of squid switches to when started as root.
constexpr const char* kSquidUser = "proxy";
constexpr const char* kUser = "someone";
constexpr const char* kPassword = "s3cret";

bool isExecutable(const char* path) {
    return access(path, X_OK) == 0;
}

// squid in the foreground (-N: no daemon, no worker processes) with two ports on loopback: "open"
// tunnels for anyone, "auth" only for a user of the password file (basic authentication; any other
// request gets 407). Both tunnel only to the one target port. Pid file, cache log and core dumps
// stay in the temporary directory, which is handed to the user squid drops to (the tests run as
// root). Killed and reaped with its owner.
class SquidProxy {
public:
    // "" once squid listens on both ports, else what went wrong.
    std::string start(int targetPort) {
        if (!m_dir.valid())
            return "no temporary directory";
        const struct passwd* user = getpwnam(kSquidUser);
        if (!user)
            return std::string("no user ") + kSquidUser;
        const yhttptest::ProcessResult hash =
            yhttptest::runProcess({kOpenSSL, "passwd", "-apr1", "-stdin"}, std::string(kPassword) + "\n", 10);
        if (!hash.ran || hash.status != 0 || hash.out.empty())
            return "openssl passwd failed: " + hash.err;
        const std::string passwords = m_dir.write("passwd", std::string(kUser) + ":" + hash.out);

        const std::string& d = m_dir.path();
        std::string problem;
        // squid can neither bind port 0 nor take over a socket; a picked port someone else bound
        // first shows as its bind failure, and it is started again on fresh ports.
        const std::vector<int> ports = ytest::startOnPickedPorts(2, [&](const std::vector<int>& picked) {
            const std::string configuration =
                "http_port 127.0.0.1:" + std::to_string(picked[0]) + " name=open\n" +
                "http_port 127.0.0.1:" + std::to_string(picked[1]) + " name=auth\n" +
                "auth_param basic program " + kBasicAuthHelper + " " + passwords + "\n" +
                "auth_param basic children 1 startup=1 idle=1\n"
                "auth_param basic realm test\n"
                "acl open_port myportname open\n"
                "acl auth_port myportname auth\n"
                "acl authenticated proxy_auth REQUIRED\n"
                "acl CONNECT method CONNECT\n"
                // Tunnels only, and only to the target (squid's own default allows CONNECT to 443).
                "acl target_port port " +
                std::to_string(targetPort) +
                "\n"
                "http_access deny !CONNECT\n"
                "http_access deny !target_port\n"
                "http_access allow open_port\n"
                "http_access allow auth_port authenticated\n"
                "http_access deny all\n"
                // No cache, no state files, nothing outside the directory, no DNS beyond loopback.
                "cache deny all\n"
                "cache_mem 1 MB\n"
                "pid_filename " +
                d +
                "/squid.pid\n"
                "cache_log " +
                d +
                "/cache.log\n"
                "access_log none\n"
                "cache_store_log none\n"
                "netdb_filename none\n"
                "coredump_dir " +
                d +
                "\n"
                "pinger_enable off\n"
                "icp_port 0\n"
                "htcp_port 0\n"
                "dns_nameservers 127.0.0.1\n"
                "visible_hostname localhost\n"
                "shutdown_lifetime 0 seconds\n";
            const std::string conf = m_dir.write("squid.conf", configuration);
            for (const std::string& path : {d, passwords, conf}) {
                if (chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) {
                    problem = "cannot hand " + path + " to " + kSquidUser;
                    return ytest::PeerStart::kFailed;
                }
            }
            // -d 1: its log on standard error too, where it announces each port it listens on
            // ("Accepting HTTP Socket connections at conn3 local=127.0.0.1:41234 ...").
            if (!m_process.start({kSquid, "-N", "-d", "1", "-f", conf}, {ytest::ChildStream::kError})) {
                problem = "squid did not start";
                return ytest::PeerStart::kFailed;
            }
            const ytest::PeerStart start =
                m_process.waitForStart({"local=127.0.0.1:" + std::to_string(picked[0]) + " ",
                                        "local=127.0.0.1:" + std::to_string(picked[1]) + " "},
                                       "Address already in use");
            if (start == ytest::PeerStart::kFailed)
                problem = "squid did not listen on both ports within 10 s; cache.log:\n" + cacheLog();
            return start;
        });
        if (ports.empty())
            return problem.empty() ? "squid found no free pair of ports" : problem;
        m_openPort = ports[0];
        m_authPort = ports[1];
        // Both ports are to accept a connection as well: the first tunnel request on the auth port
        // right after the announcement went unanswered at times while another test process started
        // its own squid.
        if (!yhttptest::waitForPort(m_openPort, 10.0) || !yhttptest::waitForPort(m_authPort, 10.0))
            return "squid accepted no connection within 10 s; cache.log:\n" + cacheLog();
        return "";
    }
    int openPort() const { return m_openPort; }
    int authPort() const { return m_authPort; }
    std::string cacheLog() const {
        std::ifstream file(m_dir.path() + "/cache.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    yhttptest::TempDir m_dir;  // outlives the process: removed after squid is reaped
    ytest::ChildProcess m_process;
    int m_openPort = 0;
    int m_authPort = 0;
};

// The tunnel request the client sends for the target, with a "Proxy-Authorization" field for the
// user and password added when user is set.
std::string tunnelRequest(int targetPort, const char* user, const char* password) {
    YSmartPtr<YHostEndpoint> target = YHostEndpoint::endpointWithHost(str("127.0.0.1").get(), targetPort);
    YSmartPtr<YData> data = YHTTPProxyClient::connectRequestData(target.get());
    if (!data)
        return "";
    std::string request(static_cast<const char*>(data->bytes()), data->length());
    if (user) {
        const std::string pair = std::string(user) + ":" + password;
        YSmartPtr<YMutableString> encoded =
            base64EncodeData(YData::dataWithBytes(pair.data(), pair.size()).get());
        request.insert(request.size() - 2,
                       std::string("Proxy-Authorization: Basic ") + YString::UTF8String(encoded.get()) + "\r\n");
    }
    return request;
}

// The status line the proxy answers to request on a new connection ("" when none comes within a
// few seconds).
std::string statusLine(int port, const std::string& request) {
    yhttptest::Fd fd = yhttptest::connectLoopback(port);
    if (!fd || send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return "";
    const double deadline = yhttptest::secondsNow() + 5;
    std::string reply;
    while (reply.find("\r\n") == std::string::npos) {
        pollfd p = {fd.get(), POLLIN, 0};
        const int wait = yhttptest::remainingMilliseconds(deadline);
        if (wait == 0 || poll(&p, 1, wait) <= 0)
            return "";
        char buffer[4096];
        const ssize_t k = recv(fd.get(), buffer, sizeof buffer, 0);
        if (k <= 0)
            return "";
        reply.append(buffer, static_cast<size_t>(k));
    }
    return reply.substr(0, reply.find("\r\n"));
}

// One squid and one echo server (the tunnels' target) for the whole suite.
class YHTTPProxyClientSquidTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!isExecutable(kSquid) || !isExecutable(kBasicAuthHelper)) {
            s_skipReason = kSquid;
            s_skipReason += " or ";
            s_skipReason += kBasicAuthHelper;
            s_skipReason += " missing (Debian package squid, installed by scripts/install-deps.sh)";
            return;
        }
        s_echo = std::make_unique<yNetTest::EchoServer>();
        if (!s_echo->start("127.0.0.1", 0)) {
            s_startProblem = "socat did not start";
            return;
        }
        s_squid = std::make_unique<SquidProxy>();
        s_startProblem = s_squid->start(s_echo->port());
    }
    static void TearDownTestSuite() {
        s_squid.reset();
        s_echo.reset();
    }

    void SetUp() override {
        if (!ytest::requirePeer(s_skipReason.empty(), s_skipReason))
            return;
        ASSERT_EQ(s_startProblem, "");
        m_savedLevel = consoleLogLevel;
    }
    void TearDown() override { ySetTestConsoleLevel(m_savedLevel); }

    static void expectBothModes(YProxyInfo* proxy, int targetPort, YResult expected) {
        {
            SCOPED_TRACE("blocking");
            YSmartPtr<YSocketConnector> connector;
            EXPECT_EQ(yproxytest::connectBlocking(connector, proxy, targetPort), expected);
            if (expected == kYResultOK)
                yproxytest::expectEcho(connector.get());
        }
        {
            SCOPED_TRACE("asynchronous");
            YSmartPtr<YSocketConnector> connector;
            EXPECT_EQ(yproxytest::connectAsync(connector, proxy, targetPort), std::vector<YResult>{expected});
            if (expected == kYResultOK)
                yproxytest::expectEcho(connector.get());
        }
    }

    static inline std::string s_skipReason;
    static inline std::string s_startProblem;
    static inline std::unique_ptr<yNetTest::EchoServer> s_echo;
    static inline std::unique_ptr<SquidProxy> s_squid;
    int32_t m_savedLevel = 0;
};

// squid's "200 Connection established" opens the tunnel; its 403 for a port outside its rules
// refuses it.
TEST_F(YHTTPProxyClientSquidTest, TunnelThroughSquid) {
    expectBothModes(yproxytest::proxyInfo("https", s_squid->openPort(), nullptr, nullptr).get(), s_echo->port(),
                    kYResultOK);

    const int otherPort = s_echo->port() == 9 ? 10 : 9;
    EXPECT_EQ(statusLine(s_squid->openPort(), tunnelRequest(otherPort, nullptr, nullptr)), "HTTP/1.1 403 Forbidden");
    ySetTestConsoleLevel(0);
    expectBothModes(yproxytest::proxyInfo("https", s_squid->openPort(), nullptr, nullptr).get(), otherPort,
                    kYResultProxyInvalidResponse);
}

// The port that wants basic authentication. squid itself is asked first with the client's own
// tunnel request (plus the credentials of the row): it takes the right ones and answers 407 to
// the rest. The client never sends the proxy credentials of the description, so through the
// connector every row meets the 407 and fails with -700, the right credentials included.
TEST_F(YHTTPProxyClientSquidTest, ProxyAuthenticationRequired) {
    struct Row {
        const char* name;
        const char* user;
        const char* password;
        const char* squidAnswer;  // to the tunnel request carrying these credentials
    };
    const Row rows[] = {
        {"right credentials", kUser, kPassword, "HTTP/1.1 200 Connection established"},
        {"wrong password", kUser, "wrong", "HTTP/1.1 407 Proxy Authentication Required"},
        {"unknown user", "nobody", kPassword, "HTTP/1.1 407 Proxy Authentication Required"},
        {"no credentials", nullptr, nullptr, "HTTP/1.1 407 Proxy Authentication Required"},
    };
    ySetTestConsoleLevel(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(statusLine(s_squid->authPort(), tunnelRequest(s_echo->port(), row.user, row.password)),
                  row.squidAnswer);
        expectBothModes(yproxytest::proxyInfo("https", s_squid->authPort(), row.user, row.password).get(),
                        s_echo->port(), kYResultProxyInvalidResponse);
    }
}

}  // namespace
