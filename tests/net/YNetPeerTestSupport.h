#pragma once

// Helpers of the net tests that talk to real programs: the system's own answer for a host name
// (getent), and a socat TCP echo server on a loopback address.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/net/YSocketTestSupport.h"

namespace yNetTest {

// The addresses `getent ahosts <name>` prints for stream sockets, in its order (empty when the
// name does not resolve). getent asks the same resolver with AI_ADDRCONFIG, as the resolver does.
// The name must be one that cannot cause DNS traffic (localhost, numeric text).
inline std::vector<std::string> getentStreamAddresses(const std::string& name) {
    std::vector<std::string> addresses;
    for (const std::string& line : ytest::outputLines(ytest::runProcess({"getent", "ahosts", name}).out)) {
        char address[256];
        char kind[32];
        if (sscanf(line.c_str(), "%255s %31s", address, kind) == 2 && std::string(kind) == "STREAM")
            addresses.push_back(address);
    }
    return addresses;
}

// Whether the machine resolves and routes the IPv6 loopback address (containers without IPv6 do
// not).
inline bool hasIPv6Loopback() {
    return !getentStreamAddresses("::1").empty();
}

// A socat TCP echo server (every connection gets its own pipe back to itself) listening on the
// numeric address `bindAddress` ("127.0.0.1" or "::1") and `port` (0: any free port).
class EchoServer {
public:
    // Starts it and waits for its "listening on" line; false when socat did not come up within a
    // few seconds. port() then answers the port it listens on.
    bool start(const std::string& bindAddress, int port) {
        const bool ipv6 = bindAddress.find(':') != std::string::npos;
        const std::string listen =
            std::string(ipv6 ? "TCP6-LISTEN:" : "TCP4-LISTEN:") + std::to_string(port) +
            ",bind=" + (ipv6 ? "[" + bindAddress + "]" : bindAddress) + ",reuseaddr,fork";
        if (!m_child.start({"/usr/bin/socat", "-d", "-d", listen, "PIPE"}))
            return false;
        m_port = m_child.waitForPort("listening on", 5);
        return m_port > 0;
    }
    int port() const { return m_port; }
    void stop() { m_child.stop(); }

private:
    ySocketTest::Peer m_child;
    int m_port = 0;
};

}  // namespace yNetTest
