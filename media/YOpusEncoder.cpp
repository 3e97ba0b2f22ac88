/*
 * Cuts incoming 16-bit PCM into 20 ms frames, has libopus encode each one and queues the packets
 * for the caller to collect. setInputType must succeed first: it creates the codec state, fixes
 * the frame size and builds m_outputType, which processSample tests to see whether it may run.
 * processSample appends to m_pcm, encodes the whole frames it holds and pushes the packets onto
 * m_queue, from which takeSample pops one per call. One input may yield no packet or several, so
 * callers take until they get null.
 */
#include "media/YOpusEncoder.h"

#include <opus.h>

#include <cstring>

#include "foundation/YArray.h"
#include "foundation/YLogger.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YOpusPrivate.h"

namespace {

constexpr const char* kOpusEncoderTag = "YOpusEncoder";
constexpr int32_t kOpusEncoderDebug = 3;
constexpr int32_t kFramesPerSecond = 50;  // 20 ms packets

}  // namespace

void YOpusEncoder::CodecDeleter::operator()(OpusEncoder* state) const {
    opus_encoder_destroy(state);
}

YOpusEncoder::YOpusEncoder() : m_application(OPUS_APPLICATION_AUDIO), m_queue(YMutableArray::array()) {}

YOpusEncoder::~YOpusEncoder() = default;

YSmartPtr<YString> YOpusEncoder::name() {
    return nullptr;
}

// The new codec state is built before any member changes, so a failure leaves the running encoder
// intact. Values given to setComplexity and setBitrate live in the old state and must be set
// again. Packets already in m_queue stay there.
YResult YOpusEncoder::setInputType(YMediaType* type) {
    if (!type || type->subtype() != kYMediaTypePCM || !type->hasAttribute(kYMediaTypeSampleRate) ||
        !type->hasAttribute(kYMediaTypeChannels) || !type->hasAttribute(kYMediaTypeDepthBits))
        return kYResultFail;
    int64_t rate = type->int64Attribute(kYMediaTypeSampleRate);
    int64_t channels = type->int64Attribute(kYMediaTypeChannels);
    if (!yIsOpusRate(rate) || (channels != 1 && channels != 2) || type->int64Attribute(kYMediaTypeDepthBits) != 16)
        return kYResultFail;
    int error = 0;
    OpusEncoder* state = opus_encoder_create(opus_int32(rate), int(channels), m_application, &error);
    if (error != OPUS_OK || !state) {
        if (state)
            opus_encoder_destroy(state);
        logMessage(kOpusEncoderTag, nullptr, kOpusEncoderDebug, "opus_encoder_create failed (%d)", error);
        return kYResultFail;
    }
    m_encoder.reset(state);
    m_sampleRate = int32_t(rate);
    m_channels = int32_t(channels);
    // At 48000 Hz stereo a frame is 48000 * 2 * 2 / 50 = 3840 bytes, or 960 samples per channel.
    // The accepted rates all divide evenly by 50.
    m_frameBytes = rate * channels * 2 / kFramesPerSecond;
    m_frameSamples = int32_t(rate / kFramesPerSecond);
    m_packet.resize(size_t(m_frameBytes));
    // Leftover bytes have the old layout and would be misread as the new one.
    m_pcm.clear();
    YSmartPtr<YMutableMediaType> output = YMutableMediaType::audioType(kYMediaTypeOpus);
    output->setIntAttribute(kYMediaTypeChannels, m_channels);
    output->setIntAttribute(kYMediaTypeSampleRate, m_sampleRate);
    m_outputType = output;
    return kYResultOK;
}

YResult YOpusEncoder::processSample(YMediaSample* sample, uint32_t) {
    if (!m_outputType || !sample)
        return kYResultFail;
    const double bytesPerSecond = double(m_sampleRate) * m_channels * 2;
    double time = -1.0;
    // The buffered bytes come before this sample, so the first packet starts earlier: 1920 bytes
    // left at 48000 Hz stereo are 10 ms. This has to run before the append below changes
    // m_pcm.size().
    if (sample->flags() & (kYMediaSampleHasTime | kYMediaSampleSendsTime))
        time = sample->time() - double(m_pcm.size()) / bytesPerSecond;

    YMediaSampleBuffer* buffer = sample->buffer();
    if (buffer && buffer->length() > 0)
        m_pcm.insert(m_pcm.end(), buffer->bytes(), buffer->bytes() + buffer->length());

    const double frameSeconds = double(m_frameBytes) / bytesPerSecond;
    size_t offset = 0;
    YResult result = kYResultOK;
    while (m_pcm.size() - offset >= size_t(m_frameBytes)) {
        opus_int16 frame[5760];  // 120 ms at 48000 Hz stereo is the most a 20 ms frame can need
        // The copy gives the codec aligned 16-bit values from the byte buffer.
        std::memcpy(frame, m_pcm.data() + offset, size_t(m_frameBytes));
        opus_int32 length = opus_encode(m_encoder.get(), frame, m_frameSamples, m_packet.data(),
                                        opus_int32(m_packet.size()));
        if (length < 0) {
            logMessage(kOpusEncoderTag, nullptr, kOpusEncoderDebug, "opus enc fail %d", int(length));
            // offset still points at the failing frame, so the erase below removes only frames
            // that became packets.
            result = kYResultFail;
            break;
        }
        m_queue->addObject(YMediaSample::sampleWithBytes(m_outputType, m_packet.data(), uint64_t(length),
                                                         kYMediaSampleHasTime, nullptr, time));
        if (time >= 0)
            time += frameSeconds;
        offset += size_t(m_frameBytes);
    }
    m_pcm.erase(m_pcm.begin(), m_pcm.begin() + std::ptrdiff_t(offset));
    return result;
}

YSmartPtr<YMediaSample> YOpusEncoder::takeSample() {
    if (m_queue->count() == 0)
        return nullptr;
    // Take a reference before the queue drops its own.
    YSmartPtr<YMediaSample> first(yQuery<YMediaSample>(m_queue->objectAtIndexNoRetain(0)));
    m_queue->removeFirstObject();
    return first;
}

YSmartPtr<YArray> YOpusEncoder::supportedOutputTypes() {
    if (m_outputType)
        return YArray::arrayWithObject(m_outputType);
    return YArray::arrayWithObject(YMediaType::audioType(kYMediaTypeOpus));
}

YSmartPtr<YMediaType> YOpusEncoder::outputType() {
    return m_outputType;
}

YResult YOpusEncoder::setOutputType(YMediaType* type) {
    return type && type->subtype() == kYMediaTypeOpus ? kYResultOK : kYResultFail;
}

// The application is fixed when opus_encoder_create runs, hence the refusal once a state exists.
// The value is not checked here; one that libopus rejects makes setInputType fail.
YResult YOpusEncoder::setApplication(int32_t application) {
    if (m_encoder)
        return kYResultFail;
    m_application = application;
    return kYResultOK;
}

YResult YOpusEncoder::setComplexity(int32_t complexity) {
    if (!m_encoder || opus_encoder_ctl(m_encoder.get(), OPUS_SET_COMPLEXITY(complexity)) != OPUS_OK)
        return kYResultFail;
    return kYResultOK;
}

YResult YOpusEncoder::setBitrate(int32_t bitsPerSecond) {
    if (!m_encoder || opus_encoder_ctl(m_encoder.get(), OPUS_SET_BITRATE(bitsPerSecond)) != OPUS_OK)
        return kYResultFail;
    return kYResultOK;
}
