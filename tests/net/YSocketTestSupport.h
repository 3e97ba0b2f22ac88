#pragma once

// Helpers of the socket and socket-stream tests: peer processes (socat echo servers, a Python
// writer) and byte patterns. Every wait here is bounded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/YDate.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YSocketAddress.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestRunLoop.h"
#include "tests/support/YTestTemporaryDirectory.h"

extern char** environ;

namespace ySocketTest {

// Writes by the test itself (a pipe, a raw descriptor) to a peer that went away answer EPIPE
// instead of ending the test binary. The sockets need no such set-up: they send with MSG_NOSIGNAL.
inline void ignoreBrokenPipe() {
    static const bool ignored = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// A child whose standard error the test reads (socat reports its address there); standard output
// goes to /dev/null.
class Peer : public ytest::ChildProcess {
public:
    bool start(const std::vector<std::string>& argv) { return ChildProcess::start(argv, {Stream::kError}); }
};

// A port on 127.0.0.1 for `type` (SOCK_STREAM or SOCK_DGRAM) that nothing listens on, found by
// binding port 0 (for tests of a refused destination; a server binds port 0 itself and prints it).
inline int pickLoopbackPort(int type) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// A socat echo server: every connection (or datagram) gets its bytes back.
class SocatEcho {
public:
    // TCP on 127.0.0.1, any free port; true once socat listens.
    bool startTCP() {
        if (!m_peer.start(
                {"/usr/bin/socat", "-d", "-d", "TCP4-LISTEN:0,bind=127.0.0.1,reuseaddr,fork", "PIPE"}))
            return false;
        m_port = m_peer.waitForPort("listening on", 5);
        return m_port > 0;
    }
    // UDP on 127.0.0.1, a port the peer binds itself; each datagram is answered to its sender.
    bool startUDP() {
        m_port = m_udp.startWithPort({"/usr/bin/python3", ytest::peerScript("udp_echo.py")});
        return m_port > 0;
    }
    // A Unix-domain stream socket at `path`.
    bool startUnix(const std::string& path) {
        if (!m_peer.start({"/usr/bin/socat", "-d", "-d", "UNIX-LISTEN:" + path + ",fork", "PIPE"}))
            return false;
        return !m_peer.waitForLine("listening on", 5).empty();
    }
    int port() const { return m_port; }

private:
    Peer m_peer;
    ytest::ChildProcess m_udp;
    int m_port = 0;
};

using TemporaryDirectory = ytest::TemporaryDirectory;
using ytest::runUntil;

// The test payload pattern; the Python peer computes the same bytes.
inline std::vector<uint8_t> pattern(size_t length, size_t offset = 0) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        const size_t at = i + offset;
        bytes[i] = static_cast<uint8_t>((at * 131 + (at >> 8)) & 0xff);
    }
    return bytes;
}
inline constexpr const char kPythonPattern[] = "bytes(((i * 131 + (i >> 8)) & 0xff) for i in range(total))";

inline YSmartPtr<YSocketEndpoint> loopbackEndpoint(int port) {
    return YSocketEndpoint::endpointWithHost(YString::constantString("127.0.0.1").get(), port);
}

inline YSmartPtr<YSocketEndpoint> unixEndpoint(const std::string& path) {
    return YSocketEndpoint::endpointWithUnixPath(YString::stringWithUTF8String(path.c_str()).get());
}

}  // namespace ySocketTest
