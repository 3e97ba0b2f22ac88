#pragma once

// Real peers for the HTTP message tests: Python run as a filter (bytes in on standard input,
// lines out), Python and nginx run as servers on a loopback port, a per-test temporary directory
// and a plain-socket exchange with a server. Every wait is bounded; children are killed and
// reaped when their owner goes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestTemporaryDirectory.h"
#include "tests/support/YTestEnvironment.h"

namespace yhttptest {

inline constexpr const char* kPython = "/usr/bin/python3";

inline double secondsNow() {
    return ytest::monotonicSeconds();
}

inline int remainingMilliseconds(double deadline) {
    double left = deadline - secondsNow();
    return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
}

// A file descriptor closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

using TempDir = ytest::TemporaryDirectory;
using ytest::ProcessResult;
using ytest::runProcess;

// Runs a peer script of tests/peers (ytest::peerScript) with input on its standard input.
inline ProcessResult runPython(const std::string& script,
                               const std::string& input,
                               const std::vector<std::string>& extraArgs = {}) {
    std::vector<std::string> argv = {kPython, script};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return runProcess(argv, input);
}

inline std::vector<std::string> splitLines(const std::string& text) {
    return ytest::outputLines(text);
}

// A server child: its standard output on a pipe (and, when asked, its standard input on another;
// else /dev/null), killed and reaped with its owner.
class ServerProcess : public ytest::ChildProcess {
public:
    bool start(const std::vector<std::string>& argv, bool withInput = false) {
        return ChildProcess::start(argv, {Stream::kOutput, withInput});
    }
};

// A loopback port nothing listens on (for a refused destination).
inline int pickLoopbackPort() {
    const std::vector<int> ports = ytest::pickLoopbackPorts(1);
    return ports.empty() ? -1 : ports[0];
}

inline Fd connectLoopback(int port) {
    Fd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return Fd();
    return fd;
}

// Readiness: the port accepts a connection within the time-out.
inline bool waitForPort(int port, double timeout) {
    double deadline = secondsNow() + timeout;
    while (secondsNow() < deadline) {
        if (connectLoopback(port))
            return true;
        pollfd none = {-1, 0, 0};
        poll(&none, 0, 20);  // retry pacing only; the port accepting is the signal
    }
    return false;
}

// Sends request to the loopback port and reads until the server closes (or the time-out passes).
inline std::string exchange(int port, const std::string& request, double timeout = 10) {
    Fd fd = connectLoopback(port);
    if (!fd)
        return "";
    double deadline = secondsNow() + timeout;
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t k = send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (k <= 0)
            return "";
        sent += static_cast<size_t>(k);
    }
    std::string reply;
    while (true) {
        pollfd p = {fd.get(), POLLIN, 0};
        int wait = remainingMilliseconds(deadline);
        if (wait == 0 || poll(&p, 1, wait) <= 0)
            break;
        char buffer[16384];
        ssize_t k = recv(fd.get(), buffer, sizeof buffer, 0);
        if (k <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(k));
    }
    return reply;
}

// Reads a raw response from standard input with Python's http.client and prints
// "status\treason\tversion", then "name\tvalue" per field as http.client lists them.
inline const std::string kPythonReadResponse = ytest::peerScript("http_read_response.py");

// Opens `count` listening loopback sockets for an nginx peer; false when one cannot be made.
inline bool openNginxListeners(std::vector<ytest::LoopbackListener>* listeners, size_t count) {
    listeners->resize(count);
    for (ytest::LoopbackListener& listener : *listeners) {
        if (!listener.open())
            return false;
    }
    return true;
}

// Starts nginx in the foreground on the configuration `conf` (its prefix `dir`, its pid file
// `dir`/nginx.pid), handing it the listening sockets: nginx takes over an inherited socket (named
// in its environment variable NGINX) whose address a listen line of the configuration names, so
// the port it serves is the one the kernel gave the test, with no moment in which another process
// could take it. The test's copies are closed once nginx has its own, so that connections to an
// nginx that died are refused rather than queued. Ready once nginx has written its pid file. The
// configuration keeps nginx's master process (one worker): without it, nginx 1.22 crashes on
// inherited sockets.
inline bool startNginx(ytest::ChildProcess& process,
                       const std::string& dir,
                       const std::string& conf,
                       std::vector<ytest::LoopbackListener>& listeners,
                       double timeout = 10) {
    ytest::ChildOptions options;
    std::string inherited;
    for (size_t i = 0; i < listeners.size(); ++i) {
        options.inherit.push_back(listeners[i].fd());
        inherited += std::to_string(3 + i) + ";";
    }
    options.environment.push_back("NGINX=" + inherited);
    const bool started =
        process.start({"/usr/sbin/nginx", "-p", dir, "-c", conf, "-g", "daemon off;"}, options);
    listeners.clear();
    if (!started)
        return false;
    const std::string pidFile = dir + "/nginx.pid";
    const double deadline = secondsNow() + timeout;
    while (secondsNow() < deadline) {
        if (access(pidFile.c_str(), F_OK) == 0)
            return true;
        // Paces the check; an nginx that ended (a configuration error) ends the wait.
        if (process.waitForExit(0.02) != -1 || !process.running())
            return false;
    }
    return false;
}

// nginx serving root (a directory of files) on a loopback port, as a foreground process with
// its configuration, pid file and temporary paths in dir.
class NginxServer {
public:
    bool start(const TempDir& dir, const std::string& extraLocations) {
        std::vector<ytest::LoopbackListener> listeners;
        if (!openNginxListeners(&listeners, 1))
            return false;
        m_port = listeners[0].port();
        const std::string& d = dir.path();
        std::filesystem::create_directories(d + "/www");
        std::string config =
            "user root;\n"
            "worker_processes 1;\n"
            "error_log " +
            d +
            "/error.log;\n"
            "pid " +
            d +
            "/nginx.pid;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  access_log off;\n"
            "  client_body_temp_path " +
            d +
            "/body;\n"
            "  proxy_temp_path " +
            d +
            "/proxy;\n"
            "  fastcgi_temp_path " +
            d +
            "/fastcgi;\n"
            "  uwsgi_temp_path " +
            d +
            "/uwsgi;\n"
            "  scgi_temp_path " +
            d +
            "/scgi;\n"
            "  default_type application/octet-stream;\n"
            "  server {\n"
            "    listen 127.0.0.1:" +
            std::to_string(m_port) +
            ";\n"
            "    root " +
            d + "/www;\n" + extraLocations +
            "  }\n"
            "}\n";
        std::string conf = dir.write("nginx.conf", config);
        return startNginx(m_process, d, conf, listeners);
    }
    int port() const { return m_port; }

private:
    int m_port = -1;
    ServerProcess m_process;
};

}  // namespace yhttptest
