#include "modules/HTTPProto/YHTTPMessage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"

// Parsing response heads with YHTTPMessage beside Python's http.client on the same heads in the
// same run. Python runs as a subprocess that parses the heads in a loop for about two seconds and
// prints its rate (heads per second); it is the floor the parser must clear. The heads are the
// kind a client reads: a static file and a redirect as nginx writes them, an API answer with
// cookies and caching fields, and a short 204.

namespace {

void checkOrDie(bool ok) {
    if (!ok)
        std::abort();
}

const std::vector<std::string>& heads() {
    static const std::vector<std::string> made = {
        "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Thu, 17 Dec 2026 00:55:40 GMT\r\n"
        "Content-Type: text/html\r\nContent-Length: 6\r\nLast-Modified: Thu, 17 Dec 2026 00:55:39 GMT\r\n"
        "Connection: close\r\nETag: \"6941ff6b-6\"\r\nAccept-Ranges: bytes\r\n\r\n",
        "HTTP/1.1 302 Moved Temporarily\r\nServer: nginx/1.22.1\r\nDate: Thu, 17 Dec 2026 00:55:40 GMT\r\n"
        "Content-Type: text/html\r\nContent-Length: 145\r\nConnection: close\r\nLocation: "
        "http://x/index.html\r\n\r\n",
        "HTTP/1.1 200 OK\r\nDate: Thu, 17 Dec 2026 00:55:40 GMT\r\nContent-Type: application/x-plist\r\n"
        "Content-Length: 1834\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5, max=100\r\n"
        "Cache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n"
        "Set-Cookie: sessionid=8c1f6e0a93b24f0d9a8a2f4d1e0c7b65; Path=/; HttpOnly; Secure\r\n"
        "Set-Cookie: region=eu-west; Path=/; Max-Age=86400\r\nX-Corr-Token: "
        "4f7d2c1a-9b8e-4d3c-a2f1-0e9d8c7b6a5f\r\n"
        "Strict-Transport-Security: max-age=31536000; includeSubDomains\r\nVary: Accept-Encoding\r\n"
        "X-Content-Type-Options: nosniff\r\n\r\n",
        "HTTP/1.1 204 No Content\r\nDate: Thu, 17 Dec 2026 00:55:40 GMT\r\nConnection: keep-alive\r\n\r\n",
    };
    return made;
}

void BM_YHTTPMessageParseHeads(benchmark::State& state) {
    const std::vector<std::string>& all = heads();
    for (const std::string& head : all) {
        YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
        checkOrDie(m->appendBytes(head.data(), head.size(), nullptr, true) == 0 && m->isHeadComplete());
    }
    for (auto _ : state) {
        for (const std::string& head : all) {
            YSmartPtr<YHTTPMessage> m = YHTTPMessage::emptyResponseMessage();
            YResult result = m->appendBytes(head.data(), head.size(), nullptr, true);
            benchmark::DoNotOptimize(result);
            benchmark::DoNotOptimize(m.get());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_YHTTPMessageParseHeads)->Unit(benchmark::kMicrosecond);

const std::string kPythonRate = ytest::peerScript("http_parse_rate.py");

// Heads per second of Python's http.client, or a negative value when it could not run.
double pythonHeadsPerSecond() {
    std::string input;
    static const char* digits = "0123456789abcdef";
    for (const std::string& head : heads()) {
        for (unsigned char c : head) {
            input += digits[c >> 4];
            input += digits[c & 15];
        }
        input += '\n';
    }
    // Two minutes at the most for its two seconds of parsing, on a loaded machine.
    const ytest::ProcessResult python = ytest::runProcess({"/usr/bin/python3", kPythonRate}, input, 120);
    if (!python.ran || python.status != 0 || python.out.empty()) {
        fputs(python.err.c_str(), stderr);
        return -1;
    }
    return std::strtod(python.out.c_str(), nullptr);
}

// The console report, plus our best items per second for the closing ratio.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && it != run.counters.end())
                m_best = std::max(m_best, static_cast<double>(it->second));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double best() const { return m_best; }

private:
    double m_best = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double python = pythonHeadsPerSecond();
    if (python <= 0) {
        printf("Python http.client: could not run /usr/bin/python3\n");
        return 0;
    }
    printf("heads per second: YHTTPMessage %.0f, Python http.client %.0f\n", reporter.best(), python);
    printf("YHTTPMessage / http.client = %.2f\n", reporter.best() / python);
    return 0;
}
