#include "foundation/YJSON.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

// Reading and writing one JSON document of about 1 MiB with YJSON beside nlohmann::json on the
// same text in the same run. YJSON reads from a YString (UTF-16, decoded once before timing) and
// writes one; nlohmann reads from and writes UTF-8 std::string.

namespace {

void checkOrDie(bool ok) {
    if (!ok)
        std::abort();
}

constexpr size_t kDocumentBytes = 1 << 20;

// Records of the kinds a reply or a device listing holds: names, numbers, flags, nulls, nested
// lists and a little non-ASCII text. The same text every run.
const std::string& documentText() {
    static const std::string* made = [] {
        auto* text = new std::string("[");
        uint32_t x = 2463534242u;
        for (int64_t i = 0; text->size() < kDocumentBytes; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            char record[512];
            snprintf(record, sizeof record,
                     "%s{\"name\": \"device-%u\", \"label\": \"Caf\\u00e9 %lld\", \"size\": %u, "
                     "\"offset\": %lld, \"ratio\": %u.%03u, \"removable\": %s, \"mountpoint\": null, "
                     "\"children\": [%u, %u, \"sd%c\"]}",
                     i ? ", " : "", x, static_cast<long long>(i), x % 1000000,
                     static_cast<long long>(x) * 4096, x % 100, x % 1000, (x & 1) ? "true" : "false", x % 7,
                     x % 11, 'a' + static_cast<char>(x % 26));
            *text += record;
        }
        *text += "]";
        return text;
    }();
    return *made;
}

YSmartPtr<YString> documentString() {
    static YString* made = [] {
        const std::string& text = documentText();
        YSmartPtr<YString> s = YString::stringWithBytes(text.data(), text.size(), YStringEncodingUTF8);
        checkOrDie(s);
        return s.detach();
    }();
    return YSmartPtr<YString>(made);
}

uint64_t recordCount(YObject* parsed) {
    YArray* array = yQuery<YArray>(parsed);
    return array ? array->count() : 0;
}

void BM_YJSONParse(benchmark::State& state) {
    YSmartPtr<YString> text = documentString();
    const uint64_t expected = nlohmann::json::parse(documentText()).size();
    checkOrDie(recordCount(YJSON::objectWithString(text)) == expected);
    for (auto _ : state) {
        YSmartPtr<YObject> parsed = YJSON::objectWithString(text);
        benchmark::DoNotOptimize(parsed.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText().size()));
}

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = documentText();
    checkOrDie(nlohmann::json::parse(text).is_array());
    for (auto _ : state) {
        nlohmann::json parsed = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(parsed.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_YJSONWrite(benchmark::State& state) {
    YSmartPtr<YObject> parsed = YJSON::objectWithString(documentString());
    YSmartPtr<YMutableString> once = YJSON::stringWithObject(parsed);
    checkOrDie(once && recordCount(YJSON::objectWithString(once)) == recordCount(parsed));
    for (auto _ : state) {
        YSmartPtr<YMutableString> written = YJSON::stringWithObject(parsed);
        benchmark::DoNotOptimize(written.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText().size()));
}

void BM_NlohmannDump(benchmark::State& state) {
    nlohmann::json parsed = nlohmann::json::parse(documentText());
    checkOrDie(nlohmann::json::parse(parsed.dump()).size() == parsed.size());
    for (auto _ : state) {
        std::string written = parsed.dump();
        benchmark::DoNotOptimize(written.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText().size()));
}

BENCHMARK(BM_YJSONParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YJSONWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

// The console report, plus the real time per iteration of every repetition, for closing ratios of
// the same run (the median and the best repetition of each side).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                m_seconds[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const char* label, const std::string& ours, const std::string& theirs) {
        auto a = m_seconds.find(ours);
        auto b = m_seconds.find(theirs);
        if (a == m_seconds.end() || b == m_seconds.end())
            return;
        double oursMedian = median(a->second), theirsMedian = median(b->second);
        double oursBest = *std::min_element(a->second.begin(), a->second.end());
        double theirsBest = *std::min_element(b->second.begin(), b->second.end());
        if (theirsMedian <= 0 || theirsBest <= 0)
            return;
        printf("%s: YJSON / nlohmann::json = %.2f (median of %zu), %.2f (best)\n", label,
               oursMedian / theirsMedian, a->second.size(), oursBest / theirsBest);
    }

private:
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    std::map<std::string, std::vector<double>> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("1 MiB document, parse", "BM_YJSONParse", "BM_NlohmannParse");
    reporter.printRatio("1 MiB document, print", "BM_YJSONWrite", "BM_NlohmannDump");
    benchmark::Shutdown();
    return 0;
}
