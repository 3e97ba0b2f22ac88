// One large file and a folder of 10,000 files of 4 KiB each way over loopback TCP through the
// protocol server's test host and the file-transfer channel: the host sends them to a viewer in
// this process (a send session) and receives them back (a receive session), plain (mode 0,
// immediate multichannel) and with stream encryption (mode 2, the key's AES-128-CBC). The bound is
// socat copying the large file over loopback into this process; beside it, socat copies the same
// bytes from a loopback connection into a new file, the work of a receive. The peers are scp and
// rsync -a over ssh to 127.0.0.1, through an sshd this bench starts on its own keys, port and
// configuration (skipped with a message where sshd cannot run). The host's peak resident memory
// growth is reported for the sends and the large file's receives. For the large file, plain, the
// CPU time of both ends is counted too: the host's or socat's ("cpu_far_ms") and this process's,
// the viewer's or socat's drain ("cpu_near_ms").

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Engine/VKP/Protocol/File/VKPFileMessage.h"
#include "bench/YBenchCPU.h"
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
constexpr int kManyFiles = 10000;
constexpr size_t kManyFileBytes = 4096;

std::string manyName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i);
    return name;
}

struct Fixture {
    Fixture() {
        file = tmp / "big";
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31 + (i >> 9));
        for (uint64_t done = 0; done < fileBytes(); done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        many = tmp / "many";
        mkdir(many.c_str(), 0755);
        std::string content(kManyFileBytes, '\0');
        for (int i = 0; i < kManyFiles; ++i) {
            for (size_t j = 0; j < content.size(); ++j)
                content[j] = static_cast<char>(i * 7 + j * 13);
            std::ofstream(many + "/" + manyName(i), std::ios::binary) << content;
        }
        key = tmp.write("key", std::string(kKeyHex) + "\n");
        mkdir((tmp / "in").c_str(), 0755);
        // The host runs as an ordinary user: as root it would offer no shares.
        (void)chown((tmp / "in").c_str(), 65534, 65534);
    }
    ytest::TemporaryDirectory tmp{"c35-ftbench"};
    std::string file;
    std::string many;
    std::string key;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// CPU time of both ends over one benchmark's iterations; the far end (the host, socat) counts once
// it has been reaped, which every iteration does before it ends.
struct CPUCounters {
    double near = yBenchSelfCPUSeconds();
    double far = yBenchReapedChildrenCPUSeconds();
    void report(benchmark::State& state) const {
        const double iterations = static_cast<double>(state.iterations());
        state.counters["cpu_far_ms"] = (yBenchReapedChildrenCPUSeconds() - far) * 1e3 / iterations;
        state.counters["cpu_near_ms"] = (yBenchSelfCPUSeconds() - near) * 1e3 / iterations;
    }
};

void appendMessage(vkpServerTest::Bytes* out, const VKPFileMessage& message) {
    YWriteByteBuffer writer;
    (void)vkpFileEncodeMessage(message, &writer);
    vkpViewer::appendVarint(out, static_cast<int64_t>(writer.length()));
    out->insert(out->end(), writer.bytes(), writer.bytes() + writer.length());
}

// The data packets of the channel that TestViewer::sendChannel sends for `bytes`, appended to `out`.
void appendPackets(vkpServerTest::Bytes* out, const vkpServerTest::Bytes& bytes) {
    for (size_t offset = 0; offset < bytes.size(); offset += 65536) {
        const size_t n = std::min<size_t>(65536, bytes.size() - offset);
        out->push_back(0);
        vkpViewer::appendVarint(out, kChannel);
        vkpViewer::appendVarint(out, static_cast<int64_t>(n));
        out->insert(out->end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
    }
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

// Reads channel messages until one of `type` (or a status) with the id comes; `items`, when given,
// counts the create-item messages on the way.
bool waitForMessage(vkpServerTest::TestViewer* viewer, uint8_t type, int64_t id, int* items = nullptr) {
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
            if (items && got == kVKPFileCreateItem)
                ++*items;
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

// The host sends the large file, or the folder of small files (`many`), to the viewer.
void sendSession(benchmark::State& state, bool encrypted, bool many) {
    const CPUCounters cpu;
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
        start.paths = {many ? fixture().many : fixture().file};
        vkpServerTest::Bytes message;
        appendMessage(&message, start);
        viewer.sendChannel(kChannel, message);
        int items = 0;
        if (!waitForMessage(&viewer, kVKPFileSessionFinished, 1, &items))
            state.SkipWithError("no finish");
        else if (items != (many ? kManyFiles + 1 : 1))  // a folder's items include the folder
            state.SkipWithError("items missing");
        state.counters["rss_growth_MiB"] = static_cast<double>(yBenchPeakResidentKiB(host.pid()) - before) / 1024.0;
        viewer.close();
    }
    if (!many) {
        cpu.report(state);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes()));
    }
}

void receiveSession(benchmark::State& state, bool encrypted) {
    std::vector<uint8_t> chunk(65536, 0x42);
    const CPUCounters cpu;
    for (auto _ : state) {
        ytest::ChildProcess host;
        vkpServerTest::TestViewer viewer;
        if (!connect(&host, &viewer, encrypted)) {
            state.SkipWithError("host or channel failed");
            return;
        }
        std::remove((fixture().tmp / "in/got").c_str());  // receive sessions never overwrite
        const int64_t before = yBenchPeakResidentKiB(host.pid());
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
        // The packets of kBatch messages go out in one write, as a viewer's multichannel writer
        // gathers queued packets; the packets are those sendChannel makes of each message.
        constexpr uint64_t kBatch = 16;
        vkpServerTest::Bytes batchPackets;
        for (uint64_t i = 0; i < kBatch; ++i)
            appendPackets(&batchPackets, framed);
        uint64_t done = 0;
        for (; done + kBatch * chunk.size() <= fileBytes(); done += kBatch * chunk.size())
            viewer.sendRaw(batchPackets);
        for (; done < fileBytes(); done += chunk.size())
            viewer.sendChannel(kChannel, framed);
        vkpServerTest::Bytes finish;
        VKPFileMessageSessionFinished finished;
        finished.requestId = 2;
        appendMessage(&finish, finished);
        viewer.sendChannel(kChannel, finish);
        if (!waitForMessage(&viewer, kVKPFileStatus, 2))
            state.SkipWithError("no answer");
        state.counters["rss_growth_MiB"] =
            static_cast<double>(yBenchPeakResidentKiB(host.pid()) - before) / 1024.0;
        viewer.close();
    }
    std::error_code error;
    if (std::filesystem::file_size(fixture().tmp / "in/got", error) != fileBytes())
        state.SkipWithError("short file");
    cpu.report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes()));
}

void receiveManySession(benchmark::State& state, bool encrypted) {
    const std::string target = fixture().tmp / "in/many";
    const std::vector<uint8_t> content(kManyFileBytes, 0x5A);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(target);
        state.ResumeTiming();
        ytest::ChildProcess host;
        vkpServerTest::TestViewer viewer;
        if (!connect(&host, &viewer, encrypted)) {
            state.SkipWithError("host or channel failed");
            return;
        }
        vkpServerTest::Bytes batch;
        VKPFileMessageStartReceive start;
        start.requestId = 2;
        start.path = fixture().tmp / "in";
        appendMessage(&batch, start);
        VKPFileMessageCreateItem folder;
        folder.requestId = 2;
        folder.kind = kVKPFileItemFolder;
        folder.name = "many";
        appendMessage(&batch, folder);
        VKPFileMessageCreateItem item;
        item.requestId = 2;
        item.size = static_cast<int64_t>(kManyFileBytes);
        VKPFileMessageFileData data;
        data.requestId = 2;
        data.bytes = content.data();
        data.length = static_cast<int64_t>(content.size());
        for (int i = 0; i < kManyFiles; ++i) {
            item.name = manyName(i);
            appendMessage(&batch, item);
            appendMessage(&batch, data);
            if (batch.size() >= 65536) {
                viewer.sendChannel(kChannel, batch);
                batch.clear();
            }
        }
        VKPFileMessageLevelUp up;
        up.requestId = 2;
        appendMessage(&batch, up);
        VKPFileMessageSessionFinished finished;
        finished.requestId = 2;
        appendMessage(&batch, finished);
        viewer.sendChannel(kChannel, batch);
        if (!waitForMessage(&viewer, kVKPFileStatus, 2))
            state.SkipWithError("no answer");
        viewer.close();
    }
    if (std::distance(std::filesystem::directory_iterator(target), std::filesystem::directory_iterator()) != kManyFiles)
        state.SkipWithError("files missing");
}

// The ssh peers' server: sshd on 127.0.0.1 with a host key, a user key and a configuration of its
// own, for the user this bench runs as. Ready once its port accepts a connection.
struct Sshd {
    ytest::TemporaryDirectory tmp{"ft2-sshd"};
    ytest::ChildProcess process;
    int port = 0;
    std::string user;
    std::string problem;  // why sshd cannot run here; empty when it runs

    Sshd() {
        const passwd* account = getpwuid(getuid());
        if (access("/usr/sbin/sshd", X_OK) != 0 || !ytest::haveProgram("ssh") || !ytest::haveProgram("scp") ||
            !ytest::haveProgram("ssh-keygen") || !ytest::haveProgram("rsync") || !account) {
            problem = "openssh-server, openssh-client or rsync missing";
            return;
        }
        user = account->pw_name;
        if (getuid() == 0)
            ::mkdir("/run/sshd", 0755);  // sshd's privilege-separation folder
        for (const char* name : {"hostkey", "id"}) {
            if (ytest::runProcess({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", tmp / name}).status != 0) {
                problem = "ssh-keygen failed";
                return;
            }
        }
        std::ifstream publicKey(tmp / "id.pub");
        tmp.write("authorized_keys", std::string(std::istreambuf_iterator<char>(publicKey), {}));
        {
            ytest::LoopbackListener probe;
            if (!probe.open()) {
                problem = "no loopback port";
                return;
            }
            port = probe.port();
        }
        tmp.write("sshd_config", "ListenAddress 127.0.0.1:" + std::to_string(port) + "\nHostKey " + (tmp / "hostkey") +
                                     "\nAuthorizedKeysFile " + (tmp / "authorized_keys") +
                                     "\nStrictModes no\nPidFile none\nPasswordAuthentication no\n"
                                     "PermitRootLogin prohibit-password\nUsePAM no\nLogLevel ERROR\n"
                                     "Subsystem sftp internal-sftp\n");
        if (!process.start({"/usr/sbin/sshd", "-D", "-e", "-f", tmp / "sshd_config"})) {
            problem = "sshd did not start";
            return;
        }
        const double deadline = ytest::monotonicSeconds() + 10;
        while (!accepts()) {
            if (!process.running() || process.waitForExit(0.05) >= 0 || ytest::monotonicSeconds() > deadline) {
                problem = "sshd did not accept connections";
                process.stop();
                return;
            }
        }
    }

    bool accepts() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    // The ssh options every peer passes: this bench's key, no configuration or known hosts.
    std::vector<std::string> sshOptions() const {
        return {"-F", "/dev/null", "-i", tmp / "id", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR"};
    }
    std::string remote(const std::string& path) const { return user + "@127.0.0.1:" + path; }
};

std::unique_ptr<Sshd>& sshdSlot() {
    static std::unique_ptr<Sshd> instance;
    return instance;
}

Sshd* sshd(benchmark::State& state) {
    Sshd* server = sshdSlot().get();
    if (!server || !server->problem.empty()) {
        state.SkipWithError(server ? ("sshd cannot run: " + server->problem).c_str() : "sshd not set up");
        return nullptr;
    }
    return server;
}

// A copy by scp or rsync -a, each way: `upload` runs local to remote (as the host's receive
// sessions), else remote to local (as its send sessions). The destination is removed beforehand.
void sshCopy(benchmark::State& state, bool rsync, bool tree, bool upload) {
    Sshd* server = sshd(state);
    if (!server)
        return;
    const std::string source = tree ? fixture().many : fixture().file;
    const std::string destination = fixture().tmp / (std::string(rsync ? "rsync-" : "scp-") + (upload ? "up" : "down"));
    const std::string from = tree && rsync ? source + "/" : source;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(destination);
        state.ResumeTiming();
        std::vector<std::string> argv;
        if (rsync) {
            std::string shell = "ssh -p " + std::to_string(server->port);
            for (const std::string& option : server->sshOptions())
                shell += " " + option;
            argv = {"rsync", "-a", "-e", shell};
        } else {
            argv = {"scp", "-q", "-P", std::to_string(server->port)};
            for (const std::string& option : server->sshOptions())
                argv.push_back(option);
            if (tree)
                argv.push_back("-r");
        }
        argv.push_back(upload ? from : server->remote(from));
        argv.push_back(upload ? server->remote(destination) : destination);
        const ytest::ProcessResult result = ytest::runProcess(argv, "", 600);
        if (result.status != 0) {
            state.SkipWithError(("copy failed: " + result.err).c_str());
            return;
        }
    }
    const uint64_t copied = tree ? static_cast<uint64_t>(std::distance(std::filesystem::directory_iterator(destination),
                                                                       std::filesystem::directory_iterator()))
                                 : std::filesystem::file_size(destination);
    if (copied != (tree ? uint64_t{kManyFiles} : fileBytes()))
        state.SkipWithError("short copy");
}

void BM_SendManyPlain(benchmark::State& state) { sendSession(state, false, true); }
void BM_SendManyEncrypted(benchmark::State& state) { sendSession(state, true, true); }
void BM_ReceiveManyPlain(benchmark::State& state) { receiveManySession(state, false); }
void BM_ReceiveManyEncrypted(benchmark::State& state) { receiveManySession(state, true); }
void BM_ScpDown(benchmark::State& state) { sshCopy(state, false, false, false); }
void BM_ScpUp(benchmark::State& state) { sshCopy(state, false, false, true); }
void BM_ScpManyDown(benchmark::State& state) { sshCopy(state, false, true, false); }
void BM_ScpManyUp(benchmark::State& state) { sshCopy(state, false, true, true); }
void BM_RsyncManyDown(benchmark::State& state) { sshCopy(state, true, true, false); }
void BM_RsyncManyUp(benchmark::State& state) { sshCopy(state, true, true, true); }

void BM_SendPlain(benchmark::State& state) { sendSession(state, false, false); }
void BM_SendEncrypted(benchmark::State& state) { sendSession(state, true, false); }
void BM_ReceivePlain(benchmark::State& state) { receiveSession(state, false); }
void BM_ReceiveEncrypted(benchmark::State& state) { receiveSession(state, true); }

// The bound: socat copies the file into a loopback connection that this process drains.
void BM_Socat(benchmark::State& state) {
    if (!ytest::haveProgram("socat")) {
        state.SkipWithError("socat missing");
        return;
    }
    const CPUCounters cpu;
    for (auto _ : state) {
        ytest::LoopbackListener listener;
        if (!listener.open()) {
            state.SkipWithError("no loopback port");
            return;
        }
        ytest::ChildProcess socat;
        socat.start({"socat", "-u", "-b", "1048576", "OPEN:" + fixture().file, "TCP:127.0.0.1:" + std::to_string(listener.port())});
        const int fd = ::accept(listener.fd(), nullptr, nullptr);
        std::vector<char> buffer(1 << 20);
        uint64_t total = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += static_cast<uint64_t>(n);
        ::close(fd);
        if (total != fileBytes())
            state.SkipWithError("short copy");
        // Reaped outside the time, so that its CPU time counts without adding to its run.
        state.PauseTiming();
        (void)socat.waitForExit(10);
        state.ResumeTiming();
    }
    cpu.report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes()));
}

// The same work as a receive beside the bound: this process writes the bytes into a loopback
// connection, and socat copies them into a new file (removed beforehand, as the receive's).
void BM_SocatToFile(benchmark::State& state) {
    if (!ytest::haveProgram("socat")) {
        state.SkipWithError("socat missing");
        return;
    }
    const std::string path = fixture().tmp / "in/socat";
    const std::vector<uint8_t> block(1 << 20, 0x42);
    const CPUCounters cpu;
    for (auto _ : state) {
        std::remove(path.c_str());
        ytest::LoopbackListener listener;
        if (!listener.open()) {
            state.SkipWithError("no loopback port");
            return;
        }
        ytest::ChildProcess socat;
        socat.start({"socat", "-u", "-b", "1048576",
                     "TCP:127.0.0.1:" + std::to_string(listener.port()), "CREATE:" + path});
        const int fd = ::accept(listener.fd(), nullptr, nullptr);
        for (uint64_t done = 0; done < fileBytes(); done += block.size()) {
            if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(block.size()))
                break;
        }
        ::close(fd);
        // Its end is part of the copy: the file is whole once socat has written the last bytes.
        (void)socat.waitForExit(60);
    }
    std::error_code error;
    if (std::filesystem::file_size(path, error) != fileBytes())
        state.SkipWithError("short copy");
    std::remove(path.c_str());
    cpu.report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes()));
}

BENCHMARK(BM_Socat)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SocatToFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SendPlain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SendEncrypted)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReceivePlain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReceiveEncrypted)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ScpDown)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ScpUp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SendManyPlain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SendManyEncrypted)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReceiveManyPlain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReceiveManyEncrypted)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ScpManyDown)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ScpManyUp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RsyncManyDown)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RsyncManyUp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The files are made before the first run, so that no repetition's time includes them.
    (void)fixture();
    sshdSlot() = std::make_unique<Sshd>();
    if (!sshdSlot()->problem.empty())
        std::printf("scp and rsync skipped: sshd cannot run: %s\n", sshdSlot()->problem.c_str());
    YBenchRatioReporter reporter("time ratio");
    if (!reporter.run(argc, argv, 3))
        return 1;
    const std::string suffix = "/iterations:1/real_time";
    reporter.printSpeedShare("send, plain, of socat (at least 0.60)", "BM_SendPlain" + suffix, "BM_Socat" + suffix, 0.60);
    reporter.printSpeedShare("receive, plain, of socat (at least 0.60)", "BM_ReceivePlain" + suffix, "BM_Socat" + suffix,
                             0.60);
    reporter.printSpeedShare("receive, plain, of socat into a file (the same work)", "BM_ReceivePlain" + suffix,
                             "BM_SocatToFile" + suffix, 0.60);
    reporter.printCounterRatio("send, plain, host CPU / socat CPU", "cpu_far_ms", "BM_SendPlain" + suffix,
                               "BM_Socat" + suffix, "none");
    reporter.printCounterRatio("send, plain, viewer CPU / socat's reader CPU", "cpu_near_ms",
                               "BM_SendPlain" + suffix, "BM_Socat" + suffix, "none");
    reporter.printCounterRatio("receive, plain, host CPU / socat CPU", "cpu_far_ms", "BM_ReceivePlain" + suffix,
                               "BM_Socat" + suffix, "none");
    reporter.printRatio("send, encrypted / plain", "BM_SendEncrypted" + suffix, "BM_SendPlain" + suffix);
    reporter.printRatio("receive, encrypted / plain", "BM_ReceiveEncrypted" + suffix, "BM_ReceivePlain" + suffix);
    // Below 1 ours is faster.
    reporter.printRatio("send, encrypted / scp (below 1)", "BM_SendEncrypted" + suffix, "BM_ScpDown" + suffix);
    reporter.printRatio("receive, encrypted / scp (below 1)", "BM_ReceiveEncrypted" + suffix, "BM_ScpUp" + suffix);
    for (const char* mode : {"Encrypted", "Plain"}) {
        const std::string send = std::string("BM_SendMany") + mode + suffix;
        const std::string receive = std::string("BM_ReceiveMany") + mode + suffix;
        const std::string lower = mode[0] == 'E' ? "encrypted" : "plain";
        reporter.printRatio(("10,000 files, send, " + lower + " / scp -r (below 1)").c_str(), send, "BM_ScpManyDown" + suffix);
        reporter.printRatio(("10,000 files, receive, " + lower + " / scp -r (below 1)").c_str(), receive,
                            "BM_ScpManyUp" + suffix);
        reporter.printRatio(("10,000 files, send, " + lower + " / rsync -a (at most 1.5)").c_str(), send,
                            "BM_RsyncManyDown" + suffix);
        reporter.printRatio(("10,000 files, receive, " + lower + " / rsync -a (at most 1.5)").c_str(), receive,
                            "BM_RsyncManyUp" + suffix);
    }
    sshdSlot().reset();
    benchmark::Shutdown();
    return 0;
}
