#pragma once

// Helpers of the socket and socket-stream tests: peer processes (socat echo servers, a Python
// writer), a per-test temporary directory, byte patterns, and driving a run loop on the test
// thread. Every wait here is bounded.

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

// A child process with standard error on a pipe and no other descriptor of the test inherited
// (sockets of the test stay ours alone, so a close here is seen by the peer). Killed and reaped by
// the destructor.
class Peer {
public:
    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { stop(); }

    bool start(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const int error = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (error != 0) {
            close(fds[0]);
            m_pid = -1;
            return false;
        }
        m_stderr = fds[0];
        return true;
    }

    // Reads standard error until a line contains `marker`, for at most `seconds`: the line, or the
    // empty string on time-out or end.
    std::string waitForLine(const std::string& marker, double seconds) {
        const double deadline = referenceTimeNow() + seconds;
        for (;;) {
            size_t newline;
            while ((newline = m_buffer.find('\n')) != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                if (line.find(marker) != std::string::npos)
                    return line;
            }
            const double left = deadline - referenceTimeNow();
            if (left <= 0)
                return std::string();
            pollfd entry{m_stderr, POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(left * 1000) + 1) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = read(m_stderr, chunk, sizeof chunk);
            if (n <= 0)
                return std::string();
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // Waits at most `seconds` for the child to exit by itself; its exit status, or -1.
    int waitForExit(double seconds) {
        const double deadline = referenceTimeNow() + seconds;
        while (m_pid > 0) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (referenceTimeNow() > deadline)
                return -1;
            // Child exit has no descriptor to wait on here; the error pipe ends with it.
            pollfd entry{m_stderr, POLLIN, 0};
            if (poll(&entry, 1, 20) > 0) {
                char chunk[512];
                const ssize_t n = read(m_stderr, chunk, sizeof chunk);
                if (n > 0)
                    m_buffer.append(chunk, static_cast<size_t>(n));
            }
        }
        return -1;
    }

    // What the child wrote to standard error so far and was not consumed by waitForLine.
    const std::string& stderrText() const { return m_buffer; }

    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_stderr >= 0) {
            close(m_stderr);
            m_stderr = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_stderr = -1;
    std::string m_buffer;
};

// A free port on 127.0.0.1 for `type` (SOCK_STREAM or SOCK_DGRAM), found by binding port 0.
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
        const std::string line = m_peer.waitForLine("listening on", 5);
        const size_t colon = line.rfind(':');
        if (line.empty() || colon == std::string::npos)
            return false;
        m_port = atoi(line.c_str() + colon + 1);
        return m_port > 0;
    }
    // UDP on 127.0.0.1 at a port picked by binding port 0 first; each datagram is answered to its
    // sender.
    bool startUDP() {
        m_port = pickLoopbackPort(SOCK_DGRAM);
        if (m_port <= 0)
            return false;
        const std::string address = "UDP4-RECVFROM:" + std::to_string(m_port) + ",bind=127.0.0.1,fork";
        if (!m_peer.start({"/usr/bin/socat", "-d", "-d", address, "PIPE"}))
            return false;
        return !m_peer.waitForLine("receiving on", 5).empty();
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
    int m_port = 0;
};

// A temporary directory for one test, removed with what the test left in it.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        char pattern[] = "/tmp/ysocket-test-XXXXXX";
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    ~TemporaryDirectory() {
        if (!m_path.empty()) {
            const std::string command = "rm -rf '" + m_path + "'";
            (void)!system(command.c_str());
        }
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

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

// Runs the loop on the calling thread in short turns until `done` answers true or `seconds` have
// passed; whether `done` answered true.
inline bool runUntil(YRunLoop* loop, const std::function<bool()>& done, double seconds = 5.0) {
    const double deadline = referenceTimeNow() + seconds;
    while (!done()) {
        if (referenceTimeNow() > deadline)
            return false;
        (void)loop->runWithTimeout(0.01);
    }
    return true;
}

}  // namespace ySocketTest
