// Loopback TCP through a relay: the bytes go client -> relay -> peer (and back for the round trip).
// The relay is either our socket streams (one blocking pump thread per direction: waitForData,
// read, write) or socat relaying the same connection; client and peers are the same raw sockets in
// both, so the ratio compares the relays alone. Each case runs five times, all in random order, so
// that load elsewhere on the machine falls on both relays alike; the ratios of the medians are
// printed after the run. The throughput also runs with both relays side by side in every
// iteration (BM_ThroughputPaired), the row that carries the target.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/YBenchPairedLoop.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YString.h"
#include "net/YSocket.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "tests/support/YTestChildProcess.h"

namespace {

constexpr size_t kThroughputChunk = 4 << 20;  // bytes per throughput iteration
constexpr size_t kPingSize = 64;              // bytes per round trip

// --- raw peers -----------------------------------------------------------------------------------

int listenLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

int connectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The relay may still be starting: retry for a few seconds.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        usleep(10000);
    }
    close(fd);
    return -1;
}

bool sendAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = send(fd, bytes, length, 0);
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool receiveAll(int fd, uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = recv(fd, bytes, length, 0);
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The far end: counts what arrives (sink) or sends it back (echo). One connection.
class FarPeer {
public:
    explicit FarPeer(bool echo) : m_echo(echo) {
        m_listener = listenLoopback(&m_port);
        m_thread = std::thread([this] { run(); });
    }
    ~FarPeer() {
        shutdown(m_listener, SHUT_RDWR);
        if (m_connection >= 0)
            shutdown(m_connection, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
        if (m_connection >= 0)
            close(m_connection);
    }
    int port() const { return m_port; }
    // Waits until `total` bytes have arrived since the start.
    void waitForTotal(uint64_t total) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [&] { return m_received >= total || m_ended; });
    }

private:
    void run() {
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        int on = 1;
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_connection = connection;
        std::vector<uint8_t> buffer(1 << 16);
        for (;;) {
            const ssize_t n = recv(connection, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            if (m_echo && !sendAll(connection, buffer.data(), static_cast<size_t>(n)))
                break;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received += static_cast<uint64_t>(n);
            m_condition.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_condition.notify_all();
    }

    bool m_echo;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<int> m_connection{-1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    uint64_t m_received = 0;
    bool m_ended = false;
};

// --- relays --------------------------------------------------------------------------------------

class Relay {
public:
    virtual ~Relay() = default;
    virtual int port() const = 0;
};

// Our relay: accepts one connection, connects to the target and pumps both directions through
// socket streams on two threads.
class StreamRelay final : public Relay {
public:
    explicit StreamRelay(int targetPort) {
        YSmartPtr<YSocketEndpoint> any =
            YSocketEndpoint::endpointWithHost(YString::constantString("127.0.0.1").get(), 0);
        m_server = YServerSocket::serverSocketWithEndpoint(any.get(), true);
        (void)m_server->listen(8);
        m_port = m_server->localEndpoint()->port();
        m_thread = std::thread([this, targetPort] { run(targetPort); });
    }
    ~StreamRelay() override {
        m_server->cancel();
        m_thread.join();
    }
    int port() const override { return m_port; }

private:
    static void pump(YSocketInputStream* in, YSocketOutputStream* out) {
        std::vector<uint8_t> buffer(1 << 16);
        for (;;) {
            const YResult waited = in->waitForData(60.0);
            if (waited < 0)
                break;
            uint64_t count = 0;
            const YResult result = in->read(buffer.data(), buffer.size(), &count);
            if (result == kYResultWouldBlockRead)
                continue;
            if (result < 0 || out->write(buffer.data(), count) < 0)
                break;
        }
        out->cancel();
        in->cancel();
    }

    void run(int targetPort) {
        YSmartPtr<YSocket> client;
        if (m_server->acceptWithTimeout(&client, 30.0) < 0)
            return;
        (void)client->setNoDelay();
        YSmartPtr<YSocket> target = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
        YSmartPtr<YSocketEndpoint> endpoint =
            YSocketEndpoint::endpointWithHost(YString::constantString("127.0.0.1").get(), targetPort);
        if (target->connectWithTimeout(endpoint.get(), 5.0) < 0)
            return;
        (void)target->setNoDelay();
        YSmartPtr<YSocketInputStream> clientIn = YSocketInputStream::inputStreamWithSocket(client.get());
        YSmartPtr<YSocketOutputStream> clientOut = YSocketOutputStream::outputStreamWithSocket(client.get());
        YSmartPtr<YSocketInputStream> targetIn = YSocketInputStream::inputStreamWithSocket(target.get());
        YSmartPtr<YSocketOutputStream> targetOut = YSocketOutputStream::outputStreamWithSocket(target.get());
        std::thread down([&] { pump(targetIn.get(), clientOut.get()); });
        pump(clientIn.get(), targetOut.get());
        down.join();
    }

    YSmartPtr<YServerSocket> m_server;
    int m_port = 0;
    std::thread m_thread;
};

// socat relaying one connection to the target. It binds a port of its own choosing and names it in
// its notice ("listening on AF=2 127.0.0.1:41234"); no other notice comes per byte relayed.
class SocatRelay final : public Relay {
public:
    explicit SocatRelay(int targetPort) {
        const std::string connect = "TCP4:127.0.0.1:" + std::to_string(targetPort) + ",nodelay";
        // The same 64 KiB transfer buffer as our pump (socat's default is 8 KiB).
        if (m_socat.start({"/usr/bin/socat", "-d", "-d", "-b", "65536",
                           "TCP4-LISTEN:0,bind=127.0.0.1,reuseaddr,nodelay", connect},
                          {ytest::ChildStream::kError}))
            m_port = m_socat.waitForPort("listening on", 10);
    }
    int port() const override { return m_port; }

private:
    ytest::ChildProcess m_socat;
    int m_port = 0;
};

std::unique_ptr<Relay> makeRelay(bool ours, int targetPort) {
    if (ours)
        return std::make_unique<StreamRelay>(targetPort);
    return std::make_unique<SocatRelay>(targetPort);
}

// --- benchmarks ----------------------------------------------------------------------------------

void BM_Throughput(benchmark::State& state) {
    const bool ours = state.range(0) == 1;
    FarPeer sink(false);
    std::unique_ptr<Relay> relay = makeRelay(ours, sink.port());
    const int client = connectLoopback(relay->port());
    if (client < 0) {
        state.SkipWithError("relay did not come up");
        return;
    }
    std::vector<uint8_t> chunk(kThroughputChunk, 0xa5);
    uint64_t total = 0;
    for (auto _ : state) {
        if (!sendAll(client, chunk.data(), chunk.size())) {
            state.SkipWithError("send failed");
            break;
        }
        total += chunk.size();
        sink.waitForTotal(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    close(client);
}
BENCHMARK(BM_Throughput)->ArgName("ours")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// Both relays side by side: every iteration sends a chunk through ours and one through socat, each
// to its own sink, the order alternating (yBenchPairedLoop), so that a change of the machine's
// load meets both relays within milliseconds; apart, a repetition of one relay runs seconds away
// from the other's.
void BM_ThroughputPaired(benchmark::State& state) {
    FarPeer oursSink(false), socatSink(false);
    std::unique_ptr<Relay> oursRelay = makeRelay(true, oursSink.port());
    std::unique_ptr<Relay> socatRelay = makeRelay(false, socatSink.port());
    const int oursClient = connectLoopback(oursRelay->port());
    const int socatClient = socatRelay->port() ? connectLoopback(socatRelay->port()) : -1;
    if (oursClient < 0 || socatClient < 0) {
        state.SkipWithError("relay did not come up");
        if (oursClient >= 0)
            close(oursClient);
        return;
    }
    std::vector<uint8_t> chunk(kThroughputChunk, 0xa5);
    uint64_t oursTotal = 0, socatTotal = 0;
    const auto through = [&](int client, FarPeer& sink, uint64_t& total) {
        if (!sendAll(client, chunk.data(), chunk.size()))
            return false;
        total += chunk.size();
        sink.waitForTotal(total);
        return true;
    };
    yBenchPairedLoop(
        state, "send failed", [&] { return through(oursClient, oursSink, oursTotal); },
        [&] { return through(socatClient, socatSink, socatTotal); });
    state.SetBytesProcessed(static_cast<int64_t>(oursTotal + socatTotal));
    close(oursClient);
    close(socatClient);
}
BENCHMARK(BM_ThroughputPaired)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RoundTrip(benchmark::State& state) {
    const bool ours = state.range(0) == 1;
    FarPeer echo(true);
    std::unique_ptr<Relay> relay = makeRelay(ours, echo.port());
    const int client = connectLoopback(relay->port());
    if (client < 0) {
        state.SkipWithError("relay did not come up");
        return;
    }
    uint8_t ping[kPingSize];
    std::memset(ping, 0x3c, sizeof ping);
    uint8_t pong[kPingSize];
    for (auto _ : state) {
        if (!sendAll(client, ping, sizeof ping) || !receiveAll(client, pong, sizeof pong)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    if (std::memcmp(ping, pong, sizeof ping) != 0)
        state.SkipWithError("echo differs");
    close(client);
}
BENCHMARK(BM_RoundTrip)->ArgName("ours")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    YBenchRatioReporter reporter("ours / socat");
    if (!reporter.run(argc, argv))
        return 1;
    reporter.printSpeedShare("throughput, apart", "BM_Throughput/ours:1/real_time",
                             "BM_Throughput/ours:0/real_time", 1.0);
    reporter.printPairedRatio("throughput, side by side, time",
                              "BM_ThroughputPaired/real_time", "ours_ms", "theirs_ms", "at most 1.00 (at least socat's speed)");
    reporter.printSpeedShare("round trip", "BM_RoundTrip/ours:1/real_time", "BM_RoundTrip/ours:0/real_time",
                             1.0);
    benchmark::Shutdown();
    return 0;
}
