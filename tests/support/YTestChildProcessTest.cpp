/*
 * Tests the child process helpers against real children: forked bodies with known endings, and
 * socat as a server whose port can be observed. The socat tests ask requirePeer first and return
 * early when it answers false. They compare what the helpers conclude with a second source, such
 * as the port socat logs or a listener held by the test itself.
 */
#include "tests/support/YTestChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/YTestEnvironment.h"

namespace {

constexpr const char* kSocat = "/usr/bin/socat";

// Each row gives a body, its time-out and the full ChildRun expected, so that a wrong mix, such as
// a signal reported with an exit status, fails too.
TEST(YTestChildProcessTest, RunInChildTellsHowTheChildEnded) {
    struct Row {
        const char* name;
        std::function<int(std::string&)> body;
        double timeout;
        int status;
        int signal;
        bool timedOut;
        const char* report;
    };
    const Row rows[] = {
        {"exit status and report",
         [](std::string& r) {
             r = "values 1 2";
             return 7;
         },
         30, 7, 0, false, "values 1 2"},
        {"a signal is not an exit status",
         [](std::string&) {
             // The default action ends the child here, so the 0 below is never returned and the
             // status stays -1.
             raise(SIGTERM);
             return 0;
         },
         30, -1, SIGTERM, false, ""},
        {"an exception never reaches the test", [](std::string&) -> int { throw std::runtime_error("x"); },
         30, 127, 0, false, ""},
        {"killed after the time-out",
         [](std::string&) {
             // Waits for a signal that nobody sends, so only the kill after 0.3 s ends it.
             pause();
             return 0;
         },
         0.3, -1, SIGKILL, true, ""},
    };
    const pid_t self = getpid();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ytest::ChildRun run = ytest::runInChild(row.body, row.timeout);
        // An assertion, not an expectation: a child that got this far would otherwise run the
        // remaining rows as a second test process.
        ASSERT_EQ(getpid(), self);  // the child never came back here
        EXPECT_TRUE(run.started);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.signal, row.signal);
        EXPECT_EQ(run.timedOut, row.timedOut);
        EXPECT_EQ(run.report, row.report);
    }
}

// socat binds port 0 and names the port in its log; listeningPort finds the same one.
TEST(YTestChildProcessTest, ListeningPortIsThePortThePeerBound) {
    if (!ytest::requirePeer(access(kSocat, X_OK) == 0, "socat"))
        return;
    ytest::ChildProcess socat;
    // socat logs to standard error, hence kError; the repeated -d makes it log the "listening on"
    // notice.
    ASSERT_TRUE(socat.start({kSocat, "-d", "-d", "TCP4-LISTEN:0,bind=127.0.0.1", "PIPE"},
                            {ytest::ChildStream::kError}));
    const int port = socat.waitForPort("listening on");
    ASSERT_GT(port, 0);
    EXPECT_EQ(ytest::listeningPort(socat.pid()), port);
    // The test process listens on nothing itself, so the child's entry in the shared TCP table
    // must not be taken for its own.
    EXPECT_EQ(ytest::listeningPort(getpid()), 0);
}

// The first port picked is taken by someone else before the peer binds it: the peer says so, and
// is started again on a fresh port. A start that fails otherwise is not repeated.
TEST(YTestChildProcessTest, StartOnPickedPortsStartsAgainOnlyWhenThePortWasTaken) {
    if (!ytest::requirePeer(access(kSocat, X_OK) == 0, "socat"))
        return;
    ytest::ChildProcess socat;
    ytest::LoopbackListener other;
    std::vector<int> tried;
    const std::vector<int> ports = ytest::startOnPickedPorts(1, [&](const std::vector<int>& picked) {
        tried.push_back(picked[0]);
        // The first call is pointed at a port that other already listens on, which makes the
        // collision certain instead of a matter of timing. Later calls use the port picked.
        const int port = tried.size() == 1 ? (other.open() ? other.port() : 0) : picked[0];
        if (!socat.start(
                {kSocat, "-d", "-d", "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1", "PIPE"},
                {ytest::ChildStream::kError}))
            return ytest::PeerStart::kFailed;
        // On the taken port waitForStart stops socat, so the same object can be started again by
        // the next call.
        return socat.waitForStart({"listening on"}, "Address already in use");
    });
    // One try met the taken port and the second came up; a third would mean that success was
    // repeated.
    ASSERT_EQ(tried.size(), 2u);
    ASSERT_EQ(ports, std::vector<int>{tried[1]});
    EXPECT_EQ(ytest::listeningPort(socat.pid()), tried[1]);

    int calls = 0;
    // kFailed must end the attempts at once, so one call is expected although five are allowed.
    EXPECT_TRUE(ytest::startOnPickedPorts(2, [&](const std::vector<int>& picked) {
                    ++calls;
                    EXPECT_NE(picked[0], picked[1]);
                    return ytest::PeerStart::kFailed;
                }).empty());
    EXPECT_EQ(calls, 1);
}

// A server that says nothing: listening is its readiness, and ending while the port is held by
// something else tells a taken port from other failures.
TEST(YTestChildProcessTest, WaitForListeningTellsATakenPortFromOtherFailures) {
    if (!ytest::requirePeer(access(kSocat, X_OK) == 0, "socat"))
        return;
    // Stays open for the whole test, so its port is still held when waitForListening probes it
    // after socat has ended.
    ytest::LoopbackListener other;
    ASSERT_TRUE(other.open());
    struct Row {
        const char* name;
        std::string listen;
        int port;
        ytest::PeerStart expected;
    };
    // The last row uses a name under .invalid, which is reserved and never resolves. Its port is
    // 0, so the failure cannot be read as a taken port.
    const Row rows[] = {
        {"any port", "TCP4-LISTEN:0,bind=127.0.0.1", 0, ytest::PeerStart::kUp},
        {"a port held by someone else", "TCP4-LISTEN:" + std::to_string(other.port()) + ",bind=127.0.0.1",
         other.port(), ytest::PeerStart::kPortTaken},
        {"a bad address", "TCP4-LISTEN:0,bind=no.such.host.invalid", 0, ytest::PeerStart::kFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ytest::ChildProcess socat;
        ASSERT_TRUE(socat.start({kSocat, row.listen, "PIPE"}));
        EXPECT_EQ(socat.waitForListening(row.port), row.expected);
        // Only kUp leaves the child running; in the other outcomes it has been reaped.
        EXPECT_EQ(socat.running(), row.expected == ytest::PeerStart::kUp);
    }
}

}  // namespace
