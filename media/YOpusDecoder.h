#pragma once

#include <cstdint>
#include <memory>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "media/YMediaTransform.h"

class YMediaType;
class YMutableData;
struct OpusDecoder;

// Opus packets in, 16-bit PCM out. Keeps only the last decoded sample until it is taken.
//
// No lock: one thread at a time.
Y_STATICS(YOpusDecoder);

class YOpusDecoder final : public YInherits<YAudioDecoder, YOpusDecoder_statics::typeNameVal> {
public:
    YOpusDecoder();
    ~YOpusDecoder() override;

    YOpusDecoder(const YOpusDecoder&) = delete;
    YOpusDecoder& operator=(const YOpusDecoder&) = delete;

    // "opus".
    YSmartPtr<YString> name() override;
    // opus, 1 or 2 channels at 8000, 12000, 16000, 24000 or 48000 Hz.
    [[nodiscard]] YResult setInputType(YMediaType* type) override;
    // One packet; -1 before an input type, or for a packet the codec refuses (the pending sample
    // then stays as it was).
    [[nodiscard]] YResult processSample(YMediaSample* sample, uint32_t flags) override;
    YSmartPtr<YMediaSample> takeSample() override;
    YSmartPtr<YArray> supportedOutputTypes() override;
    YSmartPtr<YMediaType> outputType() override;
    [[nodiscard]] YResult setOutputType(YMediaType*) override { return kYResultNotImplemented; }

private:
    // Frees the codec state; defined beside the codec calls.
    struct CodecDeleter {
        void operator()(OpusDecoder* state) const;
    };
    std::unique_ptr<OpusDecoder, CodecDeleter> m_decoder;
    int32_t m_sampleRate = 0;
    int32_t m_channels = 0;
    YSmartPtr<YMediaSample> m_pending;
    YSmartPtr<YMediaType> m_outputType;
    YSmartPtr<YMutableData> m_scratch;  // one second of 16-bit PCM
};
