// The video thread: message draining, the encode loop, frame messages, acknowledgements and
// adaptation.
#include "Engine/VKP/Server/VideoServer/VKPVideoServer.h"

#include "Engine/VKP/Codecs/YVSEncoder/MVKPEncoderControls.h"
#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder.h"
#include "Engine/VKP/Protocol/Video/VKPVideo.h"
#include "Engine/VKP/Server/VideoServer/VKPVideoInProxy.h"
#include "Engine/VKP/Server/VideoServer/VKPVideoServerPrivate.h"
#include "foundation/YCondition.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YLogger.h"
#include "foundation/YNumber.h"
#include "foundation/YResultPosix.h"
#include "media/MEncoderControls.h"
#include "media/YMediaSample.h"
#include "media/YMediaTransform.h"
#include "media/YMediaType.h"
#include "media/YSampleWindowList.h"
#include "media/YVideoIn.h"

using namespace vkpVideoServer;

namespace {
// Just under one frame at 60 Hz (16.7 ms), so encodeLoop looks at its state about once a frame
// even without a signal.
constexpr double kFrameWait = 0.016;
constexpr double kIdleWait = 1.0;
constexpr int64_t kRepeatLimit = 3;
constexpr double kRepeatInterval = 1.0 / 60;
}  // namespace

// Call with m_mutex held once. The condition gives it up during the wait, so callers must check
// m_running, m_stopping and m_source again afterwards.
bool VKPVideoServer::waitOnCondition(double seconds) {
    {
        // Without this look at the queue, a message that came after the last drain could wait out
        // the whole timeout.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (!m_queue.empty())
            return true;
    }
    return m_condition->waitWithTimeout(&m_mutex, seconds) == kYResultOK;
}

// Holds m_mutex throughout, apart from condition waits and Unlocked scopes. Each pass drains
// messages and encodes until encodeLoop returns; that result decides between a restart and the end
// of the thread.
void VKPVideoServer::runThread() {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    while (!m_stopping) {
        drainMessages();
        if (!m_running) {
            waitOnCondition(kIdleWait);
            continue;
        }
        m_pacing.setReady();
        // Must be reset before each run, since encodeLoop returns after the next encoded frame
        // while it is set.
        m_switchOver = false;
        YSmartPtr<YObject> sourceError;
        YResult result = encodeLoop(&sourceError);
        if (result == kVideoSourceFailed) {
            // nextVideoIn picks what to try next, possibly after a wait; when it answers false the
            // thread ends.
            if (!m_running || m_stopping || !nextVideoIn()) {
                reportFailure(kVideoSourceFailed, "Video source failed");
                break;
            }
            result = startVideoWithRetries();
        } else if (m_running && !m_stopping) {
            // An encoder switch-over (0), an encoder failure or a write failure: video restarts
            // from the stored request, unless restarts keep failing before any frame goes out.
            if (m_restartsWithoutFrame >= kMaxEncoderRestarts) {
                stopVideo();
                reportFailure(kVideoEncoderFailed, "Video encoder failed");
                break;
            }
            // sendFrame sets this back to 0, so restarts add up only while no frame goes out
            // between them.
            ++m_restartsWithoutFrame;
            result = startVideoWithRetries();
        }
        if (result < 0 && !m_stopping) {
            reportFailure(result, "StartVideo failed");
            break;
        }
    }
    logMessage(kTag, this, kLogDebug, "encoding thread stopped");
}

// The steps after the loop run once the queue is empty, so a burst of messages costs one call of
// each, not one per message.
void VKPVideoServer::drainMessages() {
    for (;;) {
        YSmartPtr<YData> message;
        {
            // The lock covers just the removal, so messages can be queued while one is being
            // dispatched.
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (m_queue.empty())
                break;
            message = m_queue.front();
            m_queue.pop_front();
        }
        dispatchMessage(message.get());
        if (m_stopping)
            return;
    }
    applyPendingDisplayConfig();
    flushCursorUpdates();
    if (m_stateChangePending)
        sendStateChange();
}

// Returns kYResultOK when video was turned off or an encoder switch-over is wanted,
// kVideoSourceFailed when the source failed, and kYResultCancelled when a stop came during the
// wait for a frame.
YResult VKPVideoServer::encodeLoop(YSmartPtr<YObject>* sourceError) {
    YResult result = kYResultFail;
    for (;;) {
        if (m_stopping)
            return result;
        drainMessages();
        if (!m_running)
            return kYResultOK;

        YSmartPtr<YMediaSample> sample;
        int32_t failure = 0;
        auto readSource = [&] {
            int32_t logonError = 0;
            YSmartPtr<YObject> error;
            m_proxy->readState(&failure, &error, &logonError);
            if (logonError < 0) {
                YSmartPtr<VKPVideoRDPLogonError> message(new VKPVideoRDPLogonError());
                message->code = logonError;
                sendMessage(message.get());
            }
            if (failure < 0) {
                *sourceError = error;
                return;
            }
            bool gotFrame = false;
            YSmartPtr<YMediaSample> read;
            // Success without gotFrame means nothing new was captured, so sample stays null.
            if (m_source->readSample(&read, &gotFrame) >= 0 && gotFrame)
                sample = read;
        };
        if (m_pacing.isReady())
            readSource();
        // A source failure skips the wait and is returned at once.
        if (!m_pacing.isReady() || (!sample && failure >= 0)) {
            waitOnCondition(kFrameWait);
            if (m_stopping)
                return kYResultCancelled;
            // The mutex was free during the wait, so stopVideo may have cleared m_source.
            if (!m_running || !m_source)
                continue;
            if (m_pacing.isReady())
                readSource();
        }
        if (m_stopping)
            return kYResultCancelled;
        if (failure < 0) {
            logMessage(kTag, this, kLogDebug, "got error %d, passing videoin error", failure);
            return kVideoSourceFailed;
        }

        if (sample) {
            // A delivered frame shows that the source works, so its next failure starts again with
            // the shortest wait.
            if (m_sourceRetries > 0) {
                logMessage(kTag, this, kLogDebug, "got sample, resetting videoin fail count");
                m_sourceRetries = 0;
            }
            m_repeatCount = 0;
            m_lastSample = sample;
        } else {
            // Re-encode the last frame while the encoder still improves it.
            MVKPEncoderFrameInfo* frameInfo = yQuery<MVKPEncoderFrameInfo>(m_encoder.get());
            const bool changed = frameInfo && frameInfo->frameChanged();
            if (!changed || !m_pacing.isReady() || !m_lastSample || m_repeatCount >= kRepeatLimit) {
                // Counts a blocked check if the window is still closed. At one pass per 16 ms, a
                // window closed for a whole 0.5 s period gives about 31 counts, above
                // kBlockedLimit (20), so adapt lowers the setting.
                m_pacing.updateSendWindow();
                result = kYResultFail;
                continue;
            }
            // Storing the repeat as m_lastSample lets time stamps keep growing: a frame from 2.0 s
            // is repeated at about 2.017 s, then 2.033 s.
            sample = YMediaSample::sampleWithBuffer(m_lastSample->mediaType(), m_lastSample->buffer(), 0, nullptr,
                                                    m_lastSample->time() + kRepeatInterval);
            m_lastSample = sample;
            if (++m_repeatCount == kRepeatLimit)
                m_repeatCount = 0;
        }
        // The window is judged with this frame counted, so that at most kWindow + 1 frames are
        // ever in flight; repeats are paced like new captures.
        m_pacing.clearReady();
        result = encodeSample(sample.get());
        if (result != kYResultOK || m_stopping || m_switchOver)
            return result;
        // With three frames in flight the window opens and a fourth may go; with four it stays
        // closed.
        m_pacing.updateSendWindow();
    }
}

// Returns kYResultOK with m_switchOver set when the encoder failed in a way that a restart with
// other settings can avoid.
YResult VKPVideoServer::encodeSample(YMediaSample* sample) {
    int64_t latency = 0;
    if (YSmartPtr<YMutableDictionary> attachments = sample->attachments()) {
        if (YSampleWindowList* windows =
                yQuery<YSampleWindowList>(attachments->objectForKey(YString::stringWithUTF8String("windowList").get()).get())) {
            YSmartPtr<VKPVideoMessageWindowList> message(new VKPVideoMessageWindowList());
            message->windowList = windows;
            sendMessage(message.get());
        }
        if (YNumber* number = yQuery<YNumber>(attachments->objectForKey(YString::stringWithUTF8String("latency").get()).get()))
            latency = number->int64Value();
    }
    // Comes before encoding so that a new quality or bitrate already applies to this frame.
    adaptRate();
    // Keeps the encoder alive while the mutex is free, when stopVideo may clear m_encoder.
    YSmartPtr<YVideoEncoder> encoder = m_encoder;
    const int64_t started = monotonicMicroseconds();
    YResult processed;
    {
        // Unlocked needs m_mutex held exactly once, as runThread holds it; a second hold would
        // keep other threads out for the whole encode.
        Unlocked unlocked(m_mutex);
        processed = encoder->processSample(sample, 0);
    }
    if (processed < 0) {
        MHardwareCodecParams* hardware = yQuery<MHardwareCodecParams>(encoder.get());
        const bool isHardware = hardware && hardware->isHardware();
        if (processed == YVSResultOpenCLFailed) {
            logMessage(kTag, this, kLogDebug, "YVS failed to init OpenCL, disabling it");
            m_openCLAllowed = false;
            m_switchOver = true;
            return kYResultOK;
        }
        // stopVideo leaves the allowed flags alone, so after a hardware H.264 failure the restart
        // skips the hardware search and looks for a software encoder.
        if (m_h264Params && isHardware) {
            logMessage(kTag, this, kLogDebug, "hw h264 encoder fails, disabling");
            m_hardwareH264Allowed = false;
            m_switchOver = true;
            return kYResultOK;
        }
        if (m_hevcParams && isHardware) {
            logMessage(kTag, this, kLogDebug, "hw hevc encoder fails, disabling");
            m_hardwareHEVCAllowed = false;
            m_switchOver = true;
            return kYResultOK;
        }
        return kVideoEncoderFailed;
    }
    // In microseconds, including any wait to get the mutex back.
    const int64_t encodeTime = monotonicMicroseconds() - started;
    // Video was stopped during encoding, so the output is dropped.
    if (m_stopping || !m_running)
        return kYResultOK;
    const bool tracked = VKPVideoServerPacing::kWindow > 0;
    while (YSmartPtr<YMediaSample> output = encoder->takeSample()) {
        // Every output is one whole frame: no encoder here delivers frames in parts.
        sendFrameMarker(true);
        const YResult sent = sendFrame(output.get(), latency, encodeTime, tracked);
        if (sent < 0) {
            logMessage(kTag, this, kLogDebug, "write sample fails");
            logMessage(kTag, this, kLogDebug, "fail");
            return sent;
        }
        sendFrameMarker(false);
    }
    return kYResultOK;
}

void VKPVideoServer::sendFrameMarker(bool marker) {
    YSmartPtr<VKPVideoMessageFrameMarker> message(new VKPVideoMessageFrameMarker());
    message->marker = marker;
    sendMessage(message.get());
}

YResult VKPVideoServer::sendFrame(YMediaSample* output, int64_t latency, int64_t encodeTime, bool tracked) {
    YMediaType* type = output->mediaType();
    if (!type)
        return kYResultFail;
    // The viewer gets the type before the first frame that uses it. stopVideo clears
    // m_lastMediaType, so the type is sent again after each restart.
    if (!m_lastMediaType || !m_lastMediaType->isEqual(type)) {
        logMessage(kTag, this, kLogDebug, "sending new media type");
        YSmartPtr<VKPVideoMessageMediaType> message(new VKPVideoMessageMediaType());
        message->subtype = type->subtype();
        message->mediaType = type;
        sendMessage(message.get());
        m_lastMediaType = type;
    }
    YSmartPtr<VKPVideoMessageFrameData> frame(new VKPVideoMessageFrameData());
    frame->subtype = static_cast<uint32_t>(type->subtype());
    frame->sample = output;
    frame->ackRequested = tracked;
    frame->hasStatistics = true;
    frame->latency = latency;
    frame->encodingTime = encodeTime;
    // Quality and bitrate exclude each other here: the bitrate is marked valid only when the
    // encoder has no quality control.
    frame->hasQuality = m_qualityControl != nullptr;
    frame->quality = m_pacing.quality();
    if (m_encoder) {
        YSmartPtr<YString> name = m_encoder->name();
        if (name && name->length() > 0)
            frame->encoderName = name;
    }
    frame->encoderParameter = 0;  // no encoder here holds frames back
    if (m_source) {
        YSmartPtr<YString> name = m_source->name();
        if (name && name->length() > 0)
            frame->sourceName = name;
    }
    frame->hasBitRate = m_qualityControl == nullptr;
    frame->bitRate = m_pacing.bitrate();
    // The sum takes the source's latency to be in microseconds, as encodeTime is.
    frame->totalLatency = latency + encodeTime;
    sendMessage(frame.get());
    if (tracked)
        m_pacing.frameSent(referenceTimeNow());
    m_restartsWithoutFrame = 0;
    return kYResultOK;
}

// Acknowledgements carry no frame number here: each one is matched to the oldest frame in flight,
// so they must come in sending order.
void VKPVideoServer::frameAcknowledged() {
    double roundTrip = 0;
    if (!m_pacing.acknowledge(referenceTimeNow(), &roundTrip)) {
        logMessage(kTag, this, kLogDebug, "BAD ACK");
        return;
    }
    // While video is off the window stays closed; runThread opens it before the next encodeLoop.
    if (m_running)
        m_pacing.updateSendWindow();
}

void VKPVideoServer::adaptRate() {
    using Control = VKPVideoServerPacing::Control;
    // Quality control wins when the encoder offers both. With neither, adapt answers false, so the
    // setters below are not reached with a null pointer.
    const Control control = m_qualityControl ? Control::kQuality : m_rateControl ? Control::kBitrate : Control::kNone;
    if (!m_pacing.adapt(monotonicMicroseconds(), control))
        return;
    if (control == Control::kQuality)
        m_qualityControl->setQuality(m_pacing.quality());
    else
        (void)m_rateControl->setBitrate(m_pacing.bitrate());
}
