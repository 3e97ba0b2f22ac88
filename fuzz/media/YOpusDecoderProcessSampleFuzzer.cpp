// Decodes the input as Opus packets: the first byte picks the stream (bit 0: mono or stereo, bits
// 1-3: the rate among 8000 to 48000 Hz), the rest is split into packets at each 0xFF 0xFE pair.
// Every packet that decodes must give whole stereo or mono frames of at most one second.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/YMediaSample.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "media/YOpusDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const int32_t kRates[] = {8000, 12000, 16000, 24000, 48000};
    const int32_t channels = (data[0] & 1) + 1;
    const int32_t rate = kRates[((data[0] >> 1) & 7) % 5];
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::audioType(kYMediaTypeOpus);
    type->setIntAttribute(kYMediaTypeChannels, channels);
    type->setIntAttribute(kYMediaTypeSampleRate, rate);
    YSmartPtr<YOpusDecoder> decoder(new YOpusDecoder());
    if (decoder->setInputType(type) != 0)
        abort();
    size_t start = 1;
    for (size_t i = 1; i <= size; ++i) {
        const bool end = i == size || (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFE);
        if (!end)
            continue;
        YSmartPtr<YMediaSample> packet =
            YMediaSample::sampleWithBytes(type, data + start, i - start, 0, nullptr, double(start));
        if (decoder->processSample(packet, 0) == 0) {
            YSmartPtr<YMediaSample> pcm = decoder->takeSample();
            if (!pcm)
                abort();
            const uint64_t length = pcm->buffer()->length();
            if (length == 0 || length % uint64_t(channels * 2) != 0 || length > uint64_t(rate * channels * 2))
                abort();
        }
        start = i + 2;
        ++i;
    }
    return 0;
}
