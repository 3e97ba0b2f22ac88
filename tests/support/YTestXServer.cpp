/*
 * Starts an X server as a child and learns its display from the number it prints. Both start
 * methods pass -displayfd 1 and share waitForDisplay, which fills m_display; exportDisplay then
 * points clients at it. When run as root, startXorgDummy also changes this process's effective
 * user, and stop changes it back. The free functions run X clients.
 */
#include "tests/support/YTestXServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace ytest {

namespace {

// Sixteen outputs, a video memory large enough for 3840x1080 and beyond, and no input devices
// taken from the machine.
std::string dummyConfig() {
    std::string text =
        "Section \"ServerFlags\"\n"
        "  Option \"AutoAddDevices\" \"false\"\n"
        "  Option \"AutoAddGPU\" \"false\"\n"
        "EndSection\n"
        "Section \"Device\"\n"
        "  Identifier \"dummy\"\n"
        "  Driver \"dummy\"\n"
        "  VideoRam 256000\n"
        "EndSection\n"
        "Section \"Monitor\"\n"
        "  Identifier \"monitor\"\n"
        "  HorizSync 5-1000\n"
        "  VertRefresh 5-200\n"
        "EndSection\n"
        "Section \"Screen\"\n"
        "  Identifier \"screen\"\n"
        "  Device \"dummy\"\n"
        "  Monitor \"monitor\"\n"
        "  DefaultDepth 24\n"
        "  SubSection \"Display\"\n"
        "    Depth 24\n"
        "    Virtual 8192 4096\n"
        "  EndSubSection\n"
        "EndSection\n";
    return text;
}

}  // namespace

bool XServer::waitForDisplay() {
    // The server writes its display number once it accepts clients.
    const std::string number = m_child.readLine(30);
    // A display number has digits only: "99" becomes ":99", while an empty or other line ends the
    // server and fails the start.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        m_child.stop();
        return false;
    }
    m_display = ":" + number;
    return true;
}

bool XServer::startXvfb(const std::vector<std::string>& options) {
    std::vector<std::string> argv{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!m_child.start(argv))
        return false;
    return waitForDisplay();
}

bool XServer::startXorgDummy() {
    if (access("/usr/lib/xorg/Xorg", X_OK) != 0 || !m_directory.valid())
        return false;
    const std::string config = m_directory / "dummy.conf";
    std::ofstream(config) << dummyConfig();
    const std::string logs = m_directory / "log";
    mkdir(logs.c_str(), 0755);
    // The server runs as nobody: it must reach its files and write its log.
    chmod(m_directory.path().c_str(), 0755);
    chmod(config.c_str(), 0644);
    // 65534 is the id of nobody; without root the server runs as the current user, who already
    // owns the directory.
    if (geteuid() == 0 && chown(logs.c_str(), 65534, 65534) != 0)
        return false;
    std::vector<std::string> argv;
    // setpriv replaces itself with the server, so the child's PID is the server's own.
    if (geteuid() == 0)
        argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    const std::vector<std::string> server{"/usr/lib/xorg/Xorg", "-noreset", "-nolisten", "tcp", "-config", config,
                                          "-logfile", logs + "/x.log", "-displayfd", "1"};
    argv.insert(argv.end(), server.begin(), server.end());
    if (!m_child.start(argv) || !waitForDisplay())
        return false;
    // Comes after the launch, because setpriv needs root to switch users. seteuid leaves the saved
    // user id alone, which lets stop return to root.
    if (geteuid() == 0) {
        if (seteuid(65534) != 0) {
            stop();
            return false;
        }
        m_actsAsNobody = true;
    }
    return true;
}

void XServer::stop() {
    // Root comes back before the directory is removed, as its files were made by root; the flag
    // stays set if the switch fails, so a later stop tries again.
    if (m_actsAsNobody && seteuid(0) == 0)
        m_actsAsNobody = false;
    m_child.stop();
    m_display.clear();
}

void XServer::exportDisplay() const {
    setenv("DISPLAY", m_display.c_str(), 1);
    // Toolkits that prefer Wayland would otherwise connect to that session instead of this server.
    unsetenv("WAYLAND_DISPLAY");
}

bool startReadyClient(ChildProcess* child, const std::vector<std::string>& argv) {
    ChildOptions options;
    options.withInput = true;
    return child->start(argv, options) && child->readLine(20) == "ready";
}

std::string runClient(const std::vector<std::string>& argv, const std::string& input) {
    ProcessResult result = runProcess(argv, input, 30);
    return result.ran && result.status == 0 ? result.out : std::string();
}

}  // namespace ytest
