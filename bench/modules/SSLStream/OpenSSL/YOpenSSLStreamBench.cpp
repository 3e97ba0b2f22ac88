#include "modules/SSLStream/OpenSSL/YOpenSSLStream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/YClassFactory.h"
#include "foundation/YInputStream.h"
#include "foundation/YOutputStream.h"
#include "foundation/YString.h"
#include "net/YSocket.h"
#include "tests/modules/SSLStream/OpenSSL/YSSLTestSupport.h"

// Our TLS client against openssl s_server, with OpenSSL's own clients measured in the same run:
// - download: a 32 MiB file from s_server -WWW, ours vs openssl s_client (one process per run, so
//   its start-up and handshake are in its time; at this size they are a few percent);
// - handshake: full handshakes (no resumption, certificate verified), ours vs openssl s_time -new.
// The counters print both rates and ours / theirs.

namespace {

using namespace ysslTest;

constexpr uint64_t kDownloadBytes = 32u << 20;

void checkOrDie(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "benchmark setup failed: %s\n", what);
        std::abort();
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    checkOrDie(bool(pair.socket), "connect");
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

// One download through openssl s_client; answers its wall time.
double peerDownloadSeconds() {
    std::string request = "GET /bulk.bin HTTP/1.0\r\n\r\n";
    auto start = std::chrono::steady_clock::now();
    int status =
        runCommand({"sh", "-c",
                    "openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(fixture().port) +
                        " -servername localhost -verify_hostname localhost -verify_return_error -CAfile '" +
                        fixture().pki.caFile() + "' > /dev/null 2>&1"},
                   nullptr, &request, 60.0);
    double seconds = secondsSince(start);
    checkOrDie(status == 0 || status == 1, "s_client download");
    return seconds;
}

void BM_TLSDownload(benchmark::State& state) {
    checkOrDie(downloadOnce() > kDownloadBytes, "download size");
    for (auto _ : state)
        benchmark::DoNotOptimize(downloadOnce());
    state.SetBytesProcessed(int64_t(state.iterations() * kDownloadBytes));

    // The peer, outside the timed loop: the best of three runs.
    double peer = 1e9;
    for (int i = 0; i < 3; ++i)
        peer = std::min(peer, peerDownloadSeconds());
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        downloadOnce();
    double oursSeconds = secondsSince(start) / 3;
    state.counters["ours_MiBps"] = double(kDownloadBytes) / oursSeconds / (1 << 20);
    state.counters["s_client_MiBps"] = double(kDownloadBytes) / peer / (1 << 20);
    state.counters["ours_per_s_client"] = peer / oursSeconds;
}
BENCHMARK(BM_TLSDownload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void handshakeOnce() {
    StreamPair pair;
    YSmartPtr<YSSLStream> tls = openClient(pair);
    checkOrDie(tls->handshake() == 0, "handshake");
    pair.input->cancel();
}

// Full handshakes per second of openssl s_time against the same server (wall clock of the run).
double peerHandshakesPerSecond() {
    std::string output;
    auto start = std::chrono::steady_clock::now();
    int status = runCommand({"openssl", "s_time", "-connect", "127.0.0.1:" + std::to_string(fixture().port),
                             "-new", "-time", "2", "-CAfile", fixture().pki.caFile(), "-verify", "1"},
                            &output, nullptr, 30.0);
    double seconds = secondsSince(start);
    checkOrDie(status == 0, "s_time");
    size_t at = output.find(" connections in ");
    checkOrDie(at != std::string::npos, "s_time output");
    size_t begin = output.rfind('\n', at);
    long connections = std::atol(output.c_str() + (begin == std::string::npos ? 0 : begin + 1));
    checkOrDie(connections > 0, "s_time count");
    return double(connections) / seconds;
}

void BM_TLSHandshake(benchmark::State& state) {
    handshakeOnce();
    for (auto _ : state)
        handshakeOnce();
    auto start = std::chrono::steady_clock::now();
    constexpr int kSample = 50;
    for (int i = 0; i < kSample; ++i)
        handshakeOnce();
    double ours = kSample / secondsSince(start);
    double peer = peerHandshakesPerSecond();
    state.counters["ours_per_s"] = ours;
    state.counters["s_time_per_s"] = peer;
    state.counters["ours_per_s_time"] = ours / peer;
}
BENCHMARK(BM_TLSHandshake)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
