/*
 * Picks encoders for a format from the class registry, in registry order. One entry point hands a
 * configured encoder to the caller; the other runs the candidates itself and moves on to the next
 * when one fails.
 */
#include "media/YImageEncoder.h"

#include "foundation/YClassFactory.h"

YSmartPtr<YImageEncoder> YImageEncoder::encoderForFormat(int32_t imageFormat) {
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    const int64_t count = registry->countImplementations(true, YImageEncoder_statics::typeNameVal);
    for (int64_t i = 0; i < count; ++i) {
        YSmartPtr<YImageEncoder> encoder =
            registry->createInstanceAs<YImageEncoder>(YImageEncoder_statics::typeNameVal, i);
        if (!encoder)
            continue;
        // The format is set first; only then does the encoder say whether it takes it.
        (void)encoder->setFormat(imageFormat);
        // This answer alone decides; the result of setFormat is ignored, so an encoder that
        // refuses the format is simply passed over and released.
        if (encoder->canEncodeFormat(imageFormat))
            return encoder;
    }
    return nullptr;
}

YResult YImageEncoder::encodeImage(YBitmap* bitmap, YMutableData* output, int32_t imageFormat) {
    YSmartPtr<YClassFactory> registry = YClassFactory::shared();
    const int64_t count = registry->countImplementations(true, YImageEncoder_statics::typeNameVal);
    YResult result = kYResultFail;
    for (int64_t i = 0; i < count; ++i) {
        YSmartPtr<YImageEncoder> encoder =
            registry->createInstanceAs<YImageEncoder>(YImageEncoder_statics::typeNameVal, i);
        if (!encoder || !encoder->canEncodeFormat(imageFormat))
            continue;
        // A refused format counts as a failure of this encoder: encode is skipped, the code is
        // kept as the result so far, and the loop goes on to the next candidate.
        result = encoder->setFormat(imageFormat);
        if (result == kYResultOK)
            result = encoder->encode(bitmap, output);
        if (result == kYResultOK)
            return kYResultOK;
    }
    return result;
}
