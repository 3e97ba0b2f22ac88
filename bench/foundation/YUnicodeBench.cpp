/*
 * Builds one text and its UTF-16 form on first use, then times our converter and iconv in each
 * direction on those same buffers. Results are cross-checked before timing: iconv's UTF-16 must
 * equal ours byte for byte, and both converters must turn that UTF-16 back into the original text,
 * or the run aborts. All four rows count the UTF-8 size as bytes processed, so their rates are
 * comparable even across directions. The reporter keeps the times that main turns into ratios.
 */
#include "foundation/YUnicode.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// UTF-8 to UTF-16 and back on 1 MiB of mixed-script text, beside glibc's iconv on the same input in
// the same binary. The run ends with the ratio of iconv's time to ours for each direction (above 1
// means we are faster).

namespace {

// An upper limit: the text may end a little short of it, so the code below uses text.size().
constexpr size_t kTextBytes = 1 << 20;

void checkOrDie(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// Log-line-like English with runs of Cyrillic, Greek, CJK, Arabic and emoji, repeated to 1 MiB and
// cut at a sequence boundary.
const std::string& mixedText() {
    static const std::string text = [] {
        const std::string sample =
            "2024-06-11 12:00:01.250 [session] user connected from 10.0.0.7, display :0 (1920x1080) "
            "Пользователь подключился к рабочему столу. "
            "Ο χρήστης συνδέθηκε στην επιφάνεια εργασίας. "
            "用户已连接到远程桌面，正在传输屏幕图像。 "
            "تم اتصال المستخدم بسطح المكتب البعيد. "
            "status: ok \xF0\x9F\x98\x80 \xF0\x9F\x9A\x80 latency 12 ms, fps 30\n";
        std::string out;
        // Adds whole samples only, so no multi-byte sequence is split.
        while (out.size() + sample.size() <= kTextBytes)
            out += sample;
        size_t i = 0;
        // Fills the rest from the sample's leading ASCII and stops at its first non-ASCII byte.
        // The cast matters where char is signed: a byte such as 0xD0 would be negative and pass as
        // below 0x80.
        while (out.size() < kTextBytes && i < sample.size() && static_cast<unsigned char>(sample[i]) < 0x80)
            out += sample[i++];
        return out;
    }();
    return text;
}

const std::vector<char16_t>& mixedUnits() {
    static const std::vector<char16_t> units = [] {
        const std::string& text = mixedText();
        // One unit per input byte is enough: sequences of one to three bytes become one unit, and
        // four bytes become two.
        std::vector<char16_t> out(text.size());
        uint64_t count = 0;
        checkOrDie(utf8ToUTF16(out.data(), text.data(), static_cast<int64_t>(text.size()), &count), "decode");
        out.resize(count);
        return out;
    }();
    return units;
}

// One iconv descriptor per direction, kept across iterations; the state is reset before each run.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
        // iconv_open reports failure as -1 cast to iconv_t, not as null.
        checkOrDie(m_cd != reinterpret_cast<iconv_t>(-1), "iconv_open");
    }
    ~Iconv() { iconv_close(m_cd); }
    // A copy would close the same descriptor twice.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Bytes written, or -1 on failure.
    long convert(const void* in, size_t inBytes, void* out, size_t outBytes) {
        // Null buffers put the descriptor back into its initial state, so an earlier call can't
        // affect this one.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        // iconv takes a non-const input pointer; it advances the pointer and leaves the text
        // unchanged.
        char* inPtr = static_cast<char*>(const_cast<void*>(in));
        char* outPtr = static_cast<char*>(out);
        size_t outLeft = outBytes;
        // The result is -1 for invalid or truncated input and for a full output buffer. Other
        // values count irreversible conversions, not bytes, so the size comes from the space left.
        // inBytes is this call's own copy, which iconv counts down.
        if (iconv(m_cd, &inPtr, &inBytes, &outPtr, &outLeft) == static_cast<size_t>(-1))
            return -1;
        return static_cast<long>(outBytes - outLeft);
    }

private:
    iconv_t m_cd;
};

void BM_Utf8ToUtf16(benchmark::State& state) {
    const std::string& text = mixedText();
    std::vector<char16_t> out(text.size());
    for (auto _ : state) {
        uint64_t count = 0;
        benchmark::DoNotOptimize(
            utf8ToUTF16(out.data(), text.data(), static_cast<int64_t>(text.size()), &count));
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the output as read, so the stores can't be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToUtf16);

void BM_IconvUtf8ToUtf16(benchmark::State& state) {
    const std::string& text = mixedText();
    const std::vector<char16_t>& expected = mixedUnits();
    std::vector<char16_t> out(text.size());
    // The byte order is named because plain UTF-16 would make glibc write a byte order mark, and
    // the comparison with our units would fail.
    Iconv cd("UTF-16LE", "UTF-8");
    const long written = cd.convert(text.data(), text.size(), out.data(), out.size() * 2);
    // The length is compared first, so a result of -1 aborts before memcmp could take it as a
    // size.
    checkOrDie(written == static_cast<long>(expected.size() * 2) &&
                   memcmp(out.data(), expected.data(), static_cast<size_t>(written)) == 0,
               "iconv and utf8ToUTF16 agree");
    for (auto _ : state) {
        benchmark::DoNotOptimize(cd.convert(text.data(), text.size(), out.data(), out.size() * 2));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IconvUtf8ToUtf16);

void BM_Utf16ToUtf8(benchmark::State& state) {
    const std::string& text = mixedText();
    const std::vector<char16_t>& units = mixedUnits();
    // More than enough room: one unit yields at most three UTF-8 bytes, and a surrogate pair
    // yields four for its two units.
    std::vector<char> out(units.size() * 6 + 6);
    uint64_t written = 0;
    checkOrDie(utf16ToUTF8(out.data(), units.data(), units.size(), nullptr, &written, true) &&
                   written == text.size() && memcmp(out.data(), text.data(), text.size()) == 0,
               "round trip");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            utf16ToUTF8(out.data(), units.data(), units.size(), nullptr, &written, true));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf16ToUtf8);

void BM_IconvUtf16ToUtf8(benchmark::State& state) {
    const std::string& text = mixedText();
    const std::vector<char16_t>& units = mixedUnits();
    std::vector<char> out(units.size() * 6 + 6);
    Iconv cd("UTF-8", "UTF-16LE");
    const long written = cd.convert(units.data(), units.size() * 2, out.data(), out.size());
    checkOrDie(written == static_cast<long>(text.size()) && memcmp(out.data(), text.data(), text.size()) == 0,
               "iconv round trip");
    for (auto _ : state) {
        benchmark::DoNotOptimize(cd.convert(units.data(), units.size() * 2, out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IconvUtf16ToUtf8);

// The console report, plus the time per iteration of every run for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Skips the aggregate rows. With repetitions the last run under a name is kept.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Ours at 500000 and iconv at 1000000 prints 2.00. Prints nothing when either row is missing,
    // for example because a filter left it out.
    void printRatio(const char* label, const char* ours, const char* theirs) const {
        auto a = m_seconds.find(ours);
        auto b = m_seconds.find(theirs);
        if (a == m_seconds.end() || b == m_seconds.end() || a->second <= 0)
            return;
        printf("%s: iconv / ours = %.2f\n", label, b->second / a->second);
    }

private:
    // The values are in each row's time unit; no row here sets one, so all share the default and
    // the ratio is sound.
    std::map<std::string, double> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered functions exactly, or the line is silently left out.
    reporter.printRatio("UTF-8 -> UTF-16 (1 MiB mixed script)", "BM_Utf8ToUtf16", "BM_IconvUtf8ToUtf16");
    reporter.printRatio("UTF-16 -> UTF-8 (1 MiB mixed script)", "BM_Utf16ToUtf8", "BM_IconvUtf16ToUtf8");
    benchmark::Shutdown();
    return 0;
}
