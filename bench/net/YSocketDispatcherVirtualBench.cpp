#include "net/YSocketDispatcherVirtual.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/YBenchCPU.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YData.h"
#include "net/YSHA.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "net/YSocketPosix.h"
#include "net/YSocketVirtual.h"

// Throughput of virtual-socket channels over one loopback TCP connection, beside the same TCP
// connection carrying the bytes directly through the socket streams (the upper bound): one channel,
// and eight channels sharing the connection. Every run moves kBytesPerIteration bytes from writer
// threads to reader threads; the main function prints each case as a share of plain TCP (targets:
// one channel at least 80 percent, eight at least 70), from the medians of repetitions run in
// random order so that load elsewhere on the machine falls on every case alike.
//
// Each writer sends one kChunk over and over with the chunk's number stamped into its first bytes,
// and each reader keeps the whole transfer: after the loop, the SHA-256 of what every channel
// received is compared with that of what it sent, so a lost, doubled or reordered chunk fails the
// run.
//
// Beside the wall time, each case reports the CPU time of the whole process (every thread, both
// ends and the dispatchers' threads included) and its context switches, per MiB moved: the CPU
// share moves much less with load elsewhere than the wall time does.

namespace {

constexpr uint64_t kBytesPerIteration = 32 * 1024 * 1024;
constexpr uint64_t kChunk = 64 * 1024;
constexpr double kWait = 30.0;

constexpr double kMiB = 1024.0 * 1024.0;

void checkOrDie(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark check failed: %s\n", what);
        std::abort();
    }
}

// Context switches, voluntary and not, of every thread of this process so far.
double processContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

// The process's CPU time and context switches over a timed loop, per MiB moved, as the counters
// "cpu_ms_per_MiB" and "switches_per_MiB".
class ProcessUsage {
public:
    ProcessUsage() : m_cpu(yBenchSelfCPUSeconds()), m_switches(processContextSwitches()) {}

    // Call right after the loop, with the bytes it moved.
    void report(benchmark::State& state, uint64_t bytes) const {
        if (bytes == 0)
            return;
        const double mebibytes = static_cast<double>(bytes) / kMiB;
        state.counters["cpu_ms_per_MiB"] = (yBenchSelfCPUSeconds() - m_cpu) * 1e3 / mebibytes;
        state.counters["switches_per_MiB"] = (processContextSwitches() - m_switches) / mebibytes;
    }

private:
    double m_cpu;
    double m_switches;
};

// Threads made once, before the timed loop, that run their jobs once per round: both cases start
// and join their threads the same way, and neither pays for making and tearing down threads
// (stacks mapped, cleared and unmapped, one TLB flush across the CPUs each) inside the loop.
class Workers {
public:
    explicit Workers(std::vector<std::function<void()>> jobs)
        : m_jobs(std::move(jobs)), m_turn(static_cast<std::ptrdiff_t>(m_jobs.size() + 1)) {
        for (size_t i = 0; i < m_jobs.size(); ++i)
            m_threads.emplace_back([this, i] {
                for (;;) {
                    m_turn.arrive_and_wait();
                    if (m_stopping.load())
                        return;
                    m_jobs[i]();
                    m_turn.arrive_and_wait();
                }
            });
    }
    ~Workers() {
        m_stopping.store(true);
        m_turn.arrive_and_wait();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Every job once, on its own thread, the calling thread's `own` meanwhile; returns when all
    // are done.
    void round(const std::function<void()>& own = {}) {
        m_turn.arrive_and_wait();
        if (own)
            own();
        m_turn.arrive_and_wait();
    }

private:
    std::vector<std::function<void()>> m_jobs;
    std::barrier<> m_turn;
    std::atomic<bool> m_stopping{false};
    std::vector<std::thread> m_threads;
};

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

// Marks `chunk` as the `index`th chunk of `channel`.
void stamp(std::vector<uint8_t>* chunk, uint64_t channel, uint64_t index) {
    const uint64_t mark = channel << 40 | index;
    std::memcpy(chunk->data(), &mark, sizeof mark);
}

// The digest of `chunks` chunks of 0x5a stamped as `channel`'s.
YSmartPtr<YMutableData> sentDigest(uint64_t channel, uint64_t chunks) {
    std::vector<uint8_t> chunk(kChunk, 0x5a);
    YSmartPtr<YSHA> sha = YSHA::sha256();
    for (uint64_t i = 0; i < chunks; ++i) {
        stamp(&chunk, channel, i);
        checkOrDie(sha->update(chunk.data(), chunk.size()) == kYResultOK, "digest");
    }
    return sha->finalDigest();
}

void checkReceived(const std::vector<uint8_t>& received, uint64_t channel, const char* what) {
    YSmartPtr<YMutableData> expected = sentDigest(channel, received.size() / kChunk);
    YSmartPtr<YMutableData> actual = YSHA::sha256OfBytes(received.data(), received.size());
    checkOrDie(expected->length() == actual->length() &&
                   std::memcmp(expected->bytes(), actual->bytes(), actual->length()) == 0,
               what);
}

void BM_PlainTCPStream(benchmark::State& state) {
    signal(SIGPIPE, SIG_IGN);
    int a, b;
    tcpPair(&a, &b);
    StreamPair sender = streamsOver(a);
    StreamPair receiver = streamsOver(b);
    std::vector<uint8_t> out(kChunk, 0x5a), in(kBytesPerIteration);
    Workers reader({[&] {
        for (uint64_t done = 0; done < kBytesPerIteration; done += kChunk)
            checkOrDie(receiver.input->readFully(in.data() + done, kChunk, nullptr) == kYResultOK,
                       "tcp read");
    }});
    const auto write = [&] {
        for (uint64_t done = 0; done < kBytesPerIteration; done += kChunk) {
            stamp(&out, 0, done / kChunk);
            checkOrDie(sender.output->write(out.data(), kChunk) == kYResultOK, "tcp write");
        }
    };
    ProcessUsage usage;
    for (auto _ : state)
        reader.round(write);
    const uint64_t moved = state.iterations() * kBytesPerIteration;
    usage.report(state, moved);
    checkReceived(in, 0, "tcp bytes");
    state.SetBytesProcessed(static_cast<int64_t>(moved));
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
        buffer += count;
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
    std::vector<std::vector<uint8_t>> in(static_cast<size_t>(channels), std::vector<uint8_t>(perChannel));
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < channels; ++i) {
        // The same write size as the TCP case: one kChunk at a time.
        jobs.push_back([&, i] {
            for (uint64_t done = 0; done < perChannel; done += kChunk) {
                stamp(&out[i], static_cast<uint64_t>(i), done / kChunk);
                writeAll(clients[i], out[i].data(), kChunk);
            }
        });
        jobs.push_back([&, i] { readAll(served[i], in[i].data(), kChunk, perChannel); });
    }
    Workers workers(std::move(jobs));
    ProcessUsage usage;
    for (auto _ : state)
        workers.round();
    const uint64_t moved = state.iterations() * perChannel * static_cast<uint64_t>(channels);
    usage.report(state, moved);
    for (size_t i = 0; i < in.size(); ++i)
        checkReceived(in[i], i, "virtual bytes");
    state.SetBytesProcessed(static_cast<int64_t>(moved));
    clients.clear();
    served.clear();
    listener = nullptr;
    sending->cancel();
    receiving->cancel();
}
BENCHMARK(BM_VirtualChannels)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("virtual / plain TCP");
    if (!reporter.run(argc, argv, 9))
        return 1;
    reporter.printSpeedShare("1 channel", "BM_VirtualChannels/1/real_time", "BM_PlainTCPStream/real_time", 0.80);
    reporter.printSpeedShare("8 channels", "BM_VirtualChannels/8/real_time", "BM_PlainTCPStream/real_time",
                             0.70);
    for (const char* channels : {"1", "8"}) {
        const std::string label = std::string(channels) + (channels[0] == '1' ? " channel" : " channels");
        const std::string ours = std::string("BM_VirtualChannels/") + channels + "/real_time";
        reporter.printCounterRatio((label + ", CPU per MiB").c_str(), "cpu_ms_per_MiB", ours,
                                   "BM_PlainTCPStream/real_time", "none (for context)");
        reporter.printCounterRatio((label + ", context switches per MiB").c_str(), "switches_per_MiB", ours,
                                   "BM_PlainTCPStream/real_time", "none (for context)");
    }
    benchmark::Shutdown();
    return 0;
}
