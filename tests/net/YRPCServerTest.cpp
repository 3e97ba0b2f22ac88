/*
 * Drives a YRPCServer through its real Unix socket and checks what its owner is told and what its
 * clients receive. The fixture wires four selectors of a recording owner to a server that each
 * test starts itself. Clients write length-prefixed property lists, the server hands them to the
 * owner on its own thread, and the owner records the event under a lock and answers. The test
 * thread learns of events by waiting on that same log, so assertions on recorded data follow a
 * wait or a received reply. The cases cover credentials, routing of answers, broken frames,
 * descriptor exhaustion and stopping.
 */
#include "net/YRPCServer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YPropertyList.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YString.h"
#include "net/YIOPlistStream.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "tests/net/YRPCTestSupport.h"

// The RPC server on its own thread, on a Unix socket in a per-test directory, with clients that are
// a Python process (plistlib) or raw sockets of the test that write hand-made frames.

namespace {

YSmartPtr<YString> rpcServerStr(const char* text) {
    return YString::stringWithUTF8String(text);
}

// Builds one wire frame: a 4-byte length, lowest byte first, then the serialized property list.
// The length counts the body alone, so a body of 300 bytes (0x012C) gets the header 2C 01 00 00
// and a frame of 304 bytes.
std::vector<uint8_t> rpcServerFrameOf(YObject* object) {
    YSmartPtr<YMutableData> body = YPropertyListWriter::dataWithPropertyList(object);
    const uint32_t n = static_cast<uint32_t>(body->length());
    std::vector<uint8_t> frame(4 + static_cast<size_t>(n));
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<uint8_t>(n >> (8 * i));
    if (n > 0)
        std::memcpy(frame.data() + 4, body->bytes(), n);
    return frame;
}

YSmartPtr<YDictionary> rpcServerMsg(const char* value) {
    YSmartPtr<YMutableDictionary> message = YMutableDictionary::dictionary();
    message->setObjectForKey(rpcServerStr(value), rpcServerStr("msg"));
    return message;
}

// Gives an empty string when the object is no dictionary or has no "msg" string, so a wrong answer
// shows up as a failed comparison and not as a null access.
std::string msgOf(YObject* object) {
    YDictionary* dictionary = yQuery<YDictionary>(object);
    YSmartPtr<YString> value = dictionary ? dictionary->stringForKey(rpcServerStr("msg")) : nullptr;
    return value ? value->UTF8String() : "";
}

// A blocking Unix stream socket of the test, connected to the path; -1 on failure.
int connectRaw(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most size - 1 bytes are copied into the zeroed structure, so the path stays
    // null-terminated. A longer path would be cut and name a different socket.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Loops because a stream socket may hand over a frame in pieces. The 10-second limit applies to
// each wait, not to the whole read; a time-out, an error and the end of the stream all answer
// false. A length of 0 succeeds without touching the descriptor.
bool readExact(int fd, uint8_t* bytes, size_t length) {
    while (length > 0) {
        pollfd item{fd, POLLIN, 0};
        if (poll(&item, 1, 10000) <= 0)
            return false;
        ssize_t n = read(fd, bytes, length);
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// One frame from a raw socket, parsed; null on end, time-out or a bad body.
YSmartPtr<YObject> readFrame(int fd) {
    uint8_t header[4];
    if (!readExact(fd, header, 4))
        return nullptr;
    // The bytes are put together lowest first: 2C 01 00 00 gives 0x2C + 0x100 = 300. The top byte
    // is cast before its shift because it would otherwise be promoted to a signed int, where a
    // value of 0x80 or more reaches the sign bit.
    const uint32_t n = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
    std::vector<uint8_t> body(n);
    if (!readExact(fd, body.data(), n))
        return nullptr;
    return YPropertyList::propertyListWithBytes(body.data(), n);
}

// True when the peer closed the connection within a few seconds (read answers 0 or fails).
bool seesEnd(int fd) {
    // An end of stream also makes the descriptor readable, so poll wakes for it. Unread data would
    // make the read return 1 and the answer false, so the caller must have consumed whatever the
    // server sent.
    pollfd item{fd, POLLIN, 0};
    if (poll(&item, 1, 5000) <= 0)
        return false;
    uint8_t byte;
    return read(fd, &byte, 1) <= 0;
}

// Has to stand before the class, whose base takes its type name from the statics declared here.
Y_STATICS(YRPCServerTestOwner);

// The owner of the server in the tests: records every event; answers each message with
// {"msg": "reply", "echo": <msg>, "uid": <the client's peer uid>} from inside its selector.
class YRPCServerTestOwner : public YInherits<YObject, YRPCServerTestOwner_statics::typeNameVal> {
public:
    // Holds references, so a test can still compare the client by identity and read its
    // credentials after the connection has ended.
    struct Message {
        YSmartPtr<YRPCServerClient> client;
        YSmartPtr<YObject> message;
    };

    void onAccepted(YSmartPtr<YRPCServer>, YSmartPtr<YRPCServerClient> client) {
        events.record([&] { accepted.push_back(client); });
    }
    // The message is recorded before the reply is sent. A client that holds its reply can
    // therefore rely on the message being in the log already, without another wait. The send
    // itself happens after the log's lock has been released.
    void onMessage(YSmartPtr<YRPCServer> server,
                   YSmartPtr<YRPCServerClient> client,
                   YSmartPtr<YObject> message) {
        events.record([&] { messages.push_back({client, message}); });
        YSmartPtr<YMutableDictionary> reply = YMutableDictionary::dictionary();
        reply->setObjectForKey(rpcServerStr("reply"), rpcServerStr("msg"));
        reply->setObjectForKey(rpcServerStr(msgOf(message).c_str()), rpcServerStr("echo"));
        reply->setObjectForKey(YNumber::numberWithInt64(client->peerUid()), rpcServerStr("uid"));
        server->sendMessage(reply, client);
    }
    void onDisconnected(YSmartPtr<YRPCServer>, YSmartPtr<YRPCServerClient> client) {
        events.record([&] { disconnected.push_back(client); });
    }
    void onAcceptFailed(YSmartPtr<YRPCServer>, YResult result) {
        events.record([&] { acceptFailures.push_back(result); });
    }

    // Its lock guards the four vectors below, which the selectors fill on the server's side while
    // the test thread looks at them.
    ytest::EventLog events;
    std::vector<YSmartPtr<YRPCServerClient>> accepted;
    std::vector<Message> messages;
    std::vector<YSmartPtr<YRPCServerClient>> disconnected;
    std::vector<YResult> acceptFailures;
};

class YRPCServerThreadTest : public ::testing::Test {
protected:
    // Connects the selectors before the server runs, so that no early event is missed. The server
    // is left unstarted: each test calls start itself, after preparing what must exist before it.
    void SetUp() override {
        m_path = m_directory.path("rpc.sock");
        m_listening = YServerSocket::serverSocketWithEndpoint(
            YSocketEndpoint::endpointWithUnixPath(rpcServerStr(m_path.c_str())), false);
        ASSERT_TRUE(m_listening);
        m_server = YRPCServer::serverWithSocket(m_listening);
        m_owner = YSmartPtr<YRPCServerTestOwner>(new YRPCServerTestOwner());
        m_server->acceptedSelectors.add(ySelector(m_owner.get(), &YRPCServerTestOwner::onAccepted));
        m_server->messageSelectors.add(ySelector(m_owner.get(), &YRPCServerTestOwner::onMessage));
        m_server->disconnectedSelectors.add(ySelector(m_owner.get(), &YRPCServerTestOwner::onDisconnected));
        m_server->acceptFailedSelectors.add(ySelector(m_owner.get(), &YRPCServerTestOwner::onAcceptFailed));
    }
    // The fixture owns the descriptors in m_raw and closes them here, so a test must not close one
    // itself; it would be closed twice, and the number could by then belong to something else.
    void TearDown() override {
        m_server->stop();
        for (int fd : m_raw)
            close(fd);
        m_peer.stop();
    }
    // A failed connect is returned as -1 and not stored, so that TearDown closes real descriptors
    // only.
    int raw() {
        int fd = connectRaw(m_path);
        if (fd >= 0)
            m_raw.push_back(fd);
        return fd;
    }
    size_t acceptedCount() {
        return m_owner->events.read([&] { return m_owner->accepted.size(); });
    }
    // The count is a running total, since accepted clients are not removed from the vector when
    // they disconnect.
    bool waitAccepted(size_t count) {
        return m_owner->events.waitFor([&] { return m_owner->accepted.size() >= count; });
    }

    // Declared first and so destroyed last: the directory of the socket file outlives the server
    // and the listening socket.
    ytest::TemporaryDirectory m_directory;
    std::string m_path;
    YSmartPtr<YServerSocket> m_listening;
    YSmartPtr<YRPCServer> m_server;
    YSmartPtr<YRPCServerTestOwner> m_owner;
    std::vector<int> m_raw;
    ytest::PythonPeer m_peer;
};

TEST_F(YRPCServerThreadTest, PythonClientChecksInAndItsCredentialsAreRecorded) {
    m_server->start();
    ASSERT_TRUE(m_peer.start({"client", m_path}));
    EXPECT_EQ(m_peer.readLine(), "got reply " + std::to_string(getuid()));
    ASSERT_TRUE(m_owner->events.waitFor([&] { return m_owner->messages.size() == 1; }));
    m_owner->events.read([&] {
        const YRPCServerTestOwner::Message& message = m_owner->messages[0];
        EXPECT_EQ(msgOf(message.message), "checkin");
        ASSERT_EQ(m_owner->accepted.size(), 1u);
        // The client given with the message must be the very object announced at accept time, as
        // owners may use it to tell connections apart.
        EXPECT_EQ(message.client.get(), m_owner->accepted[0].get());
        EXPECT_TRUE(message.client->hasPeerCredentials());
        YDictionary* dictionary = yQuery<YDictionary>(message.message.get());
        // The child put its own process id into the message, which gives an independent value to
        // hold against the peer id recorded by the server.
        EXPECT_EQ(message.client->peerPid(), dictionary->integerForKey(rpcServerStr("pid")));
        EXPECT_EQ(message.client->peerUid(), getuid());
        EXPECT_EQ(message.client->peerGid(), getgid());
        EXPECT_GT(message.client->connectTime(), 0.0);
    });
    // The Python client exits after its answer: the server drops it.
    ASSERT_TRUE(m_owner->events.waitFor([&] { return m_owner->disconnected.size() == 1; }));
    EXPECT_TRUE(m_owner->acceptFailures.empty());
}

TEST_F(YRPCServerThreadTest, TwoClientsEachGetTheirOwnAnswers) {
    m_server->start();
    const int first = raw();
    // Waiting here before the second connect fixes the order: accepted[0] belongs to the first
    // socket and accepted[1] to the second.
    ASSERT_TRUE(waitAccepted(1));
    const int second = raw();
    ASSERT_TRUE(waitAccepted(2));
    const std::vector<uint8_t> two = rpcServerFrameOf(rpcServerMsg("two")),
                               one = rpcServerFrameOf(rpcServerMsg("one"));
    // The second client writes first, so the order of the messages need not match the order of the
    // accepts, and a server that mixed the two up would be noticed.
    ASSERT_EQ(write(second, two.data(), two.size()), static_cast<ssize_t>(two.size()));
    ASSERT_EQ(write(first, one.data(), one.size()), static_cast<ssize_t>(one.size()));
    EXPECT_EQ(msgOf(readFrame(first)), "reply");
    YSmartPtr<YObject> answer = readFrame(second);
    ASSERT_TRUE(answer);
    EXPECT_EQ(
        std::string(yQuery<YDictionary>(answer.get())->stringForKey(rpcServerStr("echo"))->UTF8String()),
        "two");
    ASSERT_TRUE(m_owner->events.waitFor([&] { return m_owner->messages.size() == 2; }));
    m_owner->events.read([&] {
        for (const YRPCServerTestOwner::Message& message : m_owner->messages) {
            // The messages may be recorded in either order, so the client is looked up by content:
            // "one" belongs to accepted[0] and "two" to accepted[1].
            const size_t index = msgOf(message.message) == "one" ? 0 : 1;
            EXPECT_EQ(message.client.get(), m_owner->accepted[index].get()) << msgOf(message.message);
        }
    });
    EXPECT_EQ(m_server->clientCount(), 2u);
}

TEST_F(YRPCServerThreadTest, BrokenClientsAreDroppedAndTheServerGoesOn) {
    // The header says 8 and exactly eight bytes follow, so the frame is complete and the failure
    // can come only from parsing its body.
    std::vector<uint8_t> garbage = {8, 0, 0, 0, 'n', 'o', 't', 'p', 'l', 'i', 's', 't'};
    const std::vector<uint8_t> good = rpcServerFrameOf(rpcServerMsg("cut"));
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        bool closeAfter;
        // False means that the closing is not checked from the client's side, not that the server
        // keeps the connection open.
        bool serverCloses;
    };
    // The first length reads as 0x7FFFFFFF, or 2147483647 bytes. The mid-frame row sends 7 bytes,
    // the whole header and 3 bytes of body; the last row sends 2 of the 4 length bytes.
    const Row rows[] = {
        {"length over the cap", {0xFF, 0xFF, 0xFF, 0x7F}, false, true},
        {"body no property list", garbage, false, false},
        {"peer closes mid-frame", std::vector<uint8_t>(good.begin(), good.begin() + 7), true, false},
        {"peer closes inside the length", {1, 0}, true, false},
    };
    m_server->start();
    // Each row adds one accepted and one disconnected client, so in row k, counted from 0, both
    // totals must reach k + 1.
    size_t dropped = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int fd = raw();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(waitAccepted(dropped + 1));
        ASSERT_EQ(write(fd, row.bytes.data(), row.bytes.size()), static_cast<ssize_t>(row.bytes.size()));
        // Ends the sending direction only. The server sees the end of the stream, while the
        // descriptor stays valid for TearDown to close.
        if (row.closeAfter)
            shutdown(fd, SHUT_WR);
        ASSERT_TRUE(m_owner->events.waitFor([&] { return m_owner->disconnected.size() == dropped + 1; }));
        m_owner->events.read(
            [&] { EXPECT_EQ(m_owner->disconnected.back().get(), m_owner->accepted.back().get()); });
        if (row.serverCloses) {
            EXPECT_TRUE(seesEnd(fd));
        }
        ++dropped;
    }
    // A well-behaved client after all of them is served.
    const int fd = raw();
    const std::vector<uint8_t> frame = rpcServerFrameOf(rpcServerMsg("fine"));
    ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    EXPECT_EQ(msgOf(readFrame(fd)), "reply");
    EXPECT_TRUE(m_owner->acceptFailures.empty());
    // Only the good message may have reached the owner. No wait is needed, because onMessage
    // records it before sending the reply that was just read.
    m_owner->events.read([&] { EXPECT_EQ(m_owner->messages.size(), 1u); });
}

// Descriptors run out while a client is waiting: the accept fails, is retried after a back-off,
// and the client is served once descriptors are free again.
// GCC says AddressSanitizer with a macro, clang with a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define YK_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own, because a compiler without __has_feature could not
// parse the call even behind a defined() check on the same line.
#define YK_TEST_ADDRESS_SANITIZER 1
#endif
#endif

TEST_F(YRPCServerThreadTest, AcceptGoesOnAfterDescriptorsRanOut) {
#if defined(YK_TEST_ADDRESS_SANITIZER)
    // The sanitizers probe memory through a pipe of their own; with no descriptor left those probes
    // fail and they report valid objects as broken. The release and thread-sanitizer builds run it.
    GTEST_SKIP() << "descriptor exhaustion breaks the address and undefined-behaviour sanitizers";
#endif
    ytest::LogCapture log;
    m_server->start();
    // The client's socket is created while descriptors can still be had; once the limit is
    // lowered, this call would fail too.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    m_raw.push_back(fd);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // A failed ASSERT returns from the test at once, so the limit is put back by a destructor.
    // Without it the later tests of the process would run short of descriptors.
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    // dup returns the lowest free number, so all numbers below it are in use. The limit is one
    // above the highest number allowed: with 12 as the lowest free one, a limit of 12 permits 0 to
    // 11, and nothing more can be opened.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    // Needs no new descriptor in this process, and it succeeds before any accept because the
    // kernel queues the connection on the listening socket.
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Two log lines show that the server tries again after a failed retry as well, and not just
    // once.
    ASSERT_TRUE(m_owner->events.waitFor([&] { return log.count("retrying") >= 2; }, 10.0));
    EXPECT_EQ(acceptedCount(), 0u);

    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    // Nothing connects anew here: the waiting client must be picked up by the server's own next
    // attempt.
    ASSERT_TRUE(waitAccepted(1));
    const std::vector<uint8_t> frame = rpcServerFrameOf(rpcServerMsg("late"));
    ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    EXPECT_EQ(msgOf(readFrame(fd)), "reply");
    // Running out of descriptors is treated as passing, so the owner must not have been told of a
    // failed accept.
    EXPECT_TRUE(m_owner->acceptFailures.empty());
}

TEST_F(YRPCServerThreadTest, StopIsIdempotentAndEndsTheClients) {
    ytest::LogCapture log;
    m_server->stop();  // never started
    EXPECT_EQ(log.count("stopped"), 1);
    m_server->start();
    m_server->start();  // one thread only
    const int fd = raw();
    // Makes sure there is a connected client for the following stop to end; otherwise the count of
    // 0 would prove nothing.
    ASSERT_TRUE(waitAccepted(1));
    m_server->stop();
    m_server->stop();
    // Each call of stop logs one line, whether or not there was something to stop: one before the
    // start and two after it make 3.
    EXPECT_EQ(log.count("stopped"), 3);
    EXPECT_EQ(m_server->clientCount(), 0u);
    // A message for a client after stop goes nowhere and harms nothing.
    m_owner->events.read([&] { m_server->sendMessage(rpcServerMsg("late"), m_owner->accepted[0]); });
    m_server->start();  // a stopped server stays stopped
    EXPECT_EQ(m_server->clientCount(), 0u);
    (void)fd;
}

}  // namespace

#undef YK_TEST_ADDRESS_SANITIZER
