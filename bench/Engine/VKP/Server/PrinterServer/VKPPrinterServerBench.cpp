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
// viewer or drain; the host's threads that ended during the job included), which load elsewhere
// moves much less than the wall time, and the minor page faults of the same processes
// ("page_faults").
//
// The viewer reads the connection as socat's drain does, up to 1 MiB a read into one buffer, and
// takes the packets and the channel's messages where they lie there: it compares a chunk's bytes
// with the document in place instead of gathering them in per-channel buffers first.
//
// PRINTER_BENCH_BASELINE_HOST in the environment names another build of the test host; its job
// then runs as one more benchmark in the same interleaved run, so two builds are compared under the
// same load.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Engine/VKP/Protocol/Printer/VKPPrinter.h"
#include "bench/YBenchCPU.h"
#include "bench/YBenchProcessMemory.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YLargeData.h"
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

// A zigzag varint from bytes[*offset, size); false when it is cut short or longer than ten bytes.
bool readVarint(const uint8_t* bytes, size_t size, size_t* offset, int64_t* value) {
    uint64_t u = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (*offset >= size)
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

bool readVarint(const Bytes& bytes, size_t* offset, int64_t* value) {
    return readVarint(bytes.data(), bytes.size(), offset, value);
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

// A viewer message on the channel as a data packet: the type, `number` and a body of int32s,
// length-prefixed.
Bytes viewerPacket(uint8_t type, int32_t number, std::initializer_list<int32_t> body) {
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
    Bytes packet = {0};
    vkpViewer::appendVarint(&packet, kChannel);
    vkpViewer::appendVarint(&packet, static_cast<int64_t>(framed.size()));
    packet.insert(packet.end(), framed.begin(), framed.end());
    return packet;
}

// The viewer's side of one job, reading the connection itself: up to 1 MiB a read into one buffer,
// the multichannel packets and the printer channel's messages parsed where they lie. It accepts
// the create, answers every chunk that comes at its offset as soon as the chunk is whole, and
// compares the chunk's bytes with the document: those that came before its end while it waited
// for the rest, the last ones after the answer, as a viewer that stores a chunk after answering it.
class JobReceiver {
public:
    // `fd`: the viewer's connection; `unparsed`: bytes the set-up read past its last whole packet.
    JobReceiver(int fd, Bytes unparsed) : m_fd(fd), m_buffer(kReadLength) {
        feedPackets(unparsed.data(), unparsed.size());
    }

    // The document's byte count when it came whole and in order, or -1 with the reason in *why
    // (also when the host is silent for 20 s). `created` is when the create came: the job server
    // holds a job until its last byte is in, so the time before it is the driver's hop alone.
    int64_t run(std::chrono::steady_clock::time_point* created, const char** why) {
        m_created = created;
        auto lastProgress = std::chrono::steady_clock::now();
        while (!m_closed && !m_why) {
            const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                lastProgress = std::chrono::steady_clock::now();
                feedPackets(m_buffer.data(), static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                m_why = "the host closed the connection";
                break;
            }
            pollfd ready = {m_fd, POLLIN, 0};
            (void)::poll(&ready, 1, 1000);
            if (secondsSince(lastProgress) > 20)
                m_why = "the host sent nothing for 20 s";
        }
        if (m_why) {
            *why = m_why;
            return -1;
        }
        return m_received;
    }

private:
    static constexpr size_t kReadLength = 1 << 20;
    // The largest message other than a chunk that the viewer takes (create, close, errors).
    static constexpr size_t kMaxSmallMessage = 4096;
    // A chunk's head: type, number, job id and two varints.
    static constexpr size_t kMaxChunkHead = 5 + 4 + 10 + 10;

    // Packets: [u8 type][varint channel]([varint timestamp] from type 128 on)[varint n][n bytes].
    void feedPackets(const uint8_t* bytes, size_t length) {
        while (length > 0 && !m_why && !m_closed) {
            if (m_payloadLeft == 0) {
                // The header, a byte at a time: it comes once a packet (every 64 KiB of a chunk).
                m_header.push_back(*bytes++);
                --length;
                size_t at = 1;
                int64_t channel = 0, timestamp = 0, size = 0;
                const uint8_t type = m_header[0];
                if (!readVarint(m_header, &at, &channel) ||
                    (type >= 128 && !readVarint(m_header, &at, &timestamp)) ||
                    !readVarint(m_header, &at, &size)) {
                    if (m_header.size() > 31)
                        m_why = "a malformed packet header";
                    continue;
                }
                m_header.clear();
                if (size < 0) {
                    m_why = "a malformed packet header";
                    return;
                }
                m_payloadLeft = static_cast<uint64_t>(size);
                m_ours = type == 0 && channel == kChannel;
                continue;
            }
            const size_t take = static_cast<size_t>(std::min<uint64_t>(m_payloadLeft, length));
            if (m_ours)
                feedChannel(bytes, take);
            bytes += take;
            length -= take;
            m_payloadLeft -= take;
        }
    }

    // The channel's messages: [varint L][L bytes]; a chunk's bytes are compared where they lie.
    void feedChannel(const uint8_t* bytes, size_t length) {
        while (length > 0 && !m_why && !m_closed) {
            if (m_messageLeft == 0) {
                m_length.push_back(*bytes++);
                --length;
                size_t at = 0;
                int64_t announced = 0;
                if (!readVarint(m_length, &at, &announced)) {
                    if (m_length.size() >= 10)
                        m_why = "a malformed message length";
                    continue;
                }
                m_length.clear();
                if (announced < 5) {
                    m_why = "a message without its header";
                    return;
                }
                m_messageLeft = static_cast<uint64_t>(announced);
                m_head.clear();
                m_bodyLeft = 0;
                continue;
            }
            if (m_bodyLeft > 0) {
                const size_t take = static_cast<size_t>(std::min<uint64_t>(m_bodyLeft, length));
                m_bodyLeft -= take;
                m_messageLeft -= take;
                if (m_bodyLeft == 0)
                    sendViewerMessage(kVKPPrinterWriteJobReply, m_number, {0});
                compare(bytes, take);
                bytes += take;
                length -= take;
                continue;
            }
            m_head.push_back(*bytes++);
            --length;
            --m_messageLeft;
            if (m_head.size() >= 5 && m_head[0] == kVKPPrinterWriteJob) {
                if (!takeChunkHead())
                    continue;
            } else if (m_messageLeft == 0) {
                handleSmallMessage();
            } else if (m_head.size() > kMaxSmallMessage) {
                m_why = "an error message, or one no viewer asked for";
            }
        }
    }

    // A chunk's head, once it is all there: false while it is not.
    bool takeChunkHead() {
        size_t at = 9;  // past type, number and job id
        int64_t chunkOffset = 0, chunkLength = 0;
        if (m_head.size() < at || !readVarint(m_head, &at, &chunkOffset) ||
            !readVarint(m_head, &at, &chunkLength)) {
            if (m_head.size() >= kMaxChunkHead || m_messageLeft == 0)
                m_why = "a chunk out of order";
            return false;
        }
        if (chunkOffset != m_received || chunkLength < 0 ||
            static_cast<uint64_t>(chunkLength) != m_messageLeft ||
            static_cast<uint64_t>(m_received + chunkLength) > fixture().document.size()) {
            m_why = "a chunk out of order";
            return false;
        }
        m_number = readInt32(&m_head[1]);
        m_bodyLeft = static_cast<uint64_t>(chunkLength);
        m_compared = static_cast<uint64_t>(m_received);
        m_received += chunkLength;
        if (m_bodyLeft == 0)
            sendViewerMessage(kVKPPrinterWriteJobReply, m_number, {0});
        return true;
    }

    void handleSmallMessage() {
        const int32_t number = readInt32(&m_head[1]);
        switch (m_head[0]) {
        case kVKPPrinterCreateJob:
            *m_created = std::chrono::steady_clock::now();
            sendViewerMessage(kVKPPrinterCreateJobReply, number, {0, kViewerJobID});
            break;
        case kVKPPrinterCloseJob:
            m_closed = true;
            break;
        default:
            m_why = "an error message, or one no viewer asked for";
            break;
        }
    }

    void compare(const uint8_t* bytes, size_t length) {
        if (std::memcmp(bytes, fixture().document.data() + m_compared, length) != 0)
            m_why = "a damaged chunk";
        m_compared += length;
    }

    void sendViewerMessage(uint8_t type, int32_t number, std::initializer_list<int32_t> body) {
        const Bytes packet = viewerPacket(type, number, body);
        if (::send(m_fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size()))
            m_why = "an answer could not be sent";
    }

    const int m_fd;
    std::vector<uint8_t> m_buffer;
    std::chrono::steady_clock::time_point* m_created = nullptr;
    const char* m_why = nullptr;
    bool m_closed = false;
    // The packet being read: its header so far, or what is left of its payload.
    Bytes m_header;
    uint64_t m_payloadLeft = 0;
    bool m_ours = false;
    // The message being read: its length so far, or what is left of it, its head, and what is left
    // of a chunk's bytes.
    Bytes m_length;
    uint64_t m_messageLeft = 0;
    Bytes m_head;
    uint64_t m_bodyLeft = 0;
    int32_t m_number = 0;
    int64_t m_received = 0;   // the document's bytes announced in chunks so far
    uint64_t m_compared = 0;  // the document's offset of the next byte to compare
};

// Connects the viewer to the host's port with Nagle's algorithm off, as a viewer sends its small
// replies: each would otherwise wait for the acknowledgement of the one before.
YSmartPtr<YSocket> connectViewer(vkpServerTest::TestViewer* viewer, int port) {
    YSmartPtr<YSocket> socket = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    YSmartPtr<YSocketEndpoint> endpoint =
        YSocketEndpoint::endpointWithAddress(YSocketAddress::loopbackIPv4Address().get(), port);
    if (!socket || socket->connectWithTimeout(endpoint.get(), 5.0) < 0 || socket->setNoDelay() < 0)
        return nullptr;
    viewer->attach(socket.get());
    return socket;
}

// Field `n` (from 1, as proc(5) counts them) of /proc/<pid>/stat; 0 when it cannot be read.
int64_t statField(int pid, int n) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's closing parenthesis start with the third.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size())
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 3; i < n && fields >> field; ++i) {
    }
    int64_t value = 0;
    fields >> value;
    return value;
}

// Minor page faults of process `pid` so far (every thread, also those that ended).
int64_t minorFaults(int pid) {
    return statField(pid, 10);
}

// The host's CPU seconds over a job, every thread: the run time of its threads alive at both ends
// (counted in nanoseconds), unless the process's own count (utime and stime, in clock ticks, which
// keeps the threads that ended meanwhile) is higher.
class HostCPU {
public:
    explicit HostCPU(int pid) : m_pid(pid), m_tasks(tasks()), m_ticks(ticks()) {}
    double seconds() const {
        const double byTask = tasks() - m_tasks;
        const double byProcess =
            static_cast<double>(ticks() - m_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
        return std::max(byTask, byProcess);
    }

private:
    double tasks() const { return yBenchTasksCPUSeconds(std::to_string(m_pid), ""); }
    int64_t ticks() const { return statField(m_pid, 14) + statField(m_pid, 15); }

    const int m_pid;
    const double m_tasks;
    const int64_t m_ticks;
};

int64_t selfMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

int64_t reapedChildrenMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_minflt;
}

// The largest growth of the host's peak memory over the document's size, over the repetitions.
double gLargestGrowth = 0;

// One job through the test host at `hostPath`.
void printerJob(benchmark::State& state, const std::string& hostPath) {
    for (auto _ : state) {
        ytest::ChildProcess host;
        vkpServerTest::TestViewer viewer;
        // The logger's own level (info), as the agent runs unless asked for more: the test host's
        // debug records, two a chunk, would be written to standard error.
        if (!host.start({hostPath, "--mode", "0", "--multichannel", "--no-delay", "--log-level", "2",
                         "--printer-dir", fixture().tmp.path()})) {
            state.SkipWithError("no host");
            return;
        }
        const std::string port = host.waitForLine("PORT ");
        YSmartPtr<YSocket> socket =
            port.empty() ? nullptr : connectViewer(&viewer, std::atoi(port.c_str() + 5));
        if (!socket) {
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
        const Bytes printers = viewerPacket(kVKPPrinterPrinters, 0, {});
        (void)viewer.sendRaw(printers);
        const std::string listening = host.waitForLine("PRINTER_LISTENING ");
        const size_t space = listening.find(' ', 18);
        if (listening.empty() || space == std::string::npos) {
            state.SkipWithError("no job server");
            return;
        }
        if (viewer.channelCount(kChannel) != 0) {
            state.SkipWithError("the host sent on the channel before the job");
            return;
        }
        const std::string socketPath = listening.substr(18, space - 18);
        const int64_t before = yBenchPeakResidentKiB(host.pid());
        const HostCPU hostCPU(host.pid());
        const double cpuBefore = yBenchSelfCPUSeconds();
        const int64_t faultsBefore = minorFaults(host.pid()) + selfMinorFaults();

        JobReceiver receiver(socket->nativeHandle(), viewer.takeUnparsedBytes());
        const auto start = std::chrono::steady_clock::now();
        bool written = false;
        std::thread driver([&] { written = writeDriverStream(socketPath); });
        std::chrono::steady_clock::time_point created = start;
        const char* why = "a short document";
        const int64_t received = receiver.run(&created, &why);
        const double seconds = secondsSince(start);
        driver.join();
        const double cpu = hostCPU.seconds() + yBenchSelfCPUSeconds() - cpuBefore;
        const int64_t faults = minorFaults(host.pid()) + selfMinorFaults() - faultsBefore;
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
        state.counters["page_faults"] = static_cast<double>(faults);
        state.counters["driver_hop_ms"] = std::chrono::duration<double, std::milli>(created - start).count();
        state.counters["chunks_ms"] = seconds * 1000 - state.counters["driver_hop_ms"];
        viewer.close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().document.size()));
}

void BM_PrinterJob(benchmark::State& state) {
    printerJob(state, VKP_SERVER_TEST_HOST);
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
        const int64_t faultsBefore = reapedChildrenMinorFaults() + selfMinorFaults();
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
        // socat ends with the copy; its CPU and faults count once it is reaped.
        (void)socat.waitForExit(5);
        const double cpu = yBenchReapedChildrenCPUSeconds() + yBenchSelfCPUSeconds() - cpuBefore;
        const int64_t faults = reapedChildrenMinorFaults() + selfMinorFaults() - faultsBefore;
        state.SetIterationTime(seconds);
        if (!written || total != fixture().stream.size())
            state.SkipWithError("short copy");
        state.counters["cpu_ms"] = cpu * 1e3;
        state.counters["page_faults"] = static_cast<double>(faults);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().document.size()));
}

// The floor on this machine of a job that is held whole before it is sent (no target): a thread of
// this process takes the driver's whole stream from a Unix socket into fresh memory (a block like a
// job's) with blocking reads, then sends the document over loopback TCP (Nagle's algorithm off) in
// 256 KiB chunks, each once the drain answered the one before with a byte. The drain reads up to 1 MiB a read,
// compares every chunk with the document in place and answers it. No framing, no channel, no
// module, no second process: only the two hops, the memory the job lands in and the stop-and-wait.
void BM_BareStoreAndForward(benchmark::State& state) {
    constexpr size_t kChunk = 256 << 10;
    const Bytes& document = fixture().document;
    const size_t streamBytes = fixture().stream.size();
    const size_t headBytes = streamBytes - document.size();
    for (auto _ : state) {
        ytest::LoopbackListener listener;
        const std::string path = fixture().tmp.path("bare.sock");
        std::remove(path.c_str());
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (!listener.open() || server < 0 ||
            ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 1) != 0) {
            if (server >= 0)
                ::close(server);
            state.SkipWithError("no listeners");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point held = start;
        bool written = false, forwarded = false;
        std::thread driver([&] { written = writeDriverStream(path); });
        std::thread forwarder([&] {
            const int in = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            // Fresh memory of the kind a job's block is (its own mapping, advised for huge pages),
            // its pages mapped in ahead of the bytes as the job server does.
            YSmartPtr<YLargeData> block = YLargeData::dataWithCapacity(streamBytes);
            uint8_t* const job = block ? block->tail() : nullptr;
            if (block)
                block->prefaultInBackground();
            // Read by read, each announced to the prefault thread as the job server does.
            size_t have = 0;
            for (ssize_t n; in >= 0 && job && have < streamBytes;) {
                const size_t window = std::min<size_t>(streamBytes - have, 1 << 20);
                block->beginWrite(window);
                if ((n = ::recv(in, job + have, window, 0)) <= 0)
                    break;
                have += static_cast<size_t>(n);
                block->didAppend(static_cast<uint64_t>(n));
            }
            if (in >= 0)
                ::close(in);
            held = std::chrono::steady_clock::now();
            const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in peer = {};
            peer.sin_family = AF_INET;
            peer.sin_port = htons(static_cast<uint16_t>(listener.port()));
            peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const int one = 1;
            bool ok = have == streamBytes && out >= 0 &&
                      ::setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 &&
                      ::connect(out, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
            for (size_t sent = 0; ok && sent < document.size();) {
                const size_t end = std::min(sent + kChunk, document.size());
                for (ssize_t n; ok && sent < end;) {
                    n = ::send(out, job + headBytes + sent, end - sent, MSG_NOSIGNAL);
                    ok = n > 0;
                    sent += ok ? static_cast<size_t>(n) : 0;
                }
                char answer = 0;
                ok = ok && ::recv(out, &answer, 1, MSG_WAITALL) == 1;
            }
            if (out >= 0)
                ::close(out);
            forwarded = ok;
        });
        pollfd ready = {listener.fd(), POLLIN, 0};
        const int fd = ::poll(&ready, 1, 20000) == 1 ? ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC) : -1;
        const int one = 1;
        if (fd >= 0)
            (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<uint8_t> buffer(1 << 20);
        size_t received = 0;
        bool same = true;
        while (fd >= 0 && received < document.size()) {
            const size_t chunkEnd = std::min((received / kChunk + 1) * kChunk, document.size());
            const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), chunkEnd - received));
            if (n <= 0)
                break;
            same = same && std::memcmp(buffer.data(), document.data() + received, static_cast<size_t>(n)) == 0;
            received += static_cast<size_t>(n);
            const char answer = 1;
            if (received == chunkEnd && ::send(fd, &answer, 1, MSG_NOSIGNAL) != 1)
                break;
        }
        const double seconds = secondsSince(start);
        forwarder.join();
        driver.join();
        if (fd >= 0)
            ::close(fd);
        ::close(server);
        state.SetIterationTime(seconds);
        if (!written || !forwarded || received != document.size() || !same) {
            state.SkipWithError("the bare copy went wrong");
            return;
        }
        state.counters["driver_hop_ms"] = std::chrono::duration<double, std::milli>(held - start).count();
        state.counters["chunks_ms"] = seconds * 1000 - state.counters["driver_hop_ms"];
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

BENCHMARK(BM_Socat)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_BareStoreAndForward)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PrinterJob)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("time ratio");
    (void)fixture();  // made before the first repetition of either side
    const char* baseline = std::getenv("PRINTER_BENCH_BASELINE_HOST");
    if (baseline && *baseline) {
        const std::string host = baseline;
        benchmark::RegisterBenchmark("BM_PrinterJobBaseline",
                                     [host](benchmark::State& state) { printerJob(state, host); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseManualTime();
    }
    if (!reporter.run(argc, argv, 5))
        return 1;
    const std::string suffix = "/iterations:1/manual_time";
    reporter.printSpeedShare("print job of socat (at least 0.40)", "BM_PrinterJob" + suffix, "BM_Socat" + suffix, 0.40);
    reporter.printCounterRatio("print job, CPU of the processes the bytes pass", "cpu_ms",
                               "BM_PrinterJob" + suffix, "BM_Socat" + suffix,
                               "none (shown beside the rate, steadier under load)");
    reporter.printCounterRatio("print job, page faults of the processes the bytes pass", "page_faults",
                               "BM_PrinterJob" + suffix, "BM_Socat" + suffix, "none");
    if (baseline && *baseline) {
        reporter.printSpeedShare("baseline host's print job of socat", "BM_PrinterJobBaseline" + suffix,
                                 "BM_Socat" + suffix, 0.40);
        reporter.printCounterRatio("print job over the baseline host's, CPU", "cpu_ms",
                                   "BM_PrinterJob" + suffix, "BM_PrinterJobBaseline" + suffix,
                                   "none (a comparison of two builds)");
        reporter.printRatio("print job over the baseline host's, time", "BM_PrinterJob" + suffix,
                            "BM_PrinterJobBaseline" + suffix);
    }
    // The floor of holding the job whole and sending it stop-and-wait, against socat and ours.
    reporter.printRatio("bare store-and-forward / socat, no target", "BM_BareStoreAndForward" + suffix,
                        "BM_Socat" + suffix);
    reporter.printRatio("print job / bare store-and-forward, no target", "BM_PrinterJob" + suffix,
                        "BM_BareStoreAndForward" + suffix);
    std::printf("print job: host peak memory growth / document = %.2f (largest); target at most 2.50\n",
                gLargestGrowth);
    benchmark::Shutdown();
    return 0;
}
