/*
 * Drives the RPC client through connecting, sending, receiving, failing and stopping. The client
 * reports through three selector lists; a test owner records the events in vectors, and the test
 * body waits on that event log before it checks them. The fixture creates clients with the owner
 * already attached, starts one of the two kinds of server when a test asks for it, and stops
 * everything at the end. One test plays the server by hand with raw sockets, to control when the
 * connection completes and to read the message framing itself.
 */
#include "net/YRPCClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyList.h"
#include "foundation/YString.h"
#include "net/YRPCServer.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "tests/net/YRPCTestSupport.h"

// The RPC client on its own thread against a Python server (plistlib) and against our own server,
// over a Unix socket in a per-test directory (TCP loopback where a connect must stay in progress).

namespace {

YSmartPtr<YString> rpcClientStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// The number n lets a test tell messages with the same text apart and check their order.
YSmartPtr<YDictionary> msg(const char* value, int64_t n = 0) {
    YSmartPtr<YMutableDictionary> message = YMutableDictionary::dictionary();
    message->setObjectForKey(rpcClientStr(value), rpcClientStr("msg"));
    message->setObjectForKey(YNumber::numberWithInt64(n), rpcClientStr("n"));
    return message;
}

// A null dictionary and a missing key both give an empty string, so callers can pass the result of
// a failed query. The text is copied into the std::string before the local value is released.
std::string stringFor(YDictionary* dictionary, const char* key) {
    YSmartPtr<YString> value = dictionary ? dictionary->stringForKey(rpcClientStr(key)) : nullptr;
    return value ? value->UTF8String() : "";
}

// Sockets of this machine in state SYN_SENT towards 127.0.0.1:port, from /proc/net/tcp.
int synSentTowards(int port) {
    // An unreadable table counts as 0, which makes the waiting test run into its deadline and fail
    // there.
    std::FILE* table = std::fopen("/proc/net/tcp", "r");
    if (!table)
        return 0;
    char line[512];
    int count = 0;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X 02", port);
    while (std::fgets(line, sizeof line, table)) {
        if (std::strstr(line, wanted))
            ++count;
    }
    std::fclose(table);
    return count;
}

Y_STATICS(YRPCClientTestOwner);

// Collects what a client reports, one vector for each selector list. The callbacks change the
// vectors inside events.record, so that a test waiting in events.waitFor can look at them from
// another thread.
class YRPCClientTestOwner : public YInherits<YObject, YRPCClientTestOwner_statics::typeNameVal> {
public:
    void onConnected(YSmartPtr<YRPCClient>, YResult result) {
        events.record([&] { connected.push_back(result); });
    }
    void onMessage(YSmartPtr<YRPCClient>, YSmartPtr<YDictionary> message) {
        events.record([&] { messages.push_back(message); });
    }
    void onError(YSmartPtr<YRPCClient>, YResult code) {
        events.record([&] { errors.push_back(code); });
    }

    // Has to run before the client is started, or an early connect result could be missed.
    void attach(YRPCClient* client) {
        client->connectedSelectors.add(ySelector(this, &YRPCClientTestOwner::onConnected));
        client->messageSelectors.add(ySelector(this, &YRPCClientTestOwner::onMessage));
        client->errorSelectors.add(ySelector(this, &YRPCClientTestOwner::onError));
    }
    size_t messageCount() {
        return events.read([&] { return messages.size(); });
    }
    std::vector<YResult> errorList() {
        return events.read([&] { return errors; });
    }

    ytest::EventLog events;
    std::vector<YResult> connected;
    std::vector<YSmartPtr<YDictionary>> messages;
    std::vector<YResult> errors;
};

Y_STATICS(YRPCClientTestServerOwner);

// Our server's owner: answers every message with {"msg": "reply", "echo": <msg>, "n": <n>}.
class YRPCClientTestServerOwner : public YInherits<YObject, YRPCClientTestServerOwner_statics::typeNameVal> {
public:
    // Keeps the accepted clients so that a test can check their peer credentials later.
    void onAccepted(YSmartPtr<YRPCServer>, YSmartPtr<YRPCServerClient> client) {
        events.record([&] { accepted.push_back(client); });
    }
    void onMessage(YSmartPtr<YRPCServer> server,
                   YSmartPtr<YRPCServerClient> client,
                   YSmartPtr<YObject> object) {
        // An object that is no dictionary leaves message null; it is still answered, with an empty
        // echo and n 0.
        YDictionary* message = yQuery<YDictionary>(object.get());
        // Recorded before the reply is sent, so a client that has seen its reply can rely on the
        // entry being there.
        events.record([&] { received.push_back(stringFor(message, "msg")); });
        YSmartPtr<YMutableDictionary> reply = YMutableDictionary::dictionary();
        reply->setObjectForKey(rpcClientStr("reply"), rpcClientStr("msg"));
        reply->setObjectForKey(rpcClientStr(stringFor(message, "msg").c_str()), rpcClientStr("echo"));
        reply->setObjectForKey(
            YNumber::numberWithInt64(message ? message->integerForKey(rpcClientStr("n")) : 0),
            rpcClientStr("n"));
        server->sendMessage(reply, client);
    }

    ytest::EventLog events;
    std::vector<YSmartPtr<YRPCServerClient>> accepted;
    std::vector<std::string> received;
};

// Owns the socket path, the servers and the clients of one test. Nothing is started in SetUp: a
// test picks its server, creates clients with client() and starts them itself.
class YRPCClientThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = m_directory.path("rpc.sock");
        m_endpoint = YSocketEndpoint::endpointWithUnixPath(rpcClientStr(m_path.c_str()));
        m_owner = YSmartPtr<YRPCClientTestOwner>(new YRPCClientTestOwner());
    }
    // Clients stop first, while their server is still there, so that a closing server adds no late
    // errors. Some tests have already stopped their clients, so a repeated stop must do no harm.
    void TearDown() override {
        for (YSmartPtr<YRPCClient>& client : m_clients)
            client->stop();
        if (m_server)
            m_server->stop();
        m_peer.stop();
    }
    // The client comes back attached but not started. It is also kept in m_clients, so TearDown
    // stops it even when a failed assertion leaves the test early.
    YSmartPtr<YRPCClient> client(YSocketEndpoint* endpoint, double timeout, YRPCClientTestOwner* owner) {
        YSmartPtr<YRPCClient> made = YRPCClient::clientWithEndpoint(endpoint, timeout);
        owner->attach(made);
        m_clients.push_back(made);
        return made;
    }
    // Our server on the endpoint, started.
    void startServer(YSocketEndpoint* endpoint) {
        // An ASSERT in a helper leaves just the helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        m_listening = YServerSocket::serverSocketWithEndpoint(endpoint, true);
        ASSERT_TRUE(m_listening);
        m_server = YRPCServer::serverWithSocket(m_listening);
        m_serverOwner = YSmartPtr<YRPCClientTestServerOwner>(new YRPCClientTestServerOwner());
        // Both selectors are added before start, so that the first accepted client is not missed.
        m_server->acceptedSelectors.add(
            ySelector(m_serverOwner.get(), &YRPCClientTestServerOwner::onAccepted));
        m_server->messageSelectors.add(ySelector(m_serverOwner.get(), &YRPCClientTestServerOwner::onMessage));
        m_server->start();
    }
    void startPython(const char* mode) {
        ASSERT_TRUE(m_peer.start({mode, m_path}));
        // Waiting for the "ready" line keeps the client from connecting before the Python server
        // listens.
        ASSERT_EQ(m_peer.readLine(), "ready");
    }

    // Declared first and therefore destroyed last, after the sockets and the peer that use a path
    // inside it.
    ytest::TemporaryDirectory m_directory;
    std::string m_path;
    // Made from m_path in SetUp; a test that changes m_path later needs an endpoint of its own.
    YSmartPtr<YSocketEndpoint> m_endpoint;
    YSmartPtr<YRPCClientTestOwner> m_owner;
    std::vector<YSmartPtr<YRPCClient>> m_clients;
    YSmartPtr<YServerSocket> m_listening;
    YSmartPtr<YRPCServer> m_server;
    YSmartPtr<YRPCClientTestServerOwner> m_serverOwner;
    ytest::PythonPeer m_peer;
};

TEST_F(YRPCClientThreadTest, PythonServerAnswersOurMessages) {
    ASSERT_NO_FATAL_FAILURE(startPython("server-echo"));
    YSmartPtr<YRPCClient> rpc = client(m_endpoint, 5.0, m_owner);
    rpc->start();
    // Waits for the connect result before sending, so this test covers an established connection;
    // sending during the connect has its own test.
    ASSERT_TRUE(m_owner->events.waitFor([&] { return !m_owner->connected.empty(); }));
    EXPECT_EQ(m_owner->connected, std::vector<YResult>{kYResultOK});
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(rpc->sendMessage(msg("hello", i), 5.0), kYResultOK);
    ASSERT_TRUE(m_owner->events.waitFor([&] { return m_owner->messages.size() == 3; }));
    m_owner->events.read([&] {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(stringFor(m_owner->messages[i], "msg"), "reply");
            EXPECT_EQ(stringFor(m_owner->messages[i], "echo"), "hello");
            // Message i has to carry n = i + 1, so replies 1, 2, 3 must arrive in the order of
            // sending.
            EXPECT_EQ(m_owner->messages[i]->integerForKey(rpcClientStr("n")), i + 1);
        }
    });
    EXPECT_TRUE(m_owner->errorList().empty());
}

TEST_F(YRPCClientThreadTest, OurClientsAndOurServerExchangeMessages) {
    ASSERT_NO_FATAL_FAILURE(startServer(m_endpoint));
    // A separate owner for the second client keeps the replies apart: one delivered to the wrong
    // client would show the wrong echo.
    YSmartPtr<YRPCClientTestOwner> secondOwner(new YRPCClientTestOwner());
    YSmartPtr<YRPCClient> first = client(m_endpoint, 5.0, m_owner);
    YSmartPtr<YRPCClient> second = client(m_endpoint, 5.0, secondOwner);
    first->start();
    second->start();
    ASSERT_TRUE(m_owner->events.waitFor([&] { return !m_owner->connected.empty(); }));
    ASSERT_TRUE(secondOwner->events.waitFor([&] { return !secondOwner->connected.empty(); }));
    ASSERT_EQ(first->sendMessage(msg("first", 1), 0), kYResultOK);
    ASSERT_EQ(second->sendMessage(msg("second", 2), 0), kYResultOK);
    ASSERT_TRUE(m_owner->events.waitFor([&] { return m_owner->messages.size() == 1; }));
    ASSERT_TRUE(secondOwner->events.waitFor([&] { return secondOwner->messages.size() == 1; }));
    m_owner->events.read([&] { EXPECT_EQ(stringFor(m_owner->messages[0], "echo"), "first"); });
    secondOwner->events.read([&] { EXPECT_EQ(stringFor(secondOwner->messages[0], "echo"), "second"); });
    // Read after both replies have come back, when the server must have accepted both connections.
    m_serverOwner->events.read([&] {
        ASSERT_EQ(m_serverOwner->accepted.size(), 2u);
        for (const YSmartPtr<YRPCServerClient>& accepted : m_serverOwner->accepted) {
            // Client and server live in this process, so the credentials of the peer are our own.
            EXPECT_EQ(accepted->peerPid(), getpid());
            EXPECT_EQ(accepted->peerUid(), getuid());
        }
    });
}

// A connect stays in progress while the server's accept queue is full (TCP loopback drops the
// handshake until there is room); what the owner sends meanwhile must go out once it completes.
TEST_F(YRPCClientThreadTest, MessagesSentWhileConnectingAreDelivered) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so the kernel picks a free one; getsockname below fetches
    // it.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With a backlog of 0, Linux still queues one finished connection, so the first filler
    // completes and the second stays in SYN_SENT.
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fds = {listener};
    // Holds a pointer to the vector, so descriptors added later are closed too, also when an
    // assertion returns early.
    struct Closer {
        std::vector<int>* fds;
        ~Closer() {
            for (int fd : *fds)
                close(fd);
        }
    } closer{&fds};
    // Fill the accept queue.
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because the second connect cannot finish while the queue is full and would
        // otherwise hang the test. The result of connect is ignored for the same reason.
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fds.push_back(filler);
    }

    // The address is passed in network byte order but the port in host order, hence htonl for one
    // and ntohs for the other.
    YSmartPtr<YRPCClient> rpc = client(
        YSocketEndpoint::endpointWithIPv4(htonl(INADDR_LOOPBACK), ntohs(address.sin_port)), 10.0, m_owner);
    rpc->start();
    // OK here means that the message was taken for sending; the connection does not exist yet.
    ASSERT_EQ(rpc->sendMessage(msg("early", 1), 0), kYResultOK);
    ASSERT_EQ(rpc->sendMessage(msg("early", 2), 0), kYResultOK);
    // The signal that the client's connect is under way: a second socket (the other filler is the
    // first) in state SYN_SENT towards the listener.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (synSentTowards(ntohs(address.sin_port)) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GE(synSentTowards(ntohs(address.sin_port)), 2);
    // Shows that the messages above were handed over before the connect completed; without this
    // the test could pass on an ordinary connection.
    EXPECT_TRUE(m_owner->events.read([&] { return m_owner->connected.empty(); }));

    // Accept the fillers and the client; the client is the one that speaks.
    std::vector<std::string> received;
    // Three connections can arrive, two fillers and the client, so four rounds are enough. The
    // loop ends early once both messages are in.
    for (int attempt = 0; attempt < 4 && received.size() < 2; ++attempt) {
        pollfd item{listener, POLLIN, 0};
        // The long wait leaves time for TCP to repeat a handshake that was dropped while the queue
        // was full.
        if (poll(&item, 1, 10000) <= 0)
            break;
        const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        fds.push_back(accepted);
        pollfd data{accepted, POLLIN, 0};
        // Fillers never send. The first two connections get 200 ms to speak, so a filler costs
        // little time, and later ones get ten seconds.
        if (poll(&data, 1, attempt < 2 ? 200 : 10000) <= 0)
            continue;  // a filler
        for (int i = 0; i < 2; ++i) {
            uint8_t header[4];
            // MSG_WAITALL collects the full four bytes even if they arrive in pieces; the body is
            // read the same way.
            ASSERT_EQ(recv(accepted, header, 4, MSG_WAITALL), 4);
            // The length prefix is little-endian: bytes 2C 01 00 00 give 0x2C + 0x01 * 256 = 300.
            // The top byte is cast first so that the shift by 24 cannot reach the sign bit of an
            // int.
            const uint32_t n =
                header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
            std::vector<uint8_t> body(n);
            ASSERT_EQ(recv(accepted, body.data(), n, MSG_WAITALL), static_cast<ssize_t>(n));
            YSmartPtr<YObject> object = YPropertyList::propertyListWithBytes(body.data(), n);
            YDictionary* dictionary = yQuery<YDictionary>(object.get());
            // Text and number are joined, so the first message becomes "early1"; the comparison
            // below then checks content and order together.
            received.push_back(stringFor(dictionary, "msg") +
                               std::to_string(dictionary ? dictionary->integerForKey(rpcClientStr("n")) : 0));
        }
    }
    EXPECT_EQ(received, (std::vector<std::string>{"early1", "early2"}));
    ASSERT_TRUE(m_owner->events.waitFor([&] { return !m_owner->connected.empty(); }));
    EXPECT_EQ(m_owner->connected, std::vector<YResult>{kYResultOK});
}

// A failed connect belongs in the connected list, with no error beside it. A failure after a good
// connect belongs in the error list, exactly once, and must not be delivered as a message.
TEST_F(YRPCClientThreadTest, FailuresReachTheRightList) {
    struct Row {
        const char* name;
        const char* pythonMode;  // null: nobody listens
        double replyTimeout;
        YResult connected;  // 1: any negative code
        YResult error;      // 0: none
        const char* logLine;
    };
    const Row rows[] = {
        {"server not listening", nullptr, 0, 1, 0, nullptr},
        {"answer is no dictionary", "server-array", 0, kYResultOK, kYResultFail, "mailformed message"},
        {"server closes the connection", "server-close", 0, kYResultOK, kYResultEndOfStream, nullptr},
        {"no answer within the reply time-out", "server-silent", 0.2, kYResultOK, kYResultTimeout, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ytest::LogCapture log;
        ytest::TemporaryDirectory directory;
        // startPython passes m_path to the server, so it has to name this row's directory before
        // the call.
        m_path = directory.path("rpc.sock");
        if (row.pythonMode) {
            ASSERT_NO_FATAL_FAILURE(startPython(row.pythonMode));
        }
        YSmartPtr<YRPCClientTestOwner> owner(new YRPCClientTestOwner());
        YSmartPtr<YRPCClient> rpc =
            client(YSocketEndpoint::endpointWithUnixPath(rpcClientStr(m_path.c_str())), 5.0, owner);
        rpc->start();
        // The connected event is awaited in the failing row too, since it also carries the failure
        // code.
        ASSERT_TRUE(owner->events.waitFor([&] { return !owner->connected.empty(); }));
        owner->events.read([&] {
            if (row.connected == 1)
                EXPECT_LT(owner->connected[0], 0);
            else
                EXPECT_EQ(owner->connected[0], row.connected);
        });
        // The question is what sets off the failure: the server answers wrongly, closes, or stays
        // silent until the reply time-out.
        if (row.error != 0) {
            ASSERT_EQ(rpc->sendMessage(msg("question"), row.replyTimeout), kYResultOK);
            ASSERT_TRUE(owner->events.waitFor([&] { return !owner->errors.empty(); }));
        }
        if (row.logLine) {
            EXPECT_GE(log.count(row.logLine), 1);
        }
        // The lists are checked after stop, so an extra event caused by stopping would be noticed
        // as well.
        rpc->stop();
        owner->events.read([&] {
            EXPECT_EQ(owner->connected.size(), 1u);
            if (row.error == 0) {
                EXPECT_TRUE(owner->errors.empty());
            } else {
                EXPECT_EQ(owner->errors, std::vector<YResult>{row.error});
            }
            EXPECT_TRUE(owner->messages.empty());
        });
        // The next row starts the same peer object again in another mode.
        m_peer.stop();
    }
}

// Nobody listens on the endpoint, so the connect fails; what counts is that sending is refused
// before start and after stop.
TEST_F(YRPCClientThreadTest, SendOutsideStartAndStopIsRefused) {
    YSmartPtr<YRPCClient> rpc = client(m_endpoint, 0, m_owner);
    EXPECT_EQ(rpc->sendMessage(msg("early"), 0), kYResultFail);
    rpc->stop();  // without a thread: nothing
    rpc->start();
    // A second start must not begin another connect; the single connected event checked at the end
    // shows this.
    rpc->start();
    ASSERT_TRUE(m_owner->events.waitFor([&] { return !m_owner->connected.empty(); }));
    rpc->stop();
    rpc->stop();
    EXPECT_EQ(rpc->sendMessage(msg("late"), 0), kYResultFail);
    m_owner->events.read([&] { EXPECT_EQ(m_owner->connected.size(), 1u); });
}

}  // namespace
