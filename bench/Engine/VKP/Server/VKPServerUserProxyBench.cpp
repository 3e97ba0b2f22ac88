// Channel bytes through the service's user-session proxy: a remote-control echo channel opened on
// a service (test host, mode 1) and answered by its session agent (test host, mode 0), against the
// same channel on a direct connection to a session agent. Both viewer connections switch on the
// same stream encryption (command 6, type 1, one key) before multichannel, so both sides do the
// same cryptographic work and the difference is the proxy hop. Then the service's memory while
// 256 MiB flow to a viewer that reads 20 MB/s (the proxy holds at most 4 MiB per channel for the
// viewer).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "Engine/VKP/Protocol/Input/VKPInput.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "bench/YBenchCPU.h"
#include "bench/YBenchRatioReporter.h"
#include "tests/Engine/VKP/Server/VKPTestViewer.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace {

using vkpServerTest::Bytes;

constexpr uint64_t kEchoBytes = uint64_t{64} << 20;
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const Bytes kKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Framed Unicode messages of about 60 KiB, `count` of them.
Bytes messages(int count) {
    Bytes out;
    const std::string text(60 * 1024, 'x');
    for (int index = 0; index < count; ++index) {
        YSmartPtr<VKPInputMessageUnicode> message(new VKPInputMessageUnicode);
        message->text = YString::stringWithUTF8String(text.c_str());
        YSmartPtr<YMutableData> encoded;
        if (vkpEncodeChannelMessage(message.get(), &encoded) < 0)
            return {};
        vkpViewer::appendVarint(&out, static_cast<int64_t>(encoded->length()));
        const uint8_t* bytes = static_cast<const uint8_t*>(encoded->bytes());
        out.insert(out.end(), bytes, bytes + encoded->length());
    }
    return out;
}

struct Hosts {
    Hosts() {
        keyFile = directory.write("key", std::string(kKeyHex) + "\n");
        agentPath = start(&agent, {"--mode", "0", "--multichannel", "--unix", directory.path()});
        servicePort = std::atoi(start(&service, {"--mode", "1", "--proxy-endpoint", directory.path() + "/vkp.sock",
                                                 "--key-file", keyFile})
                                    .c_str());
        // The direct session agent starts in the framed records, so that the viewer can switch
        // on the stream encryption before multichannel as it does on the service.
        directPath = start(&directAgent, {"--mode", "0", "--unix", directDirectory.path(), "--key-file", keyFile});
    }
    static std::string start(ytest::ChildProcess* process, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), VKP_SERVER_TEST_HOST);
        ytest::ChildProcess::Options options;
        options.withInput = true;
        process->start(arguments, options);
        const std::string line = process->readLine(10);
        return line.size() > 5 ? line.substr(5) : std::string();
    }
    ytest::TemporaryDirectory directory{"e27-proxybench"};
    ytest::TemporaryDirectory directDirectory{"e27-proxybench-direct"};
    std::string keyFile;
    ytest::ChildProcess agent;
    ytest::ChildProcess service;
    ytest::ChildProcess directAgent;
    std::string agentPath;
    std::string directPath;
    int servicePort = 0;
};

Hosts& hosts() {
    static Hosts shared;
    return shared;
}

bool openThroughService(vkpServerTest::TestViewer* viewer) {
    if (!viewer->connectPort(hosts().servicePort) || !viewer->login() ||
        viewer->startEncryption(kVKPCommandStartEncryption, 1, kKey) != 0)
        return false;
    viewer->startMultichannel();
    viewer->openChannel(3, "ECHOINPUT");
    return viewer->openResult(3) == 0;
}

// A session agent needs no login: the greeting, the same encryption, multichannel.
bool openDirect(vkpServerTest::TestViewer* viewer) {
    if (!viewer->connectPath(hosts().directPath) || !viewer->hello(3) ||
        viewer->startEncryption(kVKPCommandStartEncryption, 1, kKey) != 0)
        return false;
    viewer->startMultichannel();
    viewer->openChannel(3, "ECHOINPUT");
    return viewer->openResult(3) == 0;
}

// CPU seconds (every thread) of process `pid` so far.
double processCPUSeconds(pid_t pid) {
    return yBenchTasksCPUSeconds(std::to_string(pid), std::string());
}

const Bytes& echoBlock() {
    static const Bytes block = messages(16);
    return block;
}

// Sends `total` bytes of messages on a thread and waits for their echo.
bool echo(vkpServerTest::TestViewer* viewer, uint64_t total) {
    const Bytes& block = echoBlock();
    std::thread writer([&] {
        for (uint64_t sent = 0; sent < total; sent += block.size())
            viewer->sendChannel(3, block);
    });
    const uint64_t expected = viewer->channelCount(3) + (total + block.size() - 1) / block.size() * block.size();
    const bool ok = viewer->waitForChannel(3, expected, 120);
    writer.join();
    return ok;
}

// After the timed part: one more block, kept, must come back unchanged.
bool echoesUnchanged(vkpServerTest::TestViewer* viewer) {
    viewer->setNoAcks();
    viewer->channelBytes(3).clear();
    return echo(viewer, echoBlock().size()) && viewer->channelBytes(3) == echoBlock();
}

void channel(benchmark::State& state, bool throughService) {
    const pid_t viewerSide = throughService ? hosts().service.pid() : hosts().directAgent.pid();
    double viewerSideCPU = 0, agentCPU = 0;
    for (auto _ : state) {
        state.PauseTiming();
        vkpServerTest::TestViewer viewer;
        bool ok = throughService ? openThroughService(&viewer) : openDirect(&viewer);
        viewer.setCountOnly();
        const double viewerSideBefore = processCPUSeconds(viewerSide);
        const double agentBefore = throughService ? processCPUSeconds(hosts().agent.pid()) : 0;
        state.ResumeTiming();
        ok = ok && echo(&viewer, kEchoBytes);
        state.PauseTiming();
        viewerSideCPU += processCPUSeconds(viewerSide) - viewerSideBefore;
        if (throughService)
            agentCPU += processCPUSeconds(hosts().agent.pid()) - agentBefore;
        ok = ok && echoesUnchanged(&viewer);
        if (!ok)
            state.SkipWithError("echo failed");
        viewer.close();
        state.ResumeTiming();
    }
    const double mebibytes = static_cast<double>(state.iterations() * (kEchoBytes >> 20));
    // The process the viewer talks to (the service, or the direct session agent), and the proxied
    // session agent behind the service.
    state.counters["host_cpu_ms_per_MiB"] = viewerSideCPU * 1e3 / mebibytes;
    if (throughService)
        state.counters["agent_cpu_ms_per_MiB"] = agentCPU * 1e3 / mebibytes;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEchoBytes * 2));
}

void BM_ChannelThroughProxy(benchmark::State& state) {
    channel(state, true);
}

void BM_ChannelDirectToAgent(benchmark::State& state) {
    channel(state, false);
}

int64_t residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    }
    return -1;
}

// 256 MiB to a viewer that reads 20 MB/s: the service's peak resident memory above idle.
void BM_ServiceMemorySlowViewer(benchmark::State& state) {
    int64_t peakAbove = 0;
    for (auto _ : state) {
        vkpServerTest::TestViewer viewer;
        if (!openThroughService(&viewer)) {
            state.SkipWithError("open failed");
            return;
        }
        viewer.setCountOnly();
        const int64_t idle = residentKiB(hosts().service.pid());
        const Bytes block = messages(16);
        constexpr uint64_t kTotal = uint64_t{256} << 20;
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (uint64_t sent = 0; sent < kTotal && !done.load(); sent += block.size())
                viewer.sendChannel(3, block);
        });
        // Reads paced to 20 MB/s: at most 200 KB per 10 ms.
        const auto start = std::chrono::steady_clock::now();
        int64_t peak = idle;
        const uint64_t expected = (kTotal + block.size() - 1) / block.size() * block.size();
        while (viewer.channelCount(3) < expected) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (elapsed > 60)
                break;
            if (static_cast<double>(viewer.channelCount(3)) > elapsed * 20e6)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            else
                viewer.poll(0.01);
            peak = std::max(peak, residentKiB(hosts().service.pid()));
        }
        done.store(true);
        viewer.close();
        writer.join();
        peakAbove = peak - idle;
    }
    state.counters["service_peak_above_idle_MiB"] = static_cast<double>(peakAbove) / 1024.0;
}

BENCHMARK(BM_ChannelThroughProxy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ChannelDirectToAgent)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ServiceMemorySlowViewer)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("direct / proxied");
    if (!reporter.run(argc, argv, 5))
        return 1;
    const std::string proxied = "BM_ChannelThroughProxy/iterations:1/real_time";
    const std::string direct = "BM_ChannelDirectToAgent/iterations:1/real_time";
    reporter.printSpeedShare("channel bytes through the proxy against a direct connection", proxied, direct, 0.70);
    reporter.printCounterRatio("CPU per MiB, the service against the direct session agent", "host_cpu_ms_per_MiB",
                               proxied, direct, "none");
    const double agent = reporter.counterMedian(proxied, "agent_cpu_ms_per_MiB");
    const double service = reporter.counterMedian(proxied, "host_cpu_ms_per_MiB");
    const double directAgent = reporter.counterMedian(direct, "host_cpu_ms_per_MiB");
    if (agent >= 0 && directAgent > 0)
        std::printf("CPU per MiB through the proxy: service %.2f ms + its session agent %.2f ms, "
                    "direct session agent %.2f ms\n",
                    service, agent, directAgent);
    benchmark::Shutdown();
    return 0;
}
