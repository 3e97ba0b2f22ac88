// One large file each way over loopback TCP through the protocol server's test host and the
// file-transfer channel: the host sends it to a viewer in this process (a send session) and
// receives it back (a receive session), plain (mode 0, immediate multichannel) and with stream
// encryption (mode 2, the key's AES-128-CBC). The bound is socat copying the same file over
// loopback into this process. The host's peak resident memory growth is reported for the sends.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Engine/VKP/Protocol/File/VKPFileMessage.h"
#include "bench/YBenchProcessMemory.h"
#include "bench/YBenchRatioReporter.h"
#include "tests/Engine/VKP/Server/VKPTestViewer.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace {

// 256 MiB by default; FT_BENCH_MIB in the environment sets another size (1024 for the 1 GB run).
uint64_t fileBytes() {
    const char* mib = std::getenv("FT_BENCH_MIB");
    return uint64_t{mib ? std::strtoull(mib, nullptr, 10) : 256} << 20;
}
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const vkpServerTest::Bytes kKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int64_t kChannel = 3;

struct Fixture {
    Fixture() {
        file = tmp / "big";
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31 + (i >> 9));
        for (uint64_t done = 0; done < fileBytes(); done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        key = tmp.write("key", std::string(kKeyHex) + "\n");
        mkdir((tmp / "in").c_str(), 0755);
        // The host runs as an ordinary user: as root it would offer no shares.
        (void)chown((tmp / "in").c_str(), 65534, 65534);
    }
    ytest::TemporaryDirectory tmp{"c35-ftbench"};
    std::string file;
    std::string key;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void appendMessage(vkpServerTest::Bytes* out, const VKPFileMessage& message) {
    YWriteByteBuffer writer;
    (void)vkpFileEncodeMessage(message, &writer);
    vkpViewer::appendVarint(out, static_cast<int64_t>(writer.length()));
    out->insert(out->end(), writer.bytes(), writer.bytes() + writer.length());
}

// A host and a viewer with the FILE channel open; false when something failed.
bool connect(ytest::ChildProcess* host, vkpServerTest::TestViewer* viewer, bool encrypted) {
    std::vector<std::string> argv = {"env", "HOME=" + fixture().tmp.path(), "setpriv", "--reuid", "65534",
                                     "--regid", "65534", "--clear-groups", "--", VKP_SERVER_TEST_HOST};
    if (encrypted)
        argv.insert(argv.end(), {"--mode", "2", "--key-file", fixture().key});
    else
        argv.insert(argv.end(), {"--mode", "0", "--multichannel"});
    if (!host->start(argv))
        return false;
    const std::string line = host->readLine(10);
    if (line.rfind("PORT ", 0) != 0 || !viewer->connectPort(std::atoi(line.c_str() + 5)))
        return false;
    if (encrypted) {
        if (!viewer->login(101) || viewer->startEncryption(kVKPCommandStartEncryption, 1, kKey) != 0)
            return false;
        viewer->startMultichannel();
    } else {
        viewer->assumeMultichannel(false);
    }
    viewer->openChannel(kChannel, "FILE");
    return viewer->openResult(kChannel) == 0;
}

// Reads channel messages until one of `type` (or a status) with the id comes.
bool waitForMessage(vkpServerTest::TestViewer* viewer, uint8_t type, int64_t id) {
    vkpServerTest::Bytes& bytes = viewer->channelBytes(kChannel);
    size_t offset = 0;
    for (;;) {
        YReadByteBuffer reader(bytes.data() + offset, bytes.size() - offset);
        int64_t length = 0;
        if (reader.readInt64(&length) == kYResultOK && reader.remaining() >= static_cast<uint64_t>(length)) {
            uint8_t got = 0;
            int64_t gotId = 0;
            YReadByteBuffer body(nullptr, 0);
            vkpFileReadHeader(reader.currentBytes(), static_cast<uint64_t>(length), &got, &gotId, &body);
            offset += reader.position() + static_cast<size_t>(length);
            if (gotId == id && got == type)
                return true;
            if (gotId == id && got == kVKPFileStatus) {
                VKPFileMessageStatus status;
                return type == kVKPFileStatus && status.readFrom(&body) == kYResultOK && status.code == 0;
            }
            if (offset > (1u << 20)) {
                bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
                offset = 0;
            }
            continue;
        }
        if (!viewer->poll(10))
            return false;
    }
}

void sendSession(benchmark::State& state, bool encrypted) {
    for (auto _ : state) {
        ytest::ChildProcess host;
        vkpServerTest::TestViewer viewer;
        if (!connect(&host, &viewer, encrypted)) {
            state.SkipWithError("host or channel failed");
            return;
        }
        const int64_t before = yBenchPeakResidentKiB(host.pid());
        VKPFileMessageStartSend start;
        start.requestId = 1;
        start.paths = {fixture().file};
        vkpServerTest::Bytes message;
        appendMessage(&message, start);
        viewer.sendChannel(kChannel, message);
        if (!waitForMessage(&viewer, kVKPFileSessionFinished, 1))
            state.SkipWithError("no finish");
        state.counters["rss_growth_MiB"] = static_cast<double>(yBenchPeakResidentKiB(host.pid()) - before) / 1024.0;
        viewer.close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes()));
}

void receiveSession(benchmark::State& state, bool encrypted) {
    std::vector<uint8_t> chunk(65536, 0x42);
    for (auto _ : state) {
        ytest::ChildProcess host;
        vkpServerTest::TestViewer viewer;
        if (!connect(&host, &viewer, encrypted)) {
            state.SkipWithError("host or channel failed");
            return;
        }
        std::remove((fixture().tmp / "in/got").c_str());  // receive sessions never overwrite
        vkpServerTest::Bytes batch;
        VKPFileMessageStartReceive start;
        start.requestId = 2;
        start.path = fixture().tmp / "in";
        appendMessage(&batch, start);
        VKPFileMessageCreateItem item;
        item.requestId = 2;
        item.name = "got";
        item.size = static_cast<int64_t>(fileBytes());
        appendMessage(&batch, item);
        viewer.sendChannel(kChannel, batch);
        VKPFileMessageFileData data;
        data.requestId = 2;
        data.bytes = chunk.data();
        data.length = static_cast<int64_t>(chunk.size());
        vkpServerTest::Bytes framed;
        appendMessage(&framed, data);
        for (uint64_t done = 0; done < fileBytes(); done += chunk.size())
            viewer.sendChannel(kChannel, framed);
        vkpServerTest::Bytes finish;
        VKPFileMessageSessionFinished finished;
        finished.requestId = 2;
        appendMessage(&finish, finished);
        viewer.sendChannel(kChannel, finish);
        if (!waitForMessage(&viewer, kVKPFileStatus, 2))
            state.SkipWithError("no answer");
        viewer.close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes()));
}

void BM_SendPlain(benchmark::State& state) { sendSession(state, false); }
void BM_SendEncrypted(benchmark::State& state) { sendSession(state, true); }
void BM_ReceivePlain(benchmark::State& state) { receiveSession(state, false); }
void BM_ReceiveEncrypted(benchmark::State& state) { receiveSession(state, true); }

// The bound: socat copies the file into a loopback connection that this process drains.
void BM_Socat(benchmark::State& state) {
    if (!ytest::haveProgram("socat")) {
        state.SkipWithError("socat missing");
        return;
    }
    for (auto _ : state) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        ytest::ChildProcess socat;
        socat.start({"socat", "-u", "-b", "1048576", "OPEN:" + fixture().file, "TCP:127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(1 << 20);
        uint64_t total = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += static_cast<uint64_t>(n);
        ::close(fd);
        ::close(listener);
        if (total != fileBytes())
            state.SkipWithError("short copy");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes()));
}

BENCHMARK(BM_Socat)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SendPlain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SendEncrypted)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReceivePlain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReceiveEncrypted)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("time ratio");
    if (!reporter.run(argc, argv, 3))
        return 1;
    const std::string suffix = "/iterations:1/real_time";
    reporter.printSpeedShare("send, plain, of socat (at least 0.60)", "BM_SendPlain" + suffix, "BM_Socat" + suffix, 0.60);
    reporter.printSpeedShare("receive, plain, of socat (at least 0.60)", "BM_ReceivePlain" + suffix, "BM_Socat" + suffix,
                             0.60);
    reporter.printRatio("send, encrypted / plain", "BM_SendEncrypted" + suffix, "BM_SendPlain" + suffix);
    reporter.printRatio("receive, encrypted / plain", "BM_ReceiveEncrypted" + suffix, "BM_ReceivePlain" + suffix);
    benchmark::Shutdown();
    return 0;
}
