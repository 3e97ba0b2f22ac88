/*
 * Exercises the socket classes against real kernel sockets: creation, transfers, failed connects,
 * options, descriptor lifetime, and connect and accept driven by a run loop. Servers bind to
 * loopback port 0 and tests read the chosen port back, so no port number is fixed in advance. The
 * sockets are non-blocking, so the transfer helpers alternate between trying a call and waiting
 * for readiness, and they handle the would-block results apart from real failures. Asynchronous
 * tests record completions in an object and turn the loop until the expected one arrives, or for a
 * short while to show that none does.
 */
#include "net/YSocket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YSocketPosix.h"
#include "tests/net/YNetPeerTestSupport.h"
#include "tests/net/YSocketTestSupport.h"

using namespace ySocketTest;

namespace {

// A missing string becomes visible text, so a failed comparison prints "(null)" instead of
// dereferencing a null pointer.
std::string textOf(YString* string) {
    return string ? string->UTF8String() : "(null)";
}

// Gives access to what only the POSIX class offers, such as protocol() and creationResult(). The
// result is a plain pointer, so the socket passed in has to stay alive while it is used.
YSocketPosix* posixOf(YSocket* socket) {
    return yQuery<YSocketPosix>(socket);
}

// A listening TCP socket on 127.0.0.1 at a free port.
YSmartPtr<YServerSocket> loopbackListener(int backlog = 8) {
    // Port 0 makes the kernel pick a free port at bind time; callers learn the number through
    // portOf().
    YSmartPtr<YServerSocket> server =
        YServerSocket::serverSocketWithEndpoint(loopbackEndpoint(0).get(), true);
    // Both a failed bind and a failed listen end in null, so a caller needs just one check on the
    // pointer.
    if (!server || server->listen(backlog) < 0)
        return nullptr;
    return server;
}

// Answers -1 when there is no local endpoint; a Unix endpoint also reports -1 as its port, so the
// value alone does not tell the two apart.
int portOf(YSocket* socket) {
    YSmartPtr<YSocketEndpoint> local = socket->localEndpoint();
    return local ? local->port() : -1;
}

// Sends all bytes, waiting for room when the socket would block.
YResult sendAll(YSocket* socket, const void* bytes, uint64_t length, YSocketEndpoint* to = nullptr) {
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    // With length 0 the loop body is skipped and the result is OK. That matters because a
    // zero-byte sendTo answers end of stream instead of success.
    while (length > 0) {
        uint64_t sent = 0;
        const YResult result = socket->sendTo(next, length, &sent, to);
        // Tested before the general failure check, so a full send buffer leads to a wait and not
        // to an error. The 5 s apply to each wait, not to the whole transfer.
        if (result == kYResultWouldBlockWrite) {
            if (const YResult waited = socket->waitWritable(5.0); waited < 0)
                return waited;
            // Tries again with the same pointer and length, since nothing of this piece was taken.
            continue;
        }
        if (result < 0)
            return result;
        // A stream send may take just part of the data. If 60000 of 100000 bytes are taken, the
        // next round starts 60000 bytes further on with 40000 left.
        next += sent;
        length -= sent;
    }
    return kYResultOK;
}

// Receives exactly `length` bytes (or up to the first datagram for `datagram`), waiting up to 5 s
// per wait.
std::string receive(YSocket* socket, size_t length, YSmartPtr<YSocketEndpoint>* from = nullptr) {
    std::string bytes;
    // The length decides when to stop and does not limit a single read, which may take up to 4096
    // bytes. 100000 bytes therefore need at least 25 rounds, as 24 * 4096 is only 98304.
    while (bytes.size() < length) {
        // A time-out or failure ends the loop and returns what has arrived so far, so callers have
        // to compare the size or content themselves.
        if (socket->pollReadWithTimeout(5.0) < 0)
            break;
        char buffer[4096];
        uint64_t count = 0;
        const YResult result = socket->receiveFrom(buffer, sizeof buffer, &count, from);
        // Readiness is only a hint: the read may still find nothing, in which case the loop goes
        // back to waiting.
        if (result == kYResultWouldBlockRead)
            continue;
        if (result < 0)
            break;
        bytes.append(buffer, count);
    }
    return bytes;
}

// --- factories -----------------------------------------------------------------------------------

TEST(YSocketTest, Factories) {
    // The type and protocol columns are read only for rows that expect a socket; the refused rows
    // fill them with zeros.
    struct Row {
        const char* name;
        int32_t family;
        int32_t kind;
        bool made;
        int type;
        int32_t protocol;
    };
    // 6 and 17 are the IP protocol numbers of TCP and UDP. ICMP over IPv4 is left out of the table
    // because it may yield an object without a descriptor, and it has its own test below.
    const Row rows[] = {
        {"tcp over ipv4", kYSocketAddressFamilyIPv4, kYSocketKindTCP, true, SOCK_STREAM, 6},
        {"udp over ipv4", kYSocketAddressFamilyIPv4, kYSocketKindUDP, true, SOCK_DGRAM, 17},
        {"tcp over ipv6", kYSocketAddressFamilyIPv6, kYSocketKindTCP, true, SOCK_STREAM, 6},
        {"udp over ipv6", kYSocketAddressFamilyIPv6, kYSocketKindUDP, true, SOCK_DGRAM, 17},
        {"unix ignores the kind", kYSocketAddressFamilyUnix, kYSocketKindUDP, true, SOCK_STREAM, 0},
        {"icmp over ipv6", kYSocketAddressFamilyIPv6, kYSocketKindICMP, false, 0, 0},
        {"unknown family", 7, kYSocketKindTCP, false, 0, 0},
        {"no family", kYSocketAddressFamilyNone, kYSocketKindTCP, false, 0, 0},
        {"unknown kind", kYSocketAddressFamilyIPv4, 3, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YSocket> socket = YSocket::socketWithFamily(row.family, row.kind);
        // The assertion has to hold for refused rows too: null is the expected answer there, and
        // the loop then moves on to the next row.
        ASSERT_EQ(static_cast<bool>(socket), row.made);
        if (!socket)
            continue;
        YSocketPosix* posix = posixOf(socket.get());
        ASSERT_TRUE(posix);
        EXPECT_EQ(posix->protocol(), row.protocol);
        const int fd = socket->nativeHandle();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(socket->fileDescriptor(), fd);
        // Asks the kernel for the type, so the check does not depend on what the object says about
        // itself.
        int type = 0;
        socklen_t length = sizeof type;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length), 0);
        EXPECT_EQ(type, row.type);
        // The would-block results and the timed waits in the other tests depend on this flag; a
        // blocking descriptor would hang in the call instead.
        EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
        int reuse = 0;
        // getsockopt writes the size it used back into length, so the value is set again before
        // the next call.
        length = sizeof reuse;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &length), 0);
        // The Unix row counts as a stream here and so expects the flag. On Linux, two UDP sockets
        // that both set it can bind the same port, which would hide a port clash.
        EXPECT_EQ(reuse != 0, row.type == SOCK_STREAM);  // never for datagram sockets
        EXPECT_TRUE(yQuery<MRunLoopSourceNative>(socket.get()));
        // Each socket made here can also be queried as a server socket; the test without a
        // descriptor uses this to call accept and listen on a plain TCP socket.
        EXPECT_TRUE(yQuery<YServerSocket>(socket.get()));
    }
    // The temporary smart pointer lives until the end of the full expression, so the raw pointer
    // from posixOf() is still valid when protocol() is called.
    EXPECT_EQ(posixOf(YSocket::tcpSocket(kYSocketAddressFamilyIPv4).get())->protocol(), 6);
    EXPECT_EQ(posixOf(YSocket::udpSocket(kYSocketAddressFamilyIPv4).get())->protocol(), 17);
    EXPECT_EQ(posixOf(YSocket::unixSocket().get())->protocol(), 0);
}

TEST(YSocketTest, ServerSocketWithEndpointBindsWithoutListening) {
    YSmartPtr<YServerSocket> server =
        YServerSocket::serverSocketWithEndpoint(loopbackEndpoint(0).get(), false);
    ASSERT_TRUE(server);
    // An unbound TCP socket would report port 0, so a positive number shows that the bind took
    // place.
    const int port = portOf(server.get());
    EXPECT_GT(port, 0);
    // Not listening yet: a connect is refused.
    YSmartPtr<YSocket> client = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    EXPECT_EQ(client->connectWithTimeout(loopbackEndpoint(port).get(), 5.0), kYResultConnectionRefused);
    // The same port again fails to bind (the first socket holds it).
    EXPECT_FALSE(YServerSocket::serverSocketWithEndpoint(loopbackEndpoint(port).get(), false));
    EXPECT_FALSE(YServerSocket::serverSocketWithEndpoint(nullptr, true));
}

// --- real peers ----------------------------------------------------------------------------------

TEST(YSocketTest, TCPEchoThroughSocat) {
    ignoreBrokenPipe();
    SocatEcho echo;
    ASSERT_TRUE(echo.startTCP());
    YSmartPtr<YSocket> socket = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    ASSERT_EQ(socket->connectWithTimeout(loopbackEndpoint(echo.port()).get(), 5.0), 0);
    EXPECT_EQ(textOf(socket->peerEndpoint()->description().get()),
              "127.0.0.1:" + std::to_string(echo.port()));
    // The whole block is sent before the first read, so the echo has to fit into the buffers
    // between the two ends. A much larger block could fill them and make sendAll() time out.
    const std::vector<uint8_t> bytes = pattern(100000);
    ASSERT_EQ(sendAll(socket.get(), bytes.data(), bytes.size()), 0);
    const std::string back = receive(socket.get(), bytes.size());
    ASSERT_EQ(back.size(), bytes.size());
    EXPECT_EQ(std::memcmp(back.data(), bytes.data(), bytes.size()), 0);
    // The totals must equal the payload exactly, however many partial sends and would-block
    // retries the transfer took.
    EXPECT_EQ(socket->bytesWritten(), bytes.size());
    EXPECT_EQ(socket->bytesRead(), bytes.size());

    // The object's description carries both totals, the peer and the local name.
    const std::string description = textOf(socket->description().get());
    // rfind with position 0 can match only at the very start, which makes this a prefix test; the
    // peer's port varies from run to run and is left out.
    EXPECT_EQ(description.rfind("<YSocketPosix[tr 100000 tw 100000][peer 127.0.0.1:", 0), 0u) << description;
    EXPECT_NE(description.find("][name 127.0.0.1:"), std::string::npos) << description;
    EXPECT_NE(description.find("][wp -1]>"), std::string::npos) << description;
}

TEST(YSocketTest, UDPEchoThroughSocat) {
    SocatEcho echo;
    ASSERT_TRUE(echo.startUDP());
    YSmartPtr<YSocket> socket = YSocket::udpSocketBoundToEndpoint(loopbackEndpoint(0).get());
    ASSERT_TRUE(socket);
    YSmartPtr<YSocketEndpoint> server = loopbackEndpoint(echo.port());
    const std::string datagram = "one datagram to the echo";
    uint64_t sent = 0;
    ASSERT_EQ(socket->sendTo(datagram.data(), datagram.size(), &sent, server.get()), 0);
    EXPECT_EQ(sent, datagram.size());

    // A holder without an endpoint gets a new one; one with an endpoint is refilled in place.
    YSmartPtr<YSocketEndpoint> from;
    // Asking for exactly the datagram's size makes receive() stop after this one datagram.
    EXPECT_EQ(receive(socket.get(), datagram.size(), &from), datagram);
    ASSERT_TRUE(from);
    EXPECT_TRUE(from->isEqual(server.get())) << textOf(from->description().get());

    // Starts out with another address family and port than the reply will have, so equality with
    // the server afterwards shows that both were overwritten.
    YSmartPtr<YSocketEndpoint> reused =
        YSocketEndpoint::endpointWithHost(YString::constantString("::1").get(), 1);
    // Kept only to compare identity: the pointer must be the same after the receive, which shows
    // that the endpoint was refilled and not replaced.
    YSocketEndpoint* before = reused.get();
    ASSERT_EQ(socket->write(datagram.data(), datagram.size(), &sent, server.get()), 0);
    EXPECT_EQ(receive(socket.get(), datagram.size(), &reused), datagram);
    EXPECT_EQ(reused.get(), before);
    EXPECT_TRUE(reused->isEqual(server.get())) << textOf(reused->description().get());

    // A destination that cannot be written as a system record is refused before sending.
    YSmartPtr<YSocketAddress> none = YSocketAddressPosix::create();
    YSmartPtr<YSocketEndpoint> noAddress = YSocketEndpoint::endpointWithAddress(none.get(), 9);
    EXPECT_EQ(socket->sendTo("x", 1, &sent, noAddress.get()), kYResultFail);
}

TEST(YSocketTest, UnixEchoThroughSocat) {
    // Declared before the echo and the socket, so it is destroyed after them and the socket path
    // stays valid for as long as they exist.
    TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());
    const std::string path = directory.path() + "/echo.sock";
    SocatEcho echo;
    ASSERT_TRUE(echo.startUnix(path));
    YSmartPtr<YSocket> socket = YSocket::unixSocket();
    const YResult connected = socket->connect(unixEndpoint(path).get());
    // The connect may complete at once or still be in progress; the wait for writability that
    // follows covers both cases.
    ASSERT_TRUE(connected == 0 || connected == kYResultWouldBlockWrite) << connected;
    ASSERT_EQ(socket->waitWritable(5.0), 0);
    EXPECT_EQ(socket->peerEndpoint()->port(), -1);
    const std::vector<uint8_t> bytes = pattern(30000);
    ASSERT_EQ(sendAll(socket.get(), bytes.data(), bytes.size()), 0);
    const std::string back = receive(socket.get(), bytes.size());
    ASSERT_EQ(back.size(), bytes.size());
    EXPECT_EQ(std::memcmp(back.data(), bytes.data(), bytes.size()), 0);
    // An unnamed client socket reports the empty path.
    YSmartPtr<YSocketEndpoint> local = socket->localEndpoint();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->port(), -1);
    EXPECT_EQ(textOf(local->address()->unixPath().get()), "");
}

TEST(YSocketTest, ICMPEchoWhereTheKernelPermits) {
    YSmartPtr<YSocket> socket = YSocket::socketWithFamily(kYSocketAddressFamilyIPv4, kYSocketKindICMP);
    ASSERT_TRUE(socket);
    YSocketPosix* posix = posixOf(socket.get());
    // The protocol number is expected even when the kernel refused the descriptor, so it has to be
    // set independently of the descriptor.
    EXPECT_EQ(posix->protocol(), 1);
    // Whether Linux grants such a socket depends on the group range set for the system, so both
    // outcomes are valid here and each has its own checks.
    if (socket->nativeHandle() < 0) {
        // The object exists without a descriptor and says so in every operation.
        EXPECT_LT(posix->creationResult(), 0);
        uint64_t sent = 0;
        EXPECT_EQ(socket->sendTo("x", 1, &sent, loopbackEndpoint(0).get()), kYResultNotReady);
        EXPECT_EQ(socket->pollReadWithTimeout(0.0), kYResultNotReady);
        // The skip returns from the test, so everything after this block can rely on a valid
        // descriptor.
        GTEST_SKIP() << "the kernel refuses unprivileged ICMP echo sockets here (creation result "
                     << posix->creationResult() << ", " << resultName(posix->creationResult())
                     << "; /proc/sys/net/ipv4/ping_group_range excludes this group)";
    }
    // An echo request: type 8, code 0, checksum and identifier filled in by the kernel, sequence 1.
    uint8_t request[16] = {8, 0, 0, 0, 0, 0, 0, 1, 'y', 'k', 'p', 'i', 'n', 'g', 0, 0};
    uint64_t sent = 0;
    ASSERT_EQ(socket->sendTo(request, sizeof request, &sent, loopbackEndpoint(0).get()), 0);
    ASSERT_EQ(socket->pollReadWithTimeout(5.0), 0);
    uint8_t reply[64];
    uint64_t count = 0;
    ASSERT_EQ(socket->receiveFrom(reply, sizeof reply, &count, nullptr), 0);
    // Linux delivers the ICMP message without the IP header on this kind of socket, so the reply
    // has the size of the request and its first byte is the ICMP type.
    ASSERT_EQ(count, sizeof request);
    EXPECT_EQ(reply[0], 0);  // echo reply
    // Only the payload is compared. The 8 header bytes differ between request and reply, as type,
    // checksum and identifier are not the ones written above.
    EXPECT_EQ(std::memcmp(reply + 8, request + 8, 8), 0);
}

// --- connect failures ----------------------------------------------------------------------------

TEST(YSocketTest, RefusedPort) {
    // A bound socket that does not listen holds the port, so nothing else answers on it.
    YSmartPtr<YServerSocket> holder =
        YServerSocket::serverSocketWithEndpoint(loopbackEndpoint(0).get(), false);
    ASSERT_TRUE(holder);
    const int port = portOf(holder.get());

    YSmartPtr<YSocket> blocking = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    EXPECT_EQ(blocking->connectWithTimeout(loopbackEndpoint(port).get(), 5.0), kYResultConnectionRefused);

    // Asynchronously the pending error is not read: the error event completes with -1.
    struct Recorder : YObject {
        // A list rather than a single value, so a completion performed twice would show up as an
        // extra element.
        std::vector<YResult> results;
        void done(YSmartPtr<YSocket>, YResult result) { results.push_back(result); }
    };
    YSmartPtr<Recorder> recorder(new Recorder());
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    ASSERT_TRUE(loop);
    YSmartPtr<YSocket> async = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    // The local variable keeps the selector object alive while the connect is pending;
    // connectAsync is handed only a raw pointer to it.
    auto completion = ySelector(recorder.get(), &Recorder::done);
    const YResult started =
        async->connectAsync(loop, loopbackEndpoint(port).get(), completion.get(), nullptr);
    if (started == kYResultWouldBlockWrite) {
        ASSERT_TRUE(runUntil(loop, [&] { return !recorder->results.empty(); }));
        EXPECT_EQ(recorder->results, std::vector<YResult>{kYResultFail});
        // A finished connect must have taken its source out of the loop again.
        EXPECT_EQ(loop->sourceCount(), 0);
    } else {
        // Loopback may refuse at once; the completion is then never performed.
        EXPECT_EQ(started, kYResultConnectionRefused);
        (void)loop->runWithTimeout(0.05);
        EXPECT_TRUE(recorder->results.empty());
    }
    loop->stop();
}

TEST(YSocketTest, ListenerThatNeverAcceptsTimesOut) {
    // Backlog 0: the kernel completes one handshake for the queue and then drops further SYNs, so a
    // client beyond the queue waits until its time-out.
    YSmartPtr<YServerSocket> server = loopbackListener(0);
    ASSERT_TRUE(server);
    YSmartPtr<YSocketEndpoint> endpoint = loopbackEndpoint(portOf(server.get()));
    // Holds on to every client, since a destroyed one would close its connection and the queue
    // might not fill up.
    std::vector<YSmartPtr<YSocket>> clients;
    YResult last = kYResultOK;
    // How many connections the kernel admits is not assumed: up to 16 are tried, and the first
    // result other than OK ends the loop.
    for (int attempt = 0; attempt < 16 && last == kYResultOK; ++attempt) {
        YSmartPtr<YSocket> client = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
        last = client->connectWithTimeout(endpoint.get(), 0.5);
        clients.push_back(client);
    }
    EXPECT_EQ(last, kYResultTimeout);
    // The client that timed out is in the list as well, so a size of 2 means that at least one
    // connect succeeded before it.
    EXPECT_GE(clients.size(), 2u);

    // An accept on the same listener finds the queued connection, one at a time.
    YSmartPtr<YSocket> accepted;
    EXPECT_EQ(server->acceptWithTimeout(&accepted, 5.0), 0);
    EXPECT_TRUE(accepted);
}

TEST(YSocketTest, AcceptWithTimeoutWhenNobodyComes) {
    YSmartPtr<YServerSocket> server = loopbackListener();
    ASSERT_TRUE(server);
    YSmartPtr<YSocket> accepted;
    EXPECT_EQ(server->acceptWithTimeout(&accepted, 0.05), kYResultTimeout);
    EXPECT_FALSE(accepted);
    // Unlike the timed variant, accept() does not report a time-out when the queue is empty but
    // the general failure.
    EXPECT_EQ(server->accept(&accepted), kYResultFail);  // EAGAIN maps to -1
}

// --- transfer edge cases -------------------------------------------------------------------------

// A peer that closed its end: the send answers -109 and the process lives on, even with SIGPIPE at
// its default action (which would end the test binary if the socket let the signal through).
TEST(YSocketTest, SendToAClosedPeerAnswersBrokenPipeWithoutTheSignal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    struct sigaction saved {};
    // Signal actions belong to the whole process, and another test may have changed this one, so
    // the default is set explicitly and the previous action is kept to be restored at the end.
    ASSERT_EQ(sigaction(SIGPIPE, &fallback, &saved), 0);

    YSmartPtr<YServerSocket> server = loopbackListener();
    ASSERT_TRUE(server);
    YSmartPtr<YSocket> client = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    ASSERT_EQ(client->connectWithTimeout(loopbackEndpoint(portOf(server.get())).get(), 5.0), 0);
    YSmartPtr<YSocket> accepted;
    ASSERT_EQ(server->acceptWithTimeout(&accepted, 5.0), 0);
    // Closes the descriptor right away, without waiting for the last reference to go.
    accepted->cancel();
    accepted = nullptr;

    // The first send after the close may still be taken; the peer's reset then fails a later one.
    const std::vector<uint8_t> bytes(65536, 0x5a);
    YResult result = kYResultOK;
    // Repeats until a send fails, since the peer's reset needs time to arrive. The short waits
    // between rounds add up to at most 100 * 0.01 = 1 s.
    for (int attempt = 0; attempt < 100 && result >= 0; ++attempt) {
        result = sendAll(client.get(), bytes.data(), bytes.size());
        if (result >= 0)
            (void)client->waitWritable(0.01);
    }
    // Depending on timing, the kernel reports either the reset itself or the broken pipe that
    // follows it; both mean that the peer is gone.
    EXPECT_TRUE(result == -109 || result == kYResultConnectionReset) << result;
    sigaction(SIGPIPE, &saved, nullptr);
}


// A connected pair over loopback TCP: the client and the accepted socket.
struct TCPPair {
    // Kept as a member so that a test can cancel the listener on its own while the two connected
    // sockets remain.
    YSmartPtr<YServerSocket> server;
    YSmartPtr<YSocket> client;
    YSmartPtr<YSocket> accepted;

    // One thread is enough: the kernel completes the handshake and queues the connection, so the
    // connect can finish before accept is called.
    bool open() {
        server = loopbackListener();
        if (!server)
            return false;
        client = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
        if (client->connectWithTimeout(loopbackEndpoint(portOf(server.get())).get(), 5.0) < 0)
            return false;
        // Success requires a socket in the holder as well as the result 0, so tests may use it
        // after open() without another check.
        return server->acceptWithTimeout(&accepted, 5.0) == 0 && accepted;
    }
};

TEST(YSocketTest, PeerCloseReadsAsEndOfStream) {
    TCPPair pair;
    ASSERT_TRUE(pair.open());
    char buffer[16];
    // Starts at a value the call would not produce, so reading 0 afterwards shows that the count
    // is written even when nothing was received.
    uint64_t count = 99;
    EXPECT_EQ(pair.accepted->receiveFrom(buffer, sizeof buffer, &count, nullptr), kYResultWouldBlockRead);
    EXPECT_EQ(count, 0u);
    // With a time-out of 0 the answer for "nothing there" is would-block, not kYResultTimeout.
    EXPECT_EQ(pair.accepted->pollReadWithTimeout(0.0), kYResultWouldBlockRead);

    pair.client->cancel();
    EXPECT_EQ(pair.accepted->pollReadWithTimeout(5.0), 0);  // readable: the end is there
    count = 99;
    // The count is 0 here and in the would-block case above, so a caller has to tell the end of
    // the stream by the result and not by the count.
    EXPECT_EQ(pair.accepted->receiveFrom(buffer, sizeof buffer, &count, nullptr), kYResultEndOfStream);
    EXPECT_EQ(count, 0u);
}

TEST(YSocketTest, ZeroByteSendIsEndOfStream) {
    TCPPair pair;
    ASSERT_TRUE(pair.open());
    uint64_t sent = 99;
    // Code that may have nothing to send has to skip the call, as the loop condition in sendAll()
    // does; otherwise an empty send looks like a closed connection.
    EXPECT_EQ(pair.client->sendTo("", 0, &sent, nullptr), kYResultEndOfStream);
    EXPECT_EQ(sent, 0u);
}

TEST(YSocketTest, AcceptedSocketKnowsItsPeer) {
    TCPPair pair;
    ASSERT_TRUE(pair.open());
    YSmartPtr<YSocketEndpoint> peer = pair.accepted->peerEndpoint();
    ASSERT_TRUE(peer);
    // Compares both ends of one connection: the accepted socket's peer must be the client's local
    // address and port.
    EXPECT_TRUE(peer->isEqual(pair.client->localEndpoint().get()));
    EXPECT_EQ(posixOf(pair.accepted.get())->protocol(), 6);
    // On Linux an accepted descriptor does not inherit O_NONBLOCK from its listener, so the flag
    // has to be set on each new one.
    EXPECT_TRUE(fcntl(pair.accepted->nativeHandle(), F_GETFL) & O_NONBLOCK);
}

TEST(YSocketTest, AcceptedIPv6PeerHasFullAddress) {
    if (!yNetTest::hasIPv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback in this environment";
    // Holds the loopback address ::1 and not the wildcard address; port 0 again leaves the choice
    // to the kernel.
    YSmartPtr<YSocketEndpoint> any6 =
        YSocketEndpoint::endpointWithHost(YString::constantString("::1").get(), 0);
    YSmartPtr<YServerSocket> server = YServerSocket::serverSocketWithEndpoint(any6.get(), true);
    ASSERT_TRUE(server);
    ASSERT_EQ(server->listen(4), 0);
    YSmartPtr<YSocket> client = YSocket::tcpSocket(kYSocketAddressFamilyIPv6);
    YSmartPtr<YSocketEndpoint> target =
        YSocketEndpoint::endpointWithHost(YString::constantString("::1").get(), portOf(server.get()));
    ASSERT_EQ(client->connectWithTimeout(target.get(), 5.0), 0);
    YSmartPtr<YSocket> accepted;
    ASSERT_EQ(server->acceptWithTimeout(&accepted, 5.0), 0);
    YSmartPtr<YSocketEndpoint> peer = accepted->peerEndpoint();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->address()->family(), kYSocketAddressFamilyIPv6);
    // An IPv6 record takes 28 bytes, an IPv4 one 16. In ::1 the only non-zero byte comes at offset
    // 23 of the record, so an address cut to the IPv4 size would fail this check.
    EXPECT_TRUE(peer->address()->isLoopback());
    EXPECT_EQ(peer->port(), portOf(client.get()));
}

TEST(YSocketTest, WaitReadWriteReportsBothDirections) {
    TCPPair pair;
    ASSERT_TRUE(pair.open());
    // Both flags start as the opposite of what is expected, so each of them has to be written for
    // the test to pass.
    bool readable = true;
    bool writable = false;
    // Returns although nothing can be read, because one ready direction is enough to end the wait.
    ASSERT_EQ(pair.accepted->waitReadWrite(&readable, &writable, 5.0), 0);
    EXPECT_FALSE(readable);
    EXPECT_TRUE(writable);
    uint64_t sent = 0;
    ASSERT_EQ(pair.client->sendTo("abc", 3, &sent, nullptr), 0);
    // Waits for the data first: the socket is writable all along, so waitReadWrite could otherwise
    // return before the three bytes have arrived.
    ASSERT_EQ(pair.accepted->pollReadWithTimeout(5.0), 0);
    ASSERT_EQ(pair.accepted->waitReadWrite(&readable, &writable, 5.0), 0);
    EXPECT_TRUE(readable);
}

// --- options -------------------------------------------------------------------------------------

TEST(YSocketTest, Options) {
    TCPPair pair;
    ASSERT_TRUE(pair.open());
    YSocket* socket = pair.client.get();

    // Set to true beforehand, so the false expected next must come from the call.
    bool noDelay = true;
    ASSERT_EQ(socket->noDelay(&noDelay), 0);
    EXPECT_FALSE(noDelay);
    EXPECT_EQ(socket->setNoDelay(), 0);
    ASSERT_EQ(socket->noDelay(&noDelay), 0);
    EXPECT_TRUE(noDelay);

    EXPECT_FALSE(socket->keepAlive());
    EXPECT_EQ(socket->setKeepAlive(true), 0);
    EXPECT_TRUE(socket->keepAlive());
    // The three keep-alive values differ from one another, so a mix-up between the options would
    // show. Together they would give up on a silent peer after about 30 + 4 * 7 = 58 s.
    EXPECT_EQ(socket->setKeepAliveIdle(30), 0);
    EXPECT_EQ(socket->keepAliveIdle(), 30);
    EXPECT_EQ(socket->setKeepAliveInterval(7), 0);
    EXPECT_EQ(socket->keepAliveInterval(), 7);
    EXPECT_EQ(socket->setKeepAliveCount(4), 0);
    EXPECT_EQ(socket->keepAliveCount(), 4);

    // Linux doubles the size it applies, so the read-back differs and the setters answer -1.
    EXPECT_EQ(socket->setReceiveBufferSize(65536), kYResultFail);
    // Twice the requested 65536. The kernel first limits the request to net.core.rmem_max, so the
    // expectation needs that limit to be at least 65536.
    EXPECT_EQ(socket->receiveBufferSize(), 131072);
    EXPECT_EQ(socket->setSendBufferSize(65536), kYResultFail);
    EXPECT_EQ(socket->sendBufferSize(), 131072);
    EXPECT_EQ(socket->receiveLowWater(), 1);
    // Linux fixes the send low-water mark at 1, so there is no other value to read back.
    EXPECT_EQ(socket->sendLowWater(), 1);

    EXPECT_EQ(socket->setTTL(17), 0);
    int64_t ttl = 0;
    ASSERT_EQ(socket->ttl(&ttl), 0);
    EXPECT_EQ(ttl, 17);
    // The fraction has to be split for timeval: 1.25 becomes 1 s and 250000 microseconds. The
    // tolerance of 10000 below is one tick of a 100 Hz clock.
    EXPECT_EQ(socket->setReceiveTimeout(1.25), 0);
    timeval timeout{};
    socklen_t length = sizeof timeout;
    ASSERT_EQ(getsockopt(socket->nativeHandle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &length), 0);
    EXPECT_EQ(timeout.tv_sec, 1);
    EXPECT_NEAR(timeout.tv_usec, 250000, 10000);  // the kernel keeps it in clock ticks
    EXPECT_EQ(socket->setSendTimeout(0.5), 0);
    // 0 means that nothing is waiting to be sent; a failure is reported as -1, as the test without
    // a descriptor shows.
    EXPECT_EQ(socket->unsentByteCount(), 0);
    EXPECT_EQ(socket->pendingWriteCount(), -1);
    EXPECT_EQ(socket->unsupportedOption(), kYResultNotImplemented);

    EXPECT_EQ(socket->setBlocking(true), 0);
    EXPECT_FALSE(fcntl(socket->nativeHandle(), F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(socket->setBlocking(false), 0);
    EXPECT_TRUE(fcntl(socket->nativeHandle(), F_GETFL) & O_NONBLOCK);

    YSmartPtr<YSocket> udp = YSocket::udpSocket(kYSocketAddressFamilyIPv4);
    EXPECT_EQ(udp->setBroadcast(true), 0);
    EXPECT_EQ(udp->setMulticastTTL(3), 0);
    in_addr group{};
    ASSERT_EQ(inet_pton(AF_INET, "239.1.2.3", &group), 1);
    // Both addresses are passed in network byte order: inet_pton already yields it, and htonl
    // converts the loopback constant.
    const YResult joined = udp->joinMulticastGroup(group.s_addr, htonl(INADDR_LOOPBACK));
    // The environment may refuse multicast on loopback, so leaving is checked only after a join
    // that worked.
    if (joined == 0) {
        EXPECT_EQ(udp->leaveMulticastGroup(group.s_addr, htonl(INADDR_LOOPBACK)), 0);
    }
    EXPECT_LT(udp->setNoDelay(), 0);  // no TCP option on a datagram socket
}

TEST(YSocketTest, OperationsWithoutADescriptor) {
    YSmartPtr<YSocket> socket = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    // Cancelling leaves the object alive with -1 as its handle, the state that all calls on it
    // below run in.
    socket->cancel();
    EXPECT_EQ(socket->nativeHandle(), -1);
    char buffer[4];
    uint64_t count = 0;
    YSmartPtr<YSocket> accepted;
    // Transfers, waits and accept answer "not ready" for a missing descriptor, while bind, connect
    // and listen further down return the mapped system error.
    EXPECT_EQ(socket->receiveFrom(buffer, sizeof buffer, &count, nullptr), kYResultNotReady);
    EXPECT_EQ(socket->sendTo("x", 1, &count, nullptr), kYResultNotReady);
    EXPECT_EQ(socket->pollReadWithTimeout(1.0), kYResultNotReady);
    EXPECT_EQ(socket->waitWritable(1.0), kYResultNotReady);
    bool readable = false;
    bool writable = false;
    EXPECT_EQ(socket->waitReadWrite(&readable, &writable, 1.0), kYResultNotReady);
    YServerSocket* server = yQuery<YServerSocket>(socket.get());
    EXPECT_EQ(server->accept(&accepted), kYResultNotReady);
    // These hand -1 to the system, which answers EBADF.
    EXPECT_EQ(socket->bind(loopbackEndpoint(0).get()), -14);
    EXPECT_EQ(socket->connect(loopbackEndpoint(1).get()), -14);
    EXPECT_EQ(server->listen(1), -14);
    EXPECT_EQ(socket->setNoDelay(), -14);
    // The setters do not share one failure code: this one answers the general failure where
    // setNoDelay() passes on the system error.
    EXPECT_EQ(socket->setKeepAlive(true), kYResultFail);
    // The size getter reports failure as 0, but unsentByteCount() uses -1, because 0 is a valid
    // count there.
    EXPECT_EQ(socket->receiveBufferSize(), 0);
    EXPECT_EQ(socket->unsentByteCount(), -1);
    EXPECT_FALSE(socket->localEndpoint());
    // Binding needs an endpoint that yields a record.
    YSmartPtr<YSocket> fresh = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    EXPECT_EQ(fresh->bind(nullptr), kYResultFail);
}

TEST(YSocketTest, KeepDescriptorOpenSurvivesCancelAndDestruction) {
    // Lives outside the block so that the descriptor can still be examined after the socket object
    // is gone.
    int fd = -1;
    {
        YSmartPtr<YSocket> socket = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
        fd = socket->nativeHandle();
        ASSERT_GE(fd, 0);
        // Has to come before cancel(), which would otherwise close the descriptor.
        EXPECT_EQ(socket->setKeepDescriptorOpen(), 0);
        socket->cancel();
        EXPECT_EQ(socket->nativeHandle(), -1);
        // fcntl with F_GETFD fails for a number that is not open, so it probes the descriptor
        // without changing it.
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
    }
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    // With the flag set the descriptor belongs to the test, which has to close it itself.
    close(fd);

    // Without the flag, destruction closes the descriptor.
    int other = -1;
    {
        YSmartPtr<YSocket> socket = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
        other = socket->nativeHandle();
    }
    errno = 0;
    // Must run before anything else opens a descriptor: the kernel hands out the lowest free
    // number, so the old one could soon be open again for another purpose.
    EXPECT_EQ(fcntl(other, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// Every descriptor a socket opens for itself (its own, and what its waits use to be woken) is
// closed with it, however it ends: destroyed after waits, cancelled after waits, cancelled before
// any wait, or a listener that accepted.
TEST(YSocketTest, NoDescriptorOutlivesItsSocket) {
    const auto openDescriptors = [] {
        int count = 0;
        if (DIR* fds = opendir("/proc/self/fd")) {
            // Skips "." and "..". The descriptor that opendir itself uses is listed too, but it is
            // part of both counts and cancels out.
            while (dirent* entry = readdir(fds))
                count += entry->d_name[0] != '.';
            closedir(fds);
        }
        return count;
    };
    const int before = openDescriptors();
    // The two low bits of the round choose what is cancelled: 0 nothing, 1 the client, 2 the
    // listener, 3 both. Whatever is not cancelled is closed by destruction at the end of the
    // round.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TCPPair pair;
        ASSERT_TRUE(pair.open());  // the connect and the accept wait
        EXPECT_EQ(pair.client->pollReadWithTimeout(0.0), kYResultWouldBlockRead);
        EXPECT_EQ(pair.accepted->pollReadWithTimeout(0.0), kYResultWouldBlockRead);
        if (round & 1)
            pair.client->cancel();
        if (round & 2)
            pair.server->cancel();
        YSmartPtr<YSocket> udp = YSocket::udpSocket(kYSocketAddressFamilyIPv4);
        // Makes the socket wait once before it is cancelled, in contrast to the unused socket
        // below, which is cancelled without any wait.
        EXPECT_EQ(udp->pollReadWithTimeout(0.0), kYResultWouldBlockRead);
        udp->cancel();
        YSmartPtr<YSocket> unused = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
        unused->cancel();
    }
    // Compared after the loop, when all sockets of all rounds have gone out of scope.
    EXPECT_EQ(openDescriptors(), before);
}

TEST(YSocketTest, AbstractDefaults) {
    // The defaults of the abstract class, as implementations without an option see them.
    struct Bare : YServerSocket {
        // The overrides return fixed values; any other method called on Bare below runs the
        // inherited default, which is what the test checks.
        YResult bind(YSocketEndpoint*) override { return 0; }
        YResult connect(YSocketEndpoint*) override { return 0; }
        YResult connectWithTimeout(YSocketEndpoint*, double) override { return 0; }
        YResult connectAsync(YRunLoop*, YSocketEndpoint*, YSocketConnectCompletion*, const char*) override {
            return 0;
        }
        void cancelConnectAsync() override {}
        // Reports 5 bytes whatever the buffer size, so a count of 5 from read() proves that the
        // default read() ends up here.
        YResult receiveFrom(void*, uint64_t, uint64_t* count, YSmartPtr<YSocketEndpoint>*) override {
            *count = 5;
            return 0;
        }
        YResult sendTo(const void*, uint64_t length, uint64_t* count, YSocketEndpoint*) override {
            *count = length;
            return 0;
        }
        YResult waitWritable(double) override { return 0; }
        YResult pollReadWithTimeout(double) override { return 0; }
        YResult pollWriteWithTimeout(double) override { return 0; }
        YResult waitReadWrite(bool*, bool*, double) override { return 0; }
        YSmartPtr<YSocketEndpoint> localEndpoint() override { return nullptr; }
        YSmartPtr<YSocketEndpoint> peerEndpoint() override { return nullptr; }
        void cancel() override {}
        // A made-up number that shows fileDescriptor() takes its answer from nativeHandle(). No
        // descriptor is opened for it.
        int32_t nativeHandle() override { return 42; }
        YResult listen(int32_t) override { return 0; }
        YResult accept(YSmartPtr<YSocket>*) override { return 0; }
        YResult acceptWithTimeout(YSmartPtr<YSocket>*, double) override { return 0; }
        YResult acceptAsync(YRunLoop*, YSocketAcceptCompletion*, const char*) override { return 0; }
        void cancelAcceptAsync() override {}
    };
    YSmartPtr<Bare> bare(new Bare());
    uint64_t count = 0;
    char buffer[8];
    EXPECT_EQ(bare->read(buffer, sizeof buffer, &count, nullptr), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(bare->write("abc", 3, &count, nullptr), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(bare->fileDescriptor(), 42);
    // The defaults do not agree on one code: some answer the general failure, others "not
    // implemented". Callers that want to detect a missing option have to expect both.
    EXPECT_EQ(bare->setBroadcast(true), kYResultFail);
    EXPECT_EQ(bare->setMulticastTTL(1), kYResultNotImplemented);
    EXPECT_EQ(bare->setReceiveBufferSize(1), kYResultFail);
    EXPECT_EQ(bare->setKeepAlive(true), kYResultFail);
    EXPECT_EQ(bare->setKeepAliveIdle(1), kYResultNotImplemented);
    EXPECT_EQ(bare->setBlocking(true), kYResultNotImplemented);
    EXPECT_EQ(bare->unsentByteCount(), -1);
    EXPECT_EQ(bare->receiveBufferSize(), 0);
    EXPECT_FALSE(bare->keepAlive());
    // The totals are still 0 after a read of 5 and a write of 3 bytes, so the defaults do not
    // count; an implementation has to keep the totals itself.
    EXPECT_EQ(textOf(bare->description().get()), "<YSocket [total read 0 write 0]>");
}

// --- asynchronous connect and accept -------------------------------------------------------------

struct AcceptRecorder : YObject {
    // Grows in step with the list of sockets, so the same index in both belongs to one accept.
    // Connect results are kept apart.
    std::vector<YResult> results;
    // These references keep the accepted connections open until the recorder is destroyed, so
    // their peers can still be examined.
    std::vector<YSmartPtr<YSocket>> sockets;
    std::vector<YResult> connects;
    void accepted(YSmartPtr<YServerSocket>, YResult result, YSmartPtr<YSocket> socket) {
        results.push_back(result);
        sockets.push_back(socket);
    }
    void connected(YSmartPtr<YSocket>, YResult result) { connects.push_back(result); }
};

TEST(YSocketTest, AcceptAsyncIsOneShot) {
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    ASSERT_TRUE(loop);
    YSmartPtr<YServerSocket> server = loopbackListener();
    ASSERT_TRUE(server);
    YSmartPtr<AcceptRecorder> recorder(new AcceptRecorder());
    auto completion = ySelector(recorder.get(), &AcceptRecorder::accepted);
    ASSERT_EQ(server->acceptAsync(loop, completion.get(), nullptr), 0);
    // A repeated call while an accept is pending succeeds but adds nothing, which is why the loop
    // still has a single source.
    ASSERT_EQ(server->acceptAsync(loop, completion.get(), "second call"), 0);  // already pending
    EXPECT_EQ(loop->sourceCount(), 1);

    YSmartPtr<YSocketEndpoint> endpoint = loopbackEndpoint(portOf(server.get()));
    YSmartPtr<YSocket> first = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    auto connected = ySelector(recorder.get(), &AcceptRecorder::connected);
    const YResult started = first->connectAsync(loop, endpoint.get(), connected.get(), nullptr);
    ASSERT_TRUE(started == 0 || started == kYResultWouldBlockWrite) << started;
    ASSERT_TRUE(runUntil(loop, [&] { return !recorder->results.empty(); }));
    // The connect completion is awaited only if the connect was still in progress when the call
    // returned.
    if (started == kYResultWouldBlockWrite) {
        ASSERT_TRUE(runUntil(loop, [&] { return !recorder->connects.empty(); }));
        EXPECT_EQ(recorder->connects, std::vector<YResult>{0});
    }
    EXPECT_EQ(recorder->results, std::vector<YResult>{0});
    ASSERT_TRUE(recorder->sockets[0]);
    EXPECT_TRUE(recorder->sockets[0]->peerEndpoint()->isEqual(first->localEndpoint().get()));

    // A second client waits in the queue: without a new acceptAsync nothing completes.
    YSmartPtr<YSocket> second = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    // Completes without any accept, because the kernel's queue takes the connection; it then stays
    // there for the next acceptAsync.
    ASSERT_EQ(second->connectWithTimeout(endpoint.get(), 5.0), 0);
    // Ten turns of 10 ms give an unwanted completion about 100 ms to appear.
    for (int turn = 0; turn < 10; ++turn)
        (void)loop->runWithTimeout(0.01);
    EXPECT_EQ(recorder->results.size(), 1u);
    EXPECT_EQ(loop->sourceCount(), 0);
    // The second client connected before this call, so the accept has to notice a connection that
    // is already in the queue.
    ASSERT_EQ(server->acceptAsync(loop, completion.get(), nullptr), 0);
    ASSERT_TRUE(runUntil(loop, [&] { return recorder->results.size() == 2; }));
    EXPECT_EQ(recorder->results[1], 0);

    // A withdrawn accept never completes.
    ASSERT_EQ(server->acceptAsync(loop, completion.get(), nullptr), 0);
    server->cancelAcceptAsync();
    EXPECT_EQ(loop->sourceCount(), 0);
    YSmartPtr<YSocket> third = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    ASSERT_EQ(third->connectWithTimeout(endpoint.get(), 5.0), 0);
    for (int turn = 0; turn < 10; ++turn)
        (void)loop->runWithTimeout(0.01);
    // The third client is queued by now, but the count stays at 2 because the accept was withdrawn
    // first.
    EXPECT_EQ(recorder->results.size(), 2u);
    loop->stop();
}

TEST(YSocketTest, CancelConnectAsyncWithdrawsTheCompletion) {
    YSmartPtr<YRunLoop> loop = YRunLoop::newRunLoop();
    ASSERT_TRUE(loop);
    // A listener that never accepts and a full queue keep the connect in progress.
    YSmartPtr<YServerSocket> server = loopbackListener(0);
    ASSERT_TRUE(server);
    YSmartPtr<YSocketEndpoint> endpoint = loopbackEndpoint(portOf(server.get()));
    std::vector<YSmartPtr<YSocket>> fillers;
    for (int i = 0; i < 4; ++i) {
        // The results are ignored: some of these connects get into the queue and others may remain
        // in progress, and either serves to fill it up.
        YSmartPtr<YSocket> filler = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
        (void)filler->connect(endpoint.get());
        // Keeps the fillers alive, since closing them could free the places they occupy.
        fillers.push_back(filler);
    }
    YSmartPtr<AcceptRecorder> recorder(new AcceptRecorder());
    YSmartPtr<YSocket> socket = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    auto connected = ySelector(recorder.get(), &AcceptRecorder::connected);
    const YResult started = socket->connectAsync(loop, endpoint.get(), connected.get(), "test connect");
    // Only a connect that is still in progress leaves something to cancel, so the rest of the test
    // depends on this result.
    ASSERT_EQ(started, kYResultWouldBlockWrite);
    EXPECT_EQ(loop->sourceCount(), 1);
    socket->cancelConnectAsync();
    // The source has to be gone as soon as the cancel returns, before the loop gets another turn.
    EXPECT_EQ(loop->sourceCount(), 0);
    for (int turn = 0; turn < 10; ++turn)
        (void)loop->runWithTimeout(0.01);
    EXPECT_TRUE(recorder->connects.empty());
    loop->stop();
}

}  // namespace
