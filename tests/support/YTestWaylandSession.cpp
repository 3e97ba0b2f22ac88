/*
 * Runs a desktop session as a child process and points programs at it. start creates the runtime
 * and home directories, launches the peer script under dbus-run-session and parses its "ready"
 * line into the members that environment and exportEnvironment hand on. startPainter therefore has
 * to follow start. stop closes the children's inputs, painter first, and the destructor calls it
 * too.
 */
#include "tests/support/YTestWaylandSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/YTestEnvironment.h"

namespace ytest {

bool WaylandSession::available() {
    for (const char* program :
         {"dbus-run-session", "mutter", "pipewire", "wireplumber", "pw-cli", "gdbus", "Xwayland"})
        if (!haveProgram(program))
            return false;
    return true;
}

bool WaylandSession::portalAvailable() {
    return available() && ::access("/usr/libexec/xdg-desktop-portal", X_OK) == 0 &&
           ::access("/usr/share/dbus-1/interfaces/org.freedesktop.impl.portal.RemoteDesktop.xml", R_OK) == 0;
}

bool WaylandSession::start(const std::vector<std::string>& monitorSizes) {
    if (!m_directory.valid())
        return false;
    m_runtimeDir = m_directory / "runtime";
    m_home = m_directory / "home";
    if (::mkdir(m_runtimeDir.c_str(), 0700) != 0 || ::mkdir(m_home.c_str(), 0700) != 0)
        return false;
    const std::string name = "ywl-" + std::to_string(::getpid());
    std::vector<std::string> argv{"dbus-run-session", "--", "/usr/bin/python3",
                                  peerScript("wayland_session.py"), name};
    // Read here once, so setPortal has no effect on a session already started; the option precedes
    // the monitor sizes.
    if (m_portalResponse >= 0)
        argv.insert(argv.end(), {"--portal", std::to_string(m_portalResponse)});
    argv.insert(argv.end(), monitorSizes.begin(), monitorSizes.end());
    // Set here rather than as the child's extra entries: a session exported earlier in this process
    // left its own values behind.
    ::setenv("XDG_RUNTIME_DIR", m_runtimeDir.c_str(), 1);
    ::setenv("HOME", m_home.c_str(), 1);
    ChildOptions options;
    // stop ends the session by closing this input, so the child needs a pipe for it.
    options.withInput = true;
    if (!m_child.start(argv, options))
        return false;
    const std::string line = m_child.waitForLine("ready ", 90);
    if (line.empty()) {
        stop();
        return false;
    }
    // Skips the six characters of "ready "; the rest is read as NAME=value words separated by
    // spaces.
    std::istringstream words(line.substr(6));
    std::string word;
    while (words >> word) {
        // The first equals sign splits the word, since a bus address has its own:
        // DBUS_SESSION_BUS_ADDRESS=unix:path=/x keeps "unix:path=/x" as its value.
        const size_t equals = word.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        if (key == "WAYLAND_DISPLAY")
            m_waylandDisplay = value;
        else if (key == "DISPLAY")
            m_xDisplay = value;
        else if (key == "XAUTHORITY")
            m_xAuthority = value;
        else if (key == "DBUS_SESSION_BUS_ADDRESS")
            m_busAddress = value;
    }
    // The X display and its authority file may be missing; without the Wayland display or the bus
    // address the start counts as failed.
    return !m_waylandDisplay.empty() && !m_busAddress.empty();
}

bool WaylandSession::startPainter(const std::vector<std::string>& windows) {
    std::vector<std::string> argv{"/usr/bin/python3", peerScript("xwayland_painter.py")};
    argv.insert(argv.end(), windows.begin(), windows.end());
    ChildOptions options;
    options.withInput = true;
    options.environment = environment();
    return m_painter.start(argv, options) && !m_painter.waitForLine("ready", 20).empty();
}

void WaylandSession::stop() {
    // The painter is a client of the session's X display, so it ends while that still exists.
    if (m_painter.running()) {
        m_painter.closeInput();
        m_painter.waitForExit(5);
        m_painter.stop();
    }
    if (!m_child.running())
        return;
    m_child.closeInput();
    if (m_child.waitForExit(30) < 0)
        m_child.stop();
    m_child.stop();
}

std::vector<std::string> WaylandSession::environment() const {
    return {"XDG_RUNTIME_DIR=" + m_runtimeDir,     "HOME=" + m_home,
            "WAYLAND_DISPLAY=" + m_waylandDisplay, "DISPLAY=" + m_xDisplay,
            "XAUTHORITY=" + m_xAuthority,          "DBUS_SESSION_BUS_ADDRESS=" + m_busAddress};
}

void WaylandSession::exportEnvironment() const {
    for (const std::string& entry : environment()) {
        const size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

}  // namespace ytest
