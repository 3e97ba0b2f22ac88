#pragma once

// Helpers of the proxy-client tests: real proxies and a scripted fake proxy started on loopback
// from the test, and the connector driven blocking or on a run loop.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YProxyInfo.h"
#include "net/YSocketAddress.h"
#include "net/YSocketConnector.h"
#include "tests/support/YTestLogging.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/net/YNetPeerTestSupport.h"
#include "tests/support/YTestEnvironment.h"

namespace yproxytest {

inline YSmartPtr<YString> str(const char* text) {
    return text ? YString::stringWithUTF8String(text) : nullptr;
}

inline YSmartPtr<YProxyInfo> proxyInfo(const char* type, int port, const char* user, const char* password) {
    return YProxyInfo::proxyWithType(str(type).get(), str("127.0.0.1").get(), port, str(user).get(),
                                     str(password).get());
}

// A proxy program in the foreground, its configuration in a temporary directory of its own, ready
// once it listens on its port itself.
class ProxyProcess {
public:
    // argv may name the port as "{port}" and the configuration file as "{conf}"; the configuration
    // text may name the port as "{port}". A proxy that binds port 0 (bindsPortZero) is given 0 and
    // its port is read from its socket. Any other is started on a picked port, and on a fresh one
    // again when it ends because something else took that port first.
    bool start(const std::vector<std::string>& argv,
               const std::string& configuration = std::string(),
               bool bindsPortZero = false) {
        if (!m_dir.valid())
            return false;
        const auto launch = [&](int port) {
            m_port = port;
            const std::string conf = m_dir.write("proxy.conf", substitute(configuration));
            std::vector<std::string> args = argv;
            for (std::string& arg : args)
                arg = arg == "{conf}" ? conf : substitute(arg);
            if (!m_process.start(args))
                return ytest::PeerStart::kFailed;
            return m_process.waitForListening(port);
        };
        if (bindsPortZero) {
            m_port = launch(0) == ytest::PeerStart::kUp ? ytest::listeningPort(m_process.pid()) : 0;
            return m_port > 0;
        }
        const std::vector<int> ports =
            ytest::startOnPickedPorts(1, [&](const std::vector<int>& picked) { return launch(picked[0]); });
        m_port = ports.empty() ? 0 : ports[0];
        return m_port > 0;
    }
    int port() const { return m_port; }
    const yhttptest::TempDir& dir() const { return m_dir; }
    void stop() { m_process.stop(); }

private:
    std::string substitute(std::string text) const {
        const std::string key = "{port}";
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), std::to_string(m_port));
        return text;
    }

    yhttptest::TempDir m_dir;
    yhttptest::ServerProcess m_process;
    int m_port = 0;
};

// A fake proxy for one connection (Python): prints its port, then runs the script: "r N" reads N
// bytes, "s HEX" sends the bytes, "e" echoes whatever comes until the client closes, "c" closes.
inline const std::string kFakeProxy = ytest::peerScript("fake_proxy.py");

class FakeProxy {
public:
    bool start(const std::vector<std::string>& script) {
        std::vector<std::string> argv = {yhttptest::kPython, kFakeProxy};
        argv.insert(argv.end(), script.begin(), script.end());
        if (!m_process.start(argv))
            return false;
        m_port = atoi(m_process.readLine(5.0).c_str());
        return m_port > 0;
    }
    int port() const { return m_port; }

private:
    yhttptest::ServerProcess m_process;
    int m_port = 0;
};

// One line through the connector's streams to the echo server and back.
inline void expectEcho(YSocketConnector* connector) {
    YSmartPtr<YInputStream> input = connector->inputStream();
    YSmartPtr<YOutputStream> output = connector->outputStream();
    ASSERT_TRUE(input);
    ASSERT_TRUE(output);
    input->setTimeout(5.0);
    output->setTimeout(5.0);
    const std::string line = "through the proxy\n";
    ASSERT_EQ(output->write(line.data(), line.size()), kYResultOK);
    std::string answer(line.size(), '\0');
    ASSERT_EQ(input->readFully(answer.data(), answer.size(), nullptr), kYResultOK);
    EXPECT_EQ(answer, line);
}

// Records the completions of an asynchronous connect; the first stops the loop after a short grace
// time, so that a second completion would still be seen.
Y_STATICS(YProxyTestTarget);
class YProxyTestTarget : public YInherits<YObject, YProxyTestTarget_statics::typeNameVal> {
public:
    explicit YProxyTestTarget(YRunLoop* loop) : m_loop(loop) {}
    void connected(YSmartPtr<YSocketConnector>, YResult result) {
        m_results.push_back(result);
        if (m_results.size() == 1)
            m_loop->performSelectorAfterDelay(ySelector(this, &YProxyTestTarget::stop).get(), 0.2);
    }
    void stop() { m_loop->stop(); }

    YRunLoop* m_loop;
    std::vector<YResult> m_results;
};

// Connects through the proxy to 127.0.0.1:targetPort; the connector is kept in `connector`.
// Blocking: the connect's result. Asynchronous: the completions' results (one expected).
inline YResult connectBlocking(YSmartPtr<YSocketConnector>& connector,
                               YProxyInfo* proxy,
                               int targetPort,
                               const char* targetHost = "127.0.0.1") {
    connector = YSocketConnector::connector();
    connector->setProxy(proxy);
    YSmartPtr<YHostEndpoint> target = YHostEndpoint::endpointWithHost(str(targetHost).get(), targetPort);
    return connector->connectToHost(target.get(), nullptr, 5.0);
}

inline std::vector<YResult> connectAsync(YSmartPtr<YSocketConnector>& connector,
                                         YProxyInfo* proxy,
                                         int targetPort,
                                         const char* targetHost = "127.0.0.1") {
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    YSmartPtr<YProxyTestTarget> target(new YProxyTestTarget(loop.get()));
    connector = YSocketConnector::connector();
    connector->setProxy(proxy);
    const YResult started =
        connector->connectToHostAsync(loop.get(), str(targetHost).get(), targetPort,
                                      ySelector(target.get(), &YProxyTestTarget::connected).get(), nullptr);
    if (started < 0)
        return {started};
    (void)loop->runWithTimeout(10.0);
    return target->m_results;
}

// A proxy that reads the first request and then never answers (the fake proxy waiting for bytes
// that never come): cancelling the asynchronous connect performs no completion, and aborting the
// blocking one from another thread answers -3.
inline void expectCancelWhileWaitingForTheReply(const char* type, int requestLength) {
    {
        SCOPED_TRACE("asynchronous, cancelled");
        FakeProxy fake;
        ASSERT_TRUE(fake.start({"r " + std::to_string(requestLength), "r 100000"}));
        YSmartPtr<YProxyInfo> proxy = proxyInfo(type, fake.port(), nullptr, nullptr);
        YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
        YSmartPtr<YProxyTestTarget> target(new YProxyTestTarget(loop.get()));
        YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
        connector->setProxy(proxy.get());
        ASSERT_EQ(connector->connectToHostAsync(loop.get(), str("127.0.0.1").get(), 9,
                                                ySelector(target.get(), &YProxyTestTarget::connected).get(),
                                                nullptr),
                  kYResultOK);
        loop->performSelectorAfterDelay(ySelector(connector.get(), &YSocketConnector::cancel).get(), 0.5);
        (void)loop->runWithTimeout(1.5);
        EXPECT_TRUE(target->m_results.empty());
    }
    {
        SCOPED_TRACE("blocking, aborted");
        FakeProxy fake;
        ASSERT_TRUE(fake.start({"r " + std::to_string(requestLength), "r 100000"}));
        YSmartPtr<YProxyInfo> proxy = proxyInfo(type, fake.port(), nullptr, nullptr);
        YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
        connector->setProxy(proxy.get());
        YSmartPtr<YHostEndpoint> endpoint = YHostEndpoint::endpointWithHost(str("127.0.0.1").get(), 9);
        YResult result = 1;
        std::thread connecting([&] { result = connector->connectToHost(endpoint.get(), nullptr, 30.0); });
        // The handshake is under way once the connection stands; an abort that comes earlier also
        // answers -3.
        for (int i = 0; i < 500 && !connector->socket(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connector->abortConnect();
        connecting.join();
        EXPECT_EQ(result, kYResultCancelled);
    }
}

// One scripted proxy answer and the code the connector must report for it.
struct ScriptedAnswer {
    const char* name;
    std::vector<std::string> script;
    YResult expected;
};

// Runs every row through a scripted proxy of `type`, blocking and asynchronous, towards port 9.
inline void expectScriptedAnswers(const char* type, const std::vector<ScriptedAnswer>& rows) {
    for (const ScriptedAnswer& row : rows) {
        SCOPED_TRACE(row.name);
        for (bool async : {false, true}) {
            SCOPED_TRACE(async ? "asynchronous" : "blocking");
            FakeProxy fake;
            ASSERT_TRUE(fake.start(row.script));
            YSmartPtr<YProxyInfo> proxy = proxyInfo(type, fake.port(), nullptr, nullptr);
            YSmartPtr<YSocketConnector> connector;
            const int32_t saved = consoleLogLevel;
            ySetTestConsoleLevel(0);
            if (async)
                EXPECT_EQ(connectAsync(connector, proxy.get(), 9), std::vector<YResult>{row.expected});
            else
                EXPECT_EQ(connectBlocking(connector, proxy.get(), 9), row.expected);
            ySetTestConsoleLevel(saved);
        }
    }
}

}  // namespace yproxytest
