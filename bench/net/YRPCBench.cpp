// RPC round trips per second over a Unix socket: our client against our server, and a Python client
// (plistlib, the same framing) against the same server as the floor. One round trip is one "msg"
// dictionary out and the server's answer back; the ratio ours / Python is printed at the end.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "net/YRPCClient.h"
#include "net/YRPCServer.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "tests/net/YRPCTestSupport.h"

namespace {

YSmartPtr<YString> str(const char* text) {
    return YString::stringWithUTF8String(text);
}

// Both rates start at zero, which stands for "not measured". The Python row and the ratio row fill
// them in, and the ratio row divides them only once the Python rate is above zero.
double g_oursPerSecond = 0;
double g_pythonPerSecond = 0;

Y_STATICS(YRPCBenchOwner);

// Owner of both ends: the server answers every message; the client side counts answers.
class YRPCBenchOwner : public YInherits<YObject, YRPCBenchOwner_statics::typeNameVal> {
public:
    // The content of the message is ignored and one prebuilt dictionary is sent back each time, so
    // no reply has to be built inside the measured round trip.
    void onServerMessage(YSmartPtr<YRPCServer> server,
                         YSmartPtr<YRPCServerClient> client,
                         YSmartPtr<YObject>) {
        server->sendMessage(m_reply, client);
    }
    void onClientConnected(YSmartPtr<YRPCClient>, YResult result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Three states: 0 while no result has come, 1 for success, -1 for failure. A failure thus
        // also ends the wait instead of letting it run to its timeout.
        m_connected = result == kYResultOK ? 1 : -1;
        m_changed.notify_all();
    }
    void onClientMessage(YSmartPtr<YRPCClient>, YSmartPtr<YDictionary>) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the number of answers matters; their content is not looked at.
        ++m_answers;
        m_changed.notify_all();
    }
    bool waitConnected() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested under the lock before sleeping, so a result that arrived before
        // this call is not missed. After ten seconds without a result m_connected is still 0, and
        // the caller gets false just as for a failed connection.
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_connected != 0; });
        return m_connected == 1;
    }
    // The count is a running total since the owner was made, not a number of further answers,
    // because m_answers is never reset. Callers therefore pass their total of messages sent. False
    // means that ten seconds passed without reaching it.
    bool waitAnswers(int64_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_answers >= count; });
    }

    YSmartPtr<YDictionary> m_reply = YDictionary::dictionaryWithObjectForKey(str("pong"), str("msg"));

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_connected = 0;
    int64_t m_answers = 0;
};

struct BenchServer {
    // Must stay declared before path, whose initializer calls it. It is also destroyed after the
    // other members, so the directory outlives the server that has its socket there.
    ytest::TemporaryDirectory directory;
    std::string path = directory.path("bench.sock");
    YSmartPtr<YRPCBenchOwner> owner{new YRPCBenchOwner()};
    YSmartPtr<YRPCServer> server;

    BenchServer() {
        YSmartPtr<YServerSocket> listening = YServerSocket::serverSocketWithEndpoint(
            YSocketEndpoint::endpointWithUnixPath(str(path.c_str())), false);
        server = YRPCServer::serverWithSocket(listening);
        if (server) {
            // The handler is added before start(), so that it is in place for the first message.
            server->messageSelectors.add(ySelector(owner.get(), &YRPCBenchOwner::onServerMessage));
            server->start();
        }
    }
    ~BenchServer() {
        if (server)
            server->stop();
    }
};

void BM_RPCRoundTripOurs(benchmark::State& state) {
    BenchServer bench;
    YSmartPtr<YRPCClient> client =
        YRPCClient::clientWithEndpoint(YSocketEndpoint::endpointWithUnixPath(str(bench.path.c_str())), 5.0);
    if (!bench.server || !client) {
        state.SkipWithError("no server or client");
        return;
    }
    // Both handlers go in before start(); a connection result delivered earlier would be lost and
    // waitConnected() would run into its timeout.
    client->connectedSelectors.add(ySelector(bench.owner.get(), &YRPCBenchOwner::onClientConnected));
    client->messageSelectors.add(ySelector(bench.owner.get(), &YRPCBenchOwner::onClientMessage));
    client->start();
    if (!bench.owner->waitConnected()) {
        client->stop();
        state.SkipWithError("connect failed");
        return;
    }
    YSmartPtr<YMutableDictionary> ping = YMutableDictionary::dictionary();
    ping->setObjectForKey(str("ping"), str("msg"));
    int64_t sent = 0;
    bool answered = true;
    for (auto _ : state) {
        // Replaces the previous "n" in the same dictionary. The first pass sends n = 0, raises
        // sent to 1 and waits for one answer in total, so at most one message is in flight.
        ping->setObjectForKey(YNumber::numberWithInt64(sent), str("n"));
        (void)client->sendMessage(ping, 0);
        ++sent;
        if (!bench.owner->waitAnswers(sent)) {
            answered = false;
            break;
        }
    }
    // The client is stopped on both ways out of the loop, before any error is reported.
    client->stop();
    if (!answered) {
        state.SkipWithError("an answer did not come");
        return;
    }
    state.SetItemsProcessed(sent);
    // kIsRate divides the count by the elapsed time: 20000 round trips in 2 seconds show as 10000.
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}

// The Python client times its own loop; the benchmark reports that time per round trip.
void BM_RPCRoundTripPython(benchmark::State& state) {
    constexpr int kRounds = 5000;
    BenchServer bench;
    for (auto _ : state) {
        ytest::PythonPeer peer;
        if (!peer.start({"bench-client", bench.path, std::to_string(kRounds)}) ||
            peer.readLine() != "ready") {
            state.SkipWithError("python peer did not start");
            return;
        }
        const std::string done = peer.readLine(120.0);
        double seconds = 0;
        // An empty or different line fails the match, and a time of zero or less is refused
        // because it is the divisor below.
        if (std::sscanf(done.c_str(), "done %lf", &seconds) != 1 || seconds <= 0) {
            state.SkipWithError("python peer did not finish");
            return;
        }
        state.SetIterationTime(seconds);
        // 5000 rounds in 0.5 seconds give 10000 per second.
        g_pythonPerSecond = kRounds / seconds;
    }
    state.counters["round_trips_per_s"] = g_pythonPerSecond;
}

// Ours once more with a fixed count and its own clock, so that the two rates compare like for like.
void BM_RPCRoundTripRatio(benchmark::State& state) {
    constexpr int64_t kRounds = 5000;
    BenchServer bench;
    YSmartPtr<YRPCClient> client =
        YRPCClient::clientWithEndpoint(YSocketEndpoint::endpointWithUnixPath(str(bench.path.c_str())), 5.0);
    client->connectedSelectors.add(ySelector(bench.owner.get(), &YRPCBenchOwner::onClientConnected));
    client->messageSelectors.add(ySelector(bench.owner.get(), &YRPCBenchOwner::onClientMessage));
    client->start();
    if (!bench.owner->waitConnected()) {
        client->stop();
        state.SkipWithError("connect failed");
        return;
    }
    YSmartPtr<YMutableDictionary> ping = YMutableDictionary::dictionary();
    ping->setObjectForKey(str("ping"), str("msg"));
    int64_t sent = 0;
    for (auto _ : state) {
        // The clock starts after the connection is up, so connecting is not counted.
        const auto start = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < kRounds; ++i) {
            ping->setObjectForKey(YNumber::numberWithInt64(sent), str("n"));
            (void)client->sendMessage(ping, 0);
            ++sent;
            if (!bench.owner->waitAnswers(sent)) {
                client->stop();
                state.SkipWithError("an answer did not come");
                return;
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        g_oursPerSecond = kRounds / seconds;
    }
    client->stop();
    state.counters["round_trips_per_s"] = g_oursPerSecond;
    // Without a Python rate, as when that row was filtered out or failed, only our own rate is
    // reported.
    if (g_pythonPerSecond > 0) {
        state.counters["ratio_to_python"] = g_oursPerSecond / g_pythonPerSecond;
        std::printf("RPC round trips per second: ours %.0f, Python plistlib client %.0f, ratio %.2f\n",
                    g_oursPerSecond, g_pythonPerSecond, g_oursPerSecond / g_pythonPerSecond);
    }
}

}  // namespace

// Real time is needed because this thread mostly sleeps in waitAnswers(), so its CPU time would
// leave out most of a round trip.
BENCHMARK(BM_RPCRoundTripOurs)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Has to be registered before the ratio row, which reads its result; rows run in registration
// order by default. One iteration is enough, as it already holds 5000 round trips.
BENCHMARK(BM_RPCRoundTripPython)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RPCRoundTripRatio)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
