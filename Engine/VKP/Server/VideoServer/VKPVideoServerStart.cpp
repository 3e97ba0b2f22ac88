// Start and stop of video: source choice, codec choice and encoder set-up.
#include "Engine/VKP/Server/VideoServer/VKPVideoServer.h"

#include <cstring>

#include "Engine/VKP/Codecs/YVSEncoder/MVKPEncoderControls.h"
#include "Engine/VKP/Codecs/YVSEncoder/VKPYVSEncoder.h"
#include "Engine/VKP/Protocol/Video/VKPVideo.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/Server/VideoServer/VKPVideoInProxy.h"
#include "Engine/VKP/Server/VideoServer/VKPVideoServerPrivate.h"
#include "foundation/YCondition.h"
#include "foundation/YLogger.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSelector.h"
#include "foundation/YThread.h"
#include "media/MEncoderControls.h"
#include "media/YMediaSample.h"
#include "media/YMediaTransform.h"
#include "media/YMediaType.h"
#include "media/YVideoIn.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"

using namespace vkpVideoServer;

namespace {
// Waits before retry r + 1 of a failing source.
constexpr double kSourceRetryWaits[] = {0.25, 0.5, 1, 2, 5};
// Tied to the table above: nextVideoIn reads entry retry + 1, so the last retry (3) uses entry 4,
// the end of the table. A higher limit needs more entries.
constexpr int64_t kMaxSourceRetries = 4;
// Four searches have three pauses of 0.1 s between them, so a start waits about 0.3 s at most for
// hardware to become ready.
constexpr int32_t kHardwareSearches = 4;
constexpr double kHardwarePause = 0.1;
// Keyframes on demand only (interval 0), through either codec's parameter face.
template <class Params>
void setKeyframes(const void* module, Params* params) {
    int32_t interval = 0;
    // An encoder that cannot report its interval is left as it is. The value is read back after
    // setting because the encoder may not have taken it.
    if (params->keyframeInterval(&interval) >= 0) {
        logMessage(kTag, module, kLogDebug, "keyframe interval %d", interval);
        logMessage(kTag, module, kLogDebug, "setting new keyframe interval to 0");
        (void)params->setKeyframeInterval(0);
        if (params->keyframeInterval(&interval) >= 0)
            logMessage(kTag, module, kLogDebug, "new keyframe interval %d", interval);
    }
    double duration = 0;
    if (params->keyframeDuration(&duration) >= 0)
        logMessage(kTag, module, kLogDebug, "keyframe duration %f", duration);
}

}  // namespace

// Starts video from the stored request and moves through sources and waits as long as the source
// is what fails. Any other error ends the attempt at once, after stopVideo has cleared what was
// half set up.
YResult VKPVideoServer::startVideoWithRetries() {
    // Reported as success so that runThread does not take the postponed start for a failure; its
    // next drain calls applyPendingDisplayConfig.
    if (m_pendingConfig) {
        logMessage(kTag, this, kLogDebug, "we have pending display config change, ignoring start video message");
        return kYResultOK;
    }
    while (!m_stopping) {
        YResult result = startVideo();
        // The source runs only after startVideo has set up the encoder and added the listeners, so
        // its first notices find them in place.
        if (result >= 0 && m_source)
            result = m_source->setState(YVideoIn::kStateRun);
        if (result != kVideoSourceFailed) {
            if (result < 0)
                stopVideo();
            return result;
        }
        logMessage(kTag, this, kLogDebug, "video in failed to start");
        // Clears the failed source and its listeners before nextVideoIn, which may wait with the
        // mutex given up.
        stopVideo();
        if (!nextVideoIn())
            return kVideoSourceFailed;
    }
    // Reached when m_stopping was set during an attempt or a wait.
    return kYResultCancelled;
}

// Needs m_startRequest and m_clientInfo to be set. On failure some members may already hold the
// new source or encoder, so the caller has to run stopVideo, as startVideoWithRetries does.
YResult VKPVideoServer::startVideo() {
    // A start always begins from cleared members, also when video is already running.
    stopVideo();
    VKPVideoMessageStartVideo* request = m_startRequest.get();
    const YIntSize size = request->destinationSize;
    logMessage(kTag, this, kLogDebug, "start video %d:%d disp 0x%x", static_cast<int32_t>(size.width),
               static_cast<int32_t>(size.height), request->displayId);
    // The fits divide by the destination size, and the encoders allocate by it.
    if (size.width < 1 || size.height < 1 || size.width > kMaxDimension || size.height > kMaxDimension) {
        logMessage(kTag, this, kLogDebug, "Wrong dstSizePhysical, failing");
        return kYResultFail;
    }
    // Only negative sizes are refused here; a width or height of 0 passes and goes on to the
    // capture source.
    if (request->sourceRect.width < 0 || request->sourceRect.height < 0) {
        logMessage(kTag, this, kLogDebug, "Wrong srcRectLogical, failing");
        return kYResultFail;
    }
    YResult result = kYResultFail;
    // A source given in the parameters is used with HEVC or H.264 only; there is no fall back to
    // YVS in this branch.
    if (YSmartPtr<YVideoIn> explicitSource = yQueryPtr<YVideoIn>(m_params ? m_params->videoSource().get() : nullptr)) {
        logMessage(kTag, this, kLogDebug, "has specific video in");
        logMessage(kTag, this, kLogDebug, "iOS mode");
        m_source = explicitSource;
        result = chooseCodec(kYMediaTypeSemiPlanar303);
    } else {
        // Mode 0 tries the standard codecs first and falls back to YVS when they fail. Other modes
        // go straight to YVS.
        if (request->videoMode == 0)
            result = chooseCodec(kYMediaTypeSemiPlanar302);
        if (request->videoMode != 0 || result < 0) {
            logMessage(kTag, this, kLogDebug, "trying RGB");
            result = setUpYVS();
        }
    }
    if (result < 0) {
        logMessage(kTag, this, kLogDebug, "start video failed with %d", result);
        return result;
    }
    m_running = 1;
    // Each start gets its own proxy. It is handed the condition that waitOnCondition waits on, and
    // encodeLoop reads source failures from it through readState.
    m_proxy = new VKPVideoInProxy(m_condition.get());
    m_source->changeListeners().add(ySelector(m_proxy.get(), &VKPVideoInProxy::sampleAvailable).get());
    m_source->failureListeners().add(ySelector(m_proxy.get(), &VKPVideoInProxy::failed).get());
    // Unlike the two proxy listeners, this one targets the module itself and is bound to
    // m_runLoop.
    m_source->stateListeners().add(yThreadSelector(this, &VKPVideoServer::videoInStateChanged, m_runLoop.get()).get());
    if (m_mouseMonitor)
        (void)m_mouseMonitor->start();
    if (!m_passive)
        sendCursorAtStart();
    return result;
}

// Undoes startVideo in full or in part: each optional object is checked first, so it can be called
// after a failed start or when nothing runs. The pacing's quality and bitrate are kept for the
// next start.
void VKPVideoServer::stopVideo() {
    logMessage(kTag, this, kLogDebug, "stopvideo");
    m_running = 0;
    if (m_source) {
        logMessage(kTag, this, kLogDebug, "stopping video in %p", static_cast<void*>(m_source.get()));
        if (m_proxy) {
            logMessage(kTag, this, kLogDebug, "cleaning proxy %p", static_cast<void*>(m_proxy.get()));
            // The proxy is detached before the source is told to stop, so it is already cut off
            // when the source changes state.
            m_proxy->detach();
        }
        (void)m_source->setState(YVideoIn::kStateStop);
        if (m_proxy) {
            // Listeners are found by their target, so they must be removed while m_proxy still
            // holds the pointer.
            m_source->changeListeners().removeByTarget(m_proxy.get());
            m_source->failureListeners().removeByTarget(m_proxy.get());
        }
        m_source->stateListeners().removeByTarget(this);
    }
    m_proxy = nullptr;
    m_lastSample = nullptr;
    m_encoder = nullptr;
    // These four point into the encoder object and do not keep it alive, so they are cleared
    // together with m_encoder.
    m_rateControl = nullptr;
    m_qualityControl = nullptr;
    m_h264Params = nullptr;
    m_hevcParams = nullptr;
    m_source = nullptr;
    // Makes sendFrame send the media type again with the first frame of the next start.
    m_lastMediaType = nullptr;
    // Keeps the window closed until runThread opens it for the next run.
    m_pacing.clearReady();
    if (m_mouseMonitor)
        m_mouseMonitor->stop();
}

// Tries HEVC, then H.264. A codec needs both the viewer's format list and the start request to
// allow it, and HEVC also needs m_hevcEnabled.
YResult VKPVideoServer::chooseCodec(int32_t sourceSubtype) {
    VKPVideoMessageClientInfo* info = m_clientInfo.get();
    VKPVideoMessageStartVideo* request = m_startRequest.get();
    const bool viewerHEVC = contains(info->formats, kFormatHEVC);
    // An empty list in the request means that it sets no restriction, so the viewer's own list
    // decides.
    const bool requestHEVC = request->formats.empty() || contains(request->formats, kFormatHEVC);
    if (!request->formats.empty())
        logMessage(kTag, this, kLogDebug, "Client has %d hevc in startvideo", contains(request->formats, kFormatHEVC) ? 1 : 0);
    bool triedHEVC = false;
    YResult hevcResult = kYResultFail;
    if (viewerHEVC && requestHEVC && m_hevcEnabled) {
        YIntSize limit{info->maxHEVCWidth, info->maxHEVCHeight};
        int64_t macroblocks = 0;
        // Limits in the start request replace the viewer's general ones, but only when both width
        // and height are given. Otherwise the macroblock limit stays 0.
        if (request->hevcWidth > 0 && request->hevcHeight > 0) {
            limit = {request->hevcWidth, request->hevcHeight};
            // A macroblock covers 16 x 16 = 256 pixels, hence the shift by 8: 1920 x 1080 =
            // 2073600 pixels gives 8100 macroblocks.
            macroblocks = request->hevcMacroblockLimit ? request->hevcMacroblockLimit
                                                       : (request->hevcWidth * request->hevcHeight) >> 8;
        }
        logMessage(kTag, this, kLogDebug, "smooth asked, trying HEVC");
        triedHEVC = true;
        hevcResult = setUpVideoEncoder(Codec::kHEVC, macroblocks, limit, sourceSubtype);
        if (hevcResult >= 0) {
            logMessage(kTag, this, kLogDebug, "Using HEVC");
            return hevcResult;
        }
        logMessage(kTag, this, kLogDebug, "Using HEVC failed");
    }
    logMessage(kTag, this, kLogDebug, "smooth asked, trying H.264");
    const bool viewerH264 = contains(info->formats, kFormatH264);
    const bool requestH264 = request->formats.empty() || contains(request->formats, kFormatH264);
    if (!request->formats.empty())
        logMessage(kTag, this, kLogDebug, "Client has %d h264 in startvideo", contains(request->formats, kFormatH264) ? 1 : 0);
    if (viewerH264 && requestH264) {
        YIntSize limit{info->maxH264Width, info->maxH264Height};
        int64_t macroblocks = 0;
        // Same rule as for HEVC: a request of 1280 x 720 without its own limit gives 921600 >> 8 =
        // 3600 macroblocks.
        if (request->h264Width > 0 && request->h264Height > 0) {
            limit = {request->h264Width, request->h264Height};
            macroblocks = request->h264MacroblockLimit ? request->h264MacroblockLimit
                                                       : (request->h264Width * request->h264Height) >> 8;
        }
        const YResult result = setUpVideoEncoder(Codec::kH264, macroblocks, limit, sourceSubtype);
        logMessage(kTag, this, kLogDebug, result >= 0 ? "Using H.264" : "Using H.264 failed");
        return result;
    }
    logMessage(kTag, this, kLogDebug, "either client %d h264 %d hevc, or we %d h264 %d hevc do not support",
               viewerH264 && requestH264 ? 1 : 0, viewerHEVC && requestHEVC ? 1 : 0, 1, m_hevcEnabled ? 1 : 0);
    // Passes on the error of the HEVC attempt if there was one, rather than the general failure.
    return triedHEVC ? hevcResult : kYResultFail;
}

// Picks a source, then an encoder for the source's format, points the capture at the display and
// applies the encoder settings. m_encoder is set only once the capture has accepted the display.
YResult VKPVideoServer::setUpVideoEncoder(Codec codec, int64_t macroblockLimit, YIntSize sizeLimit, int32_t sourceSubtype) {
    m_encoder = nullptr;
    int32_t subtype = sourceSubtype;
    YSmartPtr<YVideoIn> source = chooseVideoIn(subtype);
    // The subtype changes along with the source, because the encoder must be set up for the format
    // that the source really delivers.
    for (int32_t fallback : {kYMediaTypeNV12, kYMediaTypeYV12}) {
        if (source)
            break;
        subtype = fallback;
        source = chooseVideoIn(subtype);
    }
    if (!source) {
        logMessage(kTag, this, kLogDebug, "video encoder not found");
        return kYResultFail;
    }
    m_source = source;
    // encodeSample clears these flags when a hardware encoder fails, which sends the restart
    // directly to the software search.
    const bool hardwareAllowed = codec == Codec::kH264 ? m_hardwareH264Allowed : m_hardwareHEVCAllowed;
    YSmartPtr<YVideoEncoder> encoder;
    YIntSize inputSize{};
    if (hardwareAllowed) {
        encoder = findVideoEncoder(codec, subtype, true, sizeLimit, macroblockLimit, &inputSize);
        if (!encoder)
            logMessage(kTag, this, kLogDebug, "Hardware H264 encoder not found, trying software");
    }
    // The hardware search gives up the mutex during its pauses, so a stop may have been asked for
    // by now.
    if (!encoder && !m_stopping) {
        encoder = findVideoEncoder(codec, subtype, false, sizeLimit, macroblockLimit, &inputSize);
        if (!encoder)
            logMessage(kTag, this, kLogDebug, "sw encoder not found");
    }
    if (!encoder) {
        logMessage(kTag, this, kLogDebug, "video encoder not found");
        return kYResultFail;
    }
    logMessage(kTag, this, kLogDebug, "video encoder found %s", encoder->className());
    MVideoInScreenCapture* capture = yQuery<MVideoInScreenCapture>(source.get());
    if (!capture) {
        logMessage(kTag, this, kLogDebug, "doesn't have proper VideoIn");
        return kYResultFail;
    }
    // The capture delivers frames in the size that findVideoEncoder fitted to the limits, which
    // can be smaller than the size requested.
    const YResult result = capture->setCaptureDisplay(static_cast<int32_t>(m_startRequest->displayId), 4,
                                                      m_startRequest->sourceRect,
                                                      {0, 0, inputSize.width, inputSize.height});
    if (result < 0) {
        logMessage(kTag, this, kLogDebug, "doesn't have proper VideoIn");
        return result;
    }
    m_encoder = encoder;
    m_rateControl = yQuery<MEncoderRateControl>(encoder.get());
    m_qualityControl = yQuery<MEncoderQualityControl>(encoder.get());
    if (codec == Codec::kH264) {
        // Not null: findVideoEncoder skips encoders that lack the parameter face of the wanted
        // codec. The same holds for the HEVC face below.
        m_h264Params = yQuery<MH264EncoderParams>(encoder.get());
        // The choice follows the viewer's general limit, not the size encoded: a limit of 1920
        // gives 42, one of 2560 gives 0.
        const int32_t level = m_clientInfo->maxH264Width <= 1920 ? 42 : 0;
        if (m_h264Params->setProfile(2, level) >= 0)
            logMessage(kTag, this, kLogDebug, "set h.264 profile to %d_%d ", 2, level);
        else
            logMessage(kTag, this, kLogDebug, "failed to set h.264 profile to %d_%d ", 2, level);
        setKeyframes(this, m_h264Params);
    } else {
        m_hevcParams = yQuery<MHEVCEncoderParams>(encoder.get());
        (void)m_hevcParams->setProfile(1, 0);
        int32_t profile = 0, level = 0;
        if (m_hevcParams->profile(&profile, &level) >= 0)
            logMessage(kTag, this, kLogDebug, "profile %d_%d ", profile, level);
        setKeyframes(this, m_hevcParams);
    }
    if (m_qualityControl) {
        // Takes over the quality reached before a restart, so the encoder does not jump back to
        // the starting value.
        m_qualityControl->setQuality(m_pacing.quality());
    } else if (m_rateControl) {
        const int64_t w = inputSize.width, h = inputSize.height;
        // The range follows the fitted input size, so it is worked out again at each start. The
        // lower end matches the lowest quality that adapt would use.
        m_pacing.setBitrateRange(YVideoEncoder::estimatedBitrate(w, h, VKPVideoServerPacing::kMinimumQuality),
                                 YVideoEncoder::estimatedBitrate(w, h, 1.0));
        // The estimate is used just when no bitrate has been set yet; a rate already adapted
        // survives the restart.
        if (m_pacing.bitrate() == 0)
            m_pacing.setBitrate(YVideoEncoder::estimatedBitrate(w, h, m_pacing.quality()));
        logMessage(kTag, this, kLogDebug, "Estimated bitrate for %d:%d is min %d, max %d, cur %d", static_cast<int32_t>(w),
                   static_cast<int32_t>(h), static_cast<int32_t>(m_pacing.minimumBitrate()),
                   static_cast<int32_t>(m_pacing.maximumBitrate()), static_cast<int32_t>(m_pacing.bitrate()));
        (void)m_rateControl->setBitrate(m_pacing.bitrate());
    }
    return result;
}

// Returns the first registered encoder that has the wanted codec, matches the hardware choice and
// accepts the fitted input type, or null. inputSize is written only on success.
YSmartPtr<YVideoEncoder> VKPVideoServer::findVideoEncoder(Codec codec, int32_t sourceSubtype, bool hardware,
                                                          YIntSize sizeLimit, int64_t macroblockLimit,
                                                          YIntSize* inputSize) {
    const YIntSize wanted = m_startRequest->destinationSize;
    const int32_t searches = hardware ? kHardwareSearches : 1;
    for (int32_t search = 0; search < searches && !m_stopping; ++search) {
        if (search > 0) {
            logMessage(kTag, this, kLogDebug, "waiting for hw to be ready");
            // The mutex is free during the pause so that other threads can go on and set
            // m_stopping, which the loop condition then sees. It must be held exactly once here.
            Unlocked unlocked(m_mutex);
            YThread::sleepForTimeInterval(kHardwarePause);
        }
        const int64_t count = registry()->countImplementations(true, YVideoEncoder_statics::typeNameVal);
        for (int64_t i = 0; i < count; ++i) {
            // Each candidate is a fresh instance, so settings tried on a rejected one are dropped
            // with it.
            YSmartPtr<YVideoEncoder> encoder =
                registry()->createInstanceAs<YVideoEncoder>(YVideoEncoder_statics::typeNameVal, i);
            if (!encoder)
                continue;
            MHardwareCodecParams* hardwareParams = yQuery<MHardwareCodecParams>(encoder.get());
            MH264EncoderParams* h264 = yQuery<MH264EncoderParams>(encoder.get());
            MHEVCEncoderParams* hevc = yQuery<MHEVCEncoderParams>(encoder.get());
            if (codec == Codec::kH264 ? !h264 : !hevc)
                continue;
            // An encoder without the hardware face counts as software: it is a candidate in the
            // software search and skipped in the hardware one.
            const bool candidate = hardwareParams ? hardwareParams->setHardwareAcceleration(hardware) >= 0 : !hardware;
            if (!candidate)
                continue;
            const int64_t encoderMacroblocks = h264 && codec == Codec::kH264 ? h264->maxMacroblocks() : hevc ? hevc->maxMacroblocks() : 0;
            const YIntSize encoderSize = codec == Codec::kH264 ? h264->maxSize() : hevc->maxSize();
            // An encoder that reports a macroblock limit is fitted by macroblocks, one that
            // reports 0 by width and height.
            const YIntSize size = encoderMacroblocks != 0
                                      ? fitMacroblocks(wanted.width, wanted.height, macroblockLimit, encoderMacroblocks)
                                      : fitSize(wanted.width, wanted.height, sizeLimit, encoderSize);
            YSmartPtr<YMutableMediaType> type = YMutableMediaType::videoType(sourceSubtype);
            type->setIntAttribute(kYMediaTypeWidth, static_cast<int32_t>(size.width));
            type->setIntAttribute(kYMediaTypeHeight, static_cast<int32_t>(size.height));
            if (encoder->setInputType(type.get()) < 0)
                continue;
            // Asked after the input type is set: an encoder may accept the request for
            // acceleration and still run in software, and must then not pass as hardware.
            if ((hardwareParams && hardwareParams->isHardware()) != hardware)
                continue;
            logMessage(kTag, this, kLogDebug, "found video encoder %s", encoder->className());
            *inputSize = size;
            return encoder;
        }
    }
    return nullptr;
}

// Sets up the YVS encoder for viewers that list its format. The source is chosen after the
// encoder, because the encoder can name the input format it prefers.
YResult VKPVideoServer::setUpYVS() {
    YSmartPtr<YVideoEncoder> encoder;
    if (contains(m_clientInfo->formats, kFormatYVS))
        encoder = registry()->createInstanceAs<YVideoEncoder>(VKPYVSEncoder_statics::typeNameVal, 0);
    if (!encoder) {
        logMessage(kTag, this, kLogDebug, "video encoder not found.");
        return kYResultFail;
    }
    logMessage(kTag, this, kLogDebug, "Using YVS");
    if (MVKPEncoderQualityMode* mode = yQuery<MVKPEncoderQualityMode>(encoder.get()))
        mode->setQualityMode(m_startRequest->videoMode == 2 ? 1 : 0);
    // With both null, a failure in encodeSample cannot be taken for one of a hardware H.264 or
    // HEVC encoder.
    m_h264Params = nullptr;
    m_hevcParams = nullptr;
    m_rateControl = yQuery<MEncoderRateControl>(encoder.get());
    m_qualityControl = yQuery<MEncoderQualityControl>(encoder.get());
    MVKPEncoderOpenCL* openCL = yQuery<MVKPEncoderOpenCL>(encoder.get());
    const int32_t subtype = openCL ? openCL->preferredInputSubtype() : kYMediaTypeRGBA;
    YSmartPtr<YVideoIn> source = chooseVideoIn(subtype);
    if (!source) {
        logMessage(kTag, this, kLogDebug, "Video in with %d format creation failed", subtype);
        // This code, unlike the general failure, makes startVideoWithRetries go on with
        // nextVideoIn.
        return kVideoSourceFailed;
    }
    m_source = source;
    bool stagingDisabled = false;
    if (openCL) {
        openCL->setOpenCLContext(nullptr);
        // The agent option comes first. After it, m_openCLAllowed counts, which encodeSample
        // clears when OpenCL fails to start, so the restart takes the last branch.
        if (m_params && m_params->disableOpenCL) {
            logMessage(kTag, this, kLogDebug, "opencl disabled in agent options");
            openCL->setShouldUseOpenCL(false);
        } else if (m_openCLAllowed && openCL->isOpenCLAvailable()) {
            logMessage(kTag, this, kLogDebug, "encoder supports OpenCL but needs disable staging");
            stagingDisabled = openCL->needsDisableStaging();
            openCL->setShouldUseOpenCL(true);
        } else {
            logMessage(kTag, this, kLogDebug, "disabling encoder opencl");
            openCL->setShouldUseOpenCL(false);
        }
    }
    // Uses the type that the source settled on, and comes after the OpenCL choice so that the
    // encoder knows its mode when it checks the input.
    YResult result = encoder->setInputType(source->outputType().get());
    if (result < 0) {
        logMessage(kTag, this, kLogDebug, "Video encoder did not accept video in source type.");
        return result;
    }
    logMessage(kTag, this, kLogDebug, "video encoder accepted input type");
    m_encoder = encoder;
    if (MVideoInScreenCapture* capture = yQuery<MVideoInScreenCapture>(source.get())) {
        // The requested size is used as it is; the viewer's codec limits do not apply to YVS.
        const YIntSize size = m_startRequest->destinationSize;
        result = capture->setCaptureDisplay(static_cast<int32_t>(m_startRequest->displayId), stagingDisabled ? 13 : 5,
                                            m_startRequest->sourceRect, {0, 0, size.width, size.height});
        if (result < 0)
            logMessage(kTag, this, kLogDebug, "videoin set params failed");
    }
    return result;
}

// Finds a source that can deliver the given format. Null means that none accepted it, and the
// caller may try another format.
YSmartPtr<YVideoIn> VKPVideoServer::chooseVideoIn(int32_t subtype) {
    YSmartPtr<YVideoIn> chosen;
    // A source from the parameters is the sole candidate; if it refuses the format, registered
    // ones are not tried instead.
    if (YSmartPtr<YVideoIn> explicitSource = yQueryPtr<YVideoIn>(m_params ? m_params->videoSource().get() : nullptr)) {
        if (explicitSource->setOutputType(YMediaType::videoType(subtype).get()) >= 0)
            chosen = explicitSource;
    } else {
        const int64_t count = registry()->countImplementations(true, YVideoIn_statics::typeNameVal);
        // Starts at m_sourceIndex, so sources that nextVideoIn has given up are not tried again:
        // with index 1 of 3, sources 1 and 2 remain.
        for (int64_t i = m_sourceIndex; i < count && !chosen; ++i) {
            YSmartPtr<YVideoIn> source = registry()->createInstanceAs<YVideoIn>(YVideoIn_statics::typeNameVal, i);
            // The encoder set-up needs the screen capture face to choose the display, so sources
            // without it are passed over.
            if (!source || !yQuery<MVideoInScreenCapture>(source.get()))
                continue;
            if (m_params && m_params->disableScreenDuplicationCapture &&
                std::strcmp(source->className(), "YVideoInDD") == 0) {
                logMessage(kTag, this, kLogDebug, "skipping DD, it's disabled");
                continue;
            }
            if (source->setOutputType(YMediaType::videoType(subtype).get()) >= 0)
                chosen = source;
        }
    }
    if (chosen && !m_passive)
        setMouseMonitor();
    return chosen;
}

// Called after a source failure. Stays with the current source for up to four retries, then moves
// to the next one; false means that there is nothing left to try.
bool VKPVideoServer::nextVideoIn() {
    const int64_t count = registry()->countImplementations(true, YVideoIn_statics::typeNameVal);
    // A source from the parameters has no replacement, so its first failure is final.
    if ((m_params && m_params->videoSource()) || m_sourceIndex >= count) {
        logMessage(kTag, this, kLogDebug, "no more videoins, failing");
        return false;
    }
    double wait = 0;
    if (m_sourceRetries < kMaxSourceRetries) {
        const int64_t retry = m_sourceRetries;
        // The counter goes 0, 1, 2, 3 and gives waits of 0.5, 1, 2 and 5 s. The fifth failure in a
        // row moves on to the next source without a wait.
        wait = kSourceRetryWaits[retry + 1];
        m_sourceRetries = retry + 1;
        logMessage(kTag, this, kLogDebug, "video in %d failed, trying %d time, will wait %f",
                   static_cast<int32_t>(m_sourceIndex), static_cast<int32_t>(retry + 2), wait);
    } else {
        logMessage(kTag, this, kLogDebug, "video in %d failed, trying next one", static_cast<int32_t>(m_sourceIndex));
        // The index may now equal the count. chooseVideoIn then finds no source, and the next call
        // here answers false.
        ++m_sourceIndex;
        m_sourceRetries = 0;
    }
    // A queued message or a signal ends the wait early, so the retry can come sooner than the time
    // logged.
    if (wait > 0)
        waitOnCondition(wait);
    return true;
}
