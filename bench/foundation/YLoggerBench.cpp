// Records per second into the rotating log file (2 MiB per file, 5 copies, the service's columns)
// from one and from four threads, and the cost of a call whose level no output admits, each beside
// spdlog writing the same kind of line to its own rotating file in the same run (flushed per record,
// as ours is written through). Every case runs five times (the rotating-file ones nine), all in
// random order, so that load elsewhere on the machine falls on both loggers alike; the main function
// prints our speed as a share of spdlog's from the medians of each pair.

#include <benchmark/benchmark.h>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/YBenchCPU.h"
#include "bench/YBenchRatioReporter.h"

#include "foundation/YLogger.h"
#include "foundation/YLoggerOutputStream.h"
#include "foundation/YOutputStreamFileRotate.h"
#include "foundation/YString.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace {

constexpr int64_t kMaximumSize = 2097152;
constexpr int64_t kKeptFiles = 5;

// Both loggers, made once for the whole run, writing into one temporary directory.
struct Loggers {
    Loggers() {
        if (!temporary.valid())
            std::abort();
        YSmartPtr<YOutputStreamFileRotate> file = YOutputStreamFileRotate::create();
        YSmartPtr<YString> path = YString::stringWithUTF8String((directory + "/ours.log").c_str());
        if (file->setPath(path, kMaximumSize, kKeptFiles) != kYResultOK)
            std::abort();
        ours = YLogger::newLogger();
        ours->setConsoleOutput(nullptr);
        YSmartPtr<YLoggerOutputStream> output = ours->createStreamOutput(kYLogLevelDebug, file);
        output->setShowDate(true);
        output->setShowThread(true);
        output->setShowTag(true);
        (void)ours->addOutput(output);

        peer = spdlog::rotating_logger_mt("YLoggerBench", directory + "/peer.log", kMaximumSize, kKeptFiles);
        // The thread id padded to the eight characters of ours, so that both lines have the same length.
        peer->set_pattern("%Y-%m-%d %H:%M:%S.%e %8t [%-16!n] %v");
        peer->set_level(spdlog::level::debug);
        // Ours hands every record to the system before the call returns (nothing is buffered in
        // the process): the peer flushes each record too, so both pay one write per record.
        peer->flush_on(spdlog::level::debug);
        peerFiltered = std::make_shared<spdlog::logger>("YLoggerBenchFiltered", peer->sinks().front());
        peerFiltered->set_level(spdlog::level::info);
    }
    ~Loggers() { spdlog::drop_all(); }

    ytest::TemporaryDirectory temporary{"ylogger-bench"};
    const std::string& directory = temporary.path();
    YSmartPtr<YLogger> ours;
    std::shared_ptr<spdlog::logger> peer;
    std::shared_ptr<spdlog::logger> peerFiltered;
};

Loggers& loggers() {
    static Loggers shared;
    return shared;
}

int gObject = 0;

// Each thread's CPU time per record over the timed loop, as the counter "cpu_us" (the mean over the
// threads of a multi-threaded case): load elsewhere on the machine moves it much less than the
// records per second of wall time.
class RecordCPU {
public:
    RecordCPU() : m_start(yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID)) {}
    // Call right after the loop.
    void report(benchmark::State& state) const {
        if (state.iterations() == 0)
            return;
        const double seconds = yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID) - m_start;
        state.counters["cpu_us"] = benchmark::Counter(seconds * 1e6 / static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kAvgThreads);
    }

private:
    double m_start;
};

void BM_YLoggerRotatingFile(benchmark::State& state) {
    YLogger* logger = loggers().ours.get();
    int64_t i = 0;
    RecordCPU cpu;
    for (auto _ : state)
        logger->logWithLevel(kYLogLevelDebug, "YLoggerBench", &gObject, "record %d of %s",
                             static_cast<int32_t>(i++), "the benchmark");
    cpu.report(state);
    state.SetItemsProcessed(state.iterations());
}
// The rotating-file rows take more repetitions than the others: a record costs about as much as
// the system's write, whose cost moves by a fifth between repetitions on a loaded machine.
constexpr int kFileRepetitions = 9;
BENCHMARK(BM_YLoggerRotatingFile)->UseRealTime()->Repetitions(kFileRepetitions);
BENCHMARK(BM_YLoggerRotatingFile)->Threads(4)->UseRealTime()->Repetitions(kFileRepetitions);

void BM_SpdlogRotatingFile(benchmark::State& state) {
    spdlog::logger* logger = loggers().peer.get();
    const auto object = reinterpret_cast<uintptr_t>(&gObject);
    int64_t i = 0;
    RecordCPU cpu;
    for (auto _ : state)
        logger->debug("[{:x}] record {} of {}", object, static_cast<int32_t>(i++), "the benchmark");
    cpu.report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogRotatingFile)->UseRealTime()->Repetitions(kFileRepetitions);
BENCHMARK(BM_SpdlogRotatingFile)->Threads(4)->UseRealTime()->Repetitions(kFileRepetitions);

// A debug record under the shared logger's default console (info): what nine in ten call sites
// cost in every process.
void BM_YLoggerFilteredOut(benchmark::State& state) {
    (void)loggers();
    int64_t i = 0;
    for (auto _ : state)
        logMessage("YLoggerBench", &gObject, kYLogLevelDebug, "record %d of %s", static_cast<int32_t>(i++),
                   "the benchmark");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YLoggerFilteredOut)->UseRealTime();
BENCHMARK(BM_YLoggerFilteredOut)->Threads(4)->UseRealTime();

void BM_SpdlogFilteredOut(benchmark::State& state) {
    spdlog::logger* logger = loggers().peerFiltered.get();
    const auto object = reinterpret_cast<uintptr_t>(&gObject);
    int64_t i = 0;
    for (auto _ : state)
        logger->debug("[{:x}] record {} of {}", object, static_cast<int32_t>(i++), "the benchmark");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogFilteredOut)->UseRealTime();
BENCHMARK(BM_SpdlogFilteredOut)->Threads(4)->UseRealTime();

// The last whole line written to a rotating log (the current file, or the newest copy when the
// current one was just started), without its newline.
std::string lastLine(const std::string& path) {
    for (const std::string& name : {path, path + ".1"}) {
        std::FILE* file = std::fopen(name.c_str(), "rb");
        if (!file)
            continue;
        std::string text;
        char buffer[65536];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, got);
        std::fclose(file);
        if (text.size() < 2 || text.back() != '\n')
            continue;
        const size_t start = text.rfind('\n', text.size() - 2);
        return text.substr(start == std::string::npos ? 0 : start + 1, text.size() - 1 - (start + 1));
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("ours / spdlog");
    if (!reporter.run(argc, argv))
        return 1;
    const std::string repeats = "/repeats:" + std::to_string(kFileRepetitions);
    const std::string ours = "BM_YLoggerRotatingFile" + repeats + "/real_time";
    const std::string peer = "BM_SpdlogRotatingFile" + repeats + "/real_time";
    reporter.printSpeedShare("rotating file, 1 thread", ours, peer, 1.0);
    reporter.printSpeedShare("rotating file, 4 threads", ours + "/threads:4", peer + "/threads:4", 1.0);
    reporter.printCounterRatio("rotating file, 1 thread, CPU per record", "cpu_us", ours, peer, "none");
    reporter.printCounterRatio("rotating file, 4 threads, CPU per record", "cpu_us", ours + "/threads:4",
                               peer + "/threads:4", "none");
    // Both sides write lines of one shape and length (the thread id ours in hexadecimal, spdlog's
    // the kernel's id in decimal padded to the same width).
    const std::string ourLine = lastLine(loggers().directory + "/ours.log");
    const std::string peerLine = lastLine(loggers().directory + "/peer.log");
    if (!ourLine.empty() || !peerLine.empty())
        std::printf("last lines (%zu and %zu bytes):\n  %s\n  %s\n", ourLine.size(), peerLine.size(),
                    ourLine.c_str(), peerLine.c_str());
    reporter.printSpeedShare("filtered out, 1 thread", "BM_YLoggerFilteredOut/real_time",
                             "BM_SpdlogFilteredOut/real_time", 1.0);
    reporter.printSpeedShare("filtered out, 4 threads", "BM_YLoggerFilteredOut/real_time/threads:4",
                             "BM_SpdlogFilteredOut/real_time/threads:4", 1.0);
    benchmark::Shutdown();
    return 0;
}
