#include "modules/SSLStream/OpenSSL/YOpenSSLStream.h"
#include "modules/SSLStream/OpenSSL/YSSL.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "bench/YBenchCPU.h"
#include "bench/YBenchPairedLoop.h"
#include "bench/YBenchRatioReporter.h"

#include "foundation/YClassFactory.h"
#include "foundation/YInputStream.h"
#include "foundation/YOutputStream.h"
#include "foundation/YString.h"
#include "net/YSocket.h"
#include "tests/modules/SSLStream/OpenSSL/YSSLTestSupport.h"

// Our TLS client against openssl s_server, beside a minimal client written straight on OpenSSL in
// this binary doing the same work on the same server:
// - download: connect, full handshake, a request for a 32 MiB file from s_server -WWW, then reads
//   into 64 KiB until the server closes;
// - handshake: connect and one full handshake (no resumption, chain and host name verified).
// Both clients switch delaying (Nagle) off on their connection. The handshakes are also set
// against `openssl s_time -new` on the same server (verifying the chain against the same CA),
// whose rate counts its user CPU seconds: ours is given as handshakes per user CPU second too.
// Before the timed runs, one handshake of each client prints what it negotiated (version, cipher
// suite, key exchange group, server key) and that it was a full handshake; the two must agree, and
// s_time is given the same version and cipher suite.
// Ours and the peers run as separate benchmarks, five repetitions each (nine for the handshakes) in
// random order; the main function prints our speed as a share of the peer's from the medians, by
// wall time and by the CPU time of the benchmark's thread ("cpu_ms", "user_ms" per iteration).
// The downloads and the handshakes also run side by side: one of ours and one of the minimal
// client's in every iteration, and s_time in turn with ours within every repetition. None of the
// three clients sends a close alert (s_time shuts down quietly): each closes the connection after
// the handshake, reading nothing.

namespace {

using namespace ysslTest;

constexpr uint64_t kDownloadBytes = 32u << 20;

void checkOrDie(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "benchmark setup failed: %s\n", what);
        std::abort();
    }
}

// The PKI, the served file and one s_server for the whole run.
struct Fixture {
    TestPKI pki;
    std::unique_ptr<PeerProcess> server;
    std::unique_ptr<ScopedTestRoots> roots;
    int port = -1;

    Fixture() {
        checkOrDie(pki.ok() && pki.makeLeaf("server", "localhost", "DNS:localhost", 30, false, true),
                   "test PKI");
        {
            std::ofstream file(pki.dir().file("bulk.bin"), std::ios::binary);
            std::string block(1 << 16, 'z');
            for (uint64_t n = 0; n < kDownloadBytes; n += block.size())
                file.write(block.data(), std::streamsize(block.size()));
        }
        roots = std::make_unique<ScopedTestRoots>(pki.caFile());
        server = std::make_unique<PeerProcess>(std::vector<std::string>{
            "sh", "-c",
            "cd '" + pki.dir().path() +
                "' && exec openssl s_server -accept 0 -WWW -cert server.pem -key server.key"});
        checkOrDie(server->waitForOutput("ACCEPT") && server->waitForOutput("\n", 2.0), "s_server start");
        const std::string& output = server->output();
        size_t line = output.find("ACCEPT");
        port = std::atoi(output.c_str() + output.find_last_of(':', output.find('\n', line)) + 1);
        checkOrDie(port > 0, "s_server port");
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

YSmartPtr<YSSLStream> openClient(StreamPair& pair) {
    pair = connectLoopback(fixture().port, 10.0);
    checkOrDie(bool(pair.socket) && pair.socket->setNoDelay() == 0, "connect");
    YSmartPtr<YSSLStream> tls =
        YClassFactory::shared()->createInstanceAs<YSSLStream>(YSSLStream_statics::typeNameVal, 0);
    checkOrDie(tls && tls->openClient(pair.input.get(), pair.output.get(),
                                      YString::stringWithUTF8String("localhost").get(), 0) == 0,
               "openClient");
    return tls;
}

// One download through our client; answers the body bytes received (head included).
uint64_t downloadOnce() {
    StreamPair pair;
    YSmartPtr<YSSLStream> tls = openClient(pair);
    static const std::string request = "GET /bulk.bin HTTP/1.0\r\n\r\n";
    checkOrDie(tls->outputStream()->write(request.data(), request.size()) == 0, "request");
    static char buffer[1 << 16];
    uint64_t total = 0;
    YSmartPtr<YInputStream> input = tls->inputStream();
    for (;;) {
        uint64_t count = 0;
        YResult result = input->read(buffer, sizeof buffer, &count);
        if (result == kYResultWouldBlockRead) {
            YResult waited = input->waitForData(10.0);
            checkOrDie(waited == 0 || waited == kYResultEndOfStream, "wait");
            continue;
        }
        if (result < 0)
            break;  // -103 close alert or -106 end: s_server closes after the file
        total += count;
    }
    return total;
}

// --- the minimal OpenSSL client --------------------------------------------------------------

using SSLContextPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SSLPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

// Verifies the server's chain against the test CA; no session cache, so every handshake is full.
SSL_CTX* peerContext() {
    static SSLContextPtr context = [] {
        SSLContextPtr made(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
        checkOrDie(
            made && SSL_CTX_load_verify_locations(made.get(), fixture().pki.caFile().c_str(), nullptr) == 1,
            "peer context");
        SSL_CTX_set_verify(made.get(), SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_session_cache_mode(made.get(), SSL_SESS_CACHE_OFF);
        return made;
    }();
    return context.get();
}

// A TLS connection of the minimal client, handshake done; the descriptor closes with it.
struct PeerConnection {
    int fd = -1;
    SSLPtr ssl{nullptr, &SSL_free};
    ~PeerConnection() {
        ssl.reset();
        if (fd >= 0)
            close(fd);
    }
};

void peerConnect(PeerConnection* connection) {
    connection->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(fixture().port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    checkOrDie(connection->fd >= 0 &&
                   connect(connection->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
               "peer connect");
    int on = 1;
    setsockopt(connection->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connection->ssl.reset(SSL_new(peerContext()));
    SSL* ssl = connection->ssl.get();
    checkOrDie(ssl && SSL_set_fd(ssl, connection->fd) == 1 &&
                   SSL_set_tlsext_host_name(ssl, "localhost") == 1 && SSL_set1_host(ssl, "localhost") == 1,
               "peer set-up");
    checkOrDie(SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK, "peer handshake");
}

// One handshake of the minimal client; the connection closes with it.
void peerHandshakeOnce() {
    PeerConnection connection;
    peerConnect(&connection);
}

// One download through the minimal client; answers the bytes received (head included).
uint64_t peerDownloadOnce() {
    PeerConnection connection;
    peerConnect(&connection);
    static const std::string request = "GET /bulk.bin HTTP/1.0\r\n\r\n";
    checkOrDie(SSL_write(connection.ssl.get(), request.data(), int(request.size())) == int(request.size()),
               "peer request");
    static char buffer[1 << 16];
    uint64_t total = 0;
    for (;;) {
        const int count = SSL_read(connection.ssl.get(), buffer, sizeof buffer);
        if (count <= 0)
            break;  // close alert or end: s_server closes after the file
        total += static_cast<uint64_t>(count);
    }
    return total;
}

// --- benchmarks ----------------------------------------------------------------------------------

// User CPU seconds of the calling thread so far (the share s_time counts of itself).
double threadUserSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

// The thread's CPU time ("cpu_ms") and user CPU time ("user_ms") per iteration over a timed loop.
class ThreadTimes {
public:
    ThreadTimes() : m_user(threadUserSeconds()) {}
    // Call right after the loop.
    void report(benchmark::State& state) const {
        m_cpu.report(state);
        if (state.iterations() > 0)
            state.counters["user_ms"] = (threadUserSeconds() - m_user) * 1e3 / double(state.iterations());
    }

private:
    YBenchThreadCPU m_cpu;
    double m_user;
};

void BM_TLSDownload(benchmark::State& state) {
    uint64_t received = 0;
    ThreadTimes times;
    for (auto _ : state)
        received = downloadOnce();
    times.report(state);
    checkOrDie(received > kDownloadBytes, "download size");
    state.SetBytesProcessed(int64_t(state.iterations() * kDownloadBytes));
}
BENCHMARK(BM_TLSDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_OpenSSLDownload(benchmark::State& state) {
    uint64_t received = 0;
    ThreadTimes times;
    for (auto _ : state)
        received = peerDownloadOnce();
    times.report(state);
    checkOrDie(received > kDownloadBytes, "peer download size");
    state.SetBytesProcessed(int64_t(state.iterations() * kDownloadBytes));
}
BENCHMARK(BM_OpenSSLDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void handshakeOnce() {
    StreamPair pair;
    YSmartPtr<YSSLStream> tls = openClient(pair);
    checkOrDie(tls->handshake() == 0, "handshake");
    pair.input->cancel();
}

void BM_TLSHandshake(benchmark::State& state) {
    handshakeOnce();
    ThreadTimes times;
    for (auto _ : state)
        handshakeOnce();
    times.report(state);
    state.SetItemsProcessed(state.iterations());
}
// The handshake rows take more repetitions than the downloads: a handshake lasts a few
// milliseconds, so load elsewhere on the machine moves a second of them more than a download.
constexpr int kHandshakeRepetitions = 9;
BENCHMARK(BM_TLSHandshake)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(kHandshakeRepetitions);

void BM_OpenSSLHandshake(benchmark::State& state) {
    ThreadTimes times;
    for (auto _ : state)
        peerHandshakeOnce();
    times.report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSSLHandshake)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(kHandshakeRepetitions);

// --- what both clients negotiate -----------------------------------------------------------------

// The parameters of an established session, as one line; empty when it resumed a session.
std::string negotiated(SSL* ssl) {
    if (!ssl || SSL_session_reused(ssl))
        return std::string();
    const int group = SSL_get_negotiated_group(ssl);
    EVP_PKEY* key = X509_get0_pubkey(SSL_get0_peer_certificate(ssl));
    const char* groupName = group > 0 ? OBJ_nid2sn(group) : nullptr;
    return std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl) + ", group " +
           (groupName ? groupName : "none") + ", server key " +
           (key ? EVP_PKEY_get0_type_name(key) : "none") + " " +
           std::to_string(key ? EVP_PKEY_get_bits(key) : 0) + " bits, full handshake";
}

// The s_time options that pin its version and cipher suite to the ones negotiated.
std::vector<std::string>& sTimeProtocol() {
    static std::vector<std::string> options;
    return options;
}

// One handshake of each client outside the timed runs: both must negotiate the same, and s_time is
// held to it.
void checkSameWork() {
    StreamPair pair;
    YSmartPtr<YSSLStream> tls = openClient(pair);
    checkOrDie(tls->handshake() == 0, "handshake");
    YOpenSSLStream* stream = yQuery<YOpenSSLStream>(tls.get());
    checkOrDie(stream && stream->session(), "our session");
    const std::string ours = negotiated(stream->session()->nativeSession());
    SSL* ssl = stream->session()->nativeSession();
    const std::string version = SSL_get_version(ssl);
    const std::string cipher = SSL_get_cipher_name(ssl);
    pair.input->cancel();

    PeerConnection connection;
    peerConnect(&connection);
    const std::string peer = negotiated(connection.ssl.get());
    printf("ours:            %s\nminimal client:  %s\n", ours.c_str(), peer.c_str());
    checkOrDie(!ours.empty() && ours == peer, "both clients negotiate the same");
    if (version == "TLSv1.3")
        sTimeProtocol() = {"-tls1_3", "-ciphersuites", cipher};
    else if (version == "TLSv1.2")
        sTimeProtocol() = {"-tls1_2", "-cipher", cipher};
    else
        checkOrDie(false, "a version s_time can be held to");
    std::string options;
    for (const std::string& option : sTimeProtocol())
        options += " " + option;
    printf("s_time -new:    %s\n", options.c_str());
}

// `openssl s_time -new` on the server for `seconds`, verifying its chain against the test CA, held
// to the version and cipher suite both clients negotiated.
std::vector<std::string> sTimeCommand(int seconds) {
    const std::string server = "127.0.0.1:" + std::to_string(fixture().port);
    std::vector<std::string> command{"openssl", "s_time", "-connect", server, "-new", "-time",
                                     std::to_string(seconds), "-CAfile", fixture().pki.caFile(), "-verify", "1"};
    command.insert(command.end(), sTimeProtocol().begin(), sTimeProtocol().end());
    return command;
}

// The handshakes and user CPU seconds of s_time's report, "<n> connections in <user>s; <rate>
// connections/user sec, ...".
void sTimeCounts(const std::string& output, double* connections, double* user) {
    const size_t line = output.find(" connections in ");
    checkOrDie(line != std::string::npos, "s_time report");
    const size_t lineStart = output.rfind('\n', line);
    *connections = std::atof(output.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1));
    *user = std::atof(output.c_str() + line + std::strlen(" connections in "));
    checkOrDie(*connections > 0 && *user > 0, "s_time counts");
}

// One run of `openssl s_time -new` for two seconds: every iteration's time is the wall time of one of
// its handshakes, "user_ms" its own count of user CPU per handshake.
void BM_STimeHandshake(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        PeerProcess stime(sTimeCommand(2));
        checkOrDie(stime.waitForExit(30.0) == 0, "s_time");
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double connections = 0, user = 0;
        sTimeCounts(stime.output(), &connections, &user);
        state.SetIterationTime(wall / connections);
        state.counters["user_ms"] = user * 1e3 / connections;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_STimeHandshake)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kHandshakeRepetitions);

// --- side by side ---------------------------------------------------------------------------------

// One of our handshakes and one of the minimal client's in every iteration, taking turns at going
// first: both meet the same load on the machine and the same state of the single-threaded s_server,
// where separate repetitions seconds apart do not.
void BM_HandshakeSideBySide(benchmark::State& state) {
    yBenchPairedLoop(
        state, "handshake",
        [] {
            handshakeOnce();
            return true;
        },
        [] {
            peerHandshakeOnce();
            return true;
        });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandshakeSideBySide)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(kHandshakeRepetitions);

// One download through ours and one through the minimal client in every iteration, taking turns at
// going first, for the same reason: a download's time follows s_server's and the machine's state.
void BM_DownloadSideBySide(benchmark::State& state) {
    yBenchPairedLoop(
        state, "download", [] { return downloadOnce() > kDownloadBytes; },
        [] { return peerDownloadOnce() > kDownloadBytes; });
    state.SetBytesProcessed(int64_t(state.iterations() * 2 * kDownloadBytes));
}
BENCHMARK(BM_DownloadSideBySide)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Seconds each side of the s_time row runs for (s_time's -time, whole seconds).
constexpr int kSideBySideSeconds = 2;

struct HandshakeRate {
    double wallPerHandshake = 0;  // seconds
    double userPerHandshake = 0;  // seconds of user CPU
};

// One `openssl s_time -new` run, timed from its first finished handshake (its first "*") to its
// exit, over the handshakes after the first: its start-up (loading the libraries, the CA file, the
// context) is no handshake and stays out, as our side's set-up does. The user CPU is its own count,
// over all of its handshakes.
HandshakeRate sTimeRun() {
    PeerProcess stime(sTimeCommand(kSideBySideSeconds));
    checkOrDie(stime.waitForOutput("*", 30.0), "s_time first handshake");
    const auto start = std::chrono::steady_clock::now();
    checkOrDie(stime.waitForExit(30.0) == 0, "s_time");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double connections = 0, user = 0;
    sTimeCounts(stime.output(), &connections, &user);
    checkOrDie(connections > 1, "s_time made more than one handshake");
    return {wall / (connections - 1), user / connections};
}

// One client's handshakes (`once` makes one) for as long as one s_time run lasts.
template <class Handshake>
HandshakeRate clientRun(Handshake once) {
    const double userStart = threadUserSeconds();
    const auto start = std::chrono::steady_clock::now();
    uint64_t count = 0;
    double wall = 0;
    do {
        once();
        ++count;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (wall < kSideBySideSeconds);
    return {wall / double(count), (threadUserSeconds() - userStart) / double(count)};
}

// s_time -new and a client of this process in turn in every iteration, order alternating from one
// iteration to the next: each repetition's two rates come from the same few seconds of the machine.
// The client is ours, or, for the floor of a client in this process, the minimal one.
template <void (*Once)()>
void sTimeSideBySide(benchmark::State& state) {
    static uint64_t turn = 0;
    for (auto _ : state) {
        HandshakeRate ours, theirs;
        if ((turn++ & 1) == 0) {
            ours = clientRun(Once);
            theirs = sTimeRun();
        } else {
            theirs = sTimeRun();
            ours = clientRun(Once);
        }
        state.SetIterationTime(ours.wallPerHandshake + theirs.wallPerHandshake);
        state.counters["ours_ms"] = ours.wallPerHandshake * 1e3;
        state.counters["theirs_ms"] = theirs.wallPerHandshake * 1e3;
        state.counters["ours_user_ms"] = ours.userPerHandshake * 1e3;
        state.counters["theirs_user_ms"] = theirs.userPerHandshake * 1e3;
    }
}

void BM_STimeSideBySide(benchmark::State& state) {
    sTimeSideBySide<handshakeOnce>(state);
}
BENCHMARK(BM_STimeSideBySide)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kHandshakeRepetitions);

// The same with the minimal client in our place ("ours_ms" is then its time): how close to s_time
// the least a client of this binary can do comes, in the same run.
void BM_STimeBesideMinimalClient(benchmark::State& state) {
    sTimeSideBySide<peerHandshakeOnce>(state);
}
BENCHMARK(BM_STimeBesideMinimalClient)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kHandshakeRepetitions);

}  // namespace

int main(int argc, char** argv) {
    (void)fixture();
    checkSameWork();
    YBenchRatioReporter reporter("ours / peer");
    if (!reporter.run(argc, argv))
        return 1;
    const std::string download = "BM_TLSDownload/min_time:1.000/real_time";
    const std::string peerDownload = "BM_OpenSSLDownload/min_time:1.000/real_time";
    const std::string repeats = "/repeats:" + std::to_string(kHandshakeRepetitions);
    const std::string handshake = "BM_TLSHandshake/min_time:1.000" + repeats + "/real_time";
    const std::string peerHandshake = "BM_OpenSSLHandshake/min_time:1.000" + repeats + "/real_time";
    const std::string stime = "BM_STimeHandshake/iterations:1" + repeats + "/manual_time";
    reporter.printSpeedShare("32 MiB download, peer the minimal client", download, peerDownload, 0.95);
    reporter.printCounterRatio("32 MiB download, peer the minimal client, CPU time", "cpu_ms", download,
                               peerDownload, "at most 1.05");
    reporter.printSpeedShare("full handshakes, peer the minimal client", handshake, peerHandshake, 1.00);
    reporter.printCounterRatio("full handshakes, peer the minimal client, CPU time", "cpu_ms", handshake,
                               peerHandshake, "at most 1.00");
    reporter.printSpeedShare("full handshakes, peer s_time -new, wall time", handshake, stime, 1.00);
    reporter.printCounterRatio("full handshakes, peer s_time -new, user CPU", "user_ms", handshake, stime,
                               "at most 1.00");
    const std::string pairedHandshake = "BM_HandshakeSideBySide/min_time:1.000" + repeats + "/real_time";
    const std::string pairedSTime = "BM_STimeSideBySide/iterations:1" + repeats + "/manual_time";
    reporter.printPairedRatio("full handshakes, side by side with the minimal client, wall time",
                              pairedHandshake, "ours_ms", "theirs_ms", "at most 1.00");
    reporter.printPairedRatio("full handshakes, side by side with the minimal client, CPU time",
                              pairedHandshake, "ours_cpu_ms", "theirs_cpu_ms", "at most 1.00");
    const std::string pairedDownload = "BM_DownloadSideBySide/min_time:2.000/real_time";
    reporter.printPairedRatio("32 MiB download, side by side with the minimal client, wall time", pairedDownload,
                              "ours_ms", "theirs_ms", "at most 1.05");
    reporter.printPairedRatio("32 MiB download, side by side with the minimal client, CPU time", pairedDownload,
                              "ours_cpu_ms", "theirs_cpu_ms", "none (shown beside the wall time)");
    reporter.printPairedRatio("full handshakes, in turn with s_time -new, wall time", pairedSTime, "ours_ms",
                              "theirs_ms", "at most 1.00");
    reporter.printPairedRatio("full handshakes, in turn with s_time -new, user CPU", pairedSTime,
                              "ours_user_ms", "theirs_user_ms", "at most 1.00");
    const std::string floorSTime = "BM_STimeBesideMinimalClient/iterations:1" + repeats + "/manual_time";
    reporter.printPairedRatio("minimal client's full handshakes, in turn with s_time -new, wall time", floorSTime,
                              "ours_ms", "theirs_ms", "none (the floor of a client in this binary)");
    benchmark::Shutdown();
    return 0;
}
