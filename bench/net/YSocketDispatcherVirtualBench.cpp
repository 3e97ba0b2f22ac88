#include "net/YSocketDispatcherVirtual.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "net/YSocketPosix.h"
#include "net/YSocketVirtual.h"

// Throughput of virtual-socket channels over one loopback TCP connection, beside the same TCP
// connection carrying the bytes directly through the socket streams (the upper bound): one channel,
// and eight channels sharing the connection. Every run moves kBytesPerIteration bytes from writer
// threads to reader threads; the main function prints each case as a share of plain TCP (target:
// one channel at least 80 percent). On a shared machine run it as
//   YSocketDispatcherVirtualBench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true

namespace {

constexpr uint64_t kBytesPerIteration = 32 * 1024 * 1024;
constexpr uint64_t kChunk = 64 * 1024;
constexpr double kWait = 30.0;

void checkOrDie(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark check failed: %s\n", what);
        std::abort();
    }
}

// Two connected loopback TCP descriptors.
void tcpPair(int* a, int* b) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    checkOrDie(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0, "bind");
    checkOrDie(listen(listener, 1) == 0, "listen");
    checkOrDie(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
    *a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    checkOrDie(connect(*a, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0, "connect");
    *b = accept(listener, nullptr, nullptr);
    checkOrDie(*b >= 0, "accept");
    close(listener);
    int on = 1;
    setsockopt(*a, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    setsockopt(*b, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

struct StreamPair {
    YSmartPtr<YSocketInputStream> input;
    YSmartPtr<YSocketOutputStream> output;
};

StreamPair streamsOver(int fd) {
    YSmartPtr<YSocketPosix> socket = YSocketPosix::socketWithAcceptedDescriptor(fd, nullptr, 0);
    return {YSocketInputStream::inputStreamWithSocket(socket),
            YSocketOutputStream::outputStreamWithSocket(socket)};
}

void BM_PlainTCPStream(benchmark::State& state) {
    signal(SIGPIPE, SIG_IGN);
    int a, b;
    tcpPair(&a, &b);
    StreamPair sender = streamsOver(a);
    StreamPair receiver = streamsOver(b);
    std::vector<uint8_t> out(kChunk, 0x5a), in(kChunk);
    for (auto _ : state) {
        std::thread reader([&] {
            for (uint64_t done = 0; done < kBytesPerIteration; done += kChunk)
                checkOrDie(receiver.input->readFully(in.data(), kChunk, nullptr) == kYResultOK, "tcp read");
        });
        for (uint64_t done = 0; done < kBytesPerIteration; done += kChunk)
            checkOrDie(sender.output->write(out.data(), kChunk) == kYResultOK, "tcp write");
        reader.join();
    }
    checkOrDie(in[kChunk - 1] == 0x5a, "tcp bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerIteration));
    sender.input->cancel();
    receiver.input->cancel();
}
BENCHMARK(BM_PlainTCPStream)->UseRealTime()->Unit(benchmark::kMillisecond);

void writeAll(YSocketVirtual* socket, const uint8_t* bytes, uint64_t length) {
    while (length > 0) {
        uint64_t count = 0;
        YResult result = socket->write(bytes, length, &count, nullptr);
        if (result == kYResultWouldBlockWrite) {
            checkOrDie(socket->waitForSpace(kWait) == kYResultOK, "virtual wait for space");
            continue;
        }
        checkOrDie(result == kYResultOK, "virtual write");
        bytes += count;
        length -= count;
    }
}

void readAll(YSocket* socket, uint8_t* buffer, uint64_t capacity, uint64_t length) {
    while (length > 0) {
        uint64_t count = 0;
        YResult result = socket->read(buffer, capacity < length ? capacity : length, &count, nullptr);
        if (result == kYResultWouldBlockRead) {
            YResult waited = socket->pollReadWithTimeout(kWait);
            checkOrDie(waited == kYResultOK, "virtual read wait");
            continue;
        }
        checkOrDie(result == kYResultOK, "virtual read");
        length -= count;
    }
}

void BM_VirtualChannels(benchmark::State& state) {
    signal(SIGPIPE, SIG_IGN);
    const int channels = static_cast<int>(state.range(0));
    int a, b;
    tcpPair(&a, &b);
    StreamPair left = streamsOver(a);
    StreamPair right = streamsOver(b);
    YSmartPtr<YSocketDispatcherVirtual> sending =
        YSocketDispatcherVirtual::dispatcherWithStreams(left.input, left.output);
    YSmartPtr<YSocketDispatcherVirtual> receiving =
        YSocketDispatcherVirtual::dispatcherWithStreams(right.input, right.output);
    sending->start();
    receiving->start();
    YSmartPtr<YSocketVirtual> listener = receiving->openSocket(1);
    checkOrDie(listener->listen(-1) == kYResultOK, "listen");
    std::vector<YSmartPtr<YSocketVirtual>> clients;
    std::vector<YSmartPtr<YSocket>> served;
    for (int i = 0; i < channels; ++i) {
        YSmartPtr<YSocketVirtual> client = sending->openUnboundSocket();
        checkOrDie(client->connect(YSocketEndpoint::endpointWithIPv4(0, 1)) == kYResultWouldBlockWrite,
                   "connect");
        YSmartPtr<YSocket> accepted;
        checkOrDie(listener->acceptWithTimeout(&accepted, kWait) == kYResultOK, "accept");
        checkOrDie(client->waitWritable(kWait) == kYResultOK, "connected");
        clients.push_back(client);
        served.push_back(accepted);
    }
    const uint64_t perChannel = kBytesPerIteration / static_cast<uint64_t>(channels);
    checkOrDie(perChannel % kChunk == 0, "whole chunks per channel");
    // Each writer sends its own kChunk over and over, as the TCP case does: a source the size of
    // the whole transfer would measure the memory's bandwidth, not the channel's.
    std::vector<std::vector<uint8_t>> out(static_cast<size_t>(channels), std::vector<uint8_t>(kChunk, 0x5a));
    std::vector<std::vector<uint8_t>> in(static_cast<size_t>(channels), std::vector<uint8_t>(kChunk));
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int i = 0; i < channels; ++i) {
            // The same write size as the TCP case: one kChunk at a time.
            threads.emplace_back([&, i] {
                for (uint64_t done = 0; done < perChannel; done += kChunk)
                    writeAll(clients[i], out[i].data(), kChunk);
            });
            threads.emplace_back([&, i] { readAll(served[i], in[i].data(), kChunk, perChannel); });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    for (const std::vector<uint8_t>& buffer : in)
        checkOrDie(buffer[0] == 0x5a, "virtual bytes");
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * perChannel * static_cast<uint64_t>(channels)));
    clients.clear();
    served.clear();
    listener = nullptr;
    sending->cancel();
    receiving->cancel();
}
BENCHMARK(BM_VirtualChannels)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps every run's bytes per second for the ratio lines: with --benchmark_repetitions (and
// --benchmark_enable_random_interleaving, so that a burst of load elsewhere on the machine hits
// both sides alike) the ratio is that of the medians.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end())
                m_bytesPerSecond[run.run_name.str()].push_back(bytes->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatio(const char* ours, const char* bound, const char* target) {
        const double oursRate = median(ours);
        const double boundRate = median(bound);
        if (oursRate <= 0 || boundRate <= 0)
            return;
        std::printf("throughput %s / %s: %.0f%% of plain TCP (%.0f vs %.0f MB/s, median of %zu; %s)\n", ours,
                    bound, 100.0 * oursRate / boundRate, oursRate / 1e6, boundRate / 1e6,
                    m_bytesPerSecond[ours].size(), target);
    }

private:
    double median(const std::string& name) {
        std::vector<double> rates = m_bytesPerSecond[name];
        if (rates.empty())
            return 0;
        std::sort(rates.begin(), rates.end());
        const size_t middle = rates.size() / 2;
        return rates.size() % 2 ? rates[middle] : (rates[middle - 1] + rates[middle]) / 2;
    }

    std::map<std::string, std::vector<double>> m_bytesPerSecond;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_VirtualChannels/1/real_time", "BM_PlainTCPStream/real_time",
                        "target at least 80%");
    reporter.printRatio("BM_VirtualChannels/8/real_time", "BM_PlainTCPStream/real_time", "no target");
    benchmark::Shutdown();
    return 0;
}
