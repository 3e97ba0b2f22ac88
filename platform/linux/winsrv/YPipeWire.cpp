/*
 * Receives one monitor's screen-cast stream from PipeWire and hands frames and cursor images to
 * the observer. connect builds loop, context, core and stream on the calling thread, then starts a
 * thread that runs the loop. On that thread the first pause activates the stream, the format
 * callback fixes the buffer layout and the process callback delivers. m_lock guards the thread
 * reference and the pause countdown; the PipeWire objects are left to the loop thread while it
 * runs. stop cancels the thread, and the objects are freed once the loop is over.
 */
#include "platform/linux/winsrv/YPipeWire.h"

#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <string>

#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSelector.h"
#include "foundation/YThread.h"
#include "platform/linux/winsrv/MDBusRemoteDesktopMonitor.h"
#include "platform/linux/winsrv/YLibPipeWire.h"
#include "platform/linux/winsrv/YPipeWireBuffer.h"

namespace {

constexpr const char* kPipeWireTag = "YPipeWire";
constexpr int32_t kPipeWireDebug = 3;
// How long one turn of the loop may wait for work, in milliseconds; a cancelled loop notices its
// flag at the latest after this (cancel also wakes it at once).
constexpr int kIterateTimeoutMs = 100;
constexpr uint32_t kBufferCount = 16;
constexpr uint32_t kMinBufferCount = 2;
constexpr uint32_t kMaxFramerate = 60;

}  // namespace

// The loop.

YPipeWireLoop::YPipeWireLoop(YLibPipeWire* library, pw_main_loop* loop) : m_library(library), m_loop(loop) {}

YSmartPtr<YPipeWireLoop> YPipeWireLoop::create(YLibPipeWire* library) {
    if (!library)
        return nullptr;
    pw_main_loop* loop = library->mainLoopNew(nullptr);
    if (!loop)
        return nullptr;
    return YSmartPtr<YPipeWireLoop>(new YPipeWireLoop(library, loop));
}

YPipeWireLoop::~YPipeWireLoop() {
    m_library->mainLoopDestroy(m_loop);
}

// Must run on the thread to be cancelled, since it checks the current thread's flag between turns.
// Enter and leave bracket the turns because PipeWire ties iteration to the thread that entered the
// loop.
void YPipeWireLoop::run() {
    pw_loop* loop = m_library->mainLoopGetLoop(m_loop);
    pw_loop_enter(loop);
    while (!YThread::isCurrentThreadCancelled())
        pw_loop_iterate(loop, kIterateTimeoutMs);
    pw_loop_leave(loop);
}

void YPipeWireLoop::cancel() {
    // Wakes the loop thread (the quit request travels as an invocation on the loop), which then
    // sees its thread cancelled.
    m_library->mainLoopQuit(m_loop);
}

// The stream.

struct YPipeWire::State {
    YSmartPtr<YLibPipeWire> library;
    YSmartPtr<YPipeWireLoop> loop;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener = {};
    spa_hook streamListener = {};
    // Set once the hook is linked; releaseObjects may remove only a linked hook.
    bool coreListening = false;
    bool streamListening = false;
    spa_video_info_raw format = {};
    bool activated = false;
    bool streamingSeen = false;
    bool running = false;  // the loop thread is inside the loop
};

// Static functions, because PipeWire takes plain function pointers; data is the YPipeWire given
// when the listener was added.
struct YPipeWireCallbacks {
    static void coreError(void* data, uint32_t id, int, int, const char* message);
    static void streamStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error);
    static void streamParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void streamProcess(void* data);
};

namespace {

const pw_core_events kCoreEvents = [] {
    pw_core_events events = {};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = YPipeWireCallbacks::coreError;
    return events;
}();

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events = {};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = YPipeWireCallbacks::streamStateChanged;
    events.param_changed = YPipeWireCallbacks::streamParamChanged;
    events.process = YPipeWireCallbacks::streamProcess;
    return events;
}();

void cancelThread(YThread* thread) {
    if (thread)
        thread->cancel();
}

}  // namespace

YPipeWire::YPipeWire(MDBusRemoteDesktopMonitor* observer, int32_t monitor)
    : m_observer(observer), m_monitor(monitor), m_state(std::make_unique<State>()) {}

YSmartPtr<YPipeWire> YPipeWire::create(MDBusRemoteDesktopMonitor* observer, int32_t monitor) {
    return YSmartPtr<YPipeWire>(new YPipeWire(observer, monitor));
}

YPipeWire::~YPipeWire() {
    stop();
}

// Takes over the descriptor: connect either closes it or passes it to PipeWire.
void YPipeWire::connectWithFd(int fd, uint32_t node) {
    connect(fd, true, node);
}

void YPipeWire::connectToNode(uint32_t node) {
    connect(-1, true, node);
}

// Call it once per object, as it fills State without releasing earlier contents. On failure it
// reports to the observer and returns, leaving whatever was already built for stop to free.
void YPipeWire::connect(int fd, bool byNode, uint32_t node) {
    State& s = *m_state;
    s.library = YLibPipeWire::sharedLibrary();
    if (!s.library) {
        if (fd >= 0)
            ::close(fd);
        m_observer->remoteDesktopFailed(m_monitor, "PipeWire library loading failed");
        return;
    }
    s.library->init(nullptr, nullptr);
    s.loop = YPipeWireLoop::create(s.library.get());
    if (s.loop)
        s.context = s.library->contextNew(s.library->mainLoopGetLoop(s.loop->loop()), nullptr, 0);
    if (s.context) {
        // The descriptor is the core's from here on, also when connecting fails.
        s.core = fd >= 0 ? s.library->contextConnectFd(s.context, fd, nullptr, 0)
                         : s.library->contextConnect(s.context, nullptr, 0);
        fd = -1;
    }
    if (fd >= 0)
        ::close(fd);
    if (!s.core) {
        m_observer->remoteDesktopFailed(m_monitor, "Failed to connect to PipeWire remote");
        return;
    }
    pw_core_add_listener(s.core, &s.coreListener, &kCoreEvents, this);
    s.coreListening = true;

    spa_dict_item items[] = {
        SPA_DICT_ITEM_INIT(PW_KEY_MEDIA_TYPE, "Video"),
        SPA_DICT_ITEM_INIT(PW_KEY_MEDIA_CATEGORY, "Capture"),
        SPA_DICT_ITEM_INIT(PW_KEY_MEDIA_ROLE, "Camera"),
    };
    const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
    s.stream = s.library->streamNew(s.core, "wayland-screencast", s.library->propertiesNewDict(&dict));
    if (!s.stream) {
        m_observer->remoteDesktopFailed(m_monitor, "Failed to create PipeWire stream");
        return;
    }
    s.library->streamAddListener(s.stream, &s.streamListener, &kStreamEvents, this);
    s.streamListening = true;

    const YIntSize size = m_observer->monitorSize(m_monitor);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle fixedSize = {static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)};
    spa_rectangle minSize = {1, 1};
    spa_rectangle maxSize = {16384, 16384};
    spa_fraction framerate = {0, 1};
    spa_fraction maxRate = {kMaxFramerate, 1};
    spa_fraction minMaxRate = {1, 1};
    const bool sizeKnown = size.width > 0 && size.height > 0 && size.width <= 16384 && size.height <= 16384;
    // A monitor whose size is not known yet takes what the producer offers.
    spa_rectangle* sizes[3] = {&fixedSize, &fixedSize, &fixedSize};
    if (!sizeKnown) {
        sizes[0] = &maxSize;
        sizes[1] = &minSize;
        sizes[2] = &maxSize;
    }
    // Offers one pixel format, BGRx. A known size such as 1920x1080 is given as default, minimum
    // and maximum, so no other size can be agreed on; an unknown one allows 1x1 to 16384x16384.
    // Framerate 0/1 stands for a variable rate, limited to 60 frames per second by the maximum.
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
        SPA_POD_CHOICE_RANGE_Rectangle(sizes[0], sizes[1], sizes[2]), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&framerate), SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minMaxRate, &maxRate)));
    // The stream starts inactive and is switched on in streamStateChanged. Mapped buffers let
    // streamProcess read pixels through a plain pointer, and without the realtime flag the process
    // callback runs on the loop thread.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_INACTIVE |
                                                    PW_STREAM_FLAG_MAP_BUFFERS);
    if (s.library->streamConnect(s.stream, PW_DIRECTION_INPUT, byNode ? node : PW_ID_ANY, flags, &format,
                                 1) != 0) {
        m_observer->remoteDesktopFailed(m_monitor, "Could not connect to PipeWire stream");
        return;
    }

    YSmartPtr<YThread> thread =
        YThread::threadWithSelector(ySelector(this, &YPipeWire::runLoop).get(), "PipeWire Loop", true);
    // Lets cancelling the thread also call YPipeWireLoop::cancel, which ends a waiting turn early.
    thread->addCancellable(s.loop.get());
    {
        // Set before the thread starts: runLoop takes a null m_thread to mean that stop was
        // called, and would free the objects.
        YLocker locker(m_lock);
        m_thread = thread;
    }
    thread->start();
}

void YPipeWire::runLoop() {
    // This reference outlives releaseObjects, which drops the one in State, so the loop is not
    // destroyed while the lock is held.
    YSmartPtr<YPipeWireLoop> loop = m_state->loop;
    m_state->running = true;
    loop->run();
    m_state->running = false;
    // When the loop ended without stop, after a pause countdown or a core error, m_thread is still
    // set and the objects wait for stop.
    YLocker locker(m_lock);
    // Stopped from inside one of this stream's callbacks: the objects are freed here, now that no
    // callback of theirs is running.
    if (!m_thread)
        releaseObjects();
}

// Lets kPauseFrames more delivered frames through before streamProcess ends the loop; a repeated
// call starts the count afresh.
void YPipeWire::pause() {
    YLocker locker(m_lock);
    m_countdown = kPauseFrames;
}

// A value of -1 means no countdown. Resuming has to come before the count reaches 0, since by then
// the loop thread is cancelled.
void YPipeWire::resume() {
    YLocker locker(m_lock);
    m_countdown = -1;
}

int32_t YPipeWire::pauseCountdown() {
    YLocker locker(m_lock);
    return m_countdown;
}

void YPipeWire::stop() {
    YSmartPtr<YThread> thread;
    {
        YLocker locker(m_lock);
        // Taking the reference out under the lock leaves the joining to a single caller, and the
        // null left behind tells runLoop of the stop.
        thread = std::move(m_thread);
    }
    YRunLoop::mainRunLoop()->cancelPerformSelectorsWithTarget(this);
    if (thread) {
        thread->cancel();
        if (YThread::currentThread().get() == thread.get()) {
            // On the loop thread: inside a callback the loop ends after it and runLoop frees the
            // objects; after the loop (the thread releasing its target) they can go now.
            if (!m_state->running)
                releaseObjects();
            return;
        }
        // The lock is not held here, because the ending loop thread needs it in runLoop. If that
        // thread was still looping it frees the objects itself, and the releaseObjects call below
        // finds nothing left.
        thread->join();
    }
    releaseObjects();
}

// Frees in reverse order of creation, since the stream depends on the core, the core on the
// context and the context on the loop. Each step clears its pointer or flag, so a second call, or
// one after a partial connect, skips what is absent.
void YPipeWire::releaseObjects() {
    State& s = *m_state;
    if (s.streamListening) {
        // The hook goes first so that destroying the stream cannot call back into this object.
        spa_hook_remove(&s.streamListener);
        s.streamListening = false;
    }
    if (s.stream)
        s.library->streamDestroy(s.stream);
    s.stream = nullptr;
    if (s.coreListening) {
        spa_hook_remove(&s.coreListener);
        s.coreListening = false;
    }
    if (s.core)
        s.library->coreDisconnect(s.core);
    s.core = nullptr;
    if (s.context)
        s.library->contextDestroy(s.context);
    s.context = nullptr;
    s.loop = nullptr;
}

void YPipeWire::reportClosed() {
    m_observer->remoteDesktopClosed(m_monitor);
}

// Callbacks, on "PipeWire Loop".

void YPipeWireCallbacks::coreError(void* data, uint32_t id, int, int, const char* message) {
    auto* self = static_cast<YPipeWire*>(data);
    if (id != PW_ID_CORE)
        return;
    logMessage(kPipeWireTag, self, kPipeWireDebug, "PipeWire remote error: %s", message ? message : "");
    YSmartPtr<YThread> thread;
    {
        // Fetched before the report, because the observer may call stop in it, which takes
        // m_thread away; the loop is cancelled either way.
        YLocker locker(self->m_lock);
        thread = self->m_thread;
    }
    self->m_observer->remoteDesktopFailed(self->m_monitor, "PipeWire remote failed");
    cancelThread(thread.get());
}

void YPipeWireCallbacks::streamStateChanged(void* data,
                                            pw_stream_state,
                                            pw_stream_state state,
                                            const char* error) {
    auto* self = static_cast<YPipeWire*>(data);
    YPipeWire::State& s = *self->m_state;
    switch (state) {
        case PW_STREAM_STATE_ERROR:
            logMessage(kPipeWireTag, self, kPipeWireDebug, "PipeWire stream failed");
            self->m_observer->remoteDesktopFailed(self->m_monitor, error ? error : "");
            break;
        case PW_STREAM_STATE_UNCONNECTED:
            logMessage(kPipeWireTag, self, kPipeWireDebug, "PipeWire stream unconnected");
            break;
        case PW_STREAM_STATE_CONNECTING:
            logMessage(kPipeWireTag, self, kPipeWireDebug, "PipeWire stream connecting");
            break;
        case PW_STREAM_STATE_PAUSED:
            logMessage(kPipeWireTag, self, kPipeWireDebug, "PipeWire stream paused");
            // Connected inactive: the first pause is where the stream is switched on.
            if (!s.activated) {
                s.activated = true;
                s.library->streamSetActive(s.stream, true);
            } else if (s.streamingSeen) {
                // A pause after streaming is treated as the end of the stream. In the sequence
                // paused, streaming, paused, paused, the first pause activates, the second reports
                // closed and the third does nothing.
                s.streamingSeen = false;
                self->m_observer->remoteDesktopClosed(self->m_monitor);
            }
            break;
        case PW_STREAM_STATE_STREAMING:
            logMessage(kPipeWireTag, self, kPipeWireDebug, "PipeWire stream active");
            s.streamingSeen = true;
            break;
    }
}

void YPipeWireCallbacks::streamParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<YPipeWire*>(data);
    YPipeWire::State& s = *self->m_state;
    if (id != SPA_PARAM_Format || !param)
        return;
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return;
    spa_video_info_raw format = {};
    if (spa_format_video_raw_parse(param, &format) < 0)
        return;
    const uint64_t width = format.size.width;
    const uint64_t height = format.size.height;
    // The frame size must fit a signed 32-bit integer, as the buffer parameters below use that
    // type. 1920x1080 needs 1920 * 4 * 1080 = 8294400 bytes and passes; 32768x16384 gives
    // 2147483648, one above the limit, and is refused.
    if (width == 0 || height == 0 || width * 4 * height > INT32_MAX) {
        logMessage(kPipeWireTag, self, kPipeWireDebug, "PipeWire format refused: %ux%u", format.size.width,
                   format.size.height);
        return;
    }
    s.format = format;
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const auto stride = static_cast<int32_t>(width * 4);
    const spa_pod* params[4];
    // One block, because streamProcess reads only the first. Memory pointers and memory file
    // descriptors are accepted, so the pixels can be read by the processor; 16 buffers are
    // preferred, with 2 as the least.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(kBufferCount, kMinBufferCount, kBufferCount), SPA_PARAM_BUFFERS_blocks,
        SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * static_cast<int32_t>(height)),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_align, SPA_POD_Int(16),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(YPipeWireBuffer::cursorMetaSize(64), YPipeWireBuffer::cursorMetaSize(1),
                                 YPipeWireBuffer::cursorMetaSize(YPipeWireBuffer::kCursorImageSide))));
    s.library->streamUpdateParams(s.stream, params, 4);
}

void YPipeWireCallbacks::streamProcess(void* data) {
    auto* self = static_cast<YPipeWire*>(data);
    YPipeWire::State& s = *self->m_state;
    if (self->pauseCountdown() == 0)
        return;
    pw_buffer* buffer = s.library->streamDequeueBuffer(s.stream);
    if (!buffer)
        return;
    spa_buffer* spa = buffer->buffer;
    // The cursor is handled apart from the frame, since a buffer may bring only cursor metadata;
    // such a buffer does not count towards the pause.
    if (const spa_meta* meta = spa_buffer_find_meta(spa, SPA_META_Cursor)) {
        YPipeWireBuffer::Cursor cursor;
        if (YPipeWireBuffer::cursorImage(meta->data, meta->size, &cursor))
            self->m_observer->cursorChanged(self->m_monitor, cursor.size, cursor.hotspot, cursor.bytesPerRow,
                                            cursor.format, cursor.pixels);
    }
    bool delivered = false;
    if (spa->n_datas > 0 && spa->datas[0].data && spa->datas[0].chunk && spa->datas[0].chunk->size > 0) {
        const spa_data& block = spa->datas[0];
        const int64_t width = s.format.size.width;
        const int64_t height = s.format.size.height;
        const int64_t stride = block.chunk->stride;
        const uint64_t offset = block.chunk->offset;
        // Stride and offset come with each buffer, not from the negotiated format, so they are
        // checked together with the block size before the pixel pointer is formed.
        if (YPipeWireBuffer::frameFits(width, height, stride, offset, block.maxsize)) {
            self->m_observer->frameReceived(self->m_monitor, {width, height}, stride, stride * height,
                                            static_cast<const uint8_t*>(block.data) + offset);
            delivered = true;
        }
    }
    // A dequeued buffer has to go back even when no frame was delivered, or the stream would run
    // out of buffers. The pixels passed to the observer are valid only until here. The stream
    // still exists if the observer called stop meanwhile, because stop leaves the freeing to
    // runLoop.
    s.library->streamQueueBuffer(s.stream, buffer);
    if (!delivered)
        return;
    bool ended = false;
    YSmartPtr<YThread> thread;
    {
        YLocker locker(self->m_lock);
        // A count of -1 is left alone. With 2 left, the next delivered frame makes it 1 and the
        // following one 0, which ends the loop.
        if (self->m_countdown >= 1 && --self->m_countdown == 0) {
            ended = true;
            thread = self->m_thread;
        }
    }
    if (ended) {
        cancelThread(thread.get());
        // The observer hears of the end on the main thread, and stop can withdraw the message
        // while it is still queued.
        YRunLoop::performOnMainThread(ySelector(self, &YPipeWire::reportClosed).get(), false);
    }
}
