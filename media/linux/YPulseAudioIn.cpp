/*
 * Records sound output by reading the monitor source of a PulseAudio sink and passing the blocks
 * on as timed PCM samples. setOutputType() finds the source and opens the stream, setState()
 * starts a thread running captureLoop(), and that loop frees the stream when it ends. m_mutex
 * guards the state, the stream and the start time of a read; the loop lets it go while it sleeps,
 * reads or notifies. stop() cancels the loop and waits for it, shutting down the server socket
 * that openStream() identified if a read has stalled.
 */
#include "media/linux/YPulseAudioIn.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YSelector.h"
#include "foundation/YThread.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/linux/YPulse.h"

namespace {

constexpr const char* kPulseAudioInTag = "YPulseAudioIn";
constexpr int32_t kPulseAudioInDebug = 3;
constexpr int32_t kBlocksPerSecond = 50;
constexpr double kPausePoll = 0.01;  // seconds
// A read waiting this long has no data coming (blocks are 20 ms).
constexpr std::chrono::milliseconds kStalledRead{150};
constexpr const char* kMonitorSuffix = ".monitor";

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::set<int> openDescriptors() {
    std::set<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                fds.insert(std::atoi(entry->d_name));
        }
        closedir(dir);
    }
    return fds;
}

// The path of the server socket the library connects to by default, when PULSE_SERVER names one.
std::string configuredServerPath() {
    const char* server = std::getenv("PULSE_SERVER");
    // "unix:/run/user/1000/pulse/native" yields the part from the first slash on. Any other form
    // yields an empty path, which makes the caller match on "/native" instead.
    if (server && std::strncmp(server, "unix:", 5) == 0)
        return server + 5;
    return {};
}

// A Unix stream socket opened since `before` whose peer is a PulseAudio server: the one named by
// PULSE_SERVER, or any ".../native" socket. -1 when there is none, or more than one, so that no
// other part of the process can be hit.
int serverSocketOpenedSince(const std::set<int>& before) {
    const std::string configured = configuredServerPath();
    int found = -1;
    for (int fd : openDescriptors()) {
        struct stat st;
        if (before.count(fd) || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        // An unnamed peer reports no more than the address family, so its length does not reach
        // past the start of sun_path and it is skipped.
        sockaddr_un peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX ||
            length <= offsetof(sockaddr_un, sun_path))
            continue;
        // sun_path need not be null-terminated, so the scan is bounded by the length the kernel
        // returned.
        std::string path(peer.sun_path, strnlen(peer.sun_path, length - offsetof(sockaddr_un, sun_path)));
        if (configured.empty() ? !endsWith(path, "/native") : path != configured)
            continue;
        if (found >= 0)
            return -1;
        found = fd;
    }
    return found;
}

// State shared with the libpulse callbacks of the monitor search.
struct MonitorSearch {
    YPulse* pulse = nullptr;
    int ready = 0;  // 1 ready, -1 failed or ended
    std::vector<std::string> sources;
    std::string defaultSink;
};

// Runs inside the main loop iterations of findMonitorSource(). The states passed through while
// connecting leave ready at 0, so the search keeps waiting.
void contextStateChanged(pa_context* context, void* userdata) {
    auto* search = static_cast<MonitorSearch*>(userdata);
    int state = search->pulse->pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        search->ready = 1;
    } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        logMessage(kPulseAudioInTag, nullptr, kPulseAudioInDebug, "pulse: state %d", state);
        search->ready = -1;
    } else {
        logMessage(kPulseAudioInTag, nullptr, kPulseAudioInDebug, "pulse: unk state %d", state);
    }
}

void sourceListed(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    // The list ends with a call whose eol is non-zero and which carries no source. Names are
    // copied because info is valid only during the callback.
    if (eol != 0 || !info || !info->name)
        return;
    static_cast<MonitorSearch*>(userdata)->sources.emplace_back(info->name);
}

void serverInfoArrived(pa_context*, const pa_server_info* info, void* userdata) {
    if (info && info->default_sink_name)
        static_cast<MonitorSearch*>(userdata)->defaultSink = info->default_sink_name;
}

}  // namespace

YPulseAudioIn::YPulseAudioIn() : m_pulse(YPulse::sharedPulse()), m_pool(YMediaSampleBufferPool::pool()) {
    logMessage(kPulseAudioInTag, nullptr, kPulseAudioInDebug, "Pulse ctor");
}

YPulseAudioIn::~YPulseAudioIn() {
    // Ends the loop before the stream is looked at. A stream still present afterwards is one that
    // no loop took over, so it is freed here.
    stop();
    {
        YLocker lock(m_mutex);
        if (m_stream && m_pulse)
            m_pulse->pa_simple_free(m_stream);
        m_stream = nullptr;
    }
    logMessage(kPulseAudioInTag, nullptr, kPulseAudioInDebug, "Pulse dtor");
}

YResult YPulseAudioIn::setDevice(YString*) {
    return kYResultFail;
}

YSmartPtr<YArray> YPulseAudioIn::supportedOutputTypes() {
    YSmartPtr<YMutableArray> types = YMutableArray::array();
    for (int32_t rate : {44100, 48000}) {
        for (int32_t channels : {1, 2})
            types->addObject(YMediaType::pcmType(channels, rate, 16));
    }
    return types;
}

YResult YPulseAudioIn::setOutputType(YMediaType* type) {
    YLocker lock(m_mutex);
    // An equal type returns early, leaving a running capture undisturbed.
    if (m_outputType && type && m_outputType->isEqual(type))
        return kYResultOK;
    // stop() takes m_mutex itself and waits for a loop that needs it to finish, so it cannot be
    // called with the lock held.
    lock.unlock();
    stop();
    lock.lock();
    // A stream that no loop consumed would keep the next one from opening.
    if (m_stream) {
        m_pulse->pa_simple_free(m_stream);
        m_stream = nullptr;
        m_streamSocket = -1;
    }
    // The previous capture is already stopped and its stream closed here, so a refused type leaves
    // the source without a stream.
    if (!type || type->subtype() != kYMediaTypePCM || !type->hasAttribute(kYMediaTypeChannels) ||
        !type->hasAttribute(kYMediaTypeSampleRate) || type->int64Attribute(kYMediaTypeDepthBits) != 16)
        return kYResultFail;
    int64_t rate = type->int64Attribute(kYMediaTypeSampleRate);
    int64_t channels = type->int64Attribute(kYMediaTypeChannels);
    // These limits make the casts to int32_t and uint8_t lossless and keep the block size
    // arithmetic within 32 bits: 384000 * 32 channels * 2 bytes is 24576000.
    if (rate <= 0 || rate > 384000 || channels <= 0 || channels > PA_CHANNELS_MAX)
        return kYResultFail;
    m_outputType = type;
    return openStream(int32_t(rate), int32_t(channels));
}

// Expects m_mutex to be held and the rate and channel count to be checked by setOutputType(). The
// stream is opened here but first read by captureLoop().
YResult YPulseAudioIn::openStream(int32_t rate, int32_t channels) {
    logMessage(kPulseAudioInTag, nullptr, kPulseAudioInDebug, "Pulse init rate %d chan %d", rate, channels);
    if (!m_pulse || !m_pulse->loaded()) {
        logMessage(kPulseAudioInTag, nullptr, kPulseAudioInDebug, "Pulse not loaded, audio in failed");
        return kYResultFail;
    }
    if (m_stream) {
        logMessage(kPulseAudioInTag, nullptr, kPulseAudioInDebug, "Failed to init: session already created");
        return kYResultFail;
    }
    std::string source = findMonitorSource();
    if (source.empty()) {
        logMessage(kPulseAudioInTag, nullptr, kPulseAudioInDebug,
                   "Failed to init: no suitable audio device found");
        return kYResultFail;
    }
    m_rate = rate;
    m_channels = channels;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = uint32_t(rate);
    spec.channels = uint8_t(channels);
    int error = 0;
    // Taken after the monitor search, whose own connection is closed by then, and right before
    // connecting, so that the stream's socket stands out as the new one.
    std::set<int> before = openDescriptors();
    pa_simple* stream = m_pulse->pa_simple_new(nullptr, "YPulseAudioIn", PA_STREAM_RECORD, source.c_str(),
                                               "YPulseAudioIn", &spec, nullptr, nullptr, &error);
    if (!stream) {
        logMessage(kPulseAudioInTag, nullptr, kPulseAudioInDebug, "Failed to init: %s",
                   m_pulse->pa_strerror(error));
        return kYResultFail;
    }
    m_stream = stream;
    // With -1 capture works as usual, but stop() has no means to cut a stalled read short and
    // waits until it returns.
    m_streamSocket = serverSocketOpenedSince(before);
    m_sourceName = source;
    // Two bytes per 16-bit sample and 50 blocks a second: 48000 Hz stereo gives 48000 * 2 * 2 / 50
    // = 3840 bytes, or 20 ms.
    m_blockSize = rate * channels * 2 / kBlocksPerSecond;
    return kYResultOK;
}

// Stop is accepted in any state, and pause only while running. Run either resumes a paused loop or
// starts a new thread; asking for the current state succeeds without effect.
YResult YPulseAudioIn::setState(int32_t state) {
    YLocker lock(m_mutex);
    switch (state) {
        case kStateStop:
            lock.unlock();
            stop();
            return kYResultOK;
        case kStateRun: {
            if (m_state == kStateRun)
                return kYResultOK;
            logMessage(kPulseAudioInTag, nullptr, kPulseAudioInDebug, "Pulse start");
            // Resuming only flips the state: the paused loop still holds its thread and stream and
            // notices within one poll.
            if (m_state == kStatePause) {
                if (!m_thread || !m_stream)
                    return kYResultFail;
                m_state = kStateRun;
                return kYResultOK;
            }
            if (!m_pulse || !m_pulse->loaded())
                return kYResultFail;
            // The new loop first takes m_mutex, held here, so it sees the state and m_thread
            // already set.
            m_state = kStateRun;
            m_thread = YThread::threadWithSelector(ySelector(this, &YPulseAudioIn::captureLoop).get(),
                                                   "PulseAudio Loop", true);
            m_thread->start();
            (void)m_thread->setPriority(0);  // a refusal is logged by the thread
            return kYResultOK;
        }
        case kStatePause:
            if (m_state == kStatePause)
                return kYResultOK;
            if (m_state == kStateRun && m_thread && m_stream) {
                // A read in progress is not interrupted; its block is still delivered before the
                // loop begins to idle.
                m_state = kStatePause;
                return kYResultOK;
            }
            return kYResultFail;
        default:
            return kYResultFail;
    }
}

void YPulseAudioIn::stop() {
    YLocker lock(m_mutex);
    if (m_state != kStateStop && m_thread) {
        // A reference of its own keeps the thread object alive while the lock is released below.
        YSmartPtr<YThread> thread = m_thread;
        thread->cancel();
        // A listener that stops the source runs on the loop itself: the loop ends after it.
        if (YThread::currentThread() != thread) {
            // While blocks flow the loop sees the cancel after its current read. Only a read that
            // has waited for data far longer than a block is ended by shutting the server socket
            // down: the library hangs for good when its connection dies while the stream holds a
            // partly read block, which is the case between reads of a flowing stream.
            bool shut = false;
            // Polls instead of joining at once so that the age of the current read can be watched.
            // The limit of 150 ms is more than seven blocks, so a flowing stream does not reach
            // it.
            while (!YThread::isFinished(thread.get())) {
                if (!shut && m_readStarted && m_stream && m_streamSocket >= 0 &&
                    std::chrono::steady_clock::now() - *m_readStarted > kStalledRead) {
                    shutdown(m_streamSocket, SHUT_RDWR);
                    shut = true;
                }
                // The loop needs the mutex to finish its read and to free the stream, so holding
                // it through the wait would block both threads.
                lock.unlock();
                YThread::sleepForTimeInterval(kPausePoll);
                lock.lock();
            }
            lock.unlock();
            thread->join();
            lock.lock();
        }
    }
    m_state = kStateStop;
}

void YPulseAudioIn::captureLoop() {
    YLocker lock(m_mutex);
    if (!m_stream) {
        logMessage(kPulseAudioInTag, nullptr, kPulseAudioInDebug,
                   "Failed to start the pulse audio capture loop: no active session");
        return;
    }
    // Copied while locked, because the mutex is released around reads and notifications and the
    // loop has to stay with the stream and format it started with.
    pa_simple* stream = m_stream;
    const double bytesPerSecond = double(m_rate) * m_channels * 2;
    const int32_t blockSize = m_blockSize;
    YSmartPtr<YMediaType> type = m_outputType;
    uint64_t byteCount = 0;
    for (;;) {
        // Tested before the state, so that a paused loop also ends when stop() cancels it.
        if (YThread::isCurrentThreadCancelled())
            break;
        if (m_state != kStateRun) {
            lock.unlock();
            YThread::sleepForTimeInterval(kPausePoll);
            lock.lock();
            continue;
        }
        YSmartPtr<YMediaSampleBuffer> buffer = m_pool->takeBuffer();
        buffer->setLength(uint64_t(blockSize));
        // Set only for the duration of a read, which is how stop() tells a stalled read from a
        // loop that is idle or notifying.
        m_readStarted = std::chrono::steady_clock::now();
        // The read blocks until the whole block has arrived; state queries and stop() have to get
        // the mutex meanwhile.
        lock.unlock();
        int error = 0;
        int read = m_pulse->pa_simple_read(stream, buffer->mutableBytes(), size_t(blockSize), &error);
        lock.lock();
        m_readStarted.reset();
        if (read < 0) {
            logMessage(kPulseAudioInTag, nullptr, kPulseAudioInDebug, "Recording failed: %s",
                       m_pulse->pa_strerror(error));
            // Listeners are called unlocked because they may call back into this object, for
            // instance to stop it.
            lock.unlock();
            notifyError(kYResultFail);
            lock.lock();
            break;
        }
        // Time follows from the bytes delivered: at 48000 Hz stereo the second block starts at
        // 3840 / 192000 = 0.02 s. A pause adds nothing, so timestamps continue where they left
        // off.
        YSmartPtr<YMediaSample> sample = YMediaSample::sampleWithBuffer(type, buffer, kYMediaSampleHasTime, nullptr,
                                                                        double(byteCount) / bytesPerSecond);
        byteCount += uint64_t(blockSize);
        lock.unlock();
        notifySample(sample);
        lock.lock();
    }
    // The loop frees the stream itself, once no read can be using it any more.
    m_pulse->pa_simple_free(stream);
    // The members are cleared only if they still refer to the stream just freed.
    if (m_stream == stream) {
        m_stream = nullptr;
        m_streamSocket = -1;
    }
}

// Asks the server for its sources and default sink over a short-lived context, driving a main loop
// on the calling thread until the answers are in. Returns an empty string when the connection
// fails or no monitor exists.
std::string YPulseAudioIn::findMonitorSource() {
    YPulse* pulse = m_pulse;
    MonitorSearch search;
    search.pulse = pulse;
    pa_mainloop* loop = pulse->pa_mainloop_new();
    if (!loop)
        return {};
    pa_context* context = pulse->pa_context_new(pulse->pa_mainloop_get_api(loop), "fakeLoop");
    if (!context || pulse->pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        if (context)
            pulse->pa_context_unref(context);
        pulse->pa_mainloop_free(loop);
        return {};
    }
    pulse->pa_context_set_state_callback(context, contextStateChanged, &search);
    pa_operation* listing = nullptr;
    pa_operation* serverInfo = nullptr;
    while (search.ready != -1) {
        if (search.ready == 1) {
            // Both requests go out once, on the first pass after the context is ready. Later
            // passes wait until the listing is done and the server information is no longer
            // pending; without the latter the fallback below still works.
            if (!listing) {
                listing = pulse->pa_context_get_source_info_list(context, sourceListed, &search);
                serverInfo = pulse->pa_context_get_server_info(context, serverInfoArrived, &search);
                if (!listing)
                    break;
            } else if (pulse->pa_operation_get_state(listing) == PA_OPERATION_DONE &&
                       (!serverInfo || pulse->pa_operation_get_state(serverInfo) != PA_OPERATION_RUNNING)) {
                break;
            }
        }
        // Blocks until something happens; the callbacks that fill search run from here.
        if (pulse->pa_mainloop_iterate(loop, 1, nullptr) < 0)
            break;
    }
    if (listing)
        pulse->pa_operation_unref(listing);
    if (serverInfo)
        pulse->pa_operation_unref(serverInfo);
    // Detached first because disconnecting changes the context state, which would call back into
    // search.
    pulse->pa_context_set_state_callback(context, nullptr, nullptr);
    pulse->pa_context_disconnect(context);
    pulse->pa_context_unref(context);
    pulse->pa_mainloop_free(loop);

    // PulseAudio names a sink's monitor after the sink: "speakers" is recorded from
    // "speakers.monitor". The name is returned only if the server really listed it.
    if (!search.defaultSink.empty()) {
        const std::string monitor = search.defaultSink + kMonitorSuffix;
        for (const std::string& name : search.sources) {
            if (name == monitor)
                return name;
        }
    }
    // Otherwise the first monitor listed is taken. Sources without the suffix, such as
    // microphones, are not chosen.
    for (const std::string& name : search.sources) {
        if (endsWith(name, kMonitorSuffix))
            return name;
    }
    return {};
}

int32_t YPulseAudioIn::state() {
    YLocker lock(m_mutex);
    return m_state;
}

int32_t YPulseAudioIn::blockSize() {
    YLocker lock(m_mutex);
    return m_blockSize;
}

// Returns a copy made under the lock. The name stays set after the stream is closed, until another
// stream is opened.
std::string YPulseAudioIn::recordedSource() {
    YLocker lock(m_mutex);
    return m_sourceName;
}
