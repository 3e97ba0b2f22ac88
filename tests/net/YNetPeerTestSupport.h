#pragma once

// Helpers of the net tests that talk to real programs: the system's own answer for a host name
// (getent), and a socat TCP echo server on a loopback address.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace yNetTest {

// The addresses `getent ahosts <name>` prints for stream sockets, in its order (empty when the
// name does not resolve). getent asks the same resolver with AI_ADDRCONFIG, as the resolver does.
// The name must be one that cannot cause DNS traffic (localhost, numeric text).
inline std::vector<std::string> getentStreamAddresses(const std::string& name) {
    std::vector<std::string> addresses;
    const std::string command = "getent ahosts '" + name + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return addresses;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        char address[256];
        char kind[32];
        if (sscanf(line, "%255s %31s", address, kind) == 2 && std::string(kind) == "STREAM")
            addresses.push_back(address);
    }
    pclose(pipe);
    return addresses;
}

// Whether the machine resolves and routes the IPv6 loopback address (containers without IPv6 do
// not).
inline bool hasIPv6Loopback() {
    return !getentStreamAddresses("::1").empty();
}

// A child process with its standard error on a pipe; killed and reaped by the destructor.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Starts argv[0] (a path) with the arguments; false when it could not be started.
    bool start(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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

    // Reads standard error until a line contains `marker`, for at most `seconds`. The line, or the
    // empty string on time-out or end.
    std::string waitForLine(const std::string& marker, int seconds) {
        std::string buffer;
        for (int waited = 0; waited < seconds * 10;) {
            size_t newline;
            while ((newline = buffer.find('\n')) != std::string::npos) {
                std::string line = buffer.substr(0, newline);
                buffer.erase(0, newline + 1);
                if (line.find(marker) != std::string::npos)
                    return line;
            }
            pollfd entry{m_stderr, POLLIN, 0};
            const int ready = poll(&entry, 1, 100);
            if (ready == 0) {
                ++waited;
                continue;
            }
            char chunk[512];
            const ssize_t n = read(m_stderr, chunk, sizeof chunk);
            if (n <= 0)
                return std::string();
            buffer.append(chunk, static_cast<size_t>(n));
        }
        return std::string();
    }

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
};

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
        const std::string line = m_child.waitForLine("listening on", 5);
        const size_t colon = line.rfind(':');
        if (line.empty() || colon == std::string::npos)
            return false;
        m_port = atoi(line.c_str() + colon + 1);
        return m_port > 0;
    }
    int port() const { return m_port; }
    void stop() { m_child.stop(); }

private:
    Child m_child;
    int m_port = 0;
};

}  // namespace yNetTest
