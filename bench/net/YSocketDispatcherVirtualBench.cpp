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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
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
// and eight channels sharing the connection. Every transfer moves kBytesPerIteration bytes from
// writer threads to reader threads, and every iteration makes one transfer of each side, in
// alternating order; the main function prints TCP's time over ours (targets: one channel at least
// 80 percent, eight at least 70), the median over repetitions of each repetition's quotient.
//
// Each writer sends one kChunk over and over with the chunk's number stamped into its first bytes,
// and each reader keeps the whole transfer: after the loop, the SHA-256 of what every channel
// received is compared with that of what it sent, so a lost, doubled or reordered chunk fails the
// run.
//
// Beside the wall time, each side reports the CPU time of the whole process (every thread, both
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

// One side of a pair: moves kBytesPerIteration from its writer threads to its reader threads.
class Transfer {
public:
    virtual ~Transfer() = default;
    // One whole transfer; returns when every reader has all its bytes.
    virtual void run() = 0;
    // After the timed loop: the digest of what each reader kept against what was sent.
    virtual void check() = 0;
};

// The bytes over one loopback TCP connection through the socket streams: the calling thread
// writes, one pool thread reads.
class PlainTCPTransfer final : public Transfer {
public:
    PlainTCPTransfer() : m_out(kChunk, 0x5a), m_in(kBytesPerIteration) {
        int a, b;
        tcpPair(&a, &b);
        m_sender = streamsOver(a);
        m_receiver = streamsOver(b);
        m_reader = std::make_unique<Workers>(std::vector<std::function<void()>>{[this] {
            for (uint64_t done = 0; done < kBytesPerIteration; done += kChunk)
                checkOrDie(m_receiver.input->readFully(m_in.data() + done, kChunk, nullptr) == kYResultOK,
                           "tcp read");
        }});
    }
    ~PlainTCPTransfer() override {
        m_reader.reset();
        m_sender.input->cancel();
        m_receiver.input->cancel();
    }

    void run() override {
        m_reader->round([this] {
            for (uint64_t done = 0; done < kBytesPerIteration; done += kChunk) {
                stamp(&m_out, 0, done / kChunk);
                checkOrDie(m_sender.output->write(m_out.data(), kChunk) == kYResultOK, "tcp write");
            }
        });
    }
    void check() override { checkReceived(m_in, 0, "tcp bytes"); }

private:
    StreamPair m_sender;
    StreamPair m_receiver;
    std::vector<uint8_t> m_out;
    std::vector<uint8_t> m_in;
    std::unique_ptr<Workers> m_reader;
};

// The bytes over `channels` virtual-socket channels sharing one loopback TCP connection: a writer
// and a reader pool thread per channel, each writer sending its share one kChunk at a time.
class VirtualTransfer final : public Transfer {
public:
    explicit VirtualTransfer(int channels)
        : m_perChannel(kBytesPerIteration / static_cast<uint64_t>(channels)) {
        checkOrDie(m_perChannel % kChunk == 0, "whole chunks per channel");
        int a, b;
        tcpPair(&a, &b);
        StreamPair left = streamsOver(a);
        StreamPair right = streamsOver(b);
        m_sending = YSocketDispatcherVirtual::dispatcherWithStreams(left.input, left.output);
        m_receiving = YSocketDispatcherVirtual::dispatcherWithStreams(right.input, right.output);
        m_sending->start();
        m_receiving->start();
        m_listener = m_receiving->openSocket(1);
        checkOrDie(m_listener->listen(-1) == kYResultOK, "listen");
        for (int i = 0; i < channels; ++i) {
            YSmartPtr<YSocketVirtual> client = m_sending->openUnboundSocket();
            checkOrDie(client->connect(YSocketEndpoint::endpointWithIPv4(0, 1)) == kYResultWouldBlockWrite,
                       "connect");
            YSmartPtr<YSocket> accepted;
            checkOrDie(m_listener->acceptWithTimeout(&accepted, kWait) == kYResultOK, "accept");
            checkOrDie(client->waitWritable(kWait) == kYResultOK, "connected");
            m_clients.push_back(client);
            m_served.push_back(accepted);
        }
        // Each writer sends its own kChunk over and over, as the TCP side does: a source the size of
        // the whole transfer would measure the memory's bandwidth, not the channel's.
        m_out.assign(static_cast<size_t>(channels), std::vector<uint8_t>(kChunk, 0x5a));
        m_in.assign(static_cast<size_t>(channels), std::vector<uint8_t>(m_perChannel));
        std::vector<std::function<void()>> jobs;
        for (size_t i = 0; i < static_cast<size_t>(channels); ++i) {
            // The same write size as the TCP side: one kChunk at a time.
            jobs.push_back([this, i] {
                for (uint64_t done = 0; done < m_perChannel; done += kChunk) {
                    stamp(&m_out[i], i, done / kChunk);
                    writeAll(m_clients[i], m_out[i].data(), kChunk);
                }
            });
            jobs.push_back([this, i] { readAll(m_served[i], m_in[i].data(), kChunk, m_perChannel); });
        }
        m_workers = std::make_unique<Workers>(std::move(jobs));
    }
    ~VirtualTransfer() override {
        m_workers.reset();
        m_clients.clear();
        m_served.clear();
        m_listener = nullptr;
        m_sending->cancel();
        m_receiving->cancel();
    }

    void run() override { m_workers->round(); }
    void check() override {
        for (size_t i = 0; i < m_in.size(); ++i)
            checkReceived(m_in[i], i, "virtual bytes");
    }

private:
    uint64_t m_perChannel;
    YSmartPtr<YSocketDispatcherVirtual> m_sending;
    YSmartPtr<YSocketDispatcherVirtual> m_receiving;
    YSmartPtr<YSocketVirtual> m_listener;
    std::vector<YSmartPtr<YSocketVirtual>> m_clients;
    std::vector<YSmartPtr<YSocket>> m_served;
    std::vector<std::vector<uint8_t>> m_out;
    std::vector<std::vector<uint8_t>> m_in;
    std::unique_ptr<Workers> m_workers;
};

// The wall time, the process's CPU time and its context switches summed over one side's transfers.
class SideTotals {
public:
    void measure(Transfer* transfer) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = yBenchSelfCPUSeconds();
        const double switches = processContextSwitches();
        transfer->run();
        m_cpu += yBenchSelfCPUSeconds() - cpu;
        m_switches += processContextSwitches() - switches;
        m_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++m_transfers;
    }
    double seconds() const { return m_seconds; }

    // The counters "<side>_ms" (wall time per transfer), "<side>_cpu_ms_per_MiB" and
    // "<side>_switches_per_MiB".
    void report(benchmark::State& state, const std::string& side) const {
        if (m_transfers == 0)
            return;
        const double mebibytes = static_cast<double>(m_transfers * kBytesPerIteration) / kMiB;
        state.counters[side + "_ms"] = m_seconds * 1e3 / static_cast<double>(m_transfers);
        state.counters[side + "_cpu_ms_per_MiB"] = m_cpu * 1e3 / mebibytes;
        state.counters[side + "_switches_per_MiB"] = m_switches / mebibytes;
    }

private:
    double m_seconds = 0;
    double m_cpu = 0;
    double m_switches = 0;
    uint64_t m_transfers = 0;
};

// Each iteration moves the bytes once over the virtual channels and once over plain TCP, the order
// alternating from one iteration to the next, so that the two sides of every pair run within some
// tens of milliseconds of each other and a burst of load elsewhere on the machine falls on both.
// (Timed as separate benchmarks at a load of about 50, either side's repetitions ranged over a
// factor of two and more, and the quotient of the two medians moved by more than the target's
// margin from run to run.) Each repetition reports TCP's time over ours as "speed_share"; the main
// function prints the median over the repetitions.
void BM_VirtualBesideTCP(benchmark::State& state) {
    signal(SIGPIPE, SIG_IGN);
    PlainTCPTransfer tcp;
    VirtualTransfer channels(static_cast<int>(state.range(0)));
    SideTotals tcpTotals;
    SideTotals virtualTotals;
    bool virtualFirst = false;
    for (auto _ : state) {
        if (virtualFirst)
            virtualTotals.measure(&channels);
        tcpTotals.measure(&tcp);
        if (!virtualFirst)
            virtualTotals.measure(&channels);
        virtualFirst = !virtualFirst;
    }
    tcp.check();
    channels.check();
    tcpTotals.report(state, "tcp");
    virtualTotals.report(state, "virtual");
    if (virtualTotals.seconds() > 0)
        state.counters["speed_share"] = tcpTotals.seconds() / virtualTotals.seconds();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kBytesPerIteration));
}
BENCHMARK(BM_VirtualBesideTCP)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("virtual / plain TCP");
    if (!reporter.run(argc, argv, 9))
        return 1;
    for (const char* channels : {"1", "8"}) {
        const bool one = channels[0] == '1';
        const std::string label = std::string(channels) + (one ? " channel" : " channels");
        const std::string name = std::string("BM_VirtualBesideTCP/") + channels + "/real_time";
        const double share = reporter.counterMedian(name, "speed_share");
        if (share < 0)
            std::printf("%s: not measured\n", label.c_str());
        else
            std::printf(
                "%s: speed virtual / plain TCP = %.2f (median of the repetitions' paired shares); "
                "target at least %.2f\n",
                label.c_str(), share, one ? 0.80 : 0.70);
        reporter.printPairedRatio((label + ", time").c_str(), name, "virtual_ms", "tcp_ms", nullptr);
        reporter.printPairedRatio((label + ", CPU per MiB").c_str(), name, "virtual_cpu_ms_per_MiB",
                                  "tcp_cpu_ms_per_MiB", "none (for context)");
        reporter.printPairedRatio((label + ", context switches per MiB").c_str(), name,
                                  "virtual_switches_per_MiB", "tcp_switches_per_MiB", "none (for context)");
    }
    benchmark::Shutdown();
    return 0;
}
