#pragma once

// X servers for the tests of the X11 back-end: Xvfb, or Xorg with the dummy driver (RandR outputs
// whose modes can be changed). Each server is the test's own child, ready once it has written its
// display number, and stopped by its PID.

#include <string>
#include <vector>

#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace ytest {

class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { stop(); }

    // Xvfb with these options (screens, extensions) after its fixed ones.
    bool startXvfb(const std::vector<std::string>& options = {"-screen", "0", "1920x1080x24"});
    // Xorg with the dummy driver and outputs DUMMY0..DUMMY15, run as nobody (as root it would take
    // over a virtual terminal). The server attaches only shared-memory segments its user may use,
    // and the connection makes them for its owner alone: until stop, the test process acts as
    // nobody too (effective user). False when the server cannot run here.
    bool startXorgDummy();
    void stop();

    // ":N".
    const std::string& display() const { return m_display; }
    // DISPLAY set to this server and WAYLAND_DISPLAY unset, for this process and its children.
    void exportDisplay() const;

private:
    bool waitForDisplay();

    bool m_actsAsNobody = false;
    ChildProcess m_child;
    std::string m_display;
    TemporaryDirectory m_directory;
};

// Starts an X client that prints "ready" once it is set up and ends when its input closes.
bool startReadyClient(ChildProcess* child, const std::vector<std::string>& argv);

// Runs an X client against the exported display; its standard output, or "" when it failed.
std::string runClient(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace ytest
