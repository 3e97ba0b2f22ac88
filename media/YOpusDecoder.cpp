/*
 * Decodes Opus packets to 16-bit PCM samples through libopus. setInputType has to succeed first:
 * it creates the decoder, the scratch buffer and the PCM output type together, so all three agree
 * on rate and channels. processSample decodes one packet into the scratch buffer and leaves the
 * result in m_pending for takeSample. The decoder carries state from packet to packet, so they
 * have to arrive in stream order.
 */
#include "media/YOpusDecoder.h"

#include <opus.h>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YLogger.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YOpusPrivate.h"

namespace {

constexpr const char* kOpusDecoderTag = "YOpusDecoder";
constexpr int32_t kOpusDecoderDebug = 3;

}  // namespace

void YOpusDecoder::CodecDeleter::operator()(OpusDecoder* state) const {
    opus_decoder_destroy(state);
}

YOpusDecoder::YOpusDecoder() = default;

YOpusDecoder::~YOpusDecoder() = default;

YSmartPtr<YString> YOpusDecoder::name() {
    return YString::stringWithUTF8String("opus");
}

YResult YOpusDecoder::setInputType(YMediaType* type) {
    if (!type || type->subtype() != kYMediaTypeOpus || !type->hasAttribute(kYMediaTypeSampleRate) ||
        !type->hasAttribute(kYMediaTypeChannels))
        return kYResultFail;
    int64_t rate = type->int64Attribute(kYMediaTypeSampleRate);
    int64_t channels = type->int64Attribute(kYMediaTypeChannels);
    if (!yIsOpusRate(rate) || (channels != 1 && channels != 2))
        return kYResultFail;
    int error = 0;
    // Held in a local until it is known to be good, so a failure leaves the earlier decoder and
    // output type in use.
    OpusDecoder* state = opus_decoder_create(opus_int32(rate), int(channels), &error);
    if (error != OPUS_OK || !state) {
        if (state)
            opus_decoder_destroy(state);
        logMessage(kOpusDecoderTag, nullptr, kOpusDecoderDebug, "opus_decoder_create failed (%d)", error);
        return kYResultFail;
    }
    m_decoder.reset(state);
    m_sampleRate = int32_t(rate);
    m_channels = int32_t(channels);
    // Room for one second of 16-bit samples: 48000 * 2 * 2 = 192000 bytes for stereo at 48 kHz. An
    // Opus packet lasts at most 120 ms, so it fits.
    m_scratch = YMutableData::dataWithLength(uint64_t(rate * channels * 2));
    YSmartPtr<YMutableMediaType> output = YMutableMediaType::audioType(kYMediaTypePCM);
    output->setIntAttribute(kYMediaTypeChannels, m_channels);
    output->setIntAttribute(kYMediaTypeSampleRate, m_sampleRate);
    output->setIntAttribute(kYMediaTypeDepthBits, 16);
    m_outputType = output;
    return kYResultOK;
}

YResult YOpusDecoder::processSample(YMediaSample* sample, uint32_t) {
    if (!m_decoder || !sample)
        return kYResultFail;
    YMediaSampleBuffer* buffer = sample->buffer();
    uint64_t length = buffer ? buffer->length() : 0;
    // opus_decode takes its limit in samples per channel: 192000 bytes of stereo give 48000.
    int maxSamples = int((m_scratch->length() / uint64_t(m_channels)) / 2);
    // libopus treats an empty packet as a lost one and would make up audio, so length 0 is turned
    // into an error. A missing buffer also has length 0 and is never read.
    int decoded = length == 0 || length > uint64_t(INT32_MAX)
                      ? -1
                      : opus_decode(m_decoder.get(), buffer->bytes(), opus_int32(length),
                                    reinterpret_cast<opus_int16*>(m_scratch->mutableBytes()), maxSamples, 0);
    if (decoded < 1) {
        logMessage(kOpusDecoderTag, nullptr, kOpusDecoderDebug, "opus decode failed");
        return kYResultFail;
    }
    // decoded counts samples per channel, so 960 in stereo make 960 * 2 * 2 = 3840 bytes.
    m_pending = YMediaSample::sampleWithBytes(m_outputType, m_scratch->bytes(),
                                              uint64_t(decoded) * uint64_t(m_channels) * 2, kYMediaSampleHasTime,
                                              nullptr, sample->time());
    return kYResultOK;
}

YSmartPtr<YMediaSample> YOpusDecoder::takeSample() {
    YSmartPtr<YMediaSample> pending = std::move(m_pending);
    return pending;
}

YSmartPtr<YArray> YOpusDecoder::supportedOutputTypes() {
    // Before an input type is accepted, the answer is a plain PCM type without rate or channels.
    if (m_outputType)
        return YArray::arrayWithObject(m_outputType);
    return YArray::arrayWithObject(YMediaType::audioType(kYMediaTypePCM));
}

YSmartPtr<YMediaType> YOpusDecoder::outputType() {
    return m_outputType;
}
