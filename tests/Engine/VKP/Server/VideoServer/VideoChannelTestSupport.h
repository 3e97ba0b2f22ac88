#pragma once

// A video module on an in-memory channel, for the module tests: messages go in as the reader
// thread hands them over, and what the module writes is cut back into decoded messages.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Protocol/Video/VKPVideo.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/Server/VideoServer/VKPVideoServer.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSelector.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "tests/support/YTestXServer.h"

namespace vtest {

// pocl's CPU device would take these tests' YVS frames (and, under AddressSanitizer, its threads
// break the sanitizer's stack bookkeeping). A vendor list naming no library hides the installed
// OpenCL platforms before anything asks for them, so YVS runs on the processor after its
// switch-over, as on a machine without an OpenCL driver.
inline const bool kNoOpenCLPlatforms = [] {
    setenv("OCL_ICD_VENDORS", "/nonexistent/opencl-vendors", 1);
    return true;
}();

using Bytes = std::vector<uint8_t>;

// One message as the module wrote it: its type and the decoded record.
struct Message {
    uint8_t type = 0;
    YSmartPtr<MDataCoding> record;
    template <class T>
    T* as() const {
        return yQuery<T>(record.get());
    }
};

Y_STATICS(MessageSink);

// The channel stream: keeps the bytes, cuts the [varint length][message] framing and decodes each
// message. With auto-acknowledgement on, every tracked FrameData is answered at once from the
// writing thread, as a prompt viewer would.
class MessageSink final : public YInherits<YOutputStream, MessageSink_statics::typeNameVal> {
public:
    YResult write(const void* bytes, uint64_t length) override {
        std::vector<Bytes> acks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (isCancelled())
                return kYResultCancelled;
            const uint8_t* p = static_cast<const uint8_t*>(bytes);
            m_pending.insert(m_pending.end(), p, p + length);
            cut(&acks);
        }
        m_changed.notify_all();
        if (m_onAck)
            for (const Bytes& ack : acks)
                m_onAck(ack);
        return kYResultOK;
    }
    void cancel() override {
        YOutputStream::cancel();
        m_changed.notify_all();
    }
    // Called with each acknowledgement to send (auto-acknowledgement).
    void setAcknowledger(std::function<void(const Bytes&)> onAck) { m_onAck = std::move(onAck); }

    std::vector<Message> messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    // Waits at most `seconds` until done(messages) answers true; its last answer.
    bool waitFor(const std::function<bool(const std::vector<Message>&)>& done, double seconds = 20) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done(m_messages); });
    }
    size_t count(uint8_t type) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const Message& m : m_messages)
            n += m.type == type;
        return n;
    }
    bool undecoded() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_undecoded;
    }

private:
    void cut(std::vector<Bytes>* acks) {
        for (;;) {
            uint64_t value = 0;
            size_t at = 0;
            int shift = 0;
            bool complete = false;
            while (at < m_pending.size() && shift < 64) {
                const uint8_t byte = m_pending[at++];
                value |= uint64_t(byte & 0x7F) << shift;
                shift += 7;
                if (!(byte & 0x80)) {
                    complete = true;
                    break;
                }
            }
            if (!complete)
                return;
            const uint64_t length = value >> 1;
            if (m_pending.size() - at < length)
                return;
            Message message;
            if (vkpDecodeChannelMessage(kVKPChannelVideo, m_pending.data() + at, length, &message.record) < 0)
                m_undecoded = true;
            message.type = typeOf(message.record.get());
            if (VKPVideoMessageFrameData* frame = message.as<VKPVideoMessageFrameData>(); frame && frame->ackRequested)
                acks->push_back(framedAck());
            m_messages.push_back(std::move(message));
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at + length));
        }
    }

public:
    // The channel type of a decoded message, by its class.
    static uint8_t typeOf(MDataCoding* record) {
        if (!record)
            return 0xFF;
        for (int type = 0; type < 64; ++type)
            if (YSmartPtr<MDataCoding> probe = vkpNewChannelMessage(kVKPChannelVideo, uint8_t(type)))
                if (std::strcmp(probe->object()->className(), record->object()->className()) == 0)
                    return uint8_t(type);
        return 0xFF;
    }
    static Bytes frame(MDataCoding* message) {
        YSmartPtr<YMutableData> data;
        EXPECT_EQ(vkpEncodeChannelMessage(message, &data), 0);
        Bytes out;
        uint64_t u = data->length() << 1;
        while (u >= 0x80) {
            out.push_back(uint8_t(u | 0x80));
            u >>= 7;
        }
        out.push_back(uint8_t(u));
        const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
        out.insert(out.end(), p, p + data->length());
        return out;
    }
    static Bytes framedAck() {
        YSmartPtr<VKPVideoMessageFrameAck> ack(new VKPVideoMessageFrameAck());
        return frame(ack.get());
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Bytes m_pending;
    std::vector<Message> m_messages;
    bool m_undecoded = false;
    std::function<void(const Bytes&)> m_onAck;
};

Y_STATICS(FailureLog);

class FailureLog final : public YInherits<YObject, FailureLog_statics::typeNameVal> {
public:
    void onFailure(YSmartPtr<VKPServerModule>, YResultValue code, YSmartPtr<YString>) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_codes.push_back(code);
    }
    std::vector<YResult> codes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codes;
    }

private:
    std::mutex m_mutex;
    std::vector<YResult> m_codes;
};

// One module started on channel 3 with its own callback run loop on a thread.
class Channel {
public:
    explicit Channel(const std::function<void(VKPServerParams*)>& configure = {})
        : m_loop(YRunLoop::newRunLoop()), m_params(new VKPServerParams()) {
        if (configure)
            configure(m_params.get());
        YSmartPtr<YRunLoop> loop = m_loop;
        m_loopThread = std::thread([loop] { (void)loop->run(); });
        EXPECT_TRUE(module->acceptChannel(3, YData::dataWithBytes("VIDEO1", 6).get()));
        YSmartPtr<VKPChannelParams> channelParams(
            new VKPChannelParams(m_params.get(), 3, YData::dataWithBytes("VIDEO1", 6).get(), nullptr, nullptr, m_loop.get()));
        EXPECT_EQ(module->start(channelParams.get()), 0);
        module->setChannelStream(sink.get());
        module->onModuleFailure().add(ySelector(failures.get(), &FailureLog::onFailure).get());
    }
    ~Channel() {
        module->stop();
        module->onModuleFailure().removeAll();
        m_loop->stop();
        m_loopThread.join();
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    void send(MDataCoding* message) { feed(MessageSink::frame(message)); }
    void feed(const Bytes& bytes) { module->dataReceived(3, bytes.data(), bytes.size()); }
    void sendStopVideo() {
        YSmartPtr<MDataCoding> stop = vkpNewChannelMessage(kVKPChannelVideo, 5);
        send(stop.get());
    }
    void acknowledgeAtOnce() {
        sink->setAcknowledger([this](const Bytes& ack) { feed(ack); });
    }
    // Sends a ClientHello and waits for its ServerInfo: everything sent before it has been handled.
    bool barrier() {
        const size_t before = sink->count(1);
        YSmartPtr<VKPVideoMessageClientHello> hello(new VKPVideoMessageClientHello());
        send(hello.get());
        return sink->waitFor([&](const std::vector<Message>& all) {
            size_t n = 0;
            for (const Message& m : all)
                n += m.type == 1;
            return n > before;
        });
    }
    VKPServerParams* params() { return m_params.get(); }

    YSmartPtr<VKPVideoServer> module{new VKPVideoServer()};
    YSmartPtr<MessageSink> sink{new MessageSink()};
    YSmartPtr<FailureLog> failures{new FailureLog()};

private:
    YSmartPtr<YRunLoop> m_loop;
    YSmartPtr<VKPServerParams> m_params;
    std::thread m_loopThread;
};

inline YSmartPtr<VKPVideoMessageClientInfo> clientInfo(std::vector<int64_t> formats, int64_t cacheSlots = 0,
                                                       std::vector<int64_t> options = {}) {
    YSmartPtr<VKPVideoMessageClientInfo> info(new VKPVideoMessageClientInfo());
    info->formats = std::move(formats);
    info->maxH264Width = 1920;
    info->maxH264Height = 1080;
    info->cursorCacheSize = cacheSlots;
    info->features = std::move(options);
    return info;
}

inline YSmartPtr<VKPVideoMessageStartVideo> startVideo(int64_t width, int64_t height, int64_t mode = -1,
                                                       YIntRect source = {0, 0, 0, 0}) {
    YSmartPtr<VKPVideoMessageStartVideo> start(new VKPVideoMessageStartVideo());
    start->displayId = 0;
    start->sourceRect = source.width ? source : YIntRect{0, 0, width, height};
    start->destinationSize = {width, height};
    start->videoMode = mode;
    return start;
}

inline std::vector<Message> ofType(const std::vector<Message>& all, uint8_t type) {
    std::vector<Message> out;
    for (const Message& m : all)
        if (m.type == type)
            out.push_back(m);
    return out;
}

// The process's X server: the shared window-server connection is made once per process, so one
// Xvfb serves every test of a binary. Stopped by the test environment at the end of the run.
class XvfbEnvironment : public ::testing::Environment {
public:
    static bool start(const std::string& screen = "1280x720x24") {
        static XvfbEnvironment* environment = [&] {
            auto* e = new XvfbEnvironment();
            ::testing::AddGlobalTestEnvironment(e);  // owned by gtest from here on
            e->m_started = e->m_server.startXvfb({"-screen", "0", screen});
            if (e->m_started)
                e->m_server.exportDisplay();
            return e;
        }();
        return environment->m_started;
    }
    void TearDown() override { m_server.stop(); }

private:
    ytest::XServer m_server;
    bool m_started = false;
};

inline bool processXvfb(const std::string& screen = "1280x720x24") { return XvfbEnvironment::start(screen); }

// Paints a pattern over the root (the seed picks it) and prints the root's BGRX bytes.
constexpr const char* kPainter = R"(
import sys
import numpy as np
from Xlib import X, display
seed = int(sys.argv[1])
d = display.Display()
root = d.screen().root
w, h, depth = d.screen().width_in_pixels, d.screen().height_in_pixels, d.screen().root_depth
y, x = np.mgrid[0:h, 0:w].astype(np.float64)
r = 128 + 100 * np.sin(x / (37.0 + seed) + y / 53.0)
g = 128 + 100 * np.cos(x / 71.0 - y / (29.0 + seed))
b = (x * 255.0 / w + 40 * seed) % 256
img = np.stack([b, g, r, np.zeros_like(r)], axis=-1).astype(np.uint8)
pixels = img.tobytes()
gc = root.create_gc()
rows = max(1, 200000 // (w * 4))
for top in range(0, h, rows):
    n = min(rows, h - top)
    root.put_image(gc, 0, top, w, n, X.ZPixmap, depth, 0, pixels[top * w * 4:(top + n) * w * 4])
gc.change(foreground=0xFF0000 >> (seed % 3 * 8))
root.fill_rectangle(gc, 100 + 20 * seed, 200, 150, 120)
d.sync()
sys.stdout.buffer.write(root.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFFFF).data)
)";

inline std::string paint(int seed) {
    return ytest::runClient({"/usr/bin/python3", "-c", kPainter, std::to_string(seed)});
}

}  // namespace vtest
