#pragma once

// A protocol server under test: its run loop on a thread, one fake clock driving both the run
// loop's timers and the transport's microsecond clock, an input pipe the test writes to and a
// captured output, and an owner that records every delegate call. Every wait is bounded.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Engine/VKP/Server/VKPServer.h"
#include "Engine/VKP/Server/VKPServerAuthCredentials.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YInputStream.h"
#include "foundation/YNumber.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "tests/Engine/VKP/Server/VKPViewerSupport.h"
#include "tests/Engine/VKP/VKPTransportTestSupport.h"

namespace vkpServerTest {

using vkpViewer::Bytes;

Y_STATICS(PipeInputStream);

// Bytes the test pushes; a read waits for them until cancelled or closed.
class PipeInputStream final : public YInherits<YInputStream, PipeInputStream_statics::typeNameVal> {
public:
    void push(const Bytes& bytes) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        m_changed.notify_all();
    }
    void closeInput() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    using YInputStream::waitForData;
    YResult waitForData(double timeoutSeconds) override {
        std::unique_lock<std::mutex> hold(m_mutex);
        auto ready = [&] { return m_cancelled || m_closed || !m_bytes.empty(); };
        if (timeoutSeconds < 0)
            m_changed.wait(hold, ready);
        else
            m_changed.wait_for(hold, std::chrono::duration<double>(timeoutSeconds), ready);
        if (m_cancelled)
            return kYResultCancelled;
        if (!m_bytes.empty())
            return kYResultOK;
        return m_closed ? kYResultEndOfStream : kYResultWouldBlockRead;
    }
    YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (outCount)
            *outCount = 0;
        if (m_cancelled)
            return kYResultCancelled;
        if (m_bytes.empty())
            return m_closed ? kYResultEndOfStream : kYResultWouldBlockRead;
        const size_t n = std::min<size_t>(m_bytes.size(), maxLength);
        std::copy(m_bytes.begin(), m_bytes.begin() + static_cast<long>(n), static_cast<uint8_t*>(destination));
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<long>(n));
        if (outCount)
            *outCount = n;
        return kYResultOK;
    }
    void cancel() override {
        YInputStream::cancel();
        std::lock_guard<std::mutex> hold(m_mutex);
        m_cancelled = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<uint8_t> m_bytes;
    bool m_closed = false;
    bool m_cancelled = false;
};

Y_STATICS(TestServer);

// The server with the encryption flag within the test's reach (the stream-encryption switch is
// not part of these tests).
class TestServer final : public YInherits<VKPServer, TestServer_statics::typeNameVal> {
public:
    using YInherits::YInherits;
    void encrypt() { markEncrypted(); }
};

Y_STATICS(RecordingOwner);

// Records the delegate calls as text, in order, and answers every intent with the offer; the test
// gives the verdicts.
class RecordingOwner final : public YInherits<YObject, RecordingOwner_statics::typeNameVal> {
public:
    void attach(VKPServer* server) {
        server->didReceiveIntent().add(ySelector(this, &RecordingOwner::intent));
        server->didReceiveCredentials().add(ySelector(this, &RecordingOwner::credentials));
        server->needsUserAgent().add(ySelector(this, &RecordingOwner::needsUserAgent));
        server->didActivate().add(ySelector(this, &RecordingOwner::activated));
        server->didFinish().add(ySelector(this, &RecordingOwner::finished));
    }
    void intent(YSmartPtr<VKPServer> server) {
        add("intent " + std::to_string(server->intent()));
        server->sendAuthMethods(kYResultOK, nullptr);
    }
    void credentials(YSmartPtr<VKPServer>, YSmartPtr<VKPServerAuthCredentials> credentials) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_credentials.push_back(credentials);
        m_events.push_back("credentials " + std::to_string(credentials->method));
        m_changed.notify_all();
    }
    void needsUserAgent(YSmartPtr<VKPServer>, YSmartPtr<VKPServerAuthCredentials>, YSmartPtr<YString>) {
        add("needsUserAgent");
    }
    void activated(YSmartPtr<VKPServer>, bool remoteControl) { add(std::string("activate ") + (remoteControl ? "1" : "0")); }
    void finished(YSmartPtr<VKPServer>, YResultValue result) { add("finished " + std::to_string(result.result())); }

    std::vector<std::string> events() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_events;
    }
    bool has(const std::string& event) {
        std::vector<std::string> all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    // Waits at most 10 s for the event.
    bool waitFor(const std::string& event) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] {
            return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
        });
    }
    YSmartPtr<VKPServerAuthCredentials> lastCredentials() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_credentials.empty() ? nullptr : m_credentials.back();
    }
    size_t credentialsCount() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_credentials.size();
    }

private:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<YSmartPtr<VKPServerAuthCredentials>> m_credentials;
};

// One clock for the run loop (seconds) and the transport (microseconds).
struct SharedClock {
    std::atomic<int64_t> micros{1000};
    static double readSeconds(void* context) {
        return static_cast<double>(static_cast<SharedClock*>(context)->micros.load()) / 1e6;
    }
    VKPClock clock() {
        return [this] { return micros.load(); };
    }
};

struct HarnessOptions {
    int32_t mode = kVKPServerModeService;
    std::vector<int32_t> methods = {0};
    bool authRequired = false;
    bool immediateMultichannel = false;
    std::function<void(VKPServerParams*)> configure;
};

YSmartPtr<VKPServerParams> makeParams(const HarnessOptions& options);

class ServerHarness {
public:
    explicit ServerHarness(const HarnessOptions& options = {});
    ~ServerHarness();
    ServerHarness(const ServerHarness&) = delete;
    ServerHarness& operator=(const ServerHarness&) = delete;

    TestServer* server() { return m_server.get(); }
    RecordingOwner* owner() { return m_owner.get(); }
    PipeInputStream* input() { return m_input.get(); }
    YRunLoop* runLoop() { return m_loop.get(); }

    void command(int64_t command, const Bytes& payload = {}) {
        m_server->handleCommand(static_cast<int32_t>(command), payload.data(), payload.size());
    }
    // Hello of that version; later records of the server use the varint framing from 1.3 on.
    void hello(int major, int minor);
    // Every record written so far, after at least `count` of them arrived (at most 10 s).
    std::vector<vkpViewer::Record> records(size_t count = 0);
    // The channel-zero records and the control packets of a multichannel output.
    std::vector<vkpTest::Packet> packets(size_t count = 0);
    // Command records of channel 0 in a multichannel output (fixed framing) that starts after
    // `skipBytes` bytes of plain records.
    std::vector<vkpViewer::Record> channelZeroRecords(size_t count = 0, size_t skipBytes = 0);
    // The last record's command, -1 when none.
    int64_t lastCommand();

    // Moves both clocks and lets the run loop fire what became due.
    void advance(double seconds);
    // Waits until the run loop has run everything queued before and has fired the timers due by
    // now (the clock moves on by two microseconds).
    void turnLoop();

private:
    SharedClock m_clock;
    YSmartPtr<YRunLoop> m_loop;
    std::thread m_loopThread;
    YSmartPtr<PipeInputStream> m_input;
    YSmartPtr<vkpTest::CaptureOutputStream> m_output;
    YSmartPtr<RecordingOwner> m_owner;
    YSmartPtr<TestServer> m_server;
    size_t m_fixedRecords = SIZE_MAX;
};

// Error record payload: (code, text).
std::pair<int64_t, std::string> errorOf(const vkpViewer::Record& record);

}  // namespace vkpServerTest
