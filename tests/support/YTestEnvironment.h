#pragma once

// What a test needs from the machine it runs on: a tool or a server (python3, nginx, squid, network
// namespaces...). Outside CI a missing one skips the test with a message; with the environment
// variable CI set it fails the test, so that a missing install step shows instead of passing quietly.

#include <string>

namespace ytest {

// Whether the environment variable CI is set (to anything but "" or "0").
bool inContinuousIntegration();

// True when `available`; else records a skip (outside CI) or a fatal failure (in CI) naming `what`
// ("python3 with plistlib", "nginx") and answers false. The caller returns at once:
//     if (!ytest::requirePeer(access(kNginx, X_OK) == 0, "nginx")) return;
// In a fixture's SetUp either outcome keeps the test body from running.
[[nodiscard]] bool requirePeer(bool available, const std::string& what);

// Whether `program` (a path, or a name looked up in PATH) can be executed.
bool haveProgram(const std::string& program);

}  // namespace ytest

namespace ytest {

// The path of a peer script of tests/peers ("http_server.py"), run as /usr/bin/python3 <path>.
std::string peerScript(const std::string& name);

}  // namespace ytest
