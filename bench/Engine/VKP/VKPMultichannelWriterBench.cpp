// 256 MiB through the multichannel writer, loopback TCP and the transport reader, on one and on
// eight channels (one producer thread per channel, each writing its share), beside raw TCP sends
// and receives of the same write size (64 KiB) in the same run, their repetitions interleaved; the
// ratios of time, and of the process's CPU time (sender and receiver together, every thread), are
// printed after the table. A counter measures the delay of a 100-byte priority-9 write behind 8 MiB
// queued at priority 5, next to the time two 64 KiB packets take over the same connection, measured
// the same way (from the write to the reader's delivery).

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Engine/VKP/MVKPTransportCallback.h"
#include "Engine/VKP/VKPMultichannelDest.h"
#include "Engine/VKP/VKPMultichannelWriter.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "bench/YBenchCPU.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YResultPosix.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "net/YSocketPosix.h"

namespace {

constexpr uint64_t kTotal = 256ull << 20;
constexpr uint64_t kWriteSize = 65536;
// Producers pace themselves on their stream's buffered bytes: while more than the limit is
// buffered, they wait for the stream to drain to half of it, and so refill several packets at a
// time. The limit is the file-transfer module's.
constexpr uint64_t kBufferedLimit = 524288;
constexpr int64_t kPaceWaitMicroseconds = 10000;

// A connected loopback TCP pair: {client, server}; both -1 on failure.
std::pair<int, int> loopbackPair() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return {-1, -1};
    }
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(listener);
        close(client);
        return {-1, -1};
    }
    const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return {client, server};
}

Y_STATICS(VKPBenchSink);

// Counts what the reader delivers and notes when an awaited delivery came: channel 2's first
// bytes, or a total. The waiting thread is woken only when what it waits for has come, not for
// every packet: the raw TCP side counts without waking anyone either.
class VKPBenchSink final
    : public YInheritsImplements1<YObject, MVKPTransportCallback, VKPBenchSink_statics::typeNameVal> {
public:
    void dataReceived(int64_t channel, const uint8_t*, uint64_t length) override {
        bool wake = false;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_total += length;
            if (channel == 2 && m_markTime == 0) {
                m_markTime = monotonicMicroseconds();
                m_markTotal = m_total - length;
                wake = true;
            }
            if (m_stampTotal != 0 && m_stampTime == 0 && m_total >= m_stampTotal) {
                m_stampTime = monotonicMicroseconds();
                wake = true;
            }
            wake = wake || (m_waitedTotal != 0 && m_total >= m_waitedTotal);
        }
        if (wake)
            m_changed.notify_all();
    }
    void waitForTotal(uint64_t total) {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_waitedTotal = total;
        m_changed.wait(hold, [&] { return m_total >= total; });
        m_waitedTotal = 0;
    }
    // When channel 2's first bytes came, and the total delivered before them.
    int64_t waitForMark(uint64_t* before) {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait(hold, [&] { return m_markTime != 0; });
        *before = m_markTotal;
        return m_markTime;
    }
    uint64_t total() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_total;
    }
    // Before the write: notes when the total reaches `total`.
    void stampAt(uint64_t total) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stampTotal = total;
        m_stampTime = 0;
    }
    int64_t waitForStamp() {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait(hold, [&] { return m_stampTime != 0; });
        m_stampTotal = 0;
        return m_stampTime;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_total = 0;
    uint64_t m_waitedTotal = 0;  // what waitForTotal waits for, 0 when nobody waits
    int64_t m_markTime = 0;
    uint64_t m_markTotal = 0;
    uint64_t m_stampTotal = 0;  // what stampAt notes, 0 when nothing
    int64_t m_stampTime = 0;
};

// A multichannel writer on the client end and a transport reader on the server end.
struct Transport {
    Transport() {
        const auto [client, server] = loopbackPair();
        clientSocket = YSocketPosix::socketWithAcceptedDescriptor(client, nullptr, 0);
        serverSocket = YSocketPosix::socketWithAcceptedDescriptor(server, nullptr, 0);
        writer = new VKPMultichannelWriter(YSocketOutputStream::outputStreamWithSocket(clientSocket));
        reader = new VKPTransportSrc(nullptr, nullptr, nullptr);
        sink = new VKPBenchSink;
        for (int64_t channel = 1; channel <= 8; ++channel)
            reader->addChannelHandler(channel, sink, nullptr);
        reader->replaceInputStream(YSocketInputStream::inputStreamWithSocket(serverSocket));
        reader->startMultichannel();
        reader->start();
        writer->start();
    }
    ~Transport() {
        writer->cancel();
        reader->stop();
        clientSocket->cancel();
        serverSocket->cancel();
        writer->join();
        reader->join();
    }
    YSmartPtr<YSocketPosix> clientSocket;
    YSmartPtr<YSocketPosix> serverSocket;
    YSmartPtr<VKPMultichannelWriter> writer;
    YSmartPtr<VKPTransportSrc> reader;
    YSmartPtr<VKPBenchSink> sink;
};

// Writes `total` bytes into the stream in 64 KiB writes, paced: false when a write fails.
bool produce(VKPMultichannelDest* stream, uint64_t total) {
    const std::vector<uint8_t> chunk(kWriteSize, 0x5a);
    for (uint64_t sent = 0; sent < total; sent += kWriteSize) {
        while (stream->bufferedBytes() > kBufferedLimit)
            stream->waitUntilBufferedBelow(kBufferedLimit / 2, kPaceWaitMicroseconds);
        if (stream->write(chunk.data(), chunk.size()) != kYResultOK)
            return false;
    }
    return true;
}

void BM_Multichannel(benchmark::State& state) {
    const int64_t channels = state.range(0);
    Transport transport;
    std::vector<YSmartPtr<VKPMultichannelDest>> streams;
    for (int64_t channel = 1; channel <= channels; ++channel)
        streams.push_back(transport.writer->channelStream(channel));
    const uint64_t share = kTotal / static_cast<uint64_t>(channels);
    uint64_t total = 0;
    const double cpuStart = yBenchSelfCPUSeconds();
    for (auto _ : state) {
        std::atomic<bool> failed{false};
        std::vector<std::thread> producers;
        for (const YSmartPtr<VKPMultichannelDest>& stream : streams) {
            VKPMultichannelDest* target = stream.get();
            producers.emplace_back([target, share, &failed] {
                if (!produce(target, share))
                    failed = true;
            });
        }
        for (std::thread& producer : producers)
            producer.join();
        if (failed) {
            state.SkipWithError("write failed");
            return;
        }
        total += share * static_cast<uint64_t>(channels);
        transport.sink->waitForTotal(total);
    }
    state.counters["cpu_ms"] = (yBenchSelfCPUSeconds() - cpuStart) * 1e3 / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_Multichannel)->ArgName("channels")->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawTCP(benchmark::State& state) {
    const auto [client, server] = loopbackPair();
    std::atomic<uint64_t> received{0};
    std::thread receiver([&, server = server] {
        std::vector<uint8_t> buffer(kWriteSize);
        for (;;) {
            const ssize_t n = recv(server, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            received += static_cast<uint64_t>(n);
        }
    });
    const std::vector<uint8_t> chunk(kWriteSize, 0x5a);
    uint64_t total = 0;
    const double cpuStart = yBenchSelfCPUSeconds();
    const int64_t wallStart = monotonicMicroseconds();
    for (auto _ : state) {
        for (uint64_t sent = 0; sent < kTotal; sent += kWriteSize) {
            size_t offset = 0;
            while (offset < chunk.size()) {
                const ssize_t n = send(client, chunk.data() + offset, chunk.size() - offset, MSG_NOSIGNAL);
                if (n <= 0) {
                    state.SkipWithError("send failed");
                    break;
                }
                offset += static_cast<size_t>(n);
            }
        }
        total += kTotal;
        while (received.load() < total)
            std::this_thread::yield();
    }
    state.counters["wall_ms"] =
        (monotonicMicroseconds() - wallStart) / 1e3 / static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = (yBenchSelfCPUSeconds() - cpuStart) * 1e3 / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(total));
    shutdown(client, SHUT_WR);
    receiver.join();
    close(client);
    close(server);
}
BENCHMARK(BM_RawTCP)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values)
        sum += value;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// 8 MiB queued at priority 5 on channel 1, then 100 bytes at priority 9 on channel 2: the time
// until the reader has them ("delay"). Beside it, on the same connection once the 8 MiB are through,
// measured the same way: two 64 KiB packets written at priority 5 until the reader has them both
// ("two packets", the yardstick), and the 100 bytes alone ("alone", the path's own latency). The
// 8 MiB's own rate gives the earlier yardstick, the wire time of two packets at that rate
// ("two packets at the bulk rate"). "Ahead" is how much of the bulk the reader delivered between the
// urgent write and its arrival: what was already past the writer, in the sockets or the reader's
// hands, or still going out in the writer's write of the moment. Each is printed as the mean and
// the median of the iterations: a delay is a single event, and one preemption of a thread on a busy
// machine moves a mean of twenty by more than the whole delay.
void BM_PriorityDelay(benchmark::State& state) {
    std::vector<double> delays, ahead, twoPackets, alone, atBulkRate;
    for (auto _ : state) {
        Transport transport;
        YSmartPtr<VKPMultichannelDest> bulk = transport.writer->channelStream(1);
        YSmartPtr<VKPMultichannelDest> urgent = transport.writer->channelStream(2);
        urgent->setPriority(9);
        const std::vector<uint8_t> eight(8 << 20, 0x11);
        const int64_t bulkStart = monotonicMicroseconds();
        (void)bulk->write(eight.data(), eight.size());
        // Let the bulk stream start draining, so the urgent write lands behind packets in flight.
        transport.sink->waitForTotal(1 << 20);
        const uint64_t deliveredBefore = transport.sink->total();
        const int64_t written = monotonicMicroseconds();
        (void)urgent->write(eight.data(), 100);
        uint64_t deliveredAhead = 0;
        const int64_t arrived = transport.sink->waitForMark(&deliveredAhead);
        uint64_t total = (8 << 20) + 100;
        transport.sink->waitForTotal(total);
        const int64_t bulkEnd = monotonicMicroseconds();
        const double rate = static_cast<double>(total) / ((bulkEnd - bulkStart) / 1e6);
        delays.push_back(static_cast<double>(arrived - written));
        ahead.push_back(static_cast<double>(deliveredAhead - deliveredBefore) / 1024);
        atBulkRate.push_back(2.0 * 65536 / rate * 1e6);

        total += 2 * 65536;
        transport.sink->stampAt(total);
        int64_t start = monotonicMicroseconds();
        (void)bulk->write(eight.data(), 2 * 65536);
        twoPackets.push_back(static_cast<double>(transport.sink->waitForStamp() - start));
        total += 100;
        transport.sink->stampAt(total);
        start = monotonicMicroseconds();
        (void)urgent->write(eight.data(), 100);
        alone.push_back(static_cast<double>(transport.sink->waitForStamp() - start));
    }
    state.counters["delay_us"] = mean(delays);
    state.counters["delay_median_us"] = median(delays);
    state.counters["ahead_median_kib"] = median(ahead);
    state.counters["two_packets_us"] = mean(twoPackets);
    state.counters["two_packets_median_us"] = median(twoPackets);
    state.counters["alone_median_us"] = median(alone);
    state.counters["two_packets_bulk_rate_us"] = mean(atBulkRate);
}
BENCHMARK(BM_PriorityDelay)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    YBenchRatioReporter reporter("multichannel time / raw TCP time");
    if (!reporter.run(argc, argv, 3))
        return 1;
    const std::string raw = "BM_RawTCP/iterations:1/real_time";
    const std::string one = "BM_Multichannel/channels:1/iterations:1/real_time";
    const std::string eight = "BM_Multichannel/channels:8/iterations:1/real_time";
    reporter.printRatio("one channel (at most 1.25)", one, raw);
    reporter.printRatio("eight channels", eight, raw);
    reporter.printCounterRatio("one channel, CPU of both sides", "cpu_ms", one, raw, "none");
    reporter.printCounterRatio("eight channels, CPU of both sides", "cpu_ms", eight, raw, "none");
    // The counter's lines, each figure the median over the repetitions of a repetition's mean or
    // median. The earlier yardstick is compared with the mean delay, as it always was.
    const std::string delay = "BM_PriorityDelay/iterations:20/real_time";
    const double delayMean = reporter.counterMedian(delay, "delay_us");
    const double delayMedian = reporter.counterMedian(delay, "delay_median_us");
    const double twoMean = reporter.counterMedian(delay, "two_packets_us");
    const double twoMedian = reporter.counterMedian(delay, "two_packets_median_us");
    const double atBulkRate = reporter.counterMedian(delay, "two_packets_bulk_rate_us");
    const double rawMilliseconds = reporter.counterMedian(raw, "wall_ms");
    if (delayMean > 0 && twoMean > 0 && twoMedian > 0 && atBulkRate > 0) {
        std::printf(
            "priority-9 delay / two packets' time (at most 1): %.2f of the medians (%.0f / %.0f us), "
            "%.2f of the means (%.0f / %.0f us)\n",
            delayMedian / twoMedian, delayMedian, twoMedian, delayMean / twoMean, delayMean, twoMean);
        std::printf("priority-9 delay, mean, over two packets at the bulk's rate: %.2f (%.0f us)",
                    delayMean / atBulkRate, atBulkRate);
        if (rawMilliseconds > 0) {
            const double atRawRate =
                2.0 * 65536 / (static_cast<double>(kTotal) / (rawMilliseconds / 1e3)) * 1e6;
            std::printf(", at raw TCP's rate: %.2f (%.0f us)", delayMean / atRawRate, atRawRate);
        }
        std::printf("; medians: bulk ahead %.0f KiB, the write alone %.0f us\n",
                    reporter.counterMedian(delay, "ahead_median_kib"),
                    reporter.counterMedian(delay, "alone_median_us"));
    }
    benchmark::Shutdown();
    return 0;
}
