#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "media/YMediaTransform.h"

class YMediaType;
class YMutableArray;
struct OpusEncoder;

// 16-bit PCM in, one Opus packet per 20 ms out. PCM short of a frame waits for the next sample; a
// packet's time is that of its first PCM byte (the input's time less what was still buffered).
// Finished packets queue until taken.
//
// No lock: one thread at a time (the sound module's thread).
Y_STATICS(YOpusEncoder);

class YOpusEncoder final : public YInherits<YAudioEncoder, YOpusEncoder_statics::typeNameVal> {
public:
    YOpusEncoder();
    ~YOpusEncoder() override;

    YOpusEncoder(const YOpusEncoder&) = delete;
    YOpusEncoder& operator=(const YOpusEncoder&) = delete;

    // Null: the encoder has no display name.
    YSmartPtr<YString> name() override;
    // pcm, 16 bits, 1 or 2 channels at 8000, 12000, 16000, 24000 or 48000 Hz; each accepted type
    // makes a new codec state. A refused type keeps the previous one.
    [[nodiscard]] YResult setInputType(YMediaType* type) override;
    // -1 before an input type, or when the codec fails: the frames encoded in this call are then
    // queued and gone from the PCM buffer, the failing frame and the rest stay.
    [[nodiscard]] YResult processSample(YMediaSample* sample, uint32_t flags) override;
    YSmartPtr<YMediaSample> takeSample() override;
    YSmartPtr<YArray> supportedOutputTypes() override;
    YSmartPtr<YMediaType> outputType() override;
    // 0 for an opus type, -1 otherwise; stores nothing.
    [[nodiscard]] YResult setOutputType(YMediaType* type) override;

    // Applies to the next accepted input type: 0 while no codec state exists, else -1.
    [[nodiscard]] YResult setApplication(int32_t application);
    [[nodiscard]] YResult setComplexity(int32_t complexity);
    // Bits per second.
    [[nodiscard]] YResult setBitrate(int32_t bitsPerSecond);

    // PCM bytes waiting for a whole frame.
    uint64_t bufferedBytes() const { return m_pcm.size(); }

private:
    int32_t m_application;
    // Frees the codec state; defined beside the codec calls.
    struct CodecDeleter {
        void operator()(OpusEncoder* state) const;
    };
    std::unique_ptr<OpusEncoder, CodecDeleter> m_encoder;
    YSmartPtr<YMediaType> m_outputType;
    int32_t m_sampleRate = 0;
    int32_t m_channels = 0;
    int64_t m_frameBytes = 0;
    int32_t m_frameSamples = 0;  // per channel
    std::vector<uint8_t> m_pcm;     // keeps its capacity when it shrinks
    std::vector<uint8_t> m_packet;  // scratch, one raw frame long
    YSmartPtr<YMutableArray> m_queue;  // oldest first
};
