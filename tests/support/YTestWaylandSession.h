#pragma once

// A headless GNOME Wayland session for the tests of the Wayland back-end: its own session bus,
// PipeWire with WirePlumber, and Mutter with Xwayland and one virtual monitor per size, all under a
// private XDG_RUNTIME_DIR and HOME (tests/peers/wayland_session.py). Ready once Mutter owns its
// screen-cast service; stopped by closing the peer's input (it stops its children by PID).

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace ytest {

class WaylandSession {
public:
    WaylandSession() = default;
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;
    ~WaylandSession() { stop(); }

    // Whether the programs of the session are installed.
    static bool available();

    // Whether the desktop portal can be started as well.
    static bool portalAvailable();
    // Before start: the session also runs the desktop portal (the real xdg-desktop-portal) in front
    // of a stand-in back end (tests/peers/portal_backend.py) that backs each portal session with a
    // Mutter session; the back end's Start answers `startResponse` (0 accepted, 1 cancelled by the
    // user, 2 failed, which starts nothing). Ready once the portal owns its name.
    void setPortal(uint32_t startResponse) { m_portalResponse = static_cast<int64_t>(startResponse); }

    // Monitor sizes as "WxH". False when the session did not come up.
    bool start(const std::vector<std::string>& monitorSizes = {"1280x720"});
    // Stops the painter, then the session.
    void stop();

    // Starts the Xwayland client that keeps the screen changing (tests/peers/xwayland_painter.py;
    // Mutter sends a frame only when something changed), one window per "X,Y,W,H", and waits until
    // its windows are mapped. After start; stopped with the session.
    bool startPainter(const std::vector<std::string>& windows);

    // XDG_RUNTIME_DIR, HOME, WAYLAND_DISPLAY, DISPLAY, XAUTHORITY and DBUS_SESSION_BUS_ADDRESS of
    // the session set for this process and its children. The values stay after stop.
    void exportEnvironment() const;
    // "NAME=value" entries of the same variables, for a child process.
    std::vector<std::string> environment() const;

    const std::string& waylandDisplay() const { return m_waylandDisplay; }
    const std::string& xDisplay() const { return m_xDisplay; }

private:
    TemporaryDirectory m_directory{"ywl"};
    ChildProcess m_child;
    ChildProcess m_painter;
    std::string m_runtimeDir;
    std::string m_home;
    std::string m_waylandDisplay;
    std::string m_xDisplay;
    std::string m_xAuthority;
    std::string m_busAddress;
    int64_t m_portalResponse = -1;  // -1: no portal
};

}  // namespace ytest
