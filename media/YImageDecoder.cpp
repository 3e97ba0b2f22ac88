/*
 * Decodes an image by creating the registered decoders one at a time until one succeeds. A
 * platform decoder runs as soon as it is met, while the others are kept in a list for a second
 * pass. The size test is for decoders to apply to the dimensions a header announces.
 */
#include "media/YImageDecoder.h"

#include <vector>

#include "foundation/YClassFactory.h"

YResult YImageDecoder::decodeImage(YData* data, YBitmap* bitmap) {
    if (!data || !bitmap)
        return kYResultFail;
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    const int64_t count = registry->countImplementations(true, YImageDecoder_statics::typeNameVal);
    std::vector<YSmartPtr<YImageDecoder>> others;
    YResult result = kYResultFail;
    for (int64_t i = 0; i < count; ++i) {
        YSmartPtr<YImageDecoder> decoder =
            registry->createInstanceAs<YImageDecoder>(YImageDecoder_statics::typeNameVal, i);
        if (!decoder)
            continue;
        if (!decoder->isPlatformDecoder()) {
            others.push_back(decoder);
            continue;
        }
        result = decoder->decode(data, bitmap);
        if (result == kYResultOK)
            return kYResultOK;
    }
    for (const YSmartPtr<YImageDecoder>& decoder : others) {
        result = decoder->decode(data, bitmap);
        if (result == kYResultOK)
            return kYResultOK;
    }
    return result;
}

bool YImageDecoder::acceptsSize(int64_t width, int64_t height) const {
    // A product too large for 64 bits counts as over the limit. With the default limit of
    // 67,108,864, 8192 x 8192 just passes and 8193 x 8192 does not; a zero side passes.
    int64_t pixels = 0;
    return width >= 0 && height >= 0 && !__builtin_mul_overflow(width, height, &pixels) && pixels <= m_maximumPixelCount;
}
