#pragma once

// Child processes of the tests: peers (servers, clients, reference implementations) started from an
// argument list, never through a shell. A child keeps none of the test's descriptors (a socket the
// test closes is closed for the peer too); its standard input is a pipe or /dev/null.
//
// A server child binds its own port (port 0) and prints it, and the test reads that line: a port
// picked by the test and bound later by the child could be taken in between. A server that cannot
// bind port 0 but can take over a listening socket (nginx) gets a LoopbackListener's socket
// instead; one that binds port 0 without saying which port it got is asked through /proc
// (listeningPort). One that can do neither is started on picked ports again and again until none
// was taken before it bound it (startOnPickedPorts). Every wait is bounded.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/YHandle.h"

namespace ytest {

// Seconds on a monotonic clock (for the bounded waits of the tests).
double monotonicSeconds();

struct ProcessResult {
    bool ran = false;  // started, and ended by itself within the time-out
    int status = -1;   // exit status (-1 when it ended by a signal)
    std::string out;
    std::string err;
};

// Runs argv (argv[0] a path, or a name looked up in PATH) with `input` on its standard input and
// collects its standard output and error, for at most `timeout` seconds (killed after that).
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         double timeout = 20);

enum class ChildStream { kOutput, kError };

struct ChildOptions {
    ChildStream read = ChildStream::kOutput;  // the stream the test reads line by line
    bool withInput = false;                   // standard input on a pipe (writeLine, closeInput)
    bool mergeError = false;                  // standard error goes to the stream read as well
    // Descriptors the child keeps, as its descriptors 3, 4, ... in this order (listening sockets
    // handed over); the test keeps its own.
    std::vector<int> inherit = {};
    // "NAME=value" entries added to the test's environment for the child.
    std::vector<std::string> environment = {};
};

// A TCP socket listening on 127.0.0.1, on a port the kernel chose; closed with its owner.
class LoopbackListener {
public:
    // False when no socket could be made, bound or set listening.
    bool open();
    int fd() const { return m_fd.get(); }
    int port() const { return m_port; }

private:
    YFileDescriptor m_fd;
    int m_port = 0;
};

// How a body run in a forked child ended, and what it reported.
struct ChildRun {
    bool started = false;   // forked and reaped
    bool timedOut = false;  // still running at the time-out, and killed
    int status = -1;        // exit status; -1 when a signal ended it
    int signal = 0;         // the signal that ended it, else 0
    std::string report;     // what the body left in its report
};

// Runs body in a forked child, for code whose effects must not reach the test process (a state
// shared for the rest of a process, another network namespace). The body's answer is the child's
// exit status; what it appends to `report` reaches the test. The child never returns into the test
// framework (it ends with _exit, an exception as status 127); its standard output and error are
// the test's own, flushed before it ends. Killed after `timeout` seconds.
ChildRun runInChild(const std::function<int(std::string& report)>& body, double timeout = 30);

// `count` distinct loopback ports nothing listened on a moment ago (bound to port 0 together, then
// released), for a refused destination or a server that must be told its port; empty on failure.
std::vector<int> pickLoopbackPorts(size_t count);

// The port of the IPv4 TCP socket the process listens on (its lowest descriptor's, when it holds
// more), found through /proc: for a peer that binds port 0 without printing the port it got; 0
// when it holds none.
int listeningPort(pid_t pid);

// What starting a peer on given ports came to.
enum class PeerStart {
    kUp,         // listening on them
    kPortTaken,  // another process bound one of them first (the peer's own bind failure)
    kFailed,     // anything else
};

// Starts a peer that can neither bind port 0 nor take over a listening socket on `count` picked
// ports. Another process may take a picked port before the peer binds it, so when `start` answers
// kPortTaken (having stopped the peer) it is called again with fresh ports, `attempts` times at
// most. Answers the ports the peer came up on; empty when it did not.
std::vector<int> startOnPickedPorts(size_t count,
                                    const std::function<PeerStart(const std::vector<int>& ports)>& start,
                                    int attempts = 5);

// The lines of a program's output, without their newlines (a last line without one included).
std::vector<std::string> outputLines(const std::string& text);

// A running child; stopped (and always reaped) by stop and by the destructor.
class ChildProcess {
public:
    using Stream = ChildStream;
    using Options = ChildOptions;

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // The stream not read goes to /dev/null (standard error stays the test's own when standard
    // output is read, so a peer's complaints show in the test log).
    bool start(const std::vector<std::string>& argv, Options options);
    bool start(const std::vector<std::string>& argv) { return start(argv, Options{}); }

    // Starts a server that prints "port N" as its first line: the port, or 0 when none comes.
    int startWithPort(const std::vector<std::string>& argv, double timeout = 10, Options options = {});

    // The next line read, without its newline; "" after `seconds` without one or at the end.
    std::string readLine(double seconds = 10);
    // The first line that contains `marker` (lines before it are dropped); "" as readLine.
    std::string waitForLine(const std::string& marker, double seconds = 10);
    // The number after the last ':' of the first line that contains `marker` ("listening on
    // AF=2 127.0.0.1:41234"); 0 when none comes.
    int waitForPort(const std::string& marker, double seconds = 10);

    // For a server started on picked ports: reads lines until each of `ready` has been in one
    // (kUp), or one holds `taken` (kPortTaken, and the child is stopped), or the stream ends or
    // `seconds` pass (kFailed).
    PeerStart waitForStart(const std::vector<std::string>& ready,
                           const std::string& taken,
                           double seconds = 10);

    // For a server that says nothing when it is ready: waits until the child itself listens on
    // `port` (any port when 0; listeningPort tells which) (kUp), or ends while something else holds
    // the port (kPortTaken), or ends otherwise or `seconds` pass (kFailed, and the child is stopped).
    PeerStart waitForListening(int port, double seconds = 10);

    // Reads until the text read and not consumed contains `text`; false after `seconds` or at the
    // end of the stream without it.
    bool waitForText(const std::string& text, double seconds = 10);

    // Bytes, or one line, to the child's standard input; false when it cannot take them.
    bool write(const std::string& bytes);
    bool writeLine(const std::string& line) { return write(line + "\n"); }
    // Ends the child's standard input (a child reading it takes that as its cue to end).
    void closeInput();

    // Waits at most `seconds` for the child to exit by itself (reading its output meanwhile, so a
    // chatty child cannot block on a full pipe, and what it wrote before its end): its exit status,
    // or -1.
    int waitForExit(double seconds);

    // What was read from the child and not yet consumed as a line.
    const std::string& unreadText() const { return m_buffer; }
    const std::string& stderrText() const { return m_buffer; }

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0; }

    // Gives the child `grace` seconds to end by itself, then TERM (a server can take its own
    // children down), and KILL 3 s later. Reaps it and closes the pipes.
    void stop(double grace = 0);

private:
    // Appends what can be read within `seconds`; false at the end of the stream or on time-out.
    bool fill(double seconds);

    pid_t m_pid = -1;
    int m_read = -1;
    int m_input = -1;
    std::string m_buffer;
};

}  // namespace ytest
