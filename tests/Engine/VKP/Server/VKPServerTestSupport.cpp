/*
 * Runs a protocol server under a fake clock and reads back what it wrote. ServerHarness runs the
 * loop on its own thread and gives loop and server one clock, which moves only through advance and
 * turnLoop. Commands enter the server on the calling thread, and its output lands in a capture
 * stream. The readers parse that capture afresh on every poll until enough has arrived.
 */
#include "tests/Engine/VKP/Server/VKPServerTestSupport.h"

#include "Engine/VKP/Protocol/VKP.h"
#include "foundation/Common/YReadByteBuffer.h"

namespace vkpServerTest {

namespace {

Y_STATICS(LoopMarker);

// Counts its runs on the loop (as a timer) and wakes it (as a queued selector).
class LoopMarker final : public YInherits<YObject, LoopMarker_statics::typeNameVal> {
public:
    void wake() {}
    void fired(YSmartPtr<YRunLoop>, int64_t) {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_runs;
        m_changed.notify_all();
    }
    // The count is cumulative, so the second round of turnLoop asks for 2. False means ten seconds
    // passed without enough runs.
    bool waitForRuns(int count) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_runs >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_runs = 0;
};

}  // namespace

YSmartPtr<VKPServerParams> makeParams(const HarnessOptions& options) {
    YSmartPtr<VKPServerParams> params(new VKPServerParams);
    YSmartPtr<YMutableArray> methods = YMutableArray::array();
    for (int32_t method : options.methods)
        methods->addObject(YNumber::numberWithInt(method).get());
    params->authMethods = methods;
    params->authenticationRequired = options.authRequired;
    params->remoteControlAuthenticationRequired = options.authRequired;
    params->setImmediateMultichannel(options.immediateMultichannel);
    // Runs last, so a test can override anything set above.
    if (options.configure)
        options.configure(params.get());
    return params;
}

ServerHarness::ServerHarness(const HarnessOptions& options)
    : m_loop(YRunLoop::newRunLoop()),
      m_input(new PipeInputStream),
      m_output(new vkpTest::CaptureOutputStream),
      m_owner(new RecordingOwner) {
    // Must precede the thread, which reads the clock as soon as the loop runs.
    m_loop->setClock(&SharedClock::readSeconds, &m_clock);
    YSmartPtr<YRunLoop> loop = m_loop;
    m_loopThread = std::thread([loop] { (void)loop->run(); });
    YSmartPtr<VKPServerParams> params = makeParams(options);
    m_server = YSmartPtr<TestServer>(
        new TestServer(m_loop.get(), m_input.get(), m_output.get(), nullptr, params.get(), options.mode));
    m_server->setClock(m_clock.clock());
    // Attached before start, so no delegate call can come before there is a listener.
    m_owner->attach(m_server.get());
    m_server->start();
}

ServerHarness::~ServerHarness() {
    m_server->stop();
    // Lets run return so that the join can finish; destroying a joinable std::thread would end the
    // process. The server is released after the join, when the loop thread is gone.
    m_loop->stop();
    m_loopThread.join();
    m_server = nullptr;
}

void ServerHarness::hello(int major, int minor) {
    // Version 1.2 keeps SIZE_MAX, so every record is read with fixed framing; 1.3 and 2.0 set 1,
    // so only the first is.
    if (major > 1 || (major == 1 && minor >= 3))
        m_fixedRecords = 1;
    command(kVKPCommandHello, vkpViewer::helloPayload(major, minor, 0));
}

std::vector<vkpViewer::Record> ServerHarness::records(size_t count) {
    // 1000 sleeps of 10 ms make the ten-second limit. On timeout the records found so far come
    // back, so the caller must check the size.
    for (int attempt = 0;; ++attempt) {
        vkpViewer::RecordReader reader(m_fixedRecords);
        reader.feed(m_output->bytes());
        std::vector<vkpViewer::Record> all = reader.all();
        if (all.size() >= count || attempt == 1000)
            return all;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<vkpTest::Packet> ServerHarness::packets(size_t count) {
    for (int attempt = 0;; ++attempt) {
        std::vector<vkpTest::Packet> all = vkpTest::parsePackets(m_output->bytes());
        if (all.size() >= count || attempt == 1000)
            return all;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<vkpViewer::Record> ServerHarness::channelZeroRecords(size_t count, size_t skipBytes) {
    for (int attempt = 0;; ++attempt) {
        vkpViewer::RecordReader reader;
        Bytes bytes = m_output->bytes();
        // Clamped because the capture may still be shorter: with skipBytes 50 and 20 bytes
        // captured, all 20 go.
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(std::min(skipBytes, bytes.size())));
        for (const vkpTest::Packet& packet : vkpTest::parsePackets(bytes)) {
            if (packet.type == 0 && packet.channel == 0)
                reader.feed(packet.payload);
        }
        std::vector<vkpViewer::Record> all = reader.all();
        if (all.size() >= count || attempt == 1000)
            return all;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int64_t ServerHarness::lastCommand() {
    // Asks for zero records, so it does not wait for output still to come.
    std::vector<vkpViewer::Record> all = records();
    return all.empty() ? -1 : all.back().command;
}

void ServerHarness::advance(double seconds) {
    m_clock.micros += static_cast<int64_t>(seconds * 1e6);
    turnLoop();
}

void ServerHarness::turnLoop() {
    // A turn runs the queued selectors (all of them, also those queued meanwhile), then the due
    // timers, each from one reading of the clock. A one-shot timer made after the clock moved and
    // due one microsecond later fires in a pass that saw the new time; the second one, made once
    // the first fired, in a later pass, after every timer due in the first.
    YSmartPtr<LoopMarker> marker(new LoopMarker);
    for (int round = 1; round <= 2; ++round) {
        YTimerEntry timer = m_loop->addTimer(ySelector(marker.get(), &LoopMarker::fired), false, "turn", 0.0);
        m_clock.micros += 1;
        m_loop->performSelector(ySelector(marker.get(), &LoopMarker::wake), false);
        ASSERT_TRUE(marker->waitForRuns(round));
    }
}

std::pair<int64_t, std::string> errorOf(const vkpViewer::Record& record) {
    size_t offset = 0;
    int64_t code = 0, length = 0;
    // A negative length is refused before the cast could turn it into a huge size. With the text
    // at offset 2, length 5 and a payload of 6 bytes, 7 > 6 gives the fallback pair.
    if (record.command != kVKPCommandError || !vkpViewer::readVarint(record.payload, &offset, &code) ||
        !vkpViewer::readVarint(record.payload, &offset, &length) || length < 0 ||
        offset + static_cast<size_t>(length) > record.payload.size())
        return {0, "(no error record)"};
    return {code, std::string(record.payload.begin() + static_cast<long>(offset),
                              record.payload.begin() + static_cast<long>(offset) + length)};
}

}  // namespace vkpServerTest
