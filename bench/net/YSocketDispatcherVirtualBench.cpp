#include "net/YSocketDispatcherVirtual.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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
    for (auto _ : state) {
        std::thread reader([&] {
            for (uint64_t done = 0; done < kBytesPerIteration; done += kChunk)
                checkOrDie(receiver.input->readFully(in.data() + done, kChunk, nullptr) == kYResultOK,
                           "tcp read");
        });
        for (uint64_t done = 0; done < kBytesPerIteration; done += kChunk) {
            stamp(&out, 0, done / kChunk);
            checkOrDie(sender.output->write(out.data(), kChunk) == kYResultOK, "tcp write");
        }
        reader.join();
    }
    checkReceived(in, 0, "tcp bytes");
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
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int i = 0; i < channels; ++i) {
            // The same write size as the TCP case: one kChunk at a time.
            threads.emplace_back([&, i] {
                for (uint64_t done = 0; done < perChannel; done += kChunk) {
                    stamp(&out[i], static_cast<uint64_t>(i), done / kChunk);
                    writeAll(clients[i], out[i].data(), kChunk);
                }
            });
            threads.emplace_back([&, i] { readAll(served[i], in[i].data(), kChunk, perChannel); });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    for (size_t i = 0; i < in.size(); ++i)
        checkReceived(in[i], i, "virtual bytes");
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * perChannel * static_cast<uint64_t>(channels)));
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
    benchmark::Shutdown();
    return 0;
}
