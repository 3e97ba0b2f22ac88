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
#include "tests/support/YTestLogging.h"

#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestTemporaryDirectory.h"
#include "tests/support/YTestEnvironment.h"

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
inline const std::string kRPCPythonPeer = ytest::peerScript("rpc_peer.py");

// A child process running /usr/bin/python3 with the peer script; its standard output is read line by
// line. Stopped and reaped on destruction.
class PythonPeer : public ChildProcess {
public:
    bool start(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"/usr/bin/python3", kRPCPythonPeer};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return ChildProcess::start(all);
    }
};

using TemporaryDirectory = ytest::TemporaryDirectory;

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
