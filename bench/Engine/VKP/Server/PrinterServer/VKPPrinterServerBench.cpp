// One large print job from the driver's socket to the viewer: a writer in this process speaks the
// driver's stream into the job server's Unix socket in the test host, the printer module sends the
// document over loopback TCP (mode 0, immediate multichannel, Nagle's algorithm off on both ends as
// on an interactive link) to a viewer in this process, which
// answers every create and chunk as a viewer does, so the chunks go one at a time. The bound is
// socat copying the same stream over the same two hops: from a Unix socket it listens on to a
// loopback connection that this process drains. Only the transfer is timed (from the writer's
// connect to the close request, or to the end of socat's copy); the host's peak resident memory
// growth during the job is reported against the document's size. Both sides also report the CPU
// time of every process the bytes pass ("cpu_ms": the host or socat, and this process's driver and
// viewer or drain), which load elsewhere moves much less than the wall time.

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Engine/VKP/Protocol/Printer/VKPPrinter.h"
#include "bench/YBenchCPU.h"
#include "bench/YBenchProcessMemory.h"
#include "bench/YBenchRatioReporter.h"
#include "tests/Engine/VKP/Server/VKPTestViewer.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace {

using Bytes = vkpServerTest::Bytes;

// 100 MiB by default; PRINTER_BENCH_MIB in the environment sets another size.
uint64_t documentBytes() {
    const char* mib = std::getenv("PRINTER_BENCH_MIB");
    return uint64_t{mib ? std::strtoull(mib, nullptr, 10) : 100} << 20;
}
constexpr int64_t kChannel = 3;
constexpr uint32_t kDriverProtocol = 2;
constexpr uint32_t kDriverVersion = 0x00010203;  // the test host's stand-in names this version
constexpr int32_t kViewerJobID = 41;

void putU32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The driver's stream of one PDF job: handshake, tag, 486-byte header, 140-byte printer name and
// the document, a PDF-like text of numbered lines between a header and a trailer.
struct Fixture {
    Fixture() {
        const uint64_t size = documentBytes();
        document.reserve(size);
        const std::string head = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
        document.insert(document.end(), head.begin(), head.end());
        char line[64];
        for (uint64_t n = 0; document.size() < size; ++n) {
            const int length = std::snprintf(line, sizeof line, "%llu 0 obj << /Length %llu >> stream %08llx\n",
                                             static_cast<unsigned long long>(n), static_cast<unsigned long long>(n * 7 % 4093),
                                             static_cast<unsigned long long>(n * 2654435761u));
            document.insert(document.end(), line, line + std::min<uint64_t>(static_cast<uint64_t>(length), size - document.size()));
        }
        const std::string tail = "\n%%EOF\n";
        std::copy(tail.begin(), tail.end(), document.end() - static_cast<std::ptrdiff_t>(tail.size()));

        stream.assign(8 + 4 + 486 + 140, 0);
        putU32(stream.data(), kDriverProtocol);
        putU32(stream.data() + 4, kDriverVersion);
        std::memcpy(stream.data() + 8, "PP\0\0", 4);
        uint8_t* header = stream.data() + 12;
        putU32(header + 8, static_cast<uint32_t>(document.size()));
        std::memcpy(header + 18, "Bench report", 12);
        std::memcpy(header + 60, "bench.pdf", 9);
        std::memcpy(header + 462, "PDF", 3);
        std::memcpy(header + 486, "KVD_Printer", 11);
        stream.insert(stream.end(), document.begin(), document.end());
    }
    ytest::TemporaryDirectory tmp{"b39-printerbench"};
    Bytes document;
    Bytes stream;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The driver's side: connects to the Unix socket at `path` and writes the whole stream in 1 MiB
// writes; false when the connection or a write failed, or a write waited 20 s.
bool writeDriverStream(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout = {20, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const Bytes& stream = fixture().stream;
    for (size_t done = 0; ok && done < stream.size();) {
        const ssize_t n = ::send(fd, stream.data() + done, std::min<size_t>(1 << 20, stream.size() - done), MSG_NOSIGNAL);
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool readVarint(const Bytes& bytes, size_t* offset, int64_t* value) {
    uint64_t u = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (*offset >= bytes.size())
            return false;
        const uint8_t b = bytes[(*offset)++];
        u |= uint64_t{b & 0x7fu} << shift;
        if (!(b & 0x80)) {
            *value = static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
            return true;
        }
    }
    return false;
}

int32_t readInt32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t{p[i]} << (8 * i);
    return static_cast<int32_t>(v);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A viewer message on the channel, length-prefixed: the type, `number` and a body of int32s.
void sendViewerMessage(vkpServerTest::TestViewer* viewer, uint8_t type, int32_t number, std::initializer_list<int32_t> body) {
    Bytes message = {type};
    message.resize(5 + 4 * body.size());
    putU32(message.data() + 1, static_cast<uint32_t>(number));
    size_t at = 5;
    for (int32_t value : body) {
        putU32(message.data() + at, static_cast<uint32_t>(value));
        at += 4;
    }
    Bytes framed;
    vkpViewer::appendVarint(&framed, static_cast<int64_t>(message.size()));
    framed.insert(framed.end(), message.begin(), message.end());
    viewer->sendChannel(kChannel, framed);
}

// The viewer's part of one job: accepts the create, answers every chunk that comes at its offset and
// then checks it against the document, until the close comes. The document's byte count when it was whole and in
// order, or -1 (also when the host is silent for 20 s). `created` is when the create came: the job
// server holds a job until its last byte is in, so the time before it is the driver's hop alone.
int64_t receiveJob(vkpServerTest::TestViewer* viewer, std::chrono::steady_clock::time_point* created,
                   const char** why) {
    Bytes& bytes = viewer->channelBytes(kChannel);
    uint64_t seen = viewer->channelCount(kChannel);
    auto lastProgress = std::chrono::steady_clock::now();
    const Bytes& document = fixture().document;
    size_t offset = 0;
    int64_t received = 0;
    for (;;) {
        size_t at = offset;
        int64_t length = 0;
        if (!readVarint(bytes, &at, &length) || bytes.size() - at < static_cast<uint64_t>(length)) {
            // Consumed bytes go before the next read, so the viewer holds about one chunk.
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
            offset = 0;
            if (!viewer->poll(1)) {
                *why = "the host closed the connection";
                return -1;
            }
            if (viewer->channelCount(kChannel) != seen) {
                seen = viewer->channelCount(kChannel);
                lastProgress = std::chrono::steady_clock::now();
            } else if (secondsSince(lastProgress) > 20) {
                *why = "the host sent nothing for 20 s";
                return -1;
            }
            continue;
        }
        offset = at + static_cast<size_t>(length);
        if (length < 5) {
            *why = "a message without its header";
            return -1;
        }
        const uint8_t type = bytes[at];
        const int32_t number = readInt32(&bytes[at + 1]);
        size_t body = at + 5;
        switch (type) {
        case kVKPPrinterCreateJob:
            *created = std::chrono::steady_clock::now();
            sendViewerMessage(viewer, kVKPPrinterCreateJobReply, number, {0, kViewerJobID});
            break;
        case kVKPPrinterWriteJob: {
            int64_t chunkOffset = 0, chunkLength = 0;
            body += 4;  // the job id
            if (!readVarint(bytes, &body, &chunkOffset) || !readVarint(bytes, &body, &chunkLength) ||
                chunkOffset != received || chunkLength != static_cast<int64_t>(offset - body) ||
                static_cast<uint64_t>(received + chunkLength) > document.size()) {
                *why = "a chunk out of order";
                return -1;
            }
            // Answered as soon as it is whole, as a viewer that stores the chunk after it answered:
            // its bytes are checked while the host sends the next one.
            sendViewerMessage(viewer, kVKPPrinterWriteJobReply, number, {0});
            const auto chunkSize = static_cast<size_t>(chunkLength);
            if (std::memcmp(&bytes[body], document.data() + received, chunkSize) != 0) {
                *why = "a damaged chunk";
                return -1;
            }
            received += chunkLength;
            break;
        }
        case kVKPPrinterCloseJob:
            return received;
        default:
            *why = "an error message, or one no viewer asked for";
            return -1;
        }
    }
}

// Connects the viewer to the host's port with Nagle's algorithm off, as a viewer sends its small
// replies: each would otherwise wait for the acknowledgement of the one before.
bool connectViewer(vkpServerTest::TestViewer* viewer, int port) {
    YSmartPtr<YSocket> socket = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    YSmartPtr<YSocketEndpoint> endpoint =
        YSocketEndpoint::endpointWithAddress(YSocketAddress::loopbackIPv4Address().get(), port);
    if (!socket || socket->connectWithTimeout(endpoint.get(), 5.0) < 0 || socket->setNoDelay() < 0)
        return false;
    viewer->attach(socket.get());
    return true;
}

// The largest growth of the host's peak memory over the document's size, over the repetitions.
double gLargestGrowth = 0;

void BM_PrinterJob(benchmark::State& state) {
    for (auto _ : state) {
        ytest::ChildProcess host;
        vkpServerTest::TestViewer viewer;
        if (!host.start({VKP_SERVER_TEST_HOST, "--mode", "0", "--multichannel", "--no-delay", "--printer-dir", fixture().tmp.path()})) {
            state.SkipWithError("no host");
            return;
        }
        const std::string port = host.waitForLine("PORT ");
        if (port.empty() || !connectViewer(&viewer, std::atoi(port.c_str() + 5))) {
            state.SkipWithError("no connection");
            return;
        }
        viewer.assumeMultichannel(false);
        viewer.openChannel(kChannel, "PRINTER");
        if (viewer.openResult(kChannel) != 0) {
            state.SkipWithError("channel refused");
            return;
        }
        // An empty printer list has the virtual printer added and the job server started.
        sendViewerMessage(&viewer, kVKPPrinterPrinters, 0, {});
        const std::string listening = host.waitForLine("PRINTER_LISTENING ");
        const size_t space = listening.find(' ', 18);
        if (listening.empty() || space == std::string::npos) {
            state.SkipWithError("no job server");
            return;
        }
        const std::string socketPath = listening.substr(18, space - 18);
        const int64_t before = yBenchPeakResidentKiB(host.pid());
        const std::string hostPid = std::to_string(host.pid());
        const double cpuBefore = yBenchTasksCPUSeconds(hostPid, "") + yBenchSelfCPUSeconds();

        const auto start = std::chrono::steady_clock::now();
        bool written = false;
        std::thread driver([&] { written = writeDriverStream(socketPath); });
        std::chrono::steady_clock::time_point created = start;
        const char* why = "a short document";
        const int64_t received = receiveJob(&viewer, &created, &why);
        const double seconds = secondsSince(start);
        driver.join();
        const double cpu = yBenchTasksCPUSeconds(hostPid, "") + yBenchSelfCPUSeconds() - cpuBefore;
        state.SetIterationTime(seconds);
        if (!written || received != static_cast<int64_t>(fixture().document.size())) {
            state.SkipWithError(written ? why : "the driver's stream was not taken whole");
            return;
        }
        const double growth = static_cast<double>(yBenchPeakResidentKiB(host.pid()) - before) * 1024.0 /
                              static_cast<double>(fixture().document.size());
        gLargestGrowth = std::max(gLargestGrowth, growth);
        state.counters["rss_growth_per_document"] = growth;
        state.counters["cpu_ms"] = cpu * 1e3;
        state.counters["driver_hop_ms"] = std::chrono::duration<double, std::milli>(created - start).count();
        state.counters["chunks_ms"] = seconds * 1000 - state.counters["driver_hop_ms"];
        viewer.close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().document.size()));
}

// The bound: socat takes the same stream on a Unix socket and copies it into a loopback connection
// that this process drains.
void BM_Socat(benchmark::State& state) {
    if (!ytest::haveProgram("socat")) {
        state.SkipWithError("socat missing");
        return;
    }
    for (auto _ : state) {
        ytest::LoopbackListener listener;
        if (!listener.open()) {
            state.SkipWithError("no listener");
            return;
        }
        const std::string path = fixture().tmp.path("socat.sock");
        std::remove(path.c_str());
        ytest::ChildProcess socat;
        ytest::ChildOptions options;
        options.read = ytest::ChildStream::kError;
        if (!socat.start({"socat", "-d", "-d", "-u", "-b", "1048576", "UNIX-LISTEN:" + path,
                          "TCP:127.0.0.1:" + std::to_string(listener.port())},
                         options) ||
            socat.waitForLine("listening on").empty()) {
            state.SkipWithError("socat did not listen");
            return;
        }
        const double cpuBefore = yBenchReapedChildrenCPUSeconds() + yBenchSelfCPUSeconds();
        const auto start = std::chrono::steady_clock::now();
        bool written = false;
        std::thread driver([&] { written = writeDriverStream(path); });
        pollfd ready = {listener.fd(), POLLIN, 0};
        const int fd = ::poll(&ready, 1, 20000) == 1 ? ::accept(listener.fd(), nullptr, nullptr) : -1;
        std::vector<char> buffer(1 << 20);
        uint64_t total = 0;
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += static_cast<uint64_t>(n);
        const double seconds = secondsSince(start);
        driver.join();
        if (fd >= 0)
            ::close(fd);
        // socat ends with the copy; its CPU counts once it is reaped.
        (void)socat.waitForExit(5);
        const double cpu = yBenchReapedChildrenCPUSeconds() + yBenchSelfCPUSeconds() - cpuBefore;
        state.SetIterationTime(seconds);
        if (!written || total != fixture().stream.size())
            state.SkipWithError("short copy");
        state.counters["cpu_ms"] = cpu * 1e3;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().document.size()));
}

BENCHMARK(BM_Socat)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PrinterJob)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("time ratio");
    (void)fixture();  // made before the first repetition of either side
    if (!reporter.run(argc, argv, 5))
        return 1;
    const std::string suffix = "/iterations:1/manual_time";
    reporter.printSpeedShare("print job of socat (at least 0.40)", "BM_PrinterJob" + suffix, "BM_Socat" + suffix, 0.40);
    reporter.printCounterRatio("print job, CPU of the processes the bytes pass", "cpu_ms",
                               "BM_PrinterJob" + suffix, "BM_Socat" + suffix,
                               "none (shown beside the rate, steadier under load)");
    std::printf("print job: host peak memory growth / document = %.2f (largest); target at most 2.50\n",
                gLargestGrowth);
    benchmark::Shutdown();
    return 0;
}
