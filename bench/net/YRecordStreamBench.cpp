#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDataOutputStream.h"
#include "net/YCryptInputStream.h"
#include "net/YCryptOutputStream.h"

// Encrypted record streams in 16 KiB writes and reads, beside the raw AES-128-CBC speed of the
// openssl command measured in the same run ("openssl speed -evp aes-128-cbc", its 16384-byte
// column). Each benchmark prints its own throughput, the openssl figure and their ratio; the goal
// is a ratio of at least 0.7.

namespace {

constexpr uint64_t kWrite = 16384;
constexpr uint64_t kTotal = 8 << 20;  // payload bytes per iteration
constexpr uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void checkOrDie(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// Bytes per second of "openssl speed" for 16384-byte buffers, measured once; 0 when it did not run.
double opensslBytesPerSecond() {
    static const double value = [] {
        FILE* pipe =
            popen("/usr/bin/openssl speed -seconds 1 -bytes 16384 -mr -evp aes-128-cbc 2>/dev/null", "r");
        if (!pipe)
            return 0.0;
        double result = 0;
        char line[512];
        while (fgets(line, sizeof line, pipe)) {
            // "+F:<n>:AES-128-CBC:<bytes per second>"
            if (strncmp(line, "+F:", 3) != 0)
                continue;
            const char* last = strrchr(line, ':');
            if (last)
                result = strtod(last + 1, nullptr);
        }
        pclose(pipe);
        return result;
    }();
    return value;
}

// An output stream that drops what it is given, so that only the encoding is measured.
Y_STATICS(YDiscardingOutputStream);

class YDiscardingOutputStream final
    : public YInherits<YOutputStream, YDiscardingOutputStream_statics::typeNameVal> {
public:
    YResult write(const void* bytes, uint64_t length) override {
        benchmark::DoNotOptimize(bytes);
        m_total += length;
        return 0;
    }
    uint64_t m_total = 0;
};

void report(benchmark::State& state, double seconds) {
    const double ours = seconds > 0 ? static_cast<double>(state.iterations() * kTotal) / seconds : 0;
    const double peer = opensslBytesPerSecond();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
    state.counters["openssl_MBps"] = peer / 1e6;
    state.counters["ours_MBps"] = ours / 1e6;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

void BM_RecordStreamEncode(benchmark::State& state) {
    const std::vector<uint8_t> payload(kWrite, 0x5A);
    YSmartPtr<YDiscardingOutputStream> sink(new YDiscardingOutputStream());
    YSmartPtr<YCryptOutputStream> stream = YCryptOutputStream::streamWithDestination(sink.get());
    checkOrDie(stream->setKey(YData::dataWithBytes(kKey, sizeof kKey)) == 0, "key");
    checkOrDie(stream->write(payload.data(), payload.size()) == 0, "first write");
    (void)opensslBytesPerSecond();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t n = 0; n < kTotal; n += kWrite)
            checkOrDie(stream->write(payload.data(), payload.size()) == 0, "write");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // 16384 bytes are one record of 16400 bytes (2 + 16384, rounded up to a block).
    checkOrDie(sink->m_total == 16 + (state.iterations() * kTotal / kWrite + 1) * 16400, "encoded size");
    report(state, seconds);
}
BENCHMARK(BM_RecordStreamEncode)->Unit(benchmark::kMillisecond);

void BM_RecordStreamDecode(benchmark::State& state) {
    YSmartPtr<YMutableData> wire = YMutableData::data();
    {
        const std::vector<uint8_t> payload(kWrite, 0xA5);
        YSmartPtr<YCryptOutputStream> writer =
            YCryptOutputStream::streamWithDestination(YDataOutputStream::outputStreamToData(wire).get());
        checkOrDie(writer->setKey(YData::dataWithBytes(kKey, sizeof kKey)) == 0, "key");
        for (uint64_t n = 0; n < kTotal; n += kWrite)
            checkOrDie(writer->write(payload.data(), payload.size()) == 0, "write");
    }
    (void)opensslBytesPerSecond();
    std::vector<uint8_t> buffer(kWrite);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        YSmartPtr<YCryptInputStream> reader =
            YCryptInputStream::streamWithSource(YDataInputStream::inputStreamWithData(wire).get());
        checkOrDie(reader->setKey(YData::dataWithBytes(kKey, sizeof kKey)) == 0, "key");
        uint64_t total = 0;
        for (;;) {
            uint64_t count = 0;
            const YResult result = reader->read(buffer.data(), buffer.size(), &count);
            total += count;
            if (result != 0)
                break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        checkOrDie(total == kTotal && buffer[kWrite - 1] == 0xA5, "decoded payload");
    }
    report(state, seconds);
}
BENCHMARK(BM_RecordStreamDecode)->Unit(benchmark::kMillisecond);

}  // namespace
