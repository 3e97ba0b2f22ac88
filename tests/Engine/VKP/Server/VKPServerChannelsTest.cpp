// The protocol server's channels, the session agent's hand-off, stream encryption and relays,
// driven over real sockets: the service (mode 1) and the session agent (mode 0) are two test-host
// processes, the viewer is a small client in the test.

#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Engine/VKP/Protocol/Input/VKPInput.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Server/VKPServer.h"
#include "foundation/YData.h"
#include "foundation/YString.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "net/YSocketDispatcherVirtual.h"
#include "net/YSocketVirtual.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "tests/Engine/VKP/Server/VKPTestViewer.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestTemporaryDirectory.h"
#include "tests/support/YTestXServer.h"

namespace {

using vkpServerTest::Bytes;
using vkpServerTest::Record;
using vkpServerTest::TestViewer;

// The same sixteen bytes as kKey: this form goes into the key file that a host process reads, the
// other to the viewer in this process. Change both together, or encrypted tests fail.
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const Bytes kKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// One test-host process.
class Host {
public:
    bool start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), VKP_SERVER_TEST_HOST);
        // A Host can be started again after kill(). Values left from the previous run would make a
        // failed start look like a good one.
        m_port = 0;
        m_path.clear();
        ytest::ChildProcess::Options options;
        // say() writes to the process's standard input, which needs this option.
        options.withInput = true;
        if (!m_process.start(arguments, options))
            return false;
        // The first line tells where the host listens: "PORT 4711" gives port 4711, "PATH /tmp/x"
        // gives that path. Any other line, or none within ten seconds, leaves both unset and
        // start() returns false.
        const std::string line = m_process.readLine(10);
        if (line.rfind("PORT ", 0) == 0)
            m_port = std::atoi(line.c_str() + 5);
        else if (line.rfind("PATH ", 0) == 0)
            m_path = line.substr(5);
        return m_port > 0 || !m_path.empty();
    }
    // Ends the process at once, as a crashing session agent would.
    void kill() {
        // The :: is needed because this member hides the system call of the same name. A process
        // that has already ended gets no signal.
        if (m_process.running())
            ::kill(m_process.pid(), SIGKILL);
        m_process.stop();
    }
    // waitForLine() gives an empty line when the marker does not come in time, so false here means
    // a timeout.
    bool sawLine(const std::string& marker, double seconds = 10) { return !m_process.waitForLine(marker, seconds).empty(); }
    std::string lineWith(const std::string& marker, double seconds = 10) { return m_process.waitForLine(marker, seconds); }
    void say(const std::string& line) { m_process.writeLine(line); }
    int port() const { return m_port; }
    const std::string& path() const { return m_path; }

private:
    ytest::ChildProcess m_process;
    int m_port = 0;
    std::string m_path;
};

// Input-channel messages of about `size` bytes in total, each a Unicode message of 60 KiB text.
Bytes inputMessages(size_t size) {
    // The size is a lower bound, as whole messages are added until it is reached: a size of 1
    // still gives one message of more than 60 KiB, a size of 0 none.
    Bytes out;
    const std::string text(60 * 1024, 'x');
    for (int index = 0; out.size() < size; ++index) {
        YSmartPtr<VKPInputMessageUnicode> message(new VKPInputMessageUnicode);
        message->time = index;
        // The index in front makes every message different, so a lost, repeated or swapped one
        // shows when the bytes are compared.
        message->text = YString::stringWithUTF8String((std::to_string(index) + text).c_str());
        YSmartPtr<YMutableData> encoded;
        EXPECT_GE(vkpEncodeChannelMessage(message.get(), &encoded), 0);
        // A channel carries plain bytes without message borders, so each message is preceded by
        // its length as a varint.
        vkpViewer::appendVarint(&out, static_cast<int64_t>(encoded->length()));
        const uint8_t* bytes = static_cast<const uint8_t*>(encoded->bytes());
        out.insert(out.end(), bytes, bytes + encoded->length());
    }
    return out;
}

// Steps of 7 repeat after 256 bytes; the shifted index adds 1 every 2048 bytes, so misplaced
// blocks are noticed as well. With seed 1, byte 0 is 1, byte 1 is 8 and byte 2048 is 2.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 11));
    return out;
}

// The port goes low byte first: 5900 is 0x170C and becomes 0x0C, 0x17.
Bytes relayRequest(uint8_t encryption, bool inPlace, uint16_t port) {
    return {encryption, static_cast<uint8_t>(inPlace ? 1 : 0), static_cast<uint8_t>(port & 0xFF),
            static_cast<uint8_t>(port >> 8)};
}

// (result, encrypted) of a command 3.
std::pair<int32_t, int> relayAnswer(const Record& record) {
    // A record too short to hold both values gives a pair that no test expects, so it fails the
    // comparison without reading past the payload.
    if (record.payload.size() < 5)
        return {1, -1};
    int32_t result = 0;
    // Copied because the payload need not be aligned for an int32_t. The bytes are taken in the
    // host's own order.
    std::memcpy(&result, record.payload.data(), 4);
    return {result, record.payload[4]};
}

// Logged in with method 0 and the intent, encrypted with the key (command 6) and multichannel.
void loginEncrypted(TestViewer* viewer, int port, uint8_t intent = 101) {
    // A failing ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. Encryption is started before multichannel, so the
    // channel packets already travel encrypted.
    ASSERT_TRUE(viewer->connectPort(port));
    ASSERT_TRUE(viewer->login(intent));
    ASSERT_EQ(viewer->startEncryption(kVKPCommandStartEncryption, 1, kKey), 0);
    viewer->startMultichannel();
}

// A service and a session agent of the test: the agent (mode 0, immediate multichannel) on a Unix
// socket in a temporary directory, the service (mode 1) on loopback TCP with that socket as its
// proxy endpoint and the parameters' key.
class VKPServerHandOff : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_directory.valid());
        m_keyFile = m_directory.write("key", std::string(kKeyHex) + "\n");
    }
    // The socket is made in the fixture's directory, so an agent started a second time is found
    // under the path the running service already knows.
    void startAgent() { ASSERT_TRUE(m_agent.start({"--mode", "0", "--multichannel", "--unix", m_directory.path()})); }
    // The endpoint is passed as a path only, so a test can put its own listener there instead of
    // an agent. Extra options come after the standard ones.
    void startService(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"--mode", "1", "--proxy-endpoint", m_directory.path() + "/vkp.sock",
                                              "--key-file", m_keyFile, "--lock-available"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_service.start(arguments));
    }
    // Both processes, and the viewer logged in to the service, encrypted and multichannel.
    void startAll(TestViewer* viewer, std::vector<std::string> serviceOptions = {}) {
        ASSERT_NO_FATAL_FAILURE(startAgent());
        ASSERT_NO_FATAL_FAILURE(startService(serviceOptions));
        ASSERT_NO_FATAL_FAILURE(loginEncrypted(viewer, m_service.port()));
    }
    void expectEcho(TestViewer* viewer, int64_t channel, const Bytes& bytes) {
        // Only the stored bytes are cleared; the count keeps running, hence the wait for the old
        // count plus the new size. After 4096 bytes received, a second echo of 4096 waits for
        // 8192. No earlier echo may still be on its way when this is called.
        viewer->channelBytes(channel).clear();
        const uint64_t before = viewer->channelCount(channel);
        viewer->sendChannel(channel, bytes);
        ASSERT_TRUE(viewer->waitForChannel(channel, before + bytes.size())) << "channel " << channel;
        // Compared inside EXPECT_TRUE, so that a mismatch does not print up to a megabyte of
        // bytes.
        EXPECT_TRUE(viewer->channelBytes(channel) == bytes) << "channel " << channel;
    }

    ytest::TemporaryDirectory m_directory{"e27-handoff"};
    std::string m_keyFile;
    Host m_agent;
    Host m_service;
};

TEST_F(VKPServerHandOff, RemoteControlChannelsRunInTheSessionAgentAndFollowItsProcess) {
    TestViewer viewer;
    ASSERT_NO_FATAL_FAILURE(startAll(&viewer));

    // Answered by the session agent, whose module echoes every message.
    viewer.openChannel(3, "ECHOINPUT");
    EXPECT_EQ(viewer.openResult(3), 0);
    // The open result alone does not tell where the module runs; the line in this process's output
    // does.
    EXPECT_TRUE(m_agent.sawLine("OPENED"));
    expectEcho(&viewer, 3, inputMessages(1 << 20));

    // The plain module runs in the service.
    viewer.openChannel(5, "ECHORAW");
    EXPECT_EQ(viewer.openResult(5), 0);
    EXPECT_TRUE(m_service.sawLine("OPENED"));
    expectEcho(&viewer, 5, pattern(256 * 1024, 1));

    // The session agent goes away: its channels with it, the service's module stays.
    m_agent.kill();
    // The viewer learns of the lost agent through an error on a connection that stays open, which
    // the next echo over channel 5 confirms.
    EXPECT_TRUE(viewer.waitForError(kVKPResultSessionChange));
    expectEcho(&viewer, 5, pattern(4096, 2));

    // Nothing listens any more: the next open starts a session agent first, then fails.
    viewer.openChannel(7, "ECHOINPUT");
    // The request for an agent is expected although the open then fails: the service asks for one,
    // finds none to connect to and answers with the proxy error.
    EXPECT_TRUE(m_service.sawLine("NEEDS_USER_AGENT"));
    EXPECT_EQ(viewer.openResult(7), kVKPResultProxyUnreachable);

    // A new session agent on the same path serves the next open.
    ASSERT_NO_FATAL_FAILURE(startAgent());
    viewer.openChannel(9, "ECHOINPUT");
    EXPECT_EQ(viewer.openResult(9), 0);
    expectEcho(&viewer, 9, inputMessages(100000));
    // Channel 5 has lived through the loss and the return of the agent on one and the same
    // connection.
    expectEcho(&viewer, 5, pattern(4096, 3));
}

TEST_F(VKPServerHandOff, ClosingAProxiedChannelClosesItInTheSessionAgent) {
    TestViewer viewer;
    ASSERT_NO_FATAL_FAILURE(startAll(&viewer));
    viewer.openChannel(3, "ECHOINPUT");
    ASSERT_EQ(viewer.openResult(3), 0);
    // Nothing waits for the close to finish, so the next open follows it directly. An agent that
    // still held channel 3 would refuse that open as a number in use.
    viewer.closeChannel(3);
    // The number is free again on both sides.
    viewer.openChannel(3, "ECHOINPUT");
    EXPECT_EQ(viewer.openResult(3), 0);
    expectEcho(&viewer, 3, inputMessages(1000));
}

// A session agent that accepts and never reads: the service's bytes for it pile up in the
// connection. More than a megabyte must fit before the service's reader waits, so that a busy
// agent always finds the viewer's next bytes there.
TEST_F(VKPServerHandOff, TheConnectionToTheSessionAgentHoldsAMegabyteOfChannelBytes) {
    constexpr int kAtLeast = 1 << 20;
    std::ifstream limit("/proc/sys/net/core/wmem_max");
    int wmemMax = 0;
    // Linux caps the send buffer a process may ask for at this limit, so on a machine with a
    // smaller one the megabyte cannot be expected.
    if (!(limit >> wmemMax) || wmemMax < kAtLeast)
        GTEST_SKIP() << "net.core.wmem_max is " << wmemMax;

    // Must be the path that startService() passes as the proxy endpoint.
    const std::string path = m_directory.path() + "/vkp.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than the array is copied into a zeroed structure, so the path stays
    // terminated. A longer path would be cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The test listens before the service starts, so the service's connection is queued even
    // though nothing has accepted it yet.
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_NO_FATAL_FAILURE(startService());
    TestViewer viewer;
    ASSERT_NO_FATAL_FAILURE(loginEncrypted(&viewer, m_service.port()));

    // The open goes to the agent, which never answers; the channel's bytes follow it at once.
    viewer.openChannel(3, "ECHOINPUT");
    pollfd incoming = {listener, POLLIN, 0};
    // poll() limits the wait to ten seconds; accept alone would hang if the service did not
    // connect.
    ASSERT_EQ(::poll(&incoming, 1, 10000), 1);
    const int agent = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(agent, 0);
    viewer.setNoAcks();  // the sending thread is then the only writer
    // Sent from a thread of its own: nobody reads at the far end, so 3 MiB can fill every buffer
    // on the way and block the sender.
    std::thread sender([&] { viewer.sendChannel(3, pattern(3 << 20, 5)); });

    int queued = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queued < kAtLeast && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // FIONREAD reports the bytes waiting unread at the agent's end. On a Unix stream socket,
        // what the service has written lies there already, so this measures its progress without
        // taking anything out.
        if (::ioctl(agent, FIONREAD, &queued) != 0)
            break;  // no assertion while the sender runs: it must be joined first
    }
    EXPECT_GE(queued, kAtLeast);

    // The agent goes away: the service drops the proxy, and the viewer's last bytes are taken.
    ::close(agent);
    ::close(listener);
    EXPECT_TRUE(viewer.waitForError(kVKPResultSessionChange));
    // Joined only after the agent's socket is closed: until the service gives up on the agent, the
    // sender may be blocked, and joining earlier could wait for ever.
    sender.join();
}

TEST_F(VKPServerHandOff, AVirtualSessionEndsWithSessionFinished) {
    TestViewer viewer;
    ASSERT_NO_FATAL_FAILURE(startAll(&viewer, {"--sessions", "__console__,__newSession__,rdp1:virtual"}));

    viewer.command(kVKPCommandSessionListRequest);
    Record record;
    ASSERT_TRUE(viewer.nextOf(kVKPCommandSessionList, &record));
    const std::string list(record.payload.begin(), record.payload.end());
    EXPECT_NE(list.find("__newSession__"), std::string::npos);

    struct Row {
        const char* name;
        const char* session;
        int64_t result;
    };
    // The order matters: the last selection stays in force, so the channel opened below belongs to
    // the virtual session. The refused name comes first and must not spoil the selections after
    // it.
    const Row rows[] = {
        {"not in the list", "elsewhere", -1},
        {"the console", "__console__", 0},
        {"a new session, virtual", "__newSession__", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes field = vkpViewer::bytesField(vkpViewer::textBytes(row.session));
        viewer.command(kVKPCommandSelectSession, field);
        ASSERT_TRUE(viewer.nextOf(kVKPCommandSelectAnswer, &record));
        size_t offset = 0;
        // Starts at a value no row expects, so a result that was not read cannot pass.
        int64_t result = 1;
        ASSERT_TRUE(vkpViewer::readVarint(record.payload, &offset, &result));
        EXPECT_EQ(result, row.result);
    }

    viewer.openChannel(3, "ECHOINPUT");
    ASSERT_EQ(viewer.openResult(3), 0);
    m_agent.kill();
    // The same loss of the agent is reported as a session change when no virtual session was
    // selected. Here the session itself is over, and the loop below makes sure the viewer was not
    // told both.
    EXPECT_TRUE(viewer.waitForError(kVKPResultSessionFinished));
    for (const auto& error : viewer.errors())
        EXPECT_NE(error.first, kVKPResultSessionChange);
}

TEST_F(VKPServerHandOff, TheSessionAgentsPriorityLetsItsPacketsOvertakeABulkChannel) {
    TestViewer viewer;
    ASSERT_NO_FATAL_FAILURE(startAll(&viewer));
    viewer.openChannel(3, "ECHOINPUT");
    ASSERT_EQ(viewer.openResult(3), 0);
    viewer.openChannel(5, "ECHORAW");
    ASSERT_EQ(viewer.openResult(5), 0);

    // A bulk echo of 32 MiB (more than the sockets' buffers hold, so most of it waits in the
    // service's writer), then one small message of the agent's channel; the viewer reads only
    // after both were sent.
    const Bytes bulk = pattern(32 << 20, 4);
    viewer.sendChannel(5, bulk);
    // Still a whole message of more than 60 KiB, because sizes are rounded up to full messages.
    const Bytes small = inputMessages(1);
    viewer.sendChannel(3, small);
    ASSERT_TRUE(viewer.waitForChannel(5, bulk.size(), 60));
    ASSERT_TRUE(viewer.waitForChannel(3, small.size()));
    const std::vector<int64_t>& order = viewer.packetChannels();
    const auto firstOfThree = std::find(order.begin(), order.end(), 3);
    // base() of the reverse search points one past the last packet of channel 5. For the order 5 5
    // 3 5 the comparison is 2 < 4 and passes; for 5 5 3 it is 2 < 2 and fails, as channel 3 then
    // came after the whole bulk.
    const auto lastOfFive = std::find(order.rbegin(), order.rend(), 5).base();
    EXPECT_TRUE(firstOfThree < lastOfFive) << "the priority-9 channel waited for the whole bulk echo";
}

TEST_F(VKPServerHandOff, NetworkFiguresAcksCurtainAndRateReportsCrossTheProxy) {
    TestViewer viewer;
    ASSERT_NO_FATAL_FAILURE(startAll(&viewer));
    viewer.openChannel(3, "ECHOINPUT");
    ASSERT_EQ(viewer.openResult(3), 0);
    // The service asked for acks; the viewer sends them, so the round trip of command 60 is known.
    expectEcho(&viewer, 3, inputMessages(200000));
    Record record;
    int64_t roundTrip = 0;
    // The first reports may come before an ack was measured and then carry a round trip of 0. Each
    // round adds another echo, and so more acks, and waits up to three seconds for the next
    // report.
    for (int tick = 0; tick < 10 && roundTrip == 0; ++tick) {
        expectEcho(&viewer, 3, inputMessages(1));
        ASSERT_TRUE(viewer.nextOf(kVKPCommandNetworkInfo, &record, 3));
        // The varint with the round trip begins at offset 4, so at least five bytes are needed
        // before it is read.
        ASSERT_GE(record.payload.size(), 5u);
        EXPECT_EQ(record.payload[0], 1);
        size_t offset = 4;
        ASSERT_TRUE(vkpViewer::readVarint(record.payload, &offset, &roundTrip));
    }
    EXPECT_GT(roundTrip, 0);
    EXPECT_GT(viewer.controlCounts()[1], 0);

    // The session agent asked for rate reports when its remote-control channel started.
    bool reported = false;
    // The agent is asked repeatedly because a report needs time to cross the proxy. Each miss
    // sends one more message through the channel, so that there is something new to measure.
    for (int attempt = 0; attempt < 50 && !reported; ++attempt) {
        m_agent.say("rate");
        const std::string line = m_agent.lineWith("RATE ");
        // The blank after the zero belongs to the pattern, so only a round trip of exactly 0
        // counts as not yet known. An empty line means the agent did not answer in time.
        reported = line.find("rtt=0 ") == std::string::npos && !line.empty();
        if (!reported)
            expectEcho(&viewer, 3, inputMessages(1));
    }
    EXPECT_TRUE(reported);

    // Curtain requests become notifications in the service; the query is answered.
    m_agent.say("curtain on Back soon");
    EXPECT_TRUE(m_service.sawLine("NOTIFY lockScreen message=Back soon"));
    m_agent.say("curtain off");
    EXPECT_TRUE(m_service.sawLine("NOTIFY unlockScreen"));
    m_agent.say("curtain query");
    // This answer is looked for in the agent: the query goes to the service and its result comes
    // back over the same connection.
    EXPECT_TRUE(m_agent.sawLine("LOCK_SCREEN_ANSWER locked=0 available=1 result=0"));
}

TEST_F(VKPServerHandOff, TheLocalUserOfTheSessionAgentConfirmsOrRefuses) {
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "confirmed" : "refused");
        // Both hosts are local to the round and not the fixture's, because the confirming answer
        // is a start option. The next round thus begins with fresh processes.
        Host agent;
        ASSERT_TRUE(agent.start({"--mode", "0", "--multichannel", "--unix", m_directory.path(), "--confirm",
                                 accept ? "accept" : "deny"}));
        Host service;
        ASSERT_TRUE(service.start({"--mode", "1", "--methods", "2", "--proxy-endpoint", agent.path()}));
        TestViewer viewer;
        ASSERT_TRUE(viewer.connectPort(service.port()));
        // Intent 101 with method 2, the only method this service offers. The agent's decision
        // reaches the viewer as the login result.
        EXPECT_EQ(viewer.loginResult(101, 2), accept ? 0 : kYResultNoPermission);
        // Expected in both rounds: the agent is handed the credentials before its user accepts or
        // refuses.
        EXPECT_TRUE(agent.sawLine("CREDENTIALS method=2"));
        EXPECT_TRUE(service.sawLine(std::string("ASK_AUTH_RESPONSE ") + (accept ? "0" : "-8")));
    }
}

// ---- in-process modules, decisions

class VKPServerInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_directory.valid());
        m_keyFile = m_directory.write("key", std::string(kKeyHex) + "\n");
    }
    // Mode 2 (the agent server in the user session) with the key, logged in with `intent`.
    void connect(TestViewer* viewer, std::vector<std::string> extra, uint8_t intent = 101) {
        // One process does the work of both here: there is no proxy endpoint, so the screen
        // modules have to run in the host itself.
        std::vector<std::string> arguments = {"--mode", "2", "--key-file", m_keyFile};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_host.start(arguments));
        ASSERT_NO_FATAL_FAILURE(loginEncrypted(viewer, m_host.port(), intent));
    }

    ytest::TemporaryDirectory m_directory{"e27-inprocess"};
    std::string m_keyFile;
    Host m_host;
};

TEST_F(VKPServerInProcess, TheRemoteControlModuleRunsInTheInSessionServer) {
    TestViewer viewer;
    ASSERT_NO_FATAL_FAILURE(connect(&viewer, {}));
    viewer.openChannel(3, "ECHOINPUT");
    EXPECT_EQ(viewer.openResult(3), 0);
    EXPECT_TRUE(m_host.sawLine("ACTIVATE 1"));
    const Bytes messages = inputMessages(300000);
    viewer.sendChannel(3, messages);
    ASSERT_TRUE(viewer.waitForChannel(3, messages.size()));
    EXPECT_TRUE(viewer.channelBytes(3) == messages);
}

// The host offers the input module: its capabilities answer the viewer's.
TEST_F(VKPServerInProcess, TheInputChannelAnswersItsCapabilities) {
    TestViewer viewer;
    ASSERT_NO_FATAL_FAILURE(connect(&viewer, {}));
    viewer.openChannel(4, "INPUT");
    EXPECT_EQ(viewer.openResult(4), 0);
    // The same framing as in inputMessages(), a varint length and then the encoded message, but
    // for a single message of any type.
    auto framed = [](MDataCoding* message) {
        YSmartPtr<YMutableData> encoded;
        EXPECT_GE(vkpEncodeChannelMessage(message, &encoded), 0);
        Bytes out;
        vkpViewer::appendVarint(&out, static_cast<int64_t>(encoded->length()));
        const uint8_t* bytes = static_cast<const uint8_t*>(encoded->bytes());
        out.insert(out.end(), bytes, bytes + encoded->length());
        return out;
    };
    YSmartPtr<VKPInputMessageClientCaps> hello(new VKPInputMessageClientCaps);
    viewer.sendChannel(4, framed(hello.get()));
    YSmartPtr<VKPInputMessageServerCaps> caps(new VKPInputMessageServerCaps);
    caps->flag = 1;
    // The answer is compared byte by byte, so both the set of types and their order count. A type
    // added to the input module must be added here too.
    caps->acceptedTypes = {2, 3, 4, 5, 14, 7, 9};
    const Bytes expected = framed(caps.get());
    ASSERT_TRUE(viewer.waitForChannel(4, expected.size()));
    EXPECT_TRUE(viewer.channelBytes(4) == expected);

    // Closed and opened again under the same number: the new module's answers arrive too.
    viewer.closeChannel(4);
    viewer.openChannel(4, "INPUT");
    EXPECT_EQ(viewer.openResult(4), 0);
    viewer.sendChannel(4, framed(hello.get()));
    // Closing the channel does not clear what the viewer has stored for its number, so the second
    // answer is appended to the first.
    Bytes twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    ASSERT_TRUE(viewer.waitForChannel(4, twice.size()));
    EXPECT_TRUE(viewer.channelBytes(4) == twice);
}

TEST_F(VKPServerInProcess, OpensThatMustNotStartAModuleAreRefused) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        uint8_t intent;
        int64_t channel;
        const char* tag;
        int64_t result;
    };
    // Two kinds of refusal are told apart: -1 when the channel or tag cannot be used,
    // kYResultNoPermission when the module exists but is not allowed. The last row is the
    // counterpart: forbidding remote control must not block a module that has nothing to do with
    // the screen.
    const Row rows[] = {
        // On channel 0 a module would write into the command stream.
        {"channel zero", {}, 101, 0, "ECHORAW", -1},
        {"negative channel", {}, 101, -4, "ECHORAW", -1},
        {"no module takes it", {}, 101, 3, "NOSUCHMODULE", -1},
        // Without intent 101 (refused here) the parameters still forbid the screen.
        {"remote control forbidden, no intent", {"--forbid-rc"}, 100, 3, "ECHOINPUT", kYResultNoPermission},
        // A viewer that asked for file transfer only may not open the screen.
        {"file-transfer intent", {}, 102, 3, "ECHOVIDEO", kYResultNoPermission},
        {"file transfer forbidden", {"--forbid-ft"}, 101, 3, "FILE", kYResultNoPermission},
        {"plain module with remote control forbidden", {"--forbid-rc"}, 100, 3, "ECHORAW", 0},
    };
    // The permissions are start options and the intent is fixed at login, so each row needs its
    // own host and connection.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host host;
        std::vector<std::string> arguments = {"--mode", "2", "--key-file", m_keyFile};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        ASSERT_TRUE(host.start(arguments));
        TestViewer viewer;
        ASSERT_NO_FATAL_FAILURE(loginEncrypted(&viewer, host.port(), row.intent));
        viewer.openChannel(row.channel, row.tag);
        EXPECT_EQ(viewer.openResult(row.channel), row.result);
    }
}

TEST_F(VKPServerInProcess, AChannelInUseIsNotOpenedTwiceAndAModulesEndFreesIt) {
    TestViewer viewer;
    ASSERT_NO_FATAL_FAILURE(connect(&viewer, {}));
    viewer.openChannel(3, "ECHORAW");
    ASSERT_EQ(viewer.openResult(3), 0);
    // Two modules would share the channel's bytes.
    viewer.openChannel(3, "ECHOINPUT");
    // Refused although another module is named: the number is what must be unique, not the module.
    // The echo that follows shows the first module was not disturbed.
    EXPECT_EQ(viewer.openResult(3), -1);
    viewer.sendChannel(3, pattern(1000, 5));
    ASSERT_TRUE(viewer.waitForChannel(3, 1000));

    // A module that ends its stream is removed without an error, and its channel number is free.
    viewer.openChannel(4, "ECHORAWEOF");
    ASSERT_EQ(viewer.openResult(4), 0);
    // One byte is enough to make this module end its stream.
    viewer.sendChannel(4, {1});
    viewer.openChannel(4, "ECHORAW");
    int64_t result = viewer.openResult(4);
    // The module is removed some time after the byte was sent, and until then an open is refused.
    // Asking again up to 50 times covers that gap; the loop stops at the first success, so the
    // channel is not opened twice.
    for (int attempt = 0; attempt < 50 && result != 0; ++attempt) {
        viewer.openChannel(4, "ECHORAW");
        result = viewer.openResult(4);
    }
    EXPECT_EQ(result, 0);
    // In this server a module that ends is normal. The session agent test below expects an error
    // for the same module.
    EXPECT_TRUE(viewer.errors().empty());
}

TEST(VKPServerSessionAgent, AModulesEndIsAnErrorInTheSessionAgent) {
    ytest::TemporaryDirectory directory("e27-agent");
    Host agent;
    ASSERT_TRUE(agent.start({"--mode", "0", "--multichannel", "--unix", directory.path()}));
    TestViewer service;
    // The test takes the service's place and connects straight to the agent's socket.
    ASSERT_TRUE(service.connectPath(agent.path()));
    // There is no login on this connection: the agent was started with --multichannel and speaks
    // it from the first byte, so the viewer object has to be told.
    service.assumeMultichannel(false);
    service.openChannel(4, "ECHORAWEOF");
    ASSERT_EQ(service.openResult(4), 0);
    service.sendChannel(4, {1});
    ASSERT_TRUE(service.waitForError(kYResultEndOfStream));
    // The text names the module, so the receiver of the error can tell which one ended.
    EXPECT_EQ(service.errors().back().second, "Module VKPServerModuleRawEcho failure");
}

// ---- stream encryption

TEST(VKPServerEncryption, EachAnswerIsFollowedByTrafficInTheStreamItAnnounced) {
    struct Row {
        const char* name;
        bool key;
        int64_t command;
        uint8_t type;
        int32_t result;
    };
    // A result of 0 switches both directions to the encrypted stream, while -1 leaves them plain.
    // An end that switched without the other could not read the next command.
    const Row rows[] = {
        {"command 6, type 1 with the key", true, kVKPCommandStartEncryption, 1, 0},
        {"command 18, type 1 with the key", true, kVKPCommandStartEncryption2, 1, 0},
        {"command 6, another type", true, kVKPCommandStartEncryption, 2, -1},
        {"command 6 without a key (no second exchange either)", false, kVKPCommandStartEncryption, 1, -1},
        {"command 18 without a key", false, kVKPCommandStartEncryption2, 1, -1},
    };
    ytest::TemporaryDirectory directory("e27-crypt");
    const std::string keyFile = directory.write("key", std::string(kKeyHex) + "\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host host;
        std::vector<std::string> arguments = {"--mode", "1"};
        if (row.key) {
            arguments.push_back("--key-file");
            arguments.push_back(keyFile);
        }
        ASSERT_TRUE(host.start(arguments));
        TestViewer viewer;
        ASSERT_TRUE(viewer.connectPort(host.port()));
        ASSERT_TRUE(viewer.login());
        // The viewer passes its key in every row, also when the host has none, so the refusal must
        // come from the server's side.
        EXPECT_EQ(viewer.startEncryption(row.command, row.type, kKey), row.result);
        // The next command is read in the stream the answer announced: a ping is answered with a
        // pong when encrypted, with "Encryption required" otherwise.
        viewer.command(kVKPCommandPing);
        Record record;
        ASSERT_TRUE(viewer.next(&record));
        // The reply to the ping proves the state of the stream as well as the command: a readable
        // pong needs matching encryption at both ends.
        if (row.result == 0) {
            EXPECT_EQ(record.command, kVKPCommandPong);
        } else {
            ASSERT_EQ(record.command, kVKPCommandError);
            EXPECT_EQ(viewer.errors().back().second, "Encryption required");
        }
    }
}

TEST(VKPServerEncryption, WithoutAKeyTheSecondExchangesKeyIsUsedAndTheFirstsNever) {
    ytest::TemporaryDirectory directory("e27-dh");
    const std::string password = directory.write("password", "s3cret\n");
    struct Row {
        const char* name;
        uint8_t method;
        int32_t result;
    };
    const Row rows[] = {
        {"second exchange (method 6)", 6, 0},
        {"first exchange (method 4)", 4, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host host;
        // No --key-file is given, so a key can only come from the login exchange.
        ASSERT_TRUE(host.start({"--mode", "1", "--methods", "4,6", "--password-file", password}));
        TestViewer viewer;
        ASSERT_TRUE(viewer.connectPort(host.port()));
        Bytes key;
        // The login must succeed with both methods. The refusal in the second row is therefore
        // about using that key, not about the password.
        ASSERT_EQ(viewer.loginWithExchange(row.method, "user", "s3cret", &key), 0);
        EXPECT_EQ(viewer.startEncryption(kVKPCommandStartEncryption, 1, key), row.result);
        viewer.command(kVKPCommandPing);
        Record record;
        ASSERT_TRUE(viewer.next(&record));
        EXPECT_EQ(record.command, row.result == 0 ? kVKPCommandPong : kVKPCommandError);
    }
}

TEST(VKPServerEncryption, AnEmptyRequestCloses) {
    Host host;
    ASSERT_TRUE(host.start({"--mode", "1"}));
    TestViewer viewer;
    ASSERT_TRUE(viewer.connectPort(host.port()));
    ASSERT_TRUE(viewer.login());
    // Sent without any payload, so there is no type to answer. Unlike an unsupported type, which
    // gets -1 and a connection that goes on, this ends the server with -6.
    viewer.command(kVKPCommandStartEncryption);
    EXPECT_TRUE(host.sawLine("FINISHED -6"));
}

// ---- relays

// A TCP echo service on loopback; it counts its connections.
class EchoService {
public:
    EchoService() {
        // Port 0 lets the system pick a free port, which is read back below. If this or the listen
        // fails, port() stays 0 and no thread is started, so tests can check the port first.
        m_listener = YServerSocket::serverSocketWithEndpoint(
            YSocketEndpoint::endpointWithAddress(YSocketAddress::loopbackIPv4Address().get(), 0).get(), true);
        if (!m_listener || m_listener->listen(8) < 0)
            return;
        m_port = m_listener->localEndpoint()->port();
        m_thread = std::thread([this] { run(); });
    }
    ~EchoService() {
        // The order matters: the accepting thread is the only one that adds to m_connections, so
        // it is joined before the list is walked. The connection threads see the same flag and end
        // by themselves.
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        for (std::thread& connection : m_connections)
            connection.join();
    }
    int port() const { return m_port; }

private:
    void run() {
        while (!m_stop.load()) {
            YSmartPtr<YSocket> socket;
            // The short timeout lets the loop look at the stop flag about ten times a second; an
            // accept without one would keep the destructor waiting.
            if (m_listener->acceptWithTimeout(&socket, 0.1) == kYResultOK && socket)
                m_connections.emplace_back([this, socket] { echo(socket); });
        }
    }
    // Takes its own reference to the socket, which keeps it alive until this thread ends, as
    // nothing else stores it.
    void echo(YSmartPtr<YSocket> socket) {
        YSmartPtr<YSocketInputStream> input = YSocketInputStream::inputStreamWithSocket(socket.get());
        YSmartPtr<YSocketOutputStream> output = YSocketOutputStream::outputStreamWithSocket(socket.get());
        uint8_t buffer[65536];
        while (!m_stop.load()) {
            uint64_t n = 0;
            const YResult result = input->read(buffer, sizeof buffer, &n);
            // Bytes are echoed before the result is examined, because a read may deliver data
            // together with a result that is not OK.
            if (n > 0 && output->write(buffer, n) < 0)
                return;
            // No data yet is not an error: wait briefly, then check the stop flag again. Any other
            // negative result ends the connection.
            if (result == kYResultWouldBlockRead)
                (void)input->waitForData(0.1);
            else if (result < 0)
                return;
        }
    }

    YSmartPtr<YServerSocket> m_listener;
    int m_port = 0;
    // Set by the destructor's thread and read by the accepting thread and the connection threads,
    // hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<std::thread> m_connections;
};

// A port where nothing listens: bound, never listening.
int closedPort() {
    // Static, so the socket keeps its port for the rest of the process. If it were released,
    // another program could start listening there and the connection would succeed.
    static YSmartPtr<YServerSocket> bound = YServerSocket::serverSocketWithEndpoint(
        YSocketEndpoint::endpointWithAddress(YSocketAddress::loopbackIPv4Address().get(), 0).get(), true);
    return bound->localEndpoint()->port();
}

TEST(VKPServerRelay, InPlaceRelaysCarryTheViewersBytesPlainOrEncrypted) {
    EchoService echo;
    ASSERT_GT(echo.port(), 0);
    ytest::TemporaryDirectory directory("e27-relay");
    const std::string keyFile = directory.write("key", std::string(kKeyHex) + "\n");
    for (const uint8_t encryption : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(encryption == 1 ? "type 1" : "plain");
        Host host;
        ASSERT_TRUE(host.start({"--mode", "1", "--key-file", keyFile, "--relay-ports", std::to_string(echo.port())}));
        TestViewer viewer;
        ASSERT_TRUE(viewer.connectPort(host.port()));
        ASSERT_TRUE(viewer.login());
        viewer.command(kVKPCommandStartRelay, relayRequest(encryption, true, static_cast<uint16_t>(echo.port())));
        Record record;
        ASSERT_TRUE(viewer.nextOf(kVKPCommandRelayAnswer, &record));
        EXPECT_EQ(relayAnswer(record), std::make_pair(0, int{encryption}));
        // Switched on only after the answer was read, since that answer still arrives in the plain
        // stream. From here on the connection carries the service's bytes, without records.
        if (encryption == 1)
            viewer.encrypt(kKey);
        const Bytes bytes = pattern(1 << 20, 9);
        // Written from a second thread because the echo comes back while writing goes on. Sending
        // the whole megabyte before reading could fill the buffers both ways and stall both ends.
        std::thread writer([&] { viewer.sendRaw(bytes); });
        Bytes echoed;
        // EXPECT and not ASSERT: leaving the function before the join would destroy a running
        // thread, which terminates the program.
        EXPECT_TRUE(viewer.readRaw(&echoed, bytes.size(), 20));
        writer.join();
        EXPECT_TRUE(echoed == bytes);
        EXPECT_TRUE(host.sawLine("ACTIVATE 0"));
    }
}

TEST(VKPServerRelay, RequestsThatStartNoRelay) {
    EchoService echo;
    ytest::TemporaryDirectory directory("e27-relay");
    const std::string keyFile = directory.write("key", std::string(kKeyHex) + "\n");
    struct Row {
        const char* name;
        bool key;
        uint8_t encryption;
        bool inPlace;
        int port;  // 0: the echo service
        std::pair<int32_t, int> answer;
    };
    // The second value of each answer is 0 even where type 1 was asked for: no encryption starts
    // when the relay does not.
    const Row rows[] = {
        // Only the owner's services are reachable, not every local port.
        {"a port the owner does not offer", true, 0, true, 22, {kYResultNoPermission, 0}},
        {"type 1 without a key", false, 1, true, 0, {-1, 0}},
        {"not in place without the dispatcher", true, 0, false, 0, {-1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host host;
        std::vector<std::string> arguments = {"--mode", "1", "--relay-ports", std::to_string(echo.port())};
        if (row.key) {
            arguments.push_back("--key-file");
            arguments.push_back(keyFile);
        }
        ASSERT_TRUE(host.start(arguments));
        TestViewer viewer;
        ASSERT_TRUE(viewer.connectPort(host.port()));
        ASSERT_TRUE(viewer.login());
        const int port = row.port == 0 ? echo.port() : row.port;
        viewer.command(kVKPCommandStartRelay, relayRequest(row.encryption, row.inPlace, static_cast<uint16_t>(port)));
        Record record;
        ASSERT_TRUE(viewer.nextOf(kVKPCommandRelayAnswer, &record));
        EXPECT_EQ(relayAnswer(record), row.answer);
        // The connection is still a protocol connection.
        viewer.command(kVKPCommandPing);
        ASSERT_TRUE(viewer.next(&record));
        // The answer to an unencrypted ping is an error record. That a record comes at all shows
        // the stream was not handed to a relay.
        EXPECT_EQ(record.command, kVKPCommandError);
    }
}

TEST(VKPServerRelay, AnInPlaceRelayToAClosedPortClosesTheServer) {
    // The closed port is offered to the relay below, so the failure comes from connecting and not
    // from a missing permission.
    const int port = closedPort();
    Host host;
    ASSERT_TRUE(host.start({"--mode", "1", "--relay-ports", std::to_string(port)}));
    TestViewer viewer;
    ASSERT_TRUE(viewer.connectPort(host.port()));
    ASSERT_TRUE(viewer.login());
    viewer.command(kVKPCommandStartRelay, relayRequest(0, true, static_cast<uint16_t>(port)));
    Record record;
    ASSERT_TRUE(viewer.nextOf(kVKPCommandRelayAnswer, &record));
    // The answer reports success before the service is reached. Once it is sent, the stream
    // belongs to the relay, so a failed connection can only be shown by ending the server.
    EXPECT_EQ(relayAnswer(record), std::make_pair(0, 0));
    EXPECT_TRUE(host.sawLine("FINISHED -1"));
    EXPECT_TRUE(viewer.waitForEnd(10));
}

TEST(VKPServerRelay, RelaysNotInPlaceRunOverTheDispatchersChannelOneAndFailAlone) {
    EchoService echo;
    ASSERT_GT(echo.port(), 0);
    Host host;
    ASSERT_TRUE(host.start({"--mode", "1", "--relay-ports", std::to_string(echo.port())}));
    TestViewer viewer;
    ASSERT_TRUE(viewer.connectPort(host.port()));
    ASSERT_TRUE(viewer.login());
    viewer.command(kVKPCommandStartDispatcher);
    Record record;
    // Has to be read before the dispatcher takes over the viewer's streams; from then on the
    // dispatcher is the one that reads them.
    ASSERT_TRUE(viewer.nextOf(kVKPCommandDispatcherAnswer, &record));

    // Channel zero moves into virtual channel 0.
    YSmartPtr<YSocketDispatcherVirtual> dispatcher =
        YSocketDispatcherVirtual::dispatcherWithStreams(viewer.inputStream(), viewer.outputStream());
    ASSERT_TRUE(dispatcher);
    // Cancelled (and its reader joined) here, whatever the test's outcome.
    std::unique_ptr<YSocketDispatcherVirtual, void (*)(YSocketDispatcherVirtual*)> cancelAtEnd(
        dispatcher.get(), [](YSocketDispatcherVirtual* used) { used->cancel(); });
    dispatcher->start();
    auto connectChannel = [&](int32_t channel) {
        YSmartPtr<YSocketVirtual> socket = dispatcher->openUnboundSocket();
        // The channel number travels in the port field of an endpoint whose address is 0.
        EXPECT_EQ(socket->connectWithTimeout(YSocketEndpoint::endpointWithIPv4(0, channel).get(), 10), 0);
        return socket;
    };
    YSmartPtr<YSocketVirtual> zero = connectChannel(0);
    TestViewer commands;
    commands.attach(zero.get());
    // The login was done on the original connection, so this new viewer object starts in the state
    // after it and reads records at once.
    commands.assumeRecords(true);
    commands.command(kVKPCommandStartRelay, relayRequest(0, false, static_cast<uint16_t>(echo.port())));
    ASSERT_TRUE(commands.nextOf(kVKPCommandRelayAnswer, &record));
    EXPECT_EQ(relayAnswer(record), std::make_pair(0, 0));

    TestViewer relays[2];
    YSmartPtr<YSocketVirtual> sockets[2];
    for (int i = 0; i < 2; ++i) {
        // Both sockets ask for the same channel 1, and each gets a relay connection of its own.
        sockets[i] = connectChannel(1);
        relays[i].attach(sockets[i].get());
        // Different seeds, so bytes that ended up in the other relay would not match.
        const Bytes bytes = pattern(100000, static_cast<uint8_t>(i));
        // Sent in full before anything is read, in one thread, so the buffers along the way have
        // to hold what the echo returns meanwhile. A much larger size would need a writer thread,
        // as in the in-place test.
        ASSERT_TRUE(relays[i].sendRaw(bytes));
        Bytes echoed;
        ASSERT_TRUE(relays[i].readRaw(&echoed, bytes.size(), 20));
        EXPECT_TRUE(echoed == bytes);
    }

    // One relay cut: the server and the other relay go on.
    relays[0].close();
    // Drops the last reference held here, so nothing of the first relay remains on this side while
    // the second is tested.
    sockets[0] = nullptr;
    const Bytes bytes = pattern(50000, 7);
    ASSERT_TRUE(relays[1].sendRaw(bytes));
    Bytes echoed;
    ASSERT_TRUE(relays[1].readRaw(&echoed, bytes.size(), 20));
    EXPECT_TRUE(echoed == bytes);
    commands.command(kVKPCommandPing);
    ASSERT_TRUE(commands.next(&record));
    EXPECT_EQ(record.command, kVKPCommandError);
    // Proving that a line does not come means waiting the whole time, here half a second.
    EXPECT_FALSE(host.sawLine("FINISHED", 0.5));
    relays[1].close();
    commands.close();
}

TEST(VKPServerRelay, SshRunsThroughTheRelayAsItsProxyCommand) {
    if (!ytest::requirePeer(access("/usr/sbin/sshd", X_OK) == 0 && ytest::haveProgram("ssh") &&
                                ytest::haveProgram("ssh-keygen"),
                            "openssh-server and openssh-client"))
        return;
    ytest::TemporaryDirectory directory("e27-ssh");
    ::mkdir("/run/sshd", 0755);
    for (const char* name : {"hostkey", "id"})
        ASSERT_EQ(ytest::runProcess({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", directory / name}).status, 0);
    std::ifstream publicKey(directory / "id.pub");
    const std::string authorized((std::istreambuf_iterator<char>(publicKey)), std::istreambuf_iterator<char>());
    // The public half of "id" is the one key sshd will accept, and ssh offers the private half
    // below.
    directory.write("authorized_keys", authorized);

    // sshd takes neither port 0 nor a socket handed over: a picked port someone else bound first
    // ends it with "Address already in use", and it is started again on a fresh one.
    ytest::ChildProcess sshd;
    const std::vector<int> sshPorts = ytest::startOnPickedPorts(1, [&](const std::vector<int>& picked) {
        // -D keeps sshd in the foreground as a child that can be stopped, and -e sends its log to
        // the error stream, where the start is recognised. /dev/null replaces the machine's
        // configuration. StrictModes is off because the permissions of a temporary directory could
        // otherwise make sshd reject the key file.
        if (!sshd.start({"/usr/sbin/sshd", "-D", "-e", "-f", "/dev/null", "-o",
                         "ListenAddress=127.0.0.1:" + std::to_string(picked[0]), "-o",
                         "HostKey=" + directory / "hostkey", "-o",
                         "AuthorizedKeysFile=" + directory / "authorized_keys", "-o", "StrictModes=no", "-o",
                         "PidFile=none"},
                        {ytest::ChildStream::kError}))
            return ytest::PeerStart::kFailed;
        // Whichever of the two lines comes first decides: the port is ours, or a new one must be
        // picked.
        return sshd.waitForStart({"Server listening on"}, "Address already in use");
    });
    ASSERT_EQ(sshPorts.size(), 1u) << "sshd did not start";
    const int sshPort = sshPorts[0];

    const std::string keyFile = directory.write("key", std::string(kKeyHex) + "\n");
    Host host;
    ASSERT_TRUE(host.start({"--mode", "1", "--key-file", keyFile, "--relay-ports", std::to_string(sshPort)}));
    // An sshd running without root rights can log in only the user it runs as, so the name is
    // taken from this process.
    const passwd* user = getpwuid(getuid());
    ASSERT_TRUE(user);
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "type 1" : "plain");
        // ssh runs this program in place of a TCP connection and talks through its standard input
        // and output. The first number is the protocol server's port, the second the port the
        // relay should reach.
        std::string proxy = std::string(VKP_RELAY_PIPE) + " " + std::to_string(host.port()) + " " +
                            std::to_string(sshPort);
        // The host has the key in both rounds; only the pipe decides whether the relay is
        // encrypted.
        if (encrypted)
            proxy += " --key-file " + keyFile;
        // BatchMode makes ssh fail rather than wait for an answer at a prompt. The host key is new
        // in every run, so it is accepted unchecked and recorded nowhere. The name "relay" is not
        // looked up, because the proxy command supplies the connection.
        const ytest::ProcessResult result = ytest::runProcess(
            {"ssh", "-F", "/dev/null", "-i", directory / "id", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
             "-o", "UserKnownHostsFile=/dev/null", "-o", "ProxyCommand=" + proxy, std::string(user->pw_name) + "@relay",
             "echo", "through the relay"},
            "", 60);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "through the relay\n");
    }
}

TEST(VKPServerRelay, AVncServerAnswersThroughTheRelayWithItsScreenSize) {
    if (!ytest::requirePeer(ytest::haveProgram("Xvfb") && ytest::haveProgram("x11vnc"), "Xvfb and x11vnc"))
        return;
    ytest::XServer xvfb;
    // The screen size set here is the one read back from the VNC server at the end.
    ASSERT_TRUE(xvfb.startXvfb({"-screen", "0", "640x480x24"}));
    {
        // Declared in an inner block, so a failing ASSERT also destroys the VNC server before the
        // X server it is attached to.
        ytest::ChildProcess vnc;
        // -noshm: killed, x11vnc would leave its shared-memory segments behind for good. It finds a
        // free port itself (from 5900 up) and prints it ("PORT=5900").
        ASSERT_TRUE(vnc.start(
            {"x11vnc", "-noshm", "-display", xvfb.display(), "-localhost", "-nopw", "-forever", "-quiet"}));
        const std::string portLine = vnc.waitForLine("PORT=", 30);
        ASSERT_FALSE(portLine.empty());
        // The search allows for text in front of the marker; the 5 skips "PORT=" itself.
        const int vncPort = atoi(portLine.c_str() + portLine.find("PORT=") + 5);
        ASSERT_GT(vncPort, 0);

        Host host;
        ASSERT_TRUE(host.start({"--mode", "1", "--relay-ports", std::to_string(vncPort)}));
        TestViewer viewer;
        ASSERT_TRUE(viewer.connectPort(host.port()));
        ASSERT_TRUE(viewer.login());
        viewer.command(kVKPCommandStartRelay, relayRequest(0, true, static_cast<uint16_t>(vncPort)));
        Record record;
        ASSERT_TRUE(viewer.nextOf(kVKPCommandRelayAnswer, &record));
        ASSERT_EQ(relayAnswer(record), std::make_pair(0, 0));

        // RFB 3.8: version, security None, ClientInit shared, ServerInit.
        Bytes bytes;
        // In RFB the server speaks first, with a version line of exactly 12 bytes.
        ASSERT_TRUE(viewer.readRaw(&bytes, 12, 20));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "RFB 003.008\n");
        viewer.sendRaw(vkpViewer::textBytes("RFB 003.008\n"));
        bytes.clear();
        ASSERT_TRUE(viewer.readRaw(&bytes, 1, 20));
        // The first byte is the number of security types offered. A 0 would mean the server
        // refuses and sends a reason instead.
        ASSERT_GT(bytes[0], 0);
        // The size is the total wanted in the buffer, including the count already there: with 2
        // types offered it is 3 bytes.
        ASSERT_TRUE(viewer.readRaw(&bytes, 1u + bytes[0], 20));
        // Type 1 is None, a login without a password. The search starts behind the count, which
        // could itself be 1.
        EXPECT_NE(std::find(bytes.begin() + 1, bytes.end(), 1), bytes.end());
        viewer.sendRaw({1});
        bytes.clear();
        ASSERT_TRUE(viewer.readRaw(&bytes, 4, 20));
        // Four zero bytes are the security result for success.
        EXPECT_EQ(bytes, Bytes(4, 0));
        viewer.sendRaw({1});
        bytes.clear();
        ASSERT_TRUE(viewer.readRaw(&bytes, 4, 20));
        // Width and height come high byte first: 2 and 128 make 640, 1 and 224 make 480. The rest
        // of the message is left unread.
        EXPECT_EQ((bytes[0] << 8) | bytes[1], 640);
        EXPECT_EQ((bytes[2] << 8) | bytes[3], 480);
        viewer.close();
        // x11vnc ends before Xvfb.
        vnc.stop();
    }
    xvfb.stop();
}

}  // namespace
