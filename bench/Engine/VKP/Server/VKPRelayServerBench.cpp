// Relays of the protocol server to a local service: 256 MiB each way through an in-place relay of
// the test host (plain, and type 1 with the viewer's side encrypted), beside the same bytes over
// raw loopback, through socat, through a minimal type-1 relay written straight on EVP, and EVP
// AES-128-CBC encrypting and decrypting 256 MiB in this process. The local service echoes every
// byte; the viewer writes on one thread and counts what comes back on another. Beside the times,
// the CPU of the relaying process (the test host, socat with its forked connection handlers, or
// the EVP relay) per run, and EVP's thread CPU, as the counter "relay_cpu_ms".
//
// The EVP relay is the like-for-like peer of the type-1 relay: a process of its own (this binary
// started with --evp-relay), the same viewer, records and sockets, two threads a connection (one
// a direction, as the test host's relay), plain read(2) and write(2) on blocking sockets, and EVP
// decrypting each read in one call and encrypting each record from the bytes read. The viewer's
// own record streams (this system's) are the same on both rows. The bare EVP row does the cipher
// work of one relay alone on one thread, without sockets or records; the plain relay's time over
// it shows what the sockets alone cost.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/YBenchCPU.h"
#include "bench/YBenchRatioReporter.h"
#include "tests/Engine/VKP/Server/VKPTestViewer.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace {

constexpr uint64_t kBytesEachWay = uint64_t{256} << 20;
constexpr size_t kChunk = 256 * 1024;
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const vkpServerTest::Bytes kKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

int listenLoopback(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(fd, 16) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

int connectLoopback(int port, bool noDelay = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    if (noDelay)
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// CPU seconds of process `pid` so far: its threads, ended ones included, and its reaped children
// (socat's connection handlers), in clock ticks.
double processTreeCPUSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's closing parenthesis, from the state (field 3) on.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 17 && fields >> field; ++index) {
        if (index >= 14)  // utime, stime, cutime, cstime
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The relaying process's CPU over a benchmark's loop, per iteration, as "relay_cpu_ms".
void reportRelayCPU(benchmark::State& state, pid_t pid, double start) {
    if (state.iterations() > 0)
        state.counters["relay_cpu_ms"] =
            (processTreeCPUSeconds(pid) - start) * 1e3 / static_cast<double>(state.iterations());
}

// The local service: echoes every connection until its peer closes.
class EchoSink {
public:
    EchoSink() {
        m_listener = listenLoopback(&m_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int fd = ::accept(m_listener, nullptr, nullptr);
                if (fd < 0)
                    return;
                std::thread([fd] {
                    std::vector<char> buffer(kChunk);
                    for (;;) {
                        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                        if (n <= 0)
                            break;
                        for (ssize_t done = 0; done < n;) {
                            const ssize_t written =
                                ::write(fd, buffer.data() + done, static_cast<size_t>(n - done));
                            if (written <= 0) {
                                ::close(fd);
                                return;
                            }
                            done += written;
                        }
                    }
                    ::close(fd);
                }).detach();
            }
        });
    }
    ~EchoSink() {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};

// Writes kBytesEachWay through `write` on a thread and reads as many through `read`.
template <class Write, class Read>
bool pump(Write&& write, Read&& read) {
    std::vector<uint8_t> out(kChunk, 0x5A);
    std::atomic<bool> writeOk{true};
    std::thread writer([&] {
        for (uint64_t sent = 0; sent < kBytesEachWay; sent += kChunk) {
            if (!write(out.data(), kChunk)) {
                writeOk.store(false);
                return;
            }
        }
    });
    std::vector<uint8_t> in(kChunk);
    uint64_t received = 0;
    while (received < kBytesEachWay) {
        const int64_t n = read(in.data(), in.size());
        if (n <= 0)
            break;
        received += static_cast<uint64_t>(n);
    }
    writer.join();
    return writeOk.load() && received == kBytesEachWay;
}

bool pumpFd(int fd) {
    return pump(
        [fd](const uint8_t* bytes, size_t length) {
            for (size_t done = 0; done < length;) {
                const ssize_t n = ::write(fd, bytes + done, length - done);
                if (n <= 0)
                    return false;
                done += static_cast<size_t>(n);
            }
            return true;
        },
        [fd](uint8_t* bytes, size_t capacity) { return static_cast<int64_t>(::read(fd, bytes, capacity)); });
}

bool pumpStreams(YInputStream* input, YOutputStream* output) {
    return pump([output](const uint8_t* bytes, size_t length) { return output->write(bytes, length) >= 0; },
                [input](uint8_t* bytes, size_t capacity) -> int64_t {
                    for (;;) {
                        uint64_t n = 0;
                        const YResult result = input->read(bytes, capacity, &n);
                        if (n > 0)
                            return static_cast<int64_t>(n);
                        if (result == kYResultWouldBlockRead) {
                            (void)input->waitForData(5.0);
                            continue;
                        }
                        return -1;
                    }
                });
}

// ---- the EVP relay (this binary with --evp-relay <sink port>)

// What one read of either direction takes at most: the test host relay's own read size.
constexpr size_t kEvpRelayRead = 131072;
constexpr size_t kEvpBlock = 16;
constexpr size_t kEvpMaxRecord = 32766;

bool writeAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Writes the pieces whole, going on after a short writev.
bool writevAll(int fd, std::vector<iovec>& pieces) {
    size_t first = 0;
    while (first < pieces.size()) {
        const int count = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
        ssize_t n = ::writev(fd, pieces.data() + first, count);
        if (n <= 0)
            return false;
        while (first < pieces.size() && static_cast<size_t>(n) >= pieces[first].iov_len) {
            n -= static_cast<ssize_t>(pieces[first].iov_len);
            ++first;
        }
        if (n > 0) {
            pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + n;
            pieces[first].iov_len -= static_cast<size_t>(n);
        }
    }
    return true;
}

// Viewer to service: each read decrypted in place in one EVP call (the whole blocks of it), the
// payload runs written with one writev, the headers, fillers and the random first block left out.
void evpRelayDecrypt(int from, int to) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const uint8_t iv[kEvpBlock] = {};
    EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey.data(), iv);
    EVP_CIPHER_CTX_set_padding(context, 0);
    std::vector<uint8_t> buffer(kEvpRelayRead + kEvpBlock);
    std::vector<iovec> pieces;
    size_t held = 0;  // ciphertext bytes at the start of buffer, fewer than a block
    bool firstBlock = true;
    bool header = true;      // the next plaintext block starts a record
    size_t payloadLeft = 0;  // of the current record
    size_t fillerLeft = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data() + held, kEvpRelayRead);
        if (n <= 0)
            break;
        const size_t have = held + static_cast<size_t>(n);
        const size_t whole = have / kEvpBlock * kEvpBlock;
        int out = 0;
        EVP_DecryptUpdate(context, buffer.data(), &out, buffer.data(), static_cast<int>(whole));
        pieces.clear();
        for (size_t at = 0; at < whole;) {
            if (firstBlock) {
                firstBlock = false;
                at += kEvpBlock;
                continue;
            }
            if (header) {
                payloadLeft = (size_t{buffer[at]} << 8) | buffer[at + 1];
                fillerLeft = (payloadLeft + 2 + kEvpBlock - 1) / kEvpBlock * kEvpBlock - payloadLeft - 2;
                at += 2;
                header = false;
            }
            const size_t take = std::min(payloadLeft, whole - at);
            if (take > 0)
                pieces.push_back({buffer.data() + at, take});
            at += take;
            payloadLeft -= take;
            if (payloadLeft == 0) {
                const size_t skip = std::min(fillerLeft, whole - at);
                at += skip;
                fillerLeft -= skip;
                header = fillerLeft == 0;
            }
        }
        if (!pieces.empty() && !writevAll(to, pieces))
            break;
        held = have - whole;
        std::memmove(buffer.data(), buffer.data() + whole, held);
    }
    EVP_CIPHER_CTX_free(context);
    ::shutdown(to, SHUT_WR);
}

// Service to viewer: each read cut into records of at most 32766 bytes, each record encrypted
// from the bytes read (its first and last blocks built with their fillers), all of a read's
// records written with one write.
void evpRelayEncrypt(int from, int to) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const uint8_t iv[kEvpBlock] = {};
    EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey.data(), iv);
    EVP_CIPHER_CTX_set_padding(context, 0);
    std::vector<uint8_t> input(kEvpRelayRead);
    // Every record adds at most two blocks; the first write also carries the random block.
    std::vector<uint8_t> output(kEvpRelayRead + (kEvpRelayRead / kEvpMaxRecord + 2) * 2 * kEvpBlock);
    bool firstBlock = true;
    for (;;) {
        const ssize_t n = ::read(from, input.data(), input.size());
        if (n <= 0)
            break;
        uint8_t* out = output.data();
        int written = 0;
        uint8_t block[kEvpBlock];
        if (firstBlock) {
            RAND_bytes(block, kEvpBlock);
            EVP_EncryptUpdate(context, out, &written, block, kEvpBlock);
            out += kEvpBlock;
            firstBlock = false;
        }
        for (size_t at = 0; at < static_cast<size_t>(n);) {
            const size_t length = std::min(static_cast<size_t>(n) - at, kEvpMaxRecord);
            const size_t head = std::min<size_t>(length, kEvpBlock - 2);
            const size_t whole = (length - head) / kEvpBlock * kEvpBlock;
            const size_t tail = length - head - whole;
            block[0] = static_cast<uint8_t>(length >> 8);
            block[1] = static_cast<uint8_t>(length);
            std::memcpy(block + 2, input.data() + at, head);
            if (head < kEvpBlock - 2)
                RAND_bytes(block + 2 + head, static_cast<int>(kEvpBlock - 2 - head));
            EVP_EncryptUpdate(context, out, &written, block, kEvpBlock);
            out += kEvpBlock;
            if (whole > 0) {
                EVP_EncryptUpdate(context, out, &written, input.data() + at + head, static_cast<int>(whole));
                out += whole;
            }
            if (tail > 0) {
                std::memcpy(block, input.data() + at + head + whole, tail);
                RAND_bytes(block + tail, static_cast<int>(kEvpBlock - tail));
                EVP_EncryptUpdate(context, out, &written, block, kEvpBlock);
                out += kEvpBlock;
            }
            at += length;
        }
        if (!writeAll(to, output.data(), static_cast<size_t>(out - output.data())))
            break;
    }
    EVP_CIPHER_CTX_free(context);
    ::shutdown(to, SHUT_WR);
}

// Listens on loopback, prints "port N", and relays every connection to the sink until killed.
int runEvpRelay(int sinkPort) {
    int port = 0;
    const int listener = listenLoopback(&port);
    if (listener < 0)
        return 1;
    std::printf("port %d\n", port);
    std::fflush(stdout);
    for (;;) {
        const int viewer = ::accept(listener, nullptr, nullptr);
        if (viewer < 0)
            return 1;
        const int local = connectLoopback(sinkPort, false);
        if (local < 0) {
            ::close(viewer);
            continue;
        }
        std::thread down(evpRelayDecrypt, viewer, local);
        std::thread up(evpRelayEncrypt, local, viewer);
        down.join();
        up.join();
        ::close(viewer);
        ::close(local);
    }
}

// After the timed part: a patterned block, longer than a record and not a whole number of
// blocks, must come back unchanged.
bool echoesPattern(YInputStream* input, YOutputStream* output) {
    std::vector<uint8_t> sent(100003);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i * 7 + i / 251);
    if (output->write(sent.data(), sent.size()) < 0)
        return false;
    std::vector<uint8_t> back(sent.size());
    uint64_t have = 0;
    while (have < back.size()) {
        uint64_t n = 0;
        const YResult result = input->read(back.data() + have, back.size() - have, &n);
        have += n;
        if (n > 0)
            continue;
        if (result != kYResultWouldBlockRead || input->waitForData(5.0) < 0)
            return false;
    }
    return back == sent;
}

EchoSink& sink() {
    static EchoSink shared;
    return shared;
}

void BM_RawLoopback(benchmark::State& state) {
    for (auto _ : state) {
        const int fd = connectLoopback(sink().port());
        const bool ok = fd >= 0 && pumpFd(fd);
        ::close(fd);
        if (!ok)
            state.SkipWithError("raw loopback failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesEachWay * 2));
}

void BM_Socat(benchmark::State& state) {
    if (!ytest::haveProgram("socat")) {
        state.SkipWithError("socat missing");
        return;
    }
    int port = 0;
    const int probe = listenLoopback(&port);
    ::close(probe);
    ytest::ChildProcess socat;
    ytest::ChildProcess::Options options;
    options.read = ytest::ChildStream::kError;
    socat.start({"socat", "-d", "-d", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                 "TCP:127.0.0.1:" + std::to_string(sink().port())},
                options);
    socat.waitForLine("listening on");
    const double cpuStart = processTreeCPUSeconds(socat.pid());
    for (auto _ : state) {
        const int fd = connectLoopback(port);
        const bool ok = fd >= 0 && pumpFd(fd);
        ::close(fd);
        if (!ok)
            state.SkipWithError("socat relay failed");
        // Once socat has reaped the connection's handler, the handler's CPU counts as socat's.
        state.PauseTiming();
        (void)socat.waitForLine("childdied", 5);
        state.ResumeTiming();
    }
    reportRelayCPU(state, socat.pid(), cpuStart);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesEachWay * 2));
}

// The test host in the service's mode, relaying to the sink.
struct RelayHost {
    RelayHost() {
        keyFile = directory.write("key", std::string(kKeyHex) + "\n");
        ytest::ChildProcess::Options options;
        options.withInput = true;
        process.start({VKP_SERVER_TEST_HOST, "--mode", "1", "--key-file", keyFile, "--relay-ports",
                       std::to_string(sink().port())},
                      options);
        const std::string line = process.readLine(10);
        if (line.rfind("PORT ", 0) == 0)
            port = std::atoi(line.c_str() + 5);
    }
    ytest::TemporaryDirectory directory{"e27-bench"};
    std::string keyFile;
    ytest::ChildProcess process;
    int port = 0;
};

void relay(benchmark::State& state, uint8_t type) {
    static RelayHost host;
    const double cpuStart = processTreeCPUSeconds(host.process.pid());
    for (auto _ : state) {
        state.PauseTiming();
        vkpServerTest::TestViewer viewer;
        bool ok = host.port > 0 && viewer.connectPort(host.port) && viewer.login();
        const int port = sink().port();
        viewer.command(kVKPCommandStartRelay,
                       {type, 1, static_cast<uint8_t>(port & 0xFF), static_cast<uint8_t>(port >> 8)});
        vkpServerTest::Record answer;
        ok = ok && viewer.nextOf(kVKPCommandRelayAnswer, &answer) && answer.payload.size() >= 5 &&
             answer.payload[0] == 0;
        if (ok && type == 1)
            viewer.encrypt(kKey);
        state.ResumeTiming();
        ok = ok && pumpStreams(viewer.inputStream(), viewer.outputStream());
        state.PauseTiming();
        ok = ok && echoesPattern(viewer.inputStream(), viewer.outputStream());
        state.ResumeTiming();
        if (!ok)
            state.SkipWithError("relay failed");
        viewer.close();
    }
    reportRelayCPU(state, host.process.pid(), cpuStart);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesEachWay * 2));
}

void BM_RelayPlain(benchmark::State& state) {
    relay(state, 0);
}

void BM_RelayType1(benchmark::State& state) {
    relay(state, 1);
}

// The EVP relay, started once from this binary.
struct EvpRelay {
    EvpRelay() {
        char self[4096] = {};
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0)
            port = process.startWithPort({self, "--evp-relay", std::to_string(sink().port())});
    }
    ytest::ChildProcess process;
    int port = 0;
};

// The same viewer, records and echo through the EVP relay.
void BM_EvpRelayType1(benchmark::State& state) {
    static EvpRelay peer;
    const double cpuStart = processTreeCPUSeconds(peer.process.pid());
    for (auto _ : state) {
        state.PauseTiming();
        vkpServerTest::TestViewer viewer;
        const bool connected = peer.port > 0 && viewer.connectPort(peer.port);
        if (connected)
            viewer.encrypt(kKey);
        state.ResumeTiming();
        bool ok = connected && pumpStreams(viewer.inputStream(), viewer.outputStream());
        state.PauseTiming();
        ok = ok && echoesPattern(viewer.inputStream(), viewer.outputStream());
        state.ResumeTiming();
        if (!ok)
            state.SkipWithError("EVP relay failed");
        viewer.close();
    }
    reportRelayCPU(state, peer.process.pid(), cpuStart);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesEachWay * 2));
}

// What the type-1 relay's cipher work costs at best: encrypting and decrypting 256 MiB on one
// thread, in memory, as one chain each.
void BM_EvpAes128Cbc(benchmark::State& state) {
    std::vector<uint8_t> plain(kChunk, 0x5A), cipher(kChunk + 16), back(kChunk + 32);
    const uint8_t iv[16] = {};
    const double cpuStart = yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
        EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(encrypt, EVP_aes_128_cbc(), nullptr, kKey.data(), iv);
        EVP_DecryptInit_ex(decrypt, EVP_aes_128_cbc(), nullptr, kKey.data(), iv);
        EVP_CIPHER_CTX_set_padding(encrypt, 0);
        EVP_CIPHER_CTX_set_padding(decrypt, 0);
        for (uint64_t done = 0; done < kBytesEachWay; done += kChunk) {
            int n = 0, m = 0;
            EVP_EncryptUpdate(encrypt, cipher.data(), &n, plain.data(), static_cast<int>(kChunk));
            EVP_DecryptUpdate(decrypt, back.data(), &m, cipher.data(), n);
            benchmark::DoNotOptimize(back.data());
        }
        EVP_CIPHER_CTX_free(encrypt);
        EVP_CIPHER_CTX_free(decrypt);
    }
    if (state.iterations() > 0)
        state.counters["relay_cpu_ms"] = (yBenchCPUSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart) * 1e3 /
                                         static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesEachWay * 2));
}

BENCHMARK(BM_RawLoopback)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Socat)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RelayPlain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RelayType1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_EvpRelayType1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_EvpAes128Cbc)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--evp-relay") == 0)
        return runEvpRelay(std::atoi(argv[2]));
    // Three repetitions of each, in random order, so that load elsewhere falls on every row alike.
    YBenchRatioReporter reporter("time ratio");
    if (!reporter.run(argc, argv, 3))
        return 1;
    const std::string raw = "BM_RawLoopback/iterations:1/real_time";
    const std::string socat = "BM_Socat/iterations:1/real_time";
    const std::string plain = "BM_RelayPlain/iterations:1/real_time";
    const std::string type1 = "BM_RelayType1/iterations:1/real_time";
    const std::string evpRelay = "BM_EvpRelayType1/iterations:1/real_time";
    const std::string evp = "BM_EvpAes128Cbc/iterations:1/real_time";
    reporter.printRatio("plain relay / socat (at most 1.0)", plain, socat);
    reporter.printRatio("plain relay / raw loopback", plain, raw);
    reporter.printRatio("type-1 relay / EVP relay, same records and sockets (at most 1.43)", type1, evpRelay);
    reporter.printRatio("type-1 relay / EVP AES-128-CBC both ways in memory, one thread (at most 1.43)",
                        type1, evp);
    reporter.printRatio("EVP relay / EVP AES-128-CBC both ways in memory", evpRelay, evp);
    reporter.printRatio("plain relay, no cipher at all / EVP AES-128-CBC both ways in memory", plain, evp);
    reporter.printRatio("type-1 relay / plain relay", type1, plain);
    reporter.printCounterRatio("plain relay / socat, CPU of the relaying process", "relay_cpu_ms", plain,
                               socat, "none");
    reporter.printCounterRatio("type-1 relay / EVP relay, CPU of the relaying process", "relay_cpu_ms", type1,
                               evpRelay, "none");
    reporter.printCounterRatio("type-1 relay / EVP AES-128-CBC both ways in memory, CPU", "relay_cpu_ms",
                               type1, evp, "none");
    benchmark::Shutdown();
    return 0;
}
