#pragma once

// Shared by the RPC tests and the RPC benchmark: a Python peer that speaks the RPC framing with
// Debian's plistlib (binary property lists behind a 4-byte little-endian length), a per-test
// temporary directory for the Unix socket, and a waiter for events performed on the RPC threads.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutputMemory.h"
#include "foundation/YString.h"
#include "tests/foundation/YLoggerTestSupport.h"

namespace ytest {

// Modes (argv[1]), argv[2] the socket path:
//   server-echo    listen, print "ready", answer every message of one client with
//                  {"msg": "reply", "echo": <its "msg">, "n": <its "n">}; end at the client's end
//   server-array   the same, but answer with an array (no dictionary)
//   server-silent  read and never answer
//   server-close   close the connection after the first message
//   client         connect, send {"msg": "checkin", "pid": <pid>}, print "got <reply's msg>" and
//                  the reply's "uid" when it has one
//   bench-client   connect, print "ready", then for argv[3] round trips send {"msg": "ping",
//                  "n": i} and read the answer; print "done <seconds>"
inline const char* kRPCPythonPeer = R"PY(
import os, plistlib, socket, struct, sys, time
mode, path = sys.argv[1], sys.argv[2]
def send(s, obj):
    body = plistlib.dumps(obj, fmt=plistlib.FMT_BINARY)
    s.sendall(struct.pack('<I', len(body)) + body)
def exact(s, n):
    b = b''
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            return None
        b += c
    return b
def recv(s):
    h = exact(s, 4)
    if h is None:
        return None
    (n,) = struct.unpack('<I', h)
    b = exact(s, n)
    return None if b is None else plistlib.loads(b)
if mode.startswith('server'):
    l = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    l.bind(path)
    l.listen(4)
    print('ready', flush=True)
    c, _ = l.accept()
    while True:
        m = recv(c)
        if m is None:
            break
        if mode == 'server-echo':
            send(c, {'msg': 'reply', 'echo': m.get('msg', ''), 'n': m.get('n', 0)})
        elif mode == 'server-array':
            send(c, ['not', 'a', 'dictionary'])
        elif mode == 'server-close':
            break
    c.close()
elif mode == 'client':
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    send(s, {'msg': 'checkin', 'pid': os.getpid()})
    r = recv(s)
    if isinstance(r, dict):
        print('got', r.get('msg'), r.get('uid', ''), flush=True)
    else:
        print('got', repr(r), flush=True)
elif mode == 'bench-client':
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    count = int(sys.argv[3])
    print('ready', flush=True)
    start = time.perf_counter()
    for i in range(count):
        send(s, {'msg': 'ping', 'n': i})
        recv(s)
    print('done %f' % (time.perf_counter() - start), flush=True)
)PY";

// A child process running /usr/bin/python3 with the peer script; its standard output is read line by
// line. Killed and reaped on destruction.
class PythonPeer {
public:
    PythonPeer() = default;
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;
    ~PythonPeer() { stop(); }

    bool start(const std::vector<std::string>& arguments) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> all = {"/usr/bin/python3", "-c", kRPCPythonPeer};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& item : all)
            argv.push_back(item.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            execv("/usr/bin/python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
        return m_pid > 0;
    }

    // The next line of output without its newline; empty after `seconds` without one or at its end.
    std::string readLine(double seconds = 10.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            size_t newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_out < 0)
                return "";
            pollfd item{m_out, POLLIN, 0};
            if (poll(&item, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[512];
            ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // Waits up to `seconds` for the peer to exit by itself; true with its status when it did.
    bool waitForExit(double seconds, int* status) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            pid_t done = waitpid(m_pid, status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return true;
            }
            // Reading the output while waiting keeps a chatty peer from blocking on a full pipe.
            pollfd item{m_out, POLLIN, 0};
            (void)poll(&item, 1, 20);
        }
        return false;
    }

    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_out >= 0) {
            close(m_out);
            m_out = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

// A temporary directory for one test, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        char pattern[] = "/tmp/yrpc-test-XXXXXX";
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    ~TemporaryDirectory() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    std::string path(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Events recorded on the RPC threads and awaited on the test's thread. Every wait is bounded.
class EventLog {
public:
    template <class F>
    void record(F&& change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        change();
        m_changed.notify_all();
    }
    // True once the condition holds (checked under the log's lock); false after `seconds`.
    bool waitFor(const std::function<bool()>& condition, double seconds = 10.0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), condition);
    }
    template <class F>
    auto read(F&& reader) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return reader();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

}  // namespace ytest
