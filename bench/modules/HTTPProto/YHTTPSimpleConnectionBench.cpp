// Our HTTP transport against curl on the same nginx over loopback, in one run: a 64 MiB body with
// "Content-Length", the same body chunked, and 1,000 small GETs on one pooled connection.
// Both sides are timed by hand on the same terms: ours around the exchanges, curl by its own
// "%{time_total}" of each transfer, so that curl's start-up as a process is not counted (and Google
// Benchmark, which would size curl's iterations by this process's CPU time, sizes both by these
// times). The cases run five times each in random order; the ratios of the medians (ours / curl,
// lower is better) are printed at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench/YBenchRatioReporter.h"
#include "foundation/YString.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "modules/HTTPProto/YHTTPSimpleConnection.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"

namespace {

constexpr uint64_t kLargeSize = 64ull << 20;
constexpr int kSmallRequests = 1000;

// nginx serving one large file twice: as it is (with a length) and through SSI, which drops the
// length so that the body goes out chunked.
class Server {
public:
    bool start() {
        if (!m_dir.valid())
            return false;
        std::vector<ytest::LoopbackListener> listeners;
        if (!yhttptest::openNginxListeners(&listeners, 1))
            return false;
        m_port = listeners[0].port();
        const std::string& d = m_dir.path();
        std::filesystem::create_directories(d + "/www");
        std::string large(kLargeSize, 'x');
        for (uint64_t i = 0; i < kLargeSize; i += 4096)
            large[i] = static_cast<char>(i >> 12);
        m_dir.write("www/large.bin", large);
        m_dir.write("www/small.txt", "hello, pooled world\n");
        std::string config =
            "user root;\nworker_processes 1;\n"
            "error_log " +
            d + "/error.log;\npid " + d +
            "/nginx.pid;\n"
            "events { worker_connections 64; }\n"
            "http {\n  access_log off;\n"
            "  client_body_temp_path " +
            d + "/body;\n  proxy_temp_path " + d +
            "/proxy;\n"
            "  fastcgi_temp_path " +
            d + "/fastcgi;\n  uwsgi_temp_path " + d +
            "/uwsgi;\n"
            "  scgi_temp_path " +
            d +
            "/scgi;\n"
            "  default_type application/octet-stream;\n  keepalive_requests 100000;\n"
            "  server {\n    listen 127.0.0.1:" +
            std::to_string(m_port) +
            ";\n"
            "    root " +
            d +
            "/www;\n"
            "    location /chunked/ { alias " +
            d +
            "/www/; ssi on; ssi_types *; }\n"
            "  }\n}\n";
        std::string conf = m_dir.write("nginx.conf", config);
        return yhttptest::startNginx(m_process, d, conf, listeners);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    const yhttptest::TempDir& dir() const { return m_dir; }

private:
    yhttptest::TempDir m_dir;
    int m_port = -1;
    yhttptest::ServerProcess m_process;
};

Server* gServer = nullptr;

Y_STATICS(ByteCounter);

class ByteCounter final : public YInherits<YObject, ByteCounter_statics::typeNameVal> {
public:
    void onData(YSmartPtr<YHTTPSimpleConnection>, YSmartPtr<YMutableData> data) { bytes += data->length(); }
    void onFinish(YSmartPtr<YHTTPSimpleConnection>) { finished = true; }
    uint64_t bytes = 0;
    bool finished = false;
};

// One exchange on this thread; the body is counted, not kept.
uint64_t fetch(const std::string& url, bool* ok) {
    YSmartPtr<YHTTPRequest> request =
        YHTTPRequest::requestWithURL(YURL::URLWithString(YString::stringWithUTF8String(url.c_str())));
    YSmartPtr<YHTTPSimpleConnection> connection = YHTTPSimpleConnection::connectionWithRequest(request, true);
    connection->setUsesProxySettings(false);
    YSmartPtr<ByteCounter> counter(new ByteCounter);
    connection->dataListeners.add(ySelector(counter.get(), &ByteCounter::onData).get());
    connection->finishListeners.add(ySelector(counter.get(), &ByteCounter::onFinish).get());
    (void)connection->runSynchronously();
    *ok = counter->finished;
    return counter->bytes;
}

// One curl run; answers the bytes of all its transfers and adds their times (seconds) to `seconds`.
uint64_t curlDownload(const std::vector<std::string>& extra, double* seconds) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-w", "%{size_download} %{time_total}\\n"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    yhttptest::ProcessResult result = yhttptest::runProcess(argv, "", 120);
    if (!result.ran || result.status != 0)
        return 0;
    uint64_t total = 0;
    for (const std::string& line : yhttptest::splitLines(result.out)) {
        std::istringstream fields(line);
        uint64_t size = 0;
        double time = 0;
        if (!(fields >> size >> time))
            return 0;
        total += size;
        *seconds += time;
    }
    return total;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OursLarge(benchmark::State& state, const char* path) {
    uint64_t bytes = 0;
    bool ok = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bytes = fetch(gServer->url(path), &ok);
        state.SetIterationTime(secondsSince(start));
        if (!ok)
            break;
    }
    if (!ok || bytes != kLargeSize)
        state.SkipWithError("short body");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeSize));
}

void BM_CurlLarge(benchmark::State& state, const char* path) {
    uint64_t bytes = 0;
    for (auto _ : state) {
        double seconds = 0;
        bytes = curlDownload({"-o", "/dev/null", gServer->url(path)}, &seconds);
        state.SetIterationTime(seconds);
        if (bytes != kLargeSize)
            break;
    }
    if (bytes != kLargeSize)
        state.SkipWithError("curl: short body");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeSize));
}

void BM_OursSmallPooled(benchmark::State& state) {
    uint64_t total = 0;
    bool ok = true;
    for (auto _ : state) {
        total = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSmallRequests && ok; ++i)
            total += fetch(gServer->url("/small.txt"), &ok);
        state.SetIterationTime(secondsSince(start));
    }
    if (!ok || total != kSmallRequests * 20ull)
        state.SkipWithError("small GETs failed");
}

void BM_CurlSmallPooled(benchmark::State& state) {
    // One curl process, all URLs on one reused connection.
    std::string config;
    for (int i = 0; i < kSmallRequests; ++i)
        config += "url = \"" + gServer->url("/small.txt") + "\"\noutput = \"/dev/null\"\n";
    std::string file = gServer->dir().write("curl.conf", config);
    uint64_t total = 0;
    for (auto _ : state) {
        double seconds = 0;
        total = curlDownload({"-K", file}, &seconds);
        state.SetIterationTime(seconds);
    }
    if (total != kSmallRequests * 20ull)
        state.SkipWithError("curl: small GETs failed");
}

}  // namespace

int main(int argc, char** argv) {
    Server server;
    if (!server.start()) {
        std::printf("nginx could not be started\n");
        return 1;
    }
    gServer = &server;
    benchmark::RegisterBenchmark("Ours/64MiB/Content-Length", BM_OursLarge, "/large.bin")
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Curl/64MiB/Content-Length", BM_CurlLarge, "/large.bin")
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Ours/64MiB/chunked", BM_OursLarge, "/chunked/large.bin")
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Curl/64MiB/chunked", BM_CurlLarge, "/chunked/large.bin")
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Ours/1000 small pooled GETs", BM_OursSmallPooled)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Curl/1000 small pooled GETs", BM_CurlSmallPooled)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    YBenchRatioReporter reporter("ours / curl");
    if (!reporter.run(argc, argv))
        return 1;
    benchmark::Shutdown();
    reporter.printRatio("64 MiB with Content-Length", "Ours/64MiB/Content-Length/manual_time",
                        "Curl/64MiB/Content-Length/manual_time");
    reporter.printRatio("64 MiB chunked", "Ours/64MiB/chunked/manual_time", "Curl/64MiB/chunked/manual_time");
    reporter.printRatio("1000 small pooled GETs", "Ours/1000 small pooled GETs/manual_time",
                        "Curl/1000 small pooled GETs/manual_time");
    gServer = nullptr;
    return 0;
}
