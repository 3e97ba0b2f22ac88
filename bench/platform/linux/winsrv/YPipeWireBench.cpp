// Frames per second from a headless Mutter through the screen-cast stream (a YMutter session with
// its YPipeWire), beside a plain libpipewire consumer of a screen cast of the same monitor, in the
// same binary. An Xwayland client repaints all the time, since Mutter sends frames only on change;
// each benchmark measures the time 60 frames take.
#include <gio/gio.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <atomic>
#include <string>

#include "bench/YBenchRatioReporter.h"
#include "foundation/YDate.h"
#include "foundation/YThread.h"
#include "platform/linux/winsrv/MDBusRemoteDesktopMonitor.h"
#include "platform/linux/winsrv/YGLibMainContextPump.h"
#include "platform/linux/winsrv/YMutter.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestWaylandSession.h"

namespace {

// Size of the untimed warm-up as well as of each timed stretch, since timeFrames() serves both.
constexpr uint64_t kFrames = 60;

Y_STATICS(CountingObserver);

// Stands in for a remote-desktop monitor of 1280x720 and only counts what it is told, so the
// benchmark adds next to no work of its own to the path from Mutter to the callback.
class CountingObserver final
    : public YInheritsImplements1<YObject, MDBusRemoteDesktopMonitor, CountingObserver_statics::typeNameVal> {
public:
    void remoteDesktopFailed(int32_t, const char*) override { failed = true; }
    // The pixels are ignored: one call is one frame. The counter is atomic, so the benchmark can
    // poll it whichever thread the call comes on.
    void frameReceived(int32_t, YIntSize, int64_t, int64_t, const uint8_t*) override { frames++; }
    void remoteDesktopClosed(int32_t) override {}
    void cursorChanged(int32_t, YIntSize, YIntPoint, int64_t, int32_t, const uint8_t*) override {}
    YIntSize monitorSize(int32_t) override { return {1280, 720}; }
    std::atomic<uint64_t> frames{0};
    std::atomic<bool> failed{false};
};

// The plain consumer: a screen-cast session asked of Mutter directly, one pw_stream on a thread
// loop, counting the buffers with data.
struct PlainConsumer {
    // These pointers stay null until start() gets to them, and the destructor reads them to learn
    // how much there is to tear down.
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener = {};
    std::atomic<uint64_t> frames{0};
    // PipeWire node of the cast; 0 means that Mutter has not announced it yet, which is what
    // start() waits on.
    uint32_t node = 0;

    // Runs on the thread loop's thread, hence the atomic counter that the benchmark thread polls.
    static void onProcess(void* data) {
        auto* self = static_cast<PlainConsumer*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (!buffer)
            return;
        // A buffer can arrive without mapped memory or with an empty chunk; such a buffer carries
        // no picture and must not count as a frame.
        if (buffer->buffer->datas[0].data && buffer->buffer->datas[0].chunk->size > 0)
            self->frames++;
        // Every dequeued buffer goes back, counted or not; otherwise the stream would run out of
        // buffers and the frames would stop.
        pw_stream_queue_buffer(self->stream, buffer);
    }
    static void onParam(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<PlainConsumer*>(data);
        // This callback also reports other parameters, and a null param when the format is
        // cleared; buffers are negotiated only once a format is set.
        if (id != SPA_PARAM_Format || !param)
            return;
        spa_video_info_raw info = {};
        spa_format_video_raw_parse(param, &info);
        uint8_t bytes[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
        // Asks for 16 buffers but accepts 2 to 16. The data type is a bit mask of plain memory and
        // memfd, leaving DMA-BUF out, so that onProcess can expect a CPU pointer. The pod lives in
        // the array above, which must last until the update call.
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(16, 2, 16), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))))};
        pw_stream_update_params(self->stream, params, 1);
    }

    static void streamAdded(GDBusConnection*,
                            const char*,
                            const char*,
                            const char*,
                            const char*,
                            GVariant* parameters,
                            gpointer data) {
        // Delivered while start() iterates the GLib context, so node is written and read on the
        // same thread and needs no atomic.
        g_variant_get(parameters, "(u)", &static_cast<PlainConsumer*>(data)->node);
    }

    // Goes through D-Bus first and PipeWire second: create a session, record the monitor, start
    // the cast, wait for its node, then connect a stream to that node. Returns false at the first
    // step that fails; true means only that the connect request was accepted, so the caller still
    // has to wait for frames.
    bool start() {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return false;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
            "CreateSession", g_variant_new("(a{sv})", nullptr), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, nullptr);
        if (!reply)
            return false;
        const std::string session = g_variant_get_string(g_variant_get_child_value(reply, 0), nullptr);
        reply = g_dbus_connection_call_sync(
            bus, "org.gnome.Mutter.ScreenCast", session.c_str(), "org.gnome.Mutter.ScreenCast.Session",
            "RecordMonitor", g_variant_new("(sa{sv})", "Meta-0", nullptr), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply)
            return false;
        const std::string path = g_variant_get_string(g_variant_get_child_value(reply, 0), nullptr);
        // Subscribed before Start is called, because the signal is sent once and would be missed
        // by a later subscription.
        g_dbus_connection_signal_subscribe(
            bus, "org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
            path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PlainConsumer::streamAdded, this, nullptr);
        if (!g_dbus_connection_call_sync(bus, "org.gnome.Mutter.ScreenCast", session.c_str(),
                                         "org.gnome.Mutter.ScreenCast.Session", "Start", nullptr, nullptr,
                                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr))
            return false;
        const double deadline = referenceTimeNow() + 20;
        // The signal is dispatched only while the GLib context is iterated, so a plain sleep here
        // would run into the 20 second deadline.
        while (node == 0 && referenceTimeNow() < deadline)
            YGLibMainContextPump::iterate();
        if (node == 0)
            return false;

        // Static because the listener keeps a pointer to this table for as long as the stream
        // lives.
        static const pw_stream_events events = [] {
            pw_stream_events e = {};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.param_changed = &PlainConsumer::onParam;
            e.process = &PlainConsumer::onProcess;
            return e;
        }();
        pw_init(nullptr, nullptr);
        loop = pw_thread_loop_new("plain consumer", nullptr);
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        pw_thread_loop_start(loop);
        // From here the loop's thread is running, so the core and the stream are made and
        // connected under its lock; callbacks cannot run until the unlock below.
        pw_thread_loop_lock(loop);
        core = pw_context_connect(context, nullptr, 0);
        stream = pw_stream_new(
            core, "plain consumer",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", nullptr));
        pw_stream_add_listener(stream, &listener, &events, this);
        uint8_t bytes[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
        spa_video_info_raw wanted = {};
        // Only the pixel format is fixed; size and frame rate stay zero, leaving them to the
        // producer.
        wanted.format = SPA_VIDEO_FORMAT_BGRx;
        const spa_pod* params[1] = {spa_format_video_raw_build(&b, SPA_PARAM_EnumFormat, &wanted)};
        // MAP_BUFFERS has the stream map memfd buffers itself; without it datas[0].data could stay
        // null and onProcess would count nothing.
        const int result = pw_stream_connect(
            stream, PW_DIRECTION_INPUT, node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        pw_thread_loop_unlock(loop);
        return result == 0;
    }
    ~PlainConsumer() {
        // A null loop means start() gave up during the D-Bus part, before any PipeWire object was
        // made.
        if (!loop)
            return;
        // Stopping joins the loop's thread, so no callback can touch the stream while it is
        // destroyed. It must be called without the lock. The rest goes in reverse order of
        // creation.
        pw_thread_loop_stop(loop);
        if (stream)
            pw_stream_destroy(stream);
        if (core)
            pw_core_disconnect(core);
        pw_context_destroy(context);
        pw_thread_loop_destroy(loop);
    }
};

// The headless session and its repainting client. ready turns true only at the end of the
// constructor, so any failed step leaves it false and the benchmarks skip themselves.
struct Bench {
    ytest::WaylandSession session;
    ytest::ChildProcess painter;
    bool ready = false;
    Bench() {
        if (!ytest::WaylandSession::available() || !session.start({"1280x720"}))
            return;
        // Precedes the painter's start and both benchmarks' connections, which find the session
        // through the environment.
        session.exportEnvironment();
        ytest::ChildOptions options;
        options.withInput = true;
        if (!painter.start({"/usr/bin/python3", ytest::peerScript("xwayland_painter.py"), "0,0,1280,720"},
                           options) ||
            painter.waitForLine("ready", 20).empty())
            return;
        ready = true;
    }
    ~Bench() {
        // Closing the input comes first to let the painter end by itself within 5 seconds; stop()
        // then deals with one that has not.
        painter.closeInput();
        painter.waitForExit(5);
        painter.stop();
    }
};

// Built on first use and shared by both benchmarks and their repetitions, so both consumers see
// the same monitor and painter. A failed start is not tried again.
Bench& bench() {
    static Bench b;
    return b;
}

// Seconds until `count` frames more than `from` arrived (iterating GLib meanwhile); -1 on time-out.
template <class Count>
double timeFrames(Count count, uint64_t from) {
    const double start = referenceTimeNow();
    // With from at 120, the loop ends once the counter reaches 180.
    while (count() < from + kFrames) {
        if (referenceTimeNow() - start > 30)
            return -1;
        YGLibMainContextPump::iterate();
        // Polling every millisecond adds about that much error: at 60 frames a second the stretch
        // lasts about 1 s, so some 0.1 percent.
        YThread::sleepForTimeInterval(0.001);
    }
    return referenceTimeNow() - start;
}

void BM_YPipeWireFrames(benchmark::State& state) {
    if (!bench().ready) {
        state.SkipWithError("no Wayland session");
        return;
    }
    YSmartPtr<CountingObserver> observer(new CountingObserver());
    YSmartPtr<YMutter> mutter = YMutter::create(observer.get());
    // The first 60 frames are waited for but not timed, which keeps session start-up and format
    // negotiation out of the result.
    if (mutter->start() != 0 || timeFrames([&] { return observer->frames.load(); }, 0) < 0) {
        state.SkipWithError("no frames");
        return;
    }
    for (auto _ : state) {
        // The baseline is the counter's value now, so frames that came since the warm-up do not
        // shorten the stretch.
        const double seconds = timeFrames([&] { return observer->frames.load(); }, observer->frames.load());
        // A time-out (-1) is entered as 30 seconds, the limit in timeFrames(), so a stalled stream
        // shows up as a very slow one.
        state.SetIterationTime(seconds > 0 ? seconds : 30);
    }
    mutter->stop();
}

void BM_PlainLibPipeWireFrames(benchmark::State& state) {
    if (!bench().ready) {
        state.SkipWithError("no Wayland session");
        return;
    }
    PlainConsumer consumer;
    // Same warm-up as for YMutter, so that both sides are timed in a steady state.
    if (!consumer.start() || timeFrames([&] { return consumer.frames.load(); }, 0) < 0) {
        state.SkipWithError("no frames");
        return;
    }
    for (auto _ : state) {
        const double seconds = timeFrames([&] { return consumer.frames.load(); }, consumer.frames.load());
        state.SetIterationTime(seconds > 0 ? seconds : 30);
    }
}

// One iteration already spans 60 frames. Manual time makes the library use the value from
// SetIterationTime. Both settings become part of the benchmark's name, which main() looks up.
BENCHMARK(BM_YPipeWireFrames)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLibPipeWireFrames)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("YPipeWire / plain libpipewire");
    if (!reporter.run(argc, argv, 3))
        return 1;
    // These names must match the registrations above, suffixes included: changing Iterations(1) or
    // UseManualTime() changes them.
    reporter.printSpeedShare("frames from Mutter", "BM_YPipeWireFrames/iterations:1/manual_time",
                             "BM_PlainLibPipeWireFrames/iterations:1/manual_time", 0.95);
    benchmark::Shutdown();
    return 0;
}
