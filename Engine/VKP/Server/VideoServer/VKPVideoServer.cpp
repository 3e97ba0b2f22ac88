/*
 * Serves the video channel: handleMessage queues the reader's messages and starts the video thread
 * on demand, and dispatchMessage decodes a message and picks the action by its type. A ClientHello
 * is answered with the server's formats and features, a ClientInfo sets the codec switches and
 * cursor cache, and StartVideo is refused until a ClientInfo has come. Module state is under
 * m_mutex, the queue and the thread's creation under mutexes of their own. Call acceptChannel
 * before start, which looks up the stream by the accepted channel. The fit functions at the end
 * shrink a picture to the limits of viewer and encoder.
 */
#include "Engine/VKP/Server/VideoServer/VKPVideoServer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Engine/VKP/Codecs/YVSEncoder/MVKPEncoderControls.h"
#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder.h"
#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Protocol/Video/VKPVideo.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/Server/VideoServer/VKPVideoInProxy.h"
#include "Engine/VKP/Server/VideoServer/VKPVideoServerCursorCache.h"
#include "Engine/VKP/Server/VideoServer/VKPVideoServerPrivate.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "foundation/YClassFactory.h"
#include "foundation/YCondition.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSelector.h"
#include "foundation/YThread.h"
#include "media/MEncoderControls.h"
#include "media/YMediaSample.h"
#include "media/YMediaTransform.h"
#include "media/YMediaType.h"
#include "media/YVideoIn.h"
#include "platform/linux/winsrv/VKDisplayManager.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

using namespace vkpVideoServer;

namespace {
constexpr int32_t kProtocolVersion = 3;
}  // namespace

VKPVideoServer::VKPVideoServer() : m_condition(new YCondition()) {
    m_hevcEnabled = hardwareHEVCAvailable();
    logMessage(kTag, this, kLogDebug, "ctor");
}

VKPVideoServer::~VKPVideoServer() {
    stop();
    logMessage(kTag, this, kLogDebug, "dtor");
}

bool VKPVideoServer::acceptChannel(int64_t channel, YData* parameters) {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    // The length test comes first because the tag alone takes five bytes. Once start has run, no
    // further channel is accepted.
    if (m_started || !parameters || parameters->length() <= 4 || !parametersStartWithTag(parameters, "VIDEO"))
        return false;
    setChannel(channel);
    return true;
}

YResult VKPVideoServer::start(VKPChannelParams* channelParams) {
    if (!channelParams)
        return Y_FAIL(kYResultFail);
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    m_runLoop = channelParams->runLoop();
    m_writer = channelParams->transportDest();
    if (m_writer)
        if (YSmartPtr<MMultichannelDest> destination = m_writer->multichannelDest())
            setChannelStream(destination->streamForChannel(channel()).get());
    m_params = channelParams->serverParams();
    m_started = true;
    // The switch only forbids the hardware encoders for this module; sendServerInfo still lists
    // what the machine offers.
    if (m_params && m_params->fourthDisableSwitch) {
        logMessage(kTag, this, kLogDebug, "disabling hardware h.264/hevc according to params");
        m_hardwareH264Allowed = false;
        m_hardwareHEVCAllowed = false;
    }
    return kYResultOK;
}

YResult VKPVideoServer::handleMessage(const uint8_t* bytes, uint64_t length) {
    {
        // The queue has its own mutex, held just for the push, so the reader never waits here for
        // work done under the module mutex.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_back(YData::dataWithBytes(bytes, length));
    }
    m_condition->broadcast();
    if (m_threadCreated.load())
        return kYResultOK;
    // Not the module mutex: the reader holds the module base's lock here, and the video thread
    // takes that one (to send) while it holds the module mutex.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // Checked again under m_threadMutex, as two callers may both have passed the test above. Since
    // stop sets m_stopping before it takes this mutex, either stop sees the new thread and joins
    // it, or this test sees m_stopping and creates none.
    if (!m_thread && !m_stopping) {
        m_thread = YThread::threadWithSelector(ySelector(this, &VKPVideoServer::runThread).get(), "video server", true);
        m_threadCreated = true;
        m_thread->start();
    }
    return kYResultOK;
}

// Runs once: a second call, such as the destructor's, returns at the m_stopping test. The stream
// is cancelled and the condition broadcast before the join, so that a video thread blocked in a
// send or a wait can come to its end.
void VKPVideoServer::stop() {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    if (m_stopping)
        return;
    m_stopping = true;
    logMessage(kTag, this, kLogDebug, "VKPVideoServer::stopping");
    if (YOutputStream* stream = channelStream())
        stream->cancel();
    m_condition->broadcast();
    YSmartPtr<YThread> thread;
    {
        std::lock_guard<std::mutex> threadLock(m_threadMutex);
        thread = m_thread;
    }
    if (thread) {
        logMessage(kTag, this, kLogDebug, "waiting for encode stop");
        thread->cancel();
        // The video thread takes m_mutex, so joining it with the mutex held could wait forever.
        // The mutex is held again when this block ends, before the video is torn down.
        Unlocked unlocked(m_mutex);
        thread->join();
    } else {
        logMessage(kTag, this, kLogDebug, "no thread to wait");
    }
    stopVideo();
    leaveDisplayManager();
    if (m_mouseMonitor) {
        m_mouseMonitor->cursorListeners()->removeByTarget(this);
        m_mouseMonitor->pointerListeners()->removeByTarget(this);
        m_mouseMonitor->cursorVisibilityListeners()->removeByTarget(this);
        m_mouseMonitor->stop();
    }
    m_mouseMonitor = nullptr;
    m_mouseMonitorObject = nullptr;
    logMessage(kTag, this, kLogDebug, "VKPVideoServer::stopped");
}

bool VKPVideoServer::isVideoRunning() {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    return m_running != 0;
}

YSmartPtr<YVideoEncoder> VKPVideoServer::currentEncoder() {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    // Returned as a smart pointer, so the caller's reference keeps the encoder alive after the
    // lock is released, even if the video is stopped meanwhile.
    return m_encoder;
}

double VKPVideoServer::currentQuality() {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    return m_pacing.quality();
}

// A message that can't be encoded is dropped without a report to the caller.
void VKPVideoServer::sendMessage(MDataCoding* message) {
    YSmartPtr<YMutableData> data;
    if (vkpEncodeChannelMessage(message, &data) < 0 || !data)
        return;
    sendMessageData(data->bytes(), data->length());
}

// Listeners hear of a failure only while m_failureReported is clear, so follow-up errors stay
// quiet. Cancellation and errors during a stop are expected and not passed on.
void VKPVideoServer::reportFailure(YResult code, const char* text) {
    if (m_stopping || code == kYResultCancelled || m_failureReported)
        return;
    m_failureReported = true;
    // Holds a reference through the callbacks, so a listener that drops its own can't destroy the
    // module in the middle of the call.
    YSmartPtr<VKPServerModule> self(this);
    onModuleFailure().performAll(self, code, text ? YString::stringWithUTF8String(text) : nullptr);
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void VKPVideoServer::dispatchMessage(YData* message) {
    YSmartPtr<MDataCoding> decoded;
    const YResult result = vkpDecodeChannelMessage(kVKPChannelVideo, message->bytes(), message->length(), &decoded);
    if (result < 0 || !decoded) {
        // The message is dropped; the channel stays open.
        (void)Y_FAIL(result < 0 ? result : kYResultFail);
        return;
    }
    if (yQuery<VKPVideoMessageClientHello>(decoded.get())) {
        sendServerInfo();
    } else if (VKPVideoMessageClientInfo* info = yQuery<VKPVideoMessageClientInfo>(decoded.get())) {
        // Kept for later StartVideo requests. The switches are applied before the display
        // information goes out.
        m_clientInfo = info;
        processClientInfo();
        sendDisplayInfo();
    } else if (VKPVideoMessageStartVideo* request = yQuery<VKPVideoMessageStartVideo>(decoded.get())) {
        if (!m_clientInfo) {
            logMessage(kTag, this, kLogDebug, "StartVideo without client info, failing");
            return;
        }
        m_startRequest = request;
        // A request from the viewer starts with a fresh restart count, whatever earlier videos
        // used up.
        m_restartsWithoutFrame = 0;
        const YResult started = startVideoWithRetries();
        if (started < 0)
            reportFailure(started, "StartVideo failed");
    } else if (yQuery<VKPVideoMessageFrameAck>(decoded.get())) {
        frameAcknowledged();
    } else if (yQuery<VKPVideoLockScreen>(decoded.get())) {
        // No screen locker exists on this platform: nothing to do and nothing to answer.
    } else if (VKPVideoSetScreenSize* size = yQuery<VKPVideoSetScreenSize>(decoded.get())) {
        setScreenSize(size->width, size->height);
    } else if (VKPVideoRDPReconnectToken* token = yQuery<VKPVideoRDPReconnectToken>(decoded.get())) {
        m_reconnectToken = token->token;
    } else if (VKPVideoMessageSetDisplayMode* mode = yQuery<VKPVideoMessageSetDisplayMode>(decoded.get())) {
        setDisplayMode(mode->displayId, mode->modeId);
    } else if (std::strcmp(decoded->object()->className(), "VKPVideoMessageStopVideo") == 0) {
        logMessage(kTag, this, kLogDebug, "requested stopVideo");
        stopVideo();
    } else {
        logMessage(kTag, this, kLogDebug, "unknown video message %s!", decoded->object()->className());
    }
}

// ---------------------------------------------------------------------------------------------
// Handshake

void VKPVideoServer::sendServerInfo() {
    logMessage(kTag, this, kLogDebug, "sending server info");
    YSmartPtr<VKPVideoMessageServerInfo> info(new VKPVideoMessageServerInfo());
    info->formats.push_back(kFormatH264);
    if (m_hevcEnabled)
        info->formats.push_back(kFormatHEVC);
    else
        logMessage(kTag, this, kLogDebug, "we don't have HEVC");
    const bool haveYVS = registry()->countImplementations(true, VKPYVSEncoder_statics::typeNameVal) > 0;
    if (haveYVS) {
        logMessage(kTag, this, kLogDebug, "we have YVS");
        info->formats.push_back(kFormatYVS);
    } else {
        logMessage(kTag, this, kLogDebug, "we don't have YVS");
    }
    // Kept so that processClientInfo can tell which of the client's formats were never offered.
    m_serverFormats = info->formats;
    // No screen locker exists on this platform, so feature 1 is never offered.
    if (hardwareH264Available()) {
        logMessage(kTag, this, kLogDebug, "we have h264, hardware %d", 1);
        info->features.push_back(0);
    }
    // Probed anew here, while the format list above uses the result stored by the constructor.
    if (hardwareHEVCAvailable()) {
        logMessage(kTag, this, kLogDebug, "we have HEVC, hardware %d", 1);
        info->features.push_back(5);
    }
    info->features.push_back(2);
    if (haveYVS) {
        info->features.push_back(3);
        info->features.push_back(4);
    }
    info->acceptedTypes = {4, 5, 8, 12, 30};
    info->version = kProtocolVersion;
    sendMessage(info.get());
}

// Creates an instance of each registered encoder until one has both the H.264 and the hardware
// interface and reports its hardware available. This makes the call costlier than a lookup.
bool VKPVideoServer::hardwareH264Available() {
    const int64_t count = registry()->countImplementations(true, YVideoEncoder_statics::typeNameVal);
    for (int64_t i = 0; i < count; ++i) {
        YSmartPtr<YObject> encoder = registry()->createInstance(true, YVideoEncoder_statics::typeNameVal, i);
        MHardwareCodecParams* hardware = yQuery<MHardwareCodecParams>(encoder.get());
        if (yQuery<MH264EncoderParams>(encoder.get()) && hardware && hardwareAvailable(hardware))
            return true;
    }
    return false;
}

bool VKPVideoServer::hardwareHEVCAvailable() {
    const int64_t count = registry()->countImplementations(true, YVideoEncoder_statics::typeNameVal);
    for (int64_t i = 0; i < count; ++i) {
        YSmartPtr<YObject> encoder = registry()->createInstance(true, YVideoEncoder_statics::typeNameVal, i);
        MHEVCEncoderParams* hevc = yQuery<MHEVCEncoderParams>(encoder.get());
        MHardwareCodecParams* hardware = yQuery<MHardwareCodecParams>(encoder.get());
        if (hevc && hevc->reserved0() == kYResultOK && hardware && hardwareAvailable(hardware))
            return true;
    }
    return false;
}

void VKPVideoServer::processClientInfo() {
    for (int64_t format : m_clientInfo->formats)
        if (!contains(m_serverFormats, format))
            logMessage(kTag, this, kLogDebug, "Unknown client video format %d, ignoring", static_cast<int32_t>(format));
    // These numbers are the client's own and differ in meaning from the features in
    // sendServerInfo: there 2 is offered unconditionally, here it turns hardware H.264 off. The
    // loop only clears the two switches, so a later ClientInfo without the option doesn't turn
    // them on again.
    for (int64_t option : m_clientInfo->features) {
        if (option == 2)
            m_hardwareH264Allowed = false;
        else if (option == 3)
            m_hardwareHEVCAllowed = false;
        else if (option == 4)
            m_passive = true;
    }
    // The client's size is capped at kMaxCursorSlots. Each ClientInfo replaces the cache, and a
    // size below 1 removes it.
    if (m_clientInfo->cursorCacheSize >= 1)
        m_cursorCache = new VKPVideoServerCursorCache(std::min(m_clientInfo->cursorCacheSize, kMaxCursorSlots));
    else
        m_cursorCache = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Fits

YIntSize VKPVideoServer::fitSize(int64_t width, int64_t height, YIntSize viewerLimit, YIntSize encoderLimit) {
    // A result of 0 or less counts as no limit in the tests below.
    const int64_t widthLimit = positiveMin(viewerLimit.width, encoderLimit.width);
    const int64_t heightLimit = positiveMin(viewerLimit.height, encoderLimit.height);
    if ((widthLimit <= 0 || width <= widthLimit) && (heightLimit <= 0 || height <= heightLimit))
        return {width, height & ~int64_t{1}};
    int64_t fittedWidth = width;
    int64_t fittedHeight = height;
    // Fits the height first, then the width if it is still too large, keeping the aspect ratio.
    // With limits of 1920x1080, 3840x1600 becomes 2592x1080 and then 1920x800. The tests for
    // positive sizes keep the divisions from a zero divisor.
    if (heightLimit > 0 && height > 0) {
        fittedWidth = heightLimit * width / height;
        fittedHeight = heightLimit;
    }
    if (widthLimit > 0 && fittedWidth > widthLimit && width > 0) {
        fittedWidth = widthLimit;
        fittedHeight = height * fittedWidth / width;
    }
    logMessage(kTag, nullptr, kLogDebug, "max H264 resolution (%d:%d) is less than asked size (%d:%d), reducing to %d:%d",
               static_cast<int32_t>(widthLimit), static_cast<int32_t>(heightLimit), static_cast<int32_t>(width),
               static_cast<int32_t>(height), static_cast<int32_t>(fittedWidth), static_cast<int32_t>(fittedHeight));
    return {fittedWidth, fittedHeight & ~int64_t{1}};
}

YIntSize VKPVideoServer::fitMacroblocks(int64_t width, int64_t height, int64_t viewerLimit, int64_t encoderLimit) {
    const int64_t limit = positiveMin(viewerLimit, encoderLimit);
    // Partly covered macroblocks count in full: 1920x1080 needs 120 * 68 = 8160.
    const int64_t needed = ((width + 15) / 16) * ((height + 15) / 16);
    // Zero or negative sizes also leave here, which protects the divisions below. An odd height is
    // rounded up, whereas fitSize rounds it down.
    if (limit <= 0 || needed <= limit || width <= 0 || height <= 0)
        return {width, (height + 1) & ~int64_t{1}};
    // For w by h macroblocks of the same aspect ratio, w * h = limit gives w = sqrt(width * limit
    // / height). With 1920x1080 and a limit of 3600 that is sqrt(6400) = 80 macroblocks, or 1280
    // pixels; the floor keeps the width a multiple of 16.
    const int64_t fittedWidth =
        static_cast<int64_t>(std::floor(std::sqrt(static_cast<double>(width * limit / height)))) * 16;
    // The added 1 and the mask in the return round an odd height up and leave an even one alone:
    // 720 becomes 721 and then 720, 719 becomes 720. The log shows the value before the mask.
    const int64_t fittedHeight = height * fittedWidth / width + 1;
    logMessage(kTag, nullptr, kLogDebug, "max H264 mb (%d) is less than asked (%d), reducing to %d:%d",
               static_cast<int32_t>(limit), static_cast<int32_t>(needed), static_cast<int32_t>(fittedWidth),
               static_cast<int32_t>(fittedHeight));
    return {fittedWidth, fittedHeight & ~int64_t{1}};
}
