// WebSocket echo over loopback, three client/server pairs in one run: our client and our server,
// Python's websockets client and server, Node's ws client and server (compression off for both).
// Two workloads, the same for every pair:
//   bulk    4096 binary messages of 16 KiB (64 MiB) per iteration, at most 256 (4 MiB) in flight;
//   small   100,000 binary messages of 100 bytes per iteration, pipelined: the client keeps at
//           most 128 messages in flight, sending the next as echoes come back.
// Clients mask every frame; servers send every message back as one message. Each pair times its
// own workload (the peers print their seconds, read from the clock of their language) and that
// is the time of the iteration. Every pair's echo is checked once, outside the timed loop: all
// bytes came back, equal to what was sent, in order. The closing ratios are time ratios,
// ours / theirs (the same workload per iteration, so below 1 means ours is faster).
//
// Our pair: the server is YHTTPAsyncServer on a run loop of its own thread. Its echo comes in two
// forms, each measured with a client and server of its own: "Ours" echoes on the server's run
// loop through the frame streams' asynchronous reads and writes (readFramesAsync, asyncWrite,
// writes queued without waiting for each one to finish); "Ours, thread echo" gives every
// connection a thread with blocking reads and writes (read never blocks: the thread waits with
// waitForData). The client comes from the class registry as "YWebSocketClient" and connects with
// connectAsync on a second run loop, as the system's tunnel does; then it writes on one thread
// while it reads the echoes on another.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/YBenchRatioReporter.h"
#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPAsyncServer.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "modules/HTTPProto/YWebSocketClient.h"
#include "modules/HTTPProto/YWebSocketInputStream.h"
#include "modules/HTTPProto/YWebSocketOutputStream.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "tests/modules/HTTPProto/YHTTPTestSupport.h"
#include "tests/support/YTestEnvironment.h"


namespace {

// Distinct messages sent in turn, so that a lost, doubled or reordered echo shows in the check.
constexpr uint64_t kPoolSize = 16;
// Longest wait for a peer's line or for our echo; only reached when something hangs.
constexpr double kStepSeconds = 120;

struct Workload {
    const char* name;
    uint64_t size;    // bytes per message
    uint64_t count;   // messages per iteration
    uint64_t window;  // messages in flight at most
    uint64_t totalBytes() const { return size * count; }
};

const Workload kBulk = {"bulk 16KiB", 16384, 4096, 256};
const Workload kSmall = {"100B pipelined", 100, 100000, 128};

// Message k of the pool: byte j is (j * 31 + k * 7 + (j >> 8)) & 0xff. The peers' scripts build
// the same pools.
const std::vector<std::string>& messagePool(uint64_t size) {
    static std::mutex mutex;
    static std::map<uint64_t, std::vector<std::string>> pools;
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<std::string>& pool = pools[size];
    if (pool.empty()) {
        for (uint64_t k = 0; k < kPoolSize; ++k) {
            std::string message(size, '\0');
            for (uint64_t j = 0; j < size; ++j)
                message[j] = static_cast<char>((j * 31 + k * 7 + (j >> 8)) & 0xff);
            pool.push_back(std::move(message));
        }
    }
    return pool;
}

struct Outcome {
    bool ok = false;  // the run completed (and, when checked, every echo equalled its message)
    double seconds = 0;
    uint64_t bytes = 0;  // payload bytes echoed back
};

class Pair {
public:
    virtual ~Pair() = default;
    virtual bool start() = 0;
    virtual Outcome run(const Workload& workload, bool check) = 0;
};

// --- the peers: a server process and a client process driven over its standard input ---------

// Python: the server prints its port; the client connects to the port given as its argument,
// prints "ready", then runs one workload per line "size count window check" and answers
// "seconds bytes ok|mismatch"; the end of its input ends it.
const std::string kPythonServer = ytest::peerScript("websocket_bench_server.py");

const std::string kPythonClient = ytest::peerScript("websocket_bench_client.py");

// Node: the same protocol.
constexpr const char* kNodeServer = R"JS(
const { WebSocketServer } = require('ws');
const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
wss.on('listening', () => console.log(wss.address().port));
wss.on('connection', (ws) => ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary })));
)JS";

constexpr const char* kNodeClient = R"JS(
const WebSocket = require('ws');
const readline = require('readline');
const pools = new Map();
function pool(size) {
  if (!pools.has(size)) {
    const out = [];
    for (let k = 0; k < 16; k++) {
      const b = Buffer.alloc(size);
      for (let j = 0; j < size; j++) b[j] = (j * 31 + k * 7 + (j >> 8)) & 255;
      out.push(b);
    }
    pools.set(size, out);
  }
  return pools.get(size);
}
let job = null;
function pump() {
  while (job.sent < job.count && job.sent - job.received < job.window)
    ws.send(job.messages[job.sent++ & 15], { binary: true });
}
const ws = new WebSocket('ws://127.0.0.1:' + process.argv[1] + '/', { perMessageDeflate: false });
ws.on('message', (data, isBinary) => {
  const i = job.received++;
  job.total += data.length;
  if (job.check && (!isBinary || !data.equals(job.messages[i & 15]))) job.same = false;
  if (job.received < job.count) { pump(); return; }
  const seconds = Number(process.hrtime.bigint() - job.start) / 1e9;
  console.log(seconds.toFixed(9) + ' ' + job.total + ' ' + (job.same ? 'ok' : 'mismatch'));
  job = null;
});
ws.on('open', () => {
  console.log('ready');
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    const [size, count, window, check] = line.split(' ').map(Number);
    job = { messages: pool(size), count, window, check, sent: 0, received: 0, total: 0, same: true,
            start: process.hrtime.bigint() };
    pump();
  });
  lines.on('close', () => process.exit(0));
});
ws.on('error', (e) => { console.log('error ' + e.message); process.exit(1); });
)JS";

// A peer child reads its commands on standard input and answers on standard output; closing its
// input asks it to end, and it gets two seconds to do so.
class PeerProcess {
public:
    bool start(const std::vector<std::string>& argv) { return m_process.start(argv, true); }
    bool writeLine(const std::string& line) { return m_process.writeLine(line); }
    std::string readLine(double timeout) { return m_process.readLine(timeout); }
    ~PeerProcess() { m_process.stop(2.0); }

private:
    yhttptest::ServerProcess m_process;
};

class PeerPair final : public Pair {
public:
    PeerPair(const char* name, std::vector<std::string> server, std::vector<std::string> client)
        : m_name(name), m_serverArgv(std::move(server)), m_clientArgv(std::move(client)) {}

    bool start() override {
        if (!m_server.start(m_serverArgv)) {
            std::printf("%s: the server could not be started\n", m_name);
            return false;
        }
        const std::string port = m_server.readLine(20);
        if (std::atoi(port.c_str()) <= 0) {
            std::printf("%s: the server printed no port (\"%s\")\n", m_name, port.c_str());
            return false;
        }
        std::vector<std::string> argv = m_clientArgv;
        argv.push_back(port);
        if (!m_client.start(argv)) {
            std::printf("%s: the client could not be started\n", m_name);
            return false;
        }
        const std::string ready = m_client.readLine(20);
        if (ready != "ready") {
            std::printf("%s: the client did not connect (\"%s\")\n", m_name, ready.c_str());
            return false;
        }
        return true;
    }

    Outcome run(const Workload& workload, bool check) override {
        Outcome outcome;
        const std::string command = std::to_string(workload.size) + " " + std::to_string(workload.count) +
                                    " " + std::to_string(workload.window) + " " + (check ? "1" : "0");
        if (!m_client.writeLine(command))
            return outcome;
        const std::string answer = m_client.readLine(kStepSeconds);
        char verdict[16] = {};
        unsigned long long bytes = 0;
        if (std::sscanf(answer.c_str(), "%lf %llu %15s", &outcome.seconds, &bytes, verdict) != 3) {
            std::printf("%s: unexpected answer \"%s\"\n", m_name, answer.c_str());
            return outcome;
        }
        outcome.bytes = bytes;
        outcome.ok = std::strcmp(verdict, "ok") == 0;
        return outcome;
    }

private:
    const char* m_name;
    std::vector<std::string> m_serverArgv;
    std::vector<std::string> m_clientArgv;
    // Declared in this order so that the client goes first.
    PeerProcess m_server;
    PeerProcess m_client;
};

// --- our pair ------------------------------------------------------------------------------------

// How our server echoes an upgraded connection.
enum class EchoForm {
    // On the server's run loop: frames through readFramesAsync, each complete message sent back
    // with asyncWrite without waiting for the write to finish (the socket stream queues it), at
    // most kUnconfirmedMessages ahead of a write completion.
    kRunLoop,
    // A thread per connection: read and waitForData, then the blocking write, one message at a
    // time.
    kThread,
};

Y_STATICS(YWSBenchLoopEcho);

// One connection echoed on the server's run loop; everything here runs on that loop's thread.
class YWSBenchLoopEcho final : public YInherits<YObject, YWSBenchLoopEcho_statics::typeNameVal> {
public:
    // Messages written without a completion since, at most: bounds what a client that does not
    // read its echoes can make the server queue.
    static constexpr int kUnconfirmedMessages = 64;

    YWSBenchLoopEcho(YRunLoop* loop, YWebSocketInputStream* in, YWebSocketOutputStream* out)
        : m_loop(loop), m_in(in), m_out(out) {}

    void start() { m_in->readFramesAsync(m_loop, ySelector(this, &YWSBenchLoopEcho::onFrame).get()); }

    // Withdraws a pending read and the queued writes' registration.
    void end() {
        m_ended = true;
        m_in->stopReadingFrames();
        m_out->cancelAsyncWrite();
    }

private:
    void onFrame(YResult result, int32_t, const uint8_t* bytes, uint64_t count, bool final) {
        if (m_ended)
            return;
        if (result == kYResultWouldBlockRead) {
            start();
            return;
        }
        if (result < 0) {
            end();  // the client went
            return;
        }
        m_message.append(reinterpret_cast<const char*>(bytes), count);
        if (!final) {
            start();
            return;
        }
        // The socket stream copies the frame; a completion stands for everything queued before it.
        if (m_out->asyncWrite(m_loop, m_message.data(), m_message.size(),
                              ySelector(this, &YWSBenchLoopEcho::onWritten).get()) < 0) {
            end();
            return;
        }
        m_message.clear();
        if (++m_unconfirmed < kUnconfirmedMessages)
            start();
    }

    void onWritten(YSmartPtr<YOutputStream>, YResult result) {
        if (m_ended)
            return;
        if (result < 0) {
            end();
            return;
        }
        const bool paused = m_unconfirmed >= kUnconfirmedMessages;
        m_unconfirmed = 0;
        if (paused)
            start();
    }

    YRunLoop* m_loop;
    YSmartPtr<YWebSocketInputStream> m_in;
    YSmartPtr<YWebSocketOutputStream> m_out;
    std::string m_message;
    int m_unconfirmed = 0;
    bool m_ended = false;
};

Y_STATICS(YWSBenchEchoServer);

// The server's owner: every upgraded connection is echoed in the form chosen. The handler runs on
// the server's run loop.
class YWSBenchEchoServer final : public YInherits<YObject, YWSBenchEchoServer_statics::typeNameVal> {
public:
    YWSBenchEchoServer(EchoForm form, YRunLoop* loop) : m_form(form), m_loop(loop) {}
    ~YWSBenchEchoServer() override { stopThreads(); }

    void onWebSocket(YSmartPtr<YHTTPAsyncServer>,
                     YSmartPtr<YHTTPRequest>,
                     YSmartPtr<YWebSocketInputStream> in,
                     YSmartPtr<YWebSocketOutputStream> out) {
        if (m_form == EchoForm::kRunLoop) {
            m_sessions.push_back(YSmartPtr<YWSBenchLoopEcho>(new YWSBenchLoopEcho(m_loop, in, out)));
            m_sessions.back()->start();
            return;
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        m_threads.emplace_back([this, in, out] { echo(in.get(), out.get()); });
    }

    // Ends the echo threads (each ends by itself once its client has gone) and joins them.
    void stopThreads() {
        m_stopping = true;
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            threads.swap(m_threads);
        }
        for (std::thread& thread : threads)
            thread.join();
    }

    // Ends and releases the run-loop sessions. Only once the loop has stopped running.
    void releaseSessions() {
        for (YSmartPtr<YWSBenchLoopEcho>& session : m_sessions)
            session->end();
        m_sessions.clear();
    }

private:
    // One connection: the payload of each frame goes back as one frame, which is one message per
    // message since no client here fragments its messages. Ends when the client goes.
    void echo(YWebSocketInputStream* in, YWebSocketOutputStream* out) {
        std::vector<uint8_t> message(64 * 1024);
        uint64_t held = 0;
        while (!m_stopping) {
            if (held == message.size())
                message.resize(message.size() * 2);
            uint64_t count = 0;
            const YResult result = in->read(message.data() + held, message.size() - held, &count);
            if (result == kYResultWouldBlockRead) {
                const YResult waited = in->waitForData(1.0);
                if (waited < 0 && waited != kYResultWouldBlockRead && waited != kYResultEndOfStream)
                    break;
                continue;
            }
            if (result == kYResultWebSocketControlFrame || result == kYResultWebSocketTextPayload)
                continue;  // none in these workloads
            if (result < 0)
                break;
            held += count;
            if (in->frameState() != YWebSocketInputStream::kWaitingForHeader)
                continue;
            if (out->write(message.data(), held) < 0)
                break;
            held = 0;
        }
        in->cancel();
        out->cancel();
    }

    const EchoForm m_form;
    YRunLoop* m_loop;
    std::vector<YSmartPtr<YWSBenchLoopEcho>> m_sessions;  // run-loop thread
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

Y_STATICS(YWSBenchConnect);

// One connectAsync, started on the client's run loop; the result arrives through the future.
class YWSBenchConnect final : public YInherits<YObject, YWSBenchConnect_statics::typeNameVal> {
public:
    YWSBenchConnect(YWebSocketClient* client, YRunLoop* loop, YURL* url)
        : m_client(client), m_loop(loop), m_url(url) {}

    void begin() {
        const YResult started =
            m_client->connectAsync(m_loop, m_url, ySelector(this, &YWSBenchConnect::onConnect).get());
        if (started < 0)
            m_result.set_value(started);
    }
    void onConnect(YSmartPtr<YWebSocketClient>, YResult result) { m_result.set_value(result); }
    std::future<YResult> result() { return m_result.get_future(); }

private:
    YSmartPtr<YWebSocketClient> m_client;
    YSmartPtr<YRunLoop> m_loop;
    YSmartPtr<YURL> m_url;
    std::promise<YResult> m_result;
};

class OurPair final : public Pair {
public:
    explicit OurPair(EchoForm form) : m_form(form) {}
    ~OurPair() override { stop(); }

    bool start() override {
        m_serverLoop = YRunLoop::newRunLoop();
        m_clientLoop = YRunLoop::newRunLoop();
        if (!m_serverLoop || !m_clientLoop)
            return false;
        YSmartPtr<YServerSocket> listening = YServerSocket::serverSocketWithEndpoint(
            YSocketEndpoint::endpointWithHost(YString::constantString("127.0.0.1").get(), 0).get(), true);
        if (!listening || listening->listen(16) != kYResultOK)
            return false;
        YSmartPtr<YSocketEndpoint> local = listening->localEndpoint();
        const int port = local ? local->port() : 0;
        m_echo = YSmartPtr<YWSBenchEchoServer>(new YWSBenchEchoServer(m_form, m_serverLoop.get()));
        m_server = YHTTPAsyncServer::serverWithSockets(YArray::arrayWithObject(listening).get());
        m_server->webSocketHandlers().add(ySelector(m_echo.get(), &YWSBenchEchoServer::onWebSocket).get());
        // Started before its loop's thread runs; from then on only that thread touches it.
        m_server->start(m_serverLoop.get());
        YSmartPtr<YRunLoop> serverLoop = m_serverLoop, clientLoop = m_clientLoop;
        m_serverThread = std::thread([serverLoop] { (void)serverLoop->run(); });
        m_clientThread = std::thread([clientLoop] { (void)clientLoop->run(); });

        m_client = YClassFactory::shared()->createInstanceAs<YWebSocketClient>(
            YWebSocketClient_statics::typeNameVal, 0);
        if (!m_client) {
            std::printf("ours: no \"YWebSocketClient\" in the class registry\n");
            return false;
        }
        const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
        YSmartPtr<YWSBenchConnect> connect(
            new YWSBenchConnect(m_client.get(), m_clientLoop.get(),
                                YURL::URLWithString(YString::stringWithUTF8String(url.c_str())).get()));
        std::future<YResult> result = connect->result();
        m_clientLoop->performSelector(ySelector(connect.get(), &YWSBenchConnect::begin).get(), false);
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready ||
            result.get() != kYResultOK) {
            std::printf("ours: the client did not connect\n");
            return false;
        }
        m_in = m_client->inputStream();
        m_out = m_client->outputStream();
        return m_in && m_out;
    }

    Outcome run(const Workload& workload, bool check) override {
        Outcome outcome;
        const std::vector<std::string>& pool = messagePool(workload.size);
        const uint64_t expected = workload.totalBytes();
        // Messages echoed so far; a failure of either side stores kGaveUp, which lets the writer
        // through its window and out.
        constexpr uint64_t kGaveUp = UINT64_MAX / 2;
        std::atomic<uint64_t> echoed{0};
        std::atomic<bool> failed{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([&] {
            for (uint64_t i = 0; i < workload.count; ++i) {
                uint64_t seen = echoed.load(std::memory_order_acquire);
                while (seen + workload.window <= i) {
                    echoed.wait(seen, std::memory_order_acquire);
                    seen = echoed.load(std::memory_order_acquire);
                }
                if (failed || m_out->write(pool[i % kPoolSize].data(), workload.size) < 0) {
                    failed = true;
                    return;
                }
            }
        });

        std::vector<uint8_t> buffer(64 * 1024);
        uint64_t total = 0;
        bool same = true;
        while (total < expected) {
            uint64_t count = 0;
            const YResult result = m_in->read(buffer.data(), buffer.size(), &count);
            if (result == kYResultWouldBlockRead) {
                const YResult waited = m_in->waitForData(kStepSeconds);
                if (waited == kYResultWouldBlockRead || failed)
                    break;  // nothing for the whole step, or the writer failed
                continue;
            }
            if (result != kYResultOK)
                break;
            if (check)
                same = same && matches(pool, workload.size, total, buffer.data(), count);
            total += count;
            echoed.store(total / workload.size, std::memory_order_release);
            echoed.notify_one();
        }
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (total < expected) {
            failed = true;
            echoed.store(kGaveUp, std::memory_order_release);
            echoed.notify_one();
        }
        writer.join();
        outcome.bytes = total;
        outcome.ok = !failed && same;
        return outcome;
    }

    void stop() {
        if (m_out)
            m_out->cancel();  // closes the connection: the server's echo sees the end and stops
        if (m_echo)
            m_echo->stopThreads();
        if (m_serverLoop)
            m_serverLoop->stop();
        if (m_clientLoop)
            m_clientLoop->stop();
        if (m_serverThread.joinable())
            m_serverThread.join();
        if (m_clientThread.joinable())
            m_clientThread.join();
        // The loops have stopped: nothing runs on them any more.
        if (m_echo)
            m_echo->releaseSessions();
        if (m_server)
            m_server->stop();
        m_in = nullptr;
        m_out = nullptr;
        m_client = nullptr;
        m_server = nullptr;
        m_echo = nullptr;
    }

private:
    // Whether `count` bytes at stream offset `offset` are the bytes sent there.
    static bool matches(const std::vector<std::string>& pool,
                        uint64_t size,
                        uint64_t offset,
                        const uint8_t* bytes,
                        uint64_t count) {
        while (count > 0) {
            const std::string& message = pool[(offset / size) % kPoolSize];
            const uint64_t at = offset % size;
            const uint64_t n = std::min(count, size - at);
            if (std::memcmp(bytes, message.data() + at, n) != 0)
                return false;
            bytes += n;
            offset += n;
            count -= n;
        }
        return true;
    }

    const EchoForm m_form;
    YSmartPtr<YRunLoop> m_serverLoop;
    YSmartPtr<YRunLoop> m_clientLoop;
    std::thread m_serverThread;
    std::thread m_clientThread;
    YSmartPtr<YWSBenchEchoServer> m_echo;
    YSmartPtr<YHTTPAsyncServer> m_server;
    YSmartPtr<YWebSocketClient> m_client;
    YSmartPtr<YWebSocketInputStream> m_in;
    YSmartPtr<YWebSocketOutputStream> m_out;
};

// --- the benchmark ----------------------------------------------------------------------------------

std::set<std::string>* gChecked = nullptr;

void BM_Echo(benchmark::State& state, Pair* pair, const char* pairName, const Workload* workload) {
    const uint64_t expected = workload->totalBytes();
    const std::string key = std::string(pairName) + "/" + workload->name;
    if (!gChecked->count(key)) {
        // Once per pair and workload, outside the timed loop: every byte back, as sent.
        Outcome checked = pair->run(*workload, true);
        if (!checked.ok || checked.bytes != expected) {
            state.SkipWithError("the echo differs from what was sent");
            return;
        }
        gChecked->insert(key);
    }
    double seconds = 0;
    for (auto _ : state) {
        Outcome outcome = pair->run(*workload, false);
        if (!outcome.ok || outcome.bytes != expected) {
            state.SkipWithError("short echo");
            return;
        }
        state.SetIterationTime(outcome.seconds);
        seconds += outcome.seconds;
    }
    if (seconds > 0) {
        const double iterations = static_cast<double>(state.iterations());
        state.counters["MiB/s"] = iterations * static_cast<double>(expected) / seconds / (1 << 20);
        state.counters["msg/s"] = iterations * static_cast<double>(workload->count) / seconds;
    }
}

std::string benchName(const char* pairName, const Workload& workload) {
    return std::string(pairName) + "/" + workload.name;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    signal(SIGPIPE, SIG_IGN);  // a peer that died must not end us through its pipe
    std::set<std::string> checked;
    gChecked = &checked;

    const std::string node = "/usr/bin/node";
    const std::string nodePath = "NODE_PATH=/usr/share/nodejs";
    struct Entry {
        const char* name;
        std::unique_ptr<Pair> pair;
        bool started = false;
    };
    Entry entries[] = {
        {"Ours", std::make_unique<OurPair>(EchoForm::kRunLoop)},
        {"Ours, thread echo", std::make_unique<OurPair>(EchoForm::kThread)},
        {"Node ws",
         std::make_unique<PeerPair>(
             "Node ws", std::vector<std::string>{"/usr/bin/env", nodePath, node, "-e", kNodeServer},
             std::vector<std::string>{"/usr/bin/env", nodePath, node, "-e", kNodeClient})},
        {"Python websockets",
         std::make_unique<PeerPair>("Python websockets",
                                    std::vector<std::string>{yhttptest::kPython, kPythonServer},
                                    std::vector<std::string>{yhttptest::kPython, kPythonClient})},
    };
    for (Entry& entry : entries) {
        entry.started = entry.pair->start();
        if (!entry.started)
            std::printf("%s: not measured\n", entry.name);
    }
    for (const Workload* workload : {&kBulk, &kSmall}) {
        for (Entry& entry : entries) {
            if (!entry.started)
                continue;
            benchmark::RegisterBenchmark(benchName(entry.name, *workload).c_str(), BM_Echo, entry.pair.get(),
                                         entry.name, workload)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5);
        }
    }
    std::printf(
        "our server's echo: \"Ours\" on the server's run loop (readFramesAsync, asyncWrite), \"Ours, thread\n"
        "echo\" a thread per connection (read, waitForData, blocking write)\n"
        "ratios: time per iteration, ours / theirs (below 1: ours is faster)\n");
    YBenchRatioReporter reporter("time ours / theirs");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::string suffix = "/repeats:5/manual_time";
    for (const Workload* workload : {&kBulk, &kSmall}) {
        for (const char* ours : {"Ours", "Ours, thread echo"}) {
            for (const char* peer : {"Node ws", "Python websockets"}) {
                const std::string label = std::string(workload->name) + ", " + ours + " vs " + peer;
                reporter.printRatio(label.c_str(), benchName(ours, *workload) + suffix,
                                    benchName(peer, *workload) + suffix);
            }
        }
    }
    for (Entry& entry : entries)
        entry.pair = nullptr;
    gChecked = nullptr;
    return 0;
}
