/*
 * Times parsing and writing the same generated JSON document with YJSON and with nlohmann::json.
 * The text is built once from a fixed seed and shared by all four benchmarks, with a decoded
 * YString copy for the YJSON side. Each benchmark checks its operation outside the timed loop and
 * aborts on a mismatch. main runs them through a reporter and then prints one ratio for parsing
 * and one for writing.
 */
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

#include "bench/YBenchRatioReporter.h"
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
        // Stops at the first record that brings the text to 1048576 bytes or more, so the document
        // exceeds that by at most one record's length.
        for (int64_t i = 0; text->size() < kDocumentBytes; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            char record[512];
            // The doubled backslash puts the escape into the text as six ASCII characters, so both
            // parsers have to decode it. The offset leaves the 32-bit range once x reaches
            // 1048576, and the ratio has exactly three decimals, such as 7.042.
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
        // detach hands the reference to the static pointer, so the string outlives s and stays
        // until the process exits.
        return s.detach();
    }();
    return YSmartPtr<YString>(made);
}

// Gives 0 for an object that is not an array, which cannot equal the expected count because the
// document has at least one record.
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
    // Counts the UTF-8 bytes of the document although YJSON reads UTF-16, so that both parsers'
    // rates share one unit.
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
    // The written text must parse back to the same number of records; the contents of the records
    // are not compared.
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
    // Uses the size of the source text, not of the dump, as BM_YJSONWrite does, so both rates have
    // the same base.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * documentText().size()));
}

BENCHMARK(BM_YJSONParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YJSONWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    YBenchRatioReporter reporter("YJSON / nlohmann::json");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These strings must equal the registered names, which have no suffix because no Arg is given.
    reporter.printRatio("1 MiB document, parse", "BM_YJSONParse", "BM_NlohmannParse");
    reporter.printRatio("1 MiB document, print", "BM_YJSONWrite", "BM_NlohmannDump");
    benchmark::Shutdown();
    return 0;
}
