// Relays of the protocol server to a local service: 256 MiB each way through an in-place relay of
// the test host (plain, and type 1 with the viewer's side encrypted), beside the same bytes over
// raw loopback, through socat, and EVP AES-128-CBC encrypting and decrypting 256 MiB in this
// process. The local service echoes every byte; the viewer writes on one thread and counts what
// comes back on another. Beside the times, the CPU of the relaying process (the test host, or socat
// with its forked connection handlers) per run, and EVP's thread CPU, as the counter "relay_cpu_ms".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

int connectLoopback(int port) {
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

// What the type-1 relay's cipher work costs at best: encrypting and decrypting 256 MiB.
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

BENCHMARK(BM_RawLoopback)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_Socat)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_RelayPlain)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_RelayType1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_EvpAes128Cbc)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    YBenchRatioReporter reporter("time ratio");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("plain relay / socat (at most 1.0)", "BM_RelayPlain/iterations:1/repeats:3/real_time",
                        "BM_Socat/iterations:1/repeats:3/real_time");
    reporter.printRatio("plain relay / raw loopback", "BM_RelayPlain/iterations:1/repeats:3/real_time",
                        "BM_RawLoopback/iterations:1/repeats:3/real_time");
    reporter.printRatio("type-1 relay / EVP AES-128-CBC both ways (at most 1.43)",
                        "BM_RelayType1/iterations:1/repeats:3/real_time",
                        "BM_EvpAes128Cbc/iterations:1/repeats:3/real_time");
    reporter.printCounterRatio("plain relay / socat, CPU of the relaying process", "relay_cpu_ms",
                               "BM_RelayPlain/iterations:1/repeats:3/real_time",
                               "BM_Socat/iterations:1/repeats:3/real_time", "none");
    reporter.printCounterRatio("type-1 relay / EVP AES-128-CBC both ways, CPU", "relay_cpu_ms",
                               "BM_RelayType1/iterations:1/repeats:3/real_time",
                               "BM_EvpAes128Cbc/iterations:1/repeats:3/real_time", "none");
    benchmark::Shutdown();
    return 0;
}
