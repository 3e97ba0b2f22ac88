#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestTemporaryDirectory.h"

// A private PulseAudio server with a null sink "nullsink" at 48000 Hz, on its own socket, home and
// runtime directory; this process's PulseAudio clients reach it through PULSE_SERVER while it
// lives. Ready once `pactl info` answers on its socket; stopped by its PID.
class PulseTestServer {
public:
    PulseTestServer() : m_dir("c33-pulse") {}
    ~PulseTestServer() {
        m_server.stop();
        unsetenv("PULSE_SERVER");
    }
    PulseTestServer(const PulseTestServer&) = delete;
    PulseTestServer& operator=(const PulseTestServer&) = delete;

    static bool available() {
        return ytest::haveProgram("pulseaudio") && ytest::haveProgram("pactl") && ytest::haveProgram("paplay") &&
               ytest::haveProgram("sox");
    }

    bool start() {
        const std::string home = m_dir / "home";
        const std::string run = m_dir / "run";
        if (!m_dir.valid() || !ytest::runProcess({"mkdir", "-p", home, run}).ran)
            return false;
        ytest::runProcess({"chmod", "700", run});
        ytest::ChildOptions options;
        options.read = ytest::ChildStream::kError;
        options.environment = {"HOME=" + home, "XDG_RUNTIME_DIR=" + run};
        if (!m_server.start({"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                             "--log-target=stderr", "-L", "module-native-protocol-unix socket=" + socket(), "-L",
                             "module-null-sink sink_name=nullsink rate=48000"},
                            options))
            return false;
        const double deadline = ytest::monotonicSeconds() + 15;
        while (ytest::monotonicSeconds() < deadline) {
            if (ctl({"info"}))
                break;
            // The server's own output is the pace of the poll: each line read (or a short wait).
            m_server.readLine(0.05);
        }
        if (!ctl({"info"}))
            return false;
        setenv("PULSE_SERVER", server().c_str(), 1);
        return true;
    }

    std::string socket() const { return m_dir / "native"; }
    std::string server() const { return "unix:" + socket(); }

    // pactl with these arguments against this server; true when it exits 0.
    bool ctl(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {"pactl", "-s", server()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ytest::ProcessResult r = ytest::runProcess(argv, {}, 10);
        return r.ran && r.status == 0;
    }

    // A stereo 48000 Hz 16-bit wave file of a sine, made by sox.
    std::string toneFile(int frequency, int seconds) {
        std::string path = m_dir / ("tone" + std::to_string(frequency) + ".wav");
        ytest::runProcess({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", std::to_string(seconds),
                           "sine", std::to_string(frequency)});
        return path;
    }

    // Starts paplay of the file into the sink; it ends with the file or with the child object.
    bool play(ytest::ChildProcess& player, const std::string& file, const std::string& sink = "nullsink") const {
        return player.start({"paplay", "-s", server(), "-d", sink, file});
    }

private:
    ytest::TemporaryDirectory m_dir;
    ytest::ChildProcess m_server;
};
