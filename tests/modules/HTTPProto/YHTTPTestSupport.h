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

namespace yhttptest {

inline constexpr const char* kPython = "/usr/bin/python3";

inline double secondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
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

// A temporary directory removed with everything in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/yhttptest.XXXXXX";
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    const std::string& path() const { return m_path; }
    bool valid() const { return !m_path.empty(); }
    std::string write(const std::string& name, const std::string& content) const {
        std::string file = m_path + "/" + name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::string m_path;
};

struct ProcessResult {
    bool ran = false;  // started, and ended by itself within the time-out
    int status = -1;   // exit status
    std::string out;
    std::string err;
};

// Runs argv with input on standard input and collects standard output and error, for at most
// timeout seconds (the child is killed after that).
inline ProcessResult runProcess(const std::vector<std::string>& argv,
                                const std::string& input,
                                double timeout = 20) {
    ProcessResult result;
    int in[2], out[2], err[2];
    if (pipe(in) != 0)
        return result;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return result;
    }
    if (pipe(err) != 0) {
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        return result;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    Fd toChild(in[1]), fromChild(out[0]), errFromChild(err[0]);
    if (pid < 0)
        return result;
    fcntl(toChild.get(), F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    double deadline = secondsNow() + timeout;
    size_t written = 0;
    if (input.empty())
        toChild.reset();
    bool timedOut = false;
    while (fromChild || errFromChild) {
        pollfd fds[3];
        int n = 0;
        if (toChild)
            fds[n++] = {toChild.get(), POLLOUT, 0};
        if (fromChild)
            fds[n++] = {fromChild.get(), POLLIN, 0};
        if (errFromChild)
            fds[n++] = {errFromChild.get(), POLLIN, 0};
        int wait = remainingMilliseconds(deadline);
        if (wait == 0 || poll(fds, n, wait) <= 0) {
            if (errno == EINTR && wait > 0)
                continue;
            timedOut = true;
            break;
        }
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents)
                continue;
            if (toChild && fds[i].fd == toChild.get()) {
                ssize_t k = write(toChild.get(), input.data() + written, input.size() - written);
                if (k > 0)
                    written += static_cast<size_t>(k);
                if (k < 0 || written == input.size())
                    toChild.reset();
                continue;
            }
            char buffer[65536];
            ssize_t k = read(fds[i].fd, buffer, sizeof buffer);
            bool isOut = fromChild && fds[i].fd == fromChild.get();
            if (k <= 0) {
                (isOut ? fromChild : errFromChild).reset();
                continue;
            }
            (isOut ? result.out : result.err).append(buffer, static_cast<size_t>(k));
        }
    }
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    result.ran = !timedOut;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline ProcessResult runPython(const std::string& program,
                               const std::string& input,
                               const std::vector<std::string>& extraArgs = {}) {
    std::vector<std::string> argv = {kPython, "-c", program};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return runProcess(argv, input);
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A server child: started with its standard output on a pipe (and, when asked, its standard input
// on another; else /dev/null), killed and reaped with its owner.
class ServerProcess {
public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { stop(); }

    bool start(const std::vector<std::string>& argv, bool withInput = false) {
        int out[2];
        if (pipe(out) != 0)
            return false;
        int in[2] = {-1, -1};
        if (withInput && pipe(in) != 0) {
            close(out[0]);
            close(out[1]);
            return false;
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            if (withInput) {
                dup2(in[0], 0);
                close(in[0]);
                close(in[1]);
            } else {
                int devnull = open("/dev/null", O_RDWR);
                if (devnull >= 0) {
                    dup2(devnull, 0);
                    close(devnull);
                }
            }
            // None of the test's own descriptors (its sockets above all) stay open in the child.
            closefrom(3);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        m_out = Fd(out[0]);
        if (withInput) {
            close(in[0]);
            m_in = Fd(in[1]);
        }
        return m_pid > 0;
    }

    // Starts a server that prints "port N" as its first line; the port, or 0 when none comes.
    int startWithPort(const std::vector<std::string>& argv, double timeout = 10) {
        if (!start(argv))
            return 0;
        const std::string line = readLine(timeout);
        int port = 0;
        return sscanf(line.c_str(), "port %d", &port) == 1 ? port : 0;
    }

    // One line to the child's standard input (started with input); false when it cannot take it.
    bool writeLine(const std::string& line) {
        const std::string bytes = line + "\n";
        size_t written = 0;
        while (written < bytes.size()) {
            ssize_t k = write(m_in.get(), bytes.data() + written, bytes.size() - written);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                return false;
            written += static_cast<size_t>(k);
        }
        return true;
    }

    // Ends the child's standard input (a child reading it takes that as its cue to end).
    void closeInput() { m_in.reset(); }

    // The first line the child prints, or "" when none comes within the time-out.
    std::string readLine(double timeout) {
        double deadline = secondsNow() + timeout;
        while (true) {
            size_t newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            pollfd fd = {m_out.get(), POLLIN, 0};
            int wait = remainingMilliseconds(deadline);
            if (wait == 0)
                return "";
            int ready = poll(&fd, 1, wait);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return "";
            char buffer[4096];
            ssize_t k = read(m_out.get(), buffer, sizeof buffer);
            if (k <= 0)
                return "";
            m_buffer.append(buffer, static_cast<size_t>(k));
        }
    }

    // Gives the child `grace` seconds to end by itself (after closeInput, say), then TERM, so that
    // a server can take its own children down, and KILL 3 s later.
    void stop(double grace = 0) {
        m_in.reset();
        if (m_pid > 0) {
            double start = secondsNow();
            bool termed = false;
            int status = 0;
            while (waitpid(m_pid, &status, WNOHANG) == 0) {
                const double waited = secondsNow() - start;
                if (!termed && waited >= grace) {
                    kill(m_pid, SIGTERM);
                    termed = true;
                }
                if (waited > grace + 3) {
                    kill(m_pid, SIGKILL);
                    waitpid(m_pid, &status, 0);
                    break;
                }
                pollfd none = {-1, 0, 0};
                poll(&none, 0, 10);
            }
        }
        m_pid = -1;
        m_out.reset();
    }

private:
    pid_t m_pid = -1;
    Fd m_in;
    Fd m_out;
    std::string m_buffer;
};

// A free loopback port: bound to port 0 and released again.
inline int pickLoopbackPort() {
    Fd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    socklen_t length = sizeof address;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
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
inline constexpr const char* kPythonReadResponse = R"PY(
import sys, io, http.client
data = sys.stdin.buffer.read()
class Sock:
    def __init__(self, d): self.f = io.BytesIO(d)
    def makefile(self, mode): return self.f
r = http.client.HTTPResponse(Sock(data))
r.begin()
print("%d\t%s\t%d" % (r.status, r.reason, r.version))
for k, v in r.msg.items():
    print("%s\t%s" % (k, v))
)PY";

// nginx serving root (a directory of files) on the loopback port, as a foreground process with
// its configuration, pid file and temporary paths in dir.
class NginxServer {
public:
    bool start(const TempDir& dir, const std::string& extraLocations) {
        m_port = pickLoopbackPort();
        if (m_port <= 0)
            return false;
        const std::string& d = dir.path();
        std::filesystem::create_directories(d + "/www");
        std::string config =
            "user root;\n"
            "master_process off;\n"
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
        if (!m_process.start({"/usr/sbin/nginx", "-p", d, "-c", conf, "-g", "daemon off;"}))
            return false;
        return waitForPort(m_port, 10);
    }
    int port() const { return m_port; }

private:
    int m_port = -1;
    ServerProcess m_process;
};

}  // namespace yhttptest
