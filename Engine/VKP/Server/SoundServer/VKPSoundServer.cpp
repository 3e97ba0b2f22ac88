#include "Engine/VKP/Server/SoundServer/VKPSoundServer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/MStreamPriority.h"
#include "Engine/VKP/Protocol/Sound/VKPSound.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Server/SoundServer/VKPAudioInProxy.h"
#include "Engine/VKP/Server/SoundServer/VKPSoundPipeInfo.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YCondition.h"
#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YResultPosix.h"
#include "foundation/YRunLoop.h"
#include "foundation/YSelector.h"
#include "foundation/YString.h"
#include "foundation/YThread.h"
#include "media/YAudioIn.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaTransform.h"
#include "media/YMediaType.h"
#include "media/YPCMConverter.h"
#include "modules/BinaryCoder/YBinaryDecoder.h"

namespace {

constexpr const char* kVKPSoundServerTag = "VKPSoundServer";
constexpr int32_t kVKPSoundServerDebug = 3;
constexpr int32_t kInfo = 2;
constexpr int32_t kWarning = 1;
constexpr const char kChannelTag[] = "SOUND";
constexpr int64_t kNoSilence = -1000000;
constexpr int32_t kChannelPriority = 9;
// Bounds a wake-up that the capture thread's broadcast could miss between the sound thread's
// look at the queue and its wait.
constexpr double kWaitSeconds = 0.05;

// Restart codes of capture sources that recover by themselves.
constexpr YResult kRestartCodes[] = {-10123, -4100};

int64_t saturatingSubtract(int64_t a, int64_t b) {
    int64_t out;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return out;
}

// "%N" of an object for the log, as a string that lives for the statement.
struct Text {
    explicit Text(YObject* object) : m_text(object ? object->description() : nullptr) {}
    const char* c_str() const { return m_text ? m_text->UTF8String() : "(null)"; }

private:
    YSmartPtr<YString> m_text;
};

bool anyEqual(YArray* list, YObject* object) {
    for (uint64_t i = 0; list && i < list->count(); ++i) {
        if (list->objectAtIndexNoRetain(i)->isEqual(object))
            return true;
    }
    return false;
}

}  // namespace

VKPSoundServer::VKPSoundServer()
    : m_wakeUp(new YCondition()),
      m_serverFormats(YMutableArray::array()),
      m_pipes(YMutableArray::array()),
      m_proxyLimit(VKPAudioInProxy::kDefaultLimit),
      m_clock([] { return monotonicMicroseconds(); }) {}

VKPSoundServer::~VKPSoundServer() {
    if (m_audioIn)
        logMessage(kVKPSoundServerTag, this, kWarning, "destroying sound server with live audioIn!");
    logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "~VKPSoundServer");
}

bool VKPSoundServer::acceptChannel(int64_t channel, YData* parameters) {
    YLocker lock(m_mutex);
    if (!parameters || parameters->length() <= 4 || !parametersStartWithTag(parameters, kChannelTag))
        return false;
    setChannel(channel);
    return true;
}

YResult VKPSoundServer::start(VKPChannelParams* channelParams) {
    if (!channelParams)
        return Y_FAIL(kYResultFail);
    // The base's mutex comes before the module mutex (the reader thread holds it around
    // handleMessage), so the stream is handed over first.
    if (VKPTransportDest* writer = channelParams->transportDest()) {
        if (YSmartPtr<MMultichannelDest> destination = writer->multichannelDest()) {
            YSmartPtr<YOutputStream> stream = destination->streamForChannel(channelParams->channel());
            if (MStreamPriority* priority = yQuery<MStreamPriority>(stream.get()))
                priority->setPriority(kChannelPriority);
            setChannelStream(stream.get());
        }
    }
    YLocker lock(m_mutex);
    m_params = channelParams->serverParams();
    return kYResultOK;
}

void VKPSoundServer::stop() {
    YLocker lock(m_mutex);
    stopAudio(lock, true);
}

void VKPSoundServer::setServerParams(VKPServerParams* params) {
    YLocker lock(m_mutex);
    m_params = params;
}

void VKPSoundServer::setClock(Clock clock) {
    YLocker lock(m_mutex);
    m_clock = std::move(clock);
}

bool VKPSoundServer::running() {
    YLocker lock(m_mutex);
    return m_running != 0;
}

uint64_t VKPSoundServer::historyCount() {
    YLocker lock(m_mutex);
    return m_history.size();
}

uint64_t VKPSoundServer::samplesHandled() {
    YLocker lock(m_mutex);
    return m_samplesHandled;
}

YSmartPtr<YArray> VKPSoundServer::serverFormats() {
    YLocker lock(m_mutex);
    return YArray::arrayWithArray(m_serverFormats);
}

int64_t VKPSoundServer::now() {
    return m_clock();
}

YResult VKPSoundServer::handleMessage(const uint8_t* bytes, uint64_t length) {
    YLocker lock(m_mutex);
    return dispatch(lock, bytes, length);
}

YResult VKPSoundServer::dispatch(YLocker& lock, const uint8_t* bytes, uint64_t length) {
    YSmartPtr<YBinaryDecoder> decoder = YBinaryDecoder::decoder();
    Y_RETURN_IF_FAILED(decoder->parse(bytes, length));
    uint8_t type = 0;
    Y_RETURN_IF_FAILED(decoder->decodeUInt8(&type, 0, 0));
    switch (type) {
        case VKPSoundMessageClientHello::kType: {
            YSmartPtr<VKPSoundMessageClientHello> hello(new VKPSoundMessageClientHello());
            Y_RETURN_IF_FAILED(hello->initWithCoder(decoder));
            m_clientVersion = hello->version;
            sendServerFormats();
            return kYResultOK;
        }
        case VKPSoundMessageClientFormats::kType: {
            YSmartPtr<VKPSoundMessageClientFormats> formats(new VKPSoundMessageClientFormats());
            Y_RETURN_IF_FAILED(formats->initWithCoder(decoder));
            m_clientFormats = formats->formats;
            logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "Client Audio Formats: %s",
                       Text(m_clientFormats).c_str());
            (void)startAudio(m_clientFormats);
            return kYResultOK;
        }
        case VKPSoundMessageSampleAck::kType: {
            if (!m_running)
                return kYResultOK;
            YSmartPtr<VKPSoundMessageSampleAck> ack(new VKPSoundMessageSampleAck());
            Y_RETURN_IF_FAILED(ack->initWithCoder(decoder));
            matchAck(ack->time, ack->buffered);
            return kYResultOK;
        }
        case VKPSoundMessageTrainingAck::kType: {
            if (!m_running)
                return kYResultOK;
            YSmartPtr<VKPSoundMessageTrainingAck> ack(new VKPSoundMessageTrainingAck());
            return ack->initWithCoder(decoder);
        }
        case VKPSoundMessageReinit::kType:
            logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "reinit from client");
            stopAudio(lock, false);
            sendServerFormats();
            return kYResultOK;
        default:
            logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "unknown audio message %d!",
                       int(type));
            return kYResultFail;
    }
}

YResult VKPSoundServer::chooseAudioSource() {
    YSmartPtr<YAudioIn> source;
    if (m_params && m_params->audioSource()) {
        logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "Using external audio in");
        source = yQueryPtr<YAudioIn>(m_params->audioSource().get());
    } else {
        logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "Using system audio in");
        if (YSmartPtr<YClassFactory> factory = YClassFactory::shared())
            source = factory->createInstanceAs<YAudioIn>(YAudioIn_statics::typeNameVal, 0);
    }
    m_audioIn = source;
    return source ? kYResultOK : kYResultFail;
}

bool VKPSoundServer::encoderProduces(int32_t subtype) {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    if (!factory)
        return false;
    const char* name = YAudioEncoder_statics::typeNameVal;
    const int64_t count = factory->countImplementations(true, name);
    for (int64_t position = 0; position < count; ++position) {
        YSmartPtr<YAudioEncoder> encoder = factory->createInstanceAs<YAudioEncoder>(name, position);
        YSmartPtr<YArray> types = encoder ? encoder->supportedOutputTypes() : nullptr;
        for (uint64_t i = 0; types && i < types->count(); ++i) {
            YMediaType* type = yQuery<YMediaType>(types->objectAtIndexNoRetain(i));
            if (type && type->subtype() == subtype)
                return true;
        }
    }
    return false;
}

void VKPSoundServer::sendServerFormats() {
    if (chooseAudioSource() < 0) {
        logMessage(kVKPSoundServerTag, this, kInfo, "problem initializing audio device, won't continue");
        sendError(kYResultFail, "Failed to init sound device");
        return;
    }
    YSmartPtr<YArray> direct = m_audioIn->supportedOutputTypes();
    logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "audio device direct outputs: %s",
               Text(direct).c_str());

    // Raw candidates: what the source gives, then what the converter makes of each source type.
    YSmartPtr<YMutableArray> rawFormats = YMutableArray::array();
    YSmartPtr<YMutableArray> rawPipes = YMutableArray::array();
    for (uint64_t i = 0; direct && i < direct->count(); ++i) {
        YMediaType* type = yQuery<YMediaType>(direct->objectAtIndexNoRetain(i));
        if (!type)
            continue;
        rawFormats->addObject(type);
        rawPipes->addObject(YSmartPtr<VKPSoundPipeInfo>(new VKPSoundPipeInfo(type, nullptr, nullptr)));
    }
    YSmartPtr<YPCMConverter> converter(new YPCMConverter());
    for (uint64_t i = 0; direct && i < direct->count(); ++i) {
        YMediaType* type = yQuery<YMediaType>(direct->objectAtIndexNoRetain(i));
        if (!type || converter->setInputType(type) < 0)
            continue;
        YSmartPtr<YMutableArray> outputs = converter->supportedOutputTypes();
        for (uint64_t j = 0; outputs && j < outputs->count(); ++j) {
            YMediaType* output = yQuery<YMediaType>(outputs->objectAtIndexNoRetain(j));
            rawFormats->addObject(output);
            rawPipes->addObject(YSmartPtr<VKPSoundPipeInfo>(new VKPSoundPipeInfo(type, output, nullptr)));
        }
    }

    // Encoded formats, AAC at 44100 Hz then Opus at 48000 Hz, from the 16-bit mono and stereo raw
    // candidates of that rate. Offered whether or not an encoder of an earlier pipeline is held.
    YSmartPtr<YMutableArray> formats = YMutableArray::array();
    YSmartPtr<YMutableArray> pipes = YMutableArray::array();
    const struct {
        int32_t subtype;
        int64_t rate;
    } kCodecs[] = {{kYMediaTypeMP4A, 44100}, {kYMediaTypeOpus, 48000}};
    for (const auto& codec : kCodecs) {
        if (!encoderProduces(codec.subtype))
            continue;
        for (uint64_t i = 0; i < rawFormats->count(); ++i) {
            YMediaType* raw = yQuery<YMediaType>(rawFormats->objectAtIndexNoRetain(i));
            int64_t channels = raw->int64Attribute(kYMediaTypeChannels);
            if (raw->int64Attribute(kYMediaTypeSampleRate) != codec.rate || (channels != 1 && channels != 2) ||
                raw->int64Attribute(kYMediaTypeDepthBits) != 16)
                continue;
            YSmartPtr<YMutableMediaType> encoded = yQueryPtr<YMutableMediaType>(raw->mutableCopy().get());
            encoded->setSubtype(codec.subtype);
            VKPSoundPipeInfo* rawPipe = yQuery<VKPSoundPipeInfo>(rawPipes->objectAtIndexNoRetain(i));
            formats->addObject(encoded);
            pipes->addObject(YSmartPtr<VKPSoundPipeInfo>(
                new VKPSoundPipeInfo(rawPipe->inputType(), rawPipe->convertedType(), encoded)));
        }
    }
    formats->addObjectsFromArray(rawFormats);
    pipes->addObjectsFromArray(rawPipes);
    m_serverFormats = formats;
    m_pipes = pipes;
    logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "Server formats: %s",
               Text(m_serverFormats).c_str());

    YSmartPtr<VKPSoundMessageServerFormats> message(new VKPSoundMessageServerFormats());
    message->version = kServerVersion;
    message->formats = YMutableArray::arrayWithArray(formats);
    message->acceptedTypes = {VKPSoundMessageReinit::kType};
    sendMessage(message);
}

YResult VKPSoundServer::startAudio(YArray* clientFormats) {
    YResult result = kYResultOK;
    if (!clientFormats || clientFormats->count() == 0)
        result = kYResultFail;
    for (uint64_t i = 0; result >= 0 && i < clientFormats->count(); ++i) {
        if (!anyEqual(m_serverFormats, clientFormats->objectAtIndexNoRetain(i))) {
            logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug,
                       "malformed client formats, client specified format server does not understand");
            result = kYResultFail;
        }
    }
    if (result >= 0 && !m_audioIn)
        result = kYResultFail;
    if (result >= 0)
        result = initAudio();
    if (result >= 0) {
        m_running = 1;
        (void)m_audioIn->setState(YAudioIn::kStateRun);
        return kYResultOK;
    }
    sendError(result, "Failed to start audio");
    return result;
}

YResult VKPSoundServer::initPipe(YMediaType* clientFormat, VKPSoundPipeInfo* pipe) {
    if (m_audioIn->setOutputType(pipe->inputType()) < 0)
        return kYResultFail;
    m_converter = nullptr;
    m_encoder = nullptr;
    m_codecName = nullptr;
    if (pipe->convertedType()) {
        YSmartPtr<YPCMConverter> converter(new YPCMConverter());
        if (converter->setInputType(pipe->inputType()) < 0)
            return kYResultFail;
        logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "Using audio converter: %s to %s",
                   Text(pipe->inputType()).c_str(), Text(pipe->convertedType()).c_str());
        if (converter->setOutputType(pipe->convertedType()) < 0)
            return kYResultFail;
        m_converter = converter;
    }
    if (!pipe->encodedType())
        return kYResultOK;
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    const char* name = YAudioEncoder_statics::typeNameVal;
    const int64_t count = factory ? factory->countImplementations(true, name) : 0;
    YSmartPtr<YAudioEncoder> encoder;
    for (int64_t position = 0; position < count && !encoder; ++position) {
        YSmartPtr<YAudioEncoder> candidate = factory->createInstanceAs<YAudioEncoder>(name, position);
        if (candidate && candidate->setOutputType(clientFormat) >= 0) {
            encoder = candidate;
            logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "found encoder %s for format %s",
                       encoder->className(), Text(clientFormat).c_str());
        }
    }
    if (!encoder) {
        logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "encoder not found!");
        return kYResultFail;
    }
    int32_t subtype = clientFormat->subtype();
    m_codecName = YString::stringWithUTF8String(subtype == kYMediaTypeMP4A ? "aac" : "opus");
    YMediaType* encoderInput = pipe->convertedType() ? pipe->convertedType() : pipe->inputType();
    if (encoder->setInputType(encoderInput) < 0)
        return kYResultFail;
    m_encoder = encoder;
    return kYResultOK;
}

YResult VKPSoundServer::initAudio() {
    logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "initializing audio server");
    m_encoder = nullptr;
    m_converter = nullptr;
    m_formatIndex = 0;
    YResult result = kYResultFail;
    bool ready = false;
    for (uint64_t i = 0; m_clientFormats && i < m_clientFormats->count() && !ready; ++i) {
        m_formatIndex = int64_t(i);
        YMediaType* clientFormat = yQuery<YMediaType>(m_clientFormats->objectAtIndexNoRetain(i));
        logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "Trying %s", Text(clientFormat).c_str());
        for (uint64_t p = 0; p < m_pipes->count() && !ready; ++p) {
            VKPSoundPipeInfo* pipe = yQuery<VKPSoundPipeInfo>(m_pipes->objectAtIndexNoRetain(p));
            if (!pipe->finalType()->isEqual(clientFormat))
                continue;
            result = initPipe(clientFormat, pipe);
            ready = result >= 0;
        }
    }
    if (!ready) {
        logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug,
                   "failed to init audio with client formats %s", Text(m_clientFormats).c_str());
        return result;
    }
    m_proxy = new VKPAudioInProxy(m_wakeUp, m_proxyLimit);
    m_audioIn->addSampleListener(ySelector(m_proxy.get(), &VKPAudioInProxy::sampleReceived).get());
    m_audioIn->addErrorListener(ySelector(m_proxy.get(), &VKPAudioInProxy::errorReceived).get());
    m_silenceStart = kNoSilence;
    m_skippingSilence = false;
    m_lastAckTime = 0;
    m_lastClientBuffer = 0;
    m_thread = YThread::threadWithSelector(ySelector(this, &VKPSoundServer::soundThreadMain).get(), "VKPSoundServer",
                                           true);
    m_thread->start();
    return kYResultOK;
}

// Gives the module mutex up (through `lock`) while it waits for the sound thread.
void VKPSoundServer::stopAudio(YLocker& lock, bool cancelStream) Y_NO_THREAD_SAFETY_ANALYSIS {
    if (m_audioIn) {
        // Listeners first: stopping ends a blocked read with an error, which is no failure of ours.
        if (m_proxy)
            m_audioIn->removeListeners(m_proxy.get());
        (void)m_audioIn->setState(YAudioIn::kStateStop);
    }
    if (cancelStream && channelStream())
        channelStream()->cancel();
    if (YSmartPtr<YThread> thread = m_thread) {
        thread->cancel();
        m_wakeUp->broadcast();
        lock.unlock();
        thread->join();
        lock.lock();
        if (m_thread == thread)
            m_thread = nullptr;
    }
    m_audioIn = nullptr;
    m_proxy = nullptr;
    m_history.clear();
    m_running = 0;
}

void VKPSoundServer::soundThreadMain() {
    YLocker lock(m_mutex);
    YResult result = feedLoop();
    // A stop cancels the thread: whatever the loop ended with then is the stop's doing.
    if (result == kYResultCancelled || YThread::isCurrentThreadCancelled())
        return;
    if (std::find(std::begin(kRestartCodes), std::end(kRestartCodes), result) != std::end(kRestartCodes) &&
        m_clientVersion > 1) {
        logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "restarting sound");
        YRunLoop::performOnMainThread(ySelector(this, &VKPSoundServer::restart).get(), false);
        return;
    }
    logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "telling client we can't play sound anymore");
    sendError(result, "Audio processing error");
}

void VKPSoundServer::restart() {
    YLocker lock(m_mutex);
    logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "restarting");
    stopAudio(lock, false);
    sendServerFormats();
}

YResult VKPSoundServer::feedLoop() {
    for (;;) {
        if (YThread::isCurrentThreadCancelled())
            return kYResultCancelled;
        YSmartPtr<VKPAudioInProxy> proxy = m_proxy;
        if (!proxy)
            return kYResultCancelled;
        YResult error = 0;
        YSmartPtr<YMediaSample> sample = proxy->takeSample(&error);
        if (error < 0)
            return Y_FAIL(error);
        if (!sample) {
            (void)m_wakeUp->waitWithTimeout(&m_mutex, kWaitSeconds);
            sample = proxy->takeSample(&error);
            if (error < 0)
                return Y_FAIL(error);
        }
        if (YThread::isCurrentThreadCancelled())
            return kYResultCancelled;
        if (!sample)
            continue;
        YResult result = processSample(sample);
        ++m_samplesHandled;
        if (result < 0)
            return result;
    }
}

bool VKPSoundServer::isSilent(YMediaSample* sample) {
    YMediaSampleBuffer* buffer = sample->buffer();
    if (!buffer)
        return true;
    const uint8_t* bytes = buffer->bytes();
    const uint64_t length = buffer->length();
    for (uint64_t i = 0; i < length; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

YResult VKPSoundServer::processSample(YMediaSample* input) {
    const int64_t time = now();
    if (isSilent(input)) {
        if (m_silenceStart < -999999)
            m_silenceStart = time;
        if (saturatingSubtract(time, m_silenceStart) > kSilenceSkipAfter) {
            if (!m_skippingSilence)
                logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "silence skip begin");
            m_skippingSilence = true;
            return kYResultOK;
        }
    } else {
        if (m_skippingSilence)
            logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "silence skip end");
        m_skippingSilence = false;
        m_silenceStart = kNoSilence;
    }

    if (m_lastAckTime > 0) {
        const int64_t sinceAck = saturatingSubtract(time, m_lastAckTime);
        if (saturatingSubtract(m_lastClientBuffer, sinceAck) > kMaxViewerBacklog) {
            logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "skipping sample buftime %f delay %f",
                       double(m_lastClientBuffer) / 1e6, double(sinceAck) / 1e6);
            return kYResultOK;
        }
    }

    YSmartPtr<YMediaSample> sample(input);
    if (m_converter) {
        sample = m_converter->convertSample(sample);
        if (!sample)
            return kYResultOK;  // not a whole frame yet
    }
    if (!m_encoder)
        return sendSample(sample, 0);
    const int64_t before = now();
    YResult encoded = m_encoder->processSample(sample, 0);
    const int64_t encodingTime = saturatingSubtract(now(), before);
    if (encoded < 0) {
        logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "encoder fail");
        return encoded;
    }
    while (YSmartPtr<YMediaSample> packet = m_encoder->takeSample()) {
        YResult sent = sendSample(packet, encodingTime);
        if (sent < 0)
            return sent;
    }
    return kYResultOK;
}

YResult VKPSoundServer::sendSample(YMediaSample* sample, int64_t encodingTime) {
    YSmartPtr<VKPSoundMessageSample> message(new VKPSoundMessageSample());
    message->formatIndex = m_formatIndex;
    message->sample = sample;
    message->encodingTime = encodingTime;
    message->codec = m_encoder ? m_codecName : nullptr;
    YResult result = sendMessage(message);
    if (m_history.size() >= m_historyLimit)
        m_history.erase(m_history.begin(), m_history.begin() + std::ptrdiff_t(m_history.size() - m_historyLimit + 1));
    m_history.push_back({sample->time(), now()});
    return result;
}

void VKPSoundServer::matchAck(double time, int64_t buffered) {
    if (m_history.empty()) {
        logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "ACK %f without history!", time);
        return;
    }
    size_t missing = 0;
    while (missing < m_history.size() && m_history[missing].time < time) {
        logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "MISSING ACK %f, removing from history",
                   m_history[missing].time);
        ++missing;
    }
    m_history.erase(m_history.begin(), m_history.begin() + std::ptrdiff_t(missing));
    if (m_history.empty()) {
        logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "ACK %f without history!", time);
        return;
    }
    if (m_history.front().time == time) {
        m_lastAckTime = now();
        m_lastClientBuffer = buffered;
        m_history.erase(m_history.begin());
        return;
    }
    logMessage(kVKPSoundServerTag, this, kVKPSoundServerDebug, "ACK %f from the past, ignoring", time);
}

void VKPSoundServer::sendError(YResult code, const char* text) {
    YSmartPtr<VKPSoundMessageError> message(new VKPSoundMessageError());
    message->code = code;
    message->text = YString::stringWithUTF8String(text);
    sendMessage(message);
}

// One write of [zigzag varint length][message], under the module mutex. The base's
// sendMessageData takes the base's mutex, which the reader thread holds while it waits for the
// module mutex in handleMessage: the sound thread must not wait for it.
YResult VKPSoundServer::sendMessage(MDataCoding* message) {
    YSmartPtr<YMutableData> data;
    YResult result = vkpEncodeChannelMessage(message, &data);
    YOutputStream* stream = channelStream();
    if (result < 0 || !stream)
        return result;
    m_sendBuffer.clear();
    uint64_t u = data->length() << 1;
    while (u >= 0x80) {
        m_sendBuffer.push_back(uint8_t(u | 0x80));
        u >>= 7;
    }
    m_sendBuffer.push_back(uint8_t(u));
    const uint8_t* bytes = static_cast<const uint8_t*>(data->bytes());
    m_sendBuffer.insert(m_sendBuffer.end(), bytes, bytes + data->length());
    (void)stream->write(m_sendBuffer.data(), m_sendBuffer.size());
    return kYResultOK;
}
