#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YBitmap;
class YMutableData;

// Still-image formats.
enum YImageFormat : int32_t {
    YImageFormatPNG = 0,
    YImageFormatJPEG = 1,
};

// The quality of an encoder with lossy output, from 0.0 to 1.0.
class MImageEncoderQuality : public MObject {
public:
    Y_INTERFACE(MImageEncoderQuality, MObject);
    virtual void setQuality(float quality) = 0;
};

Y_STATICS(YImageEncoder);

// Turns a bitmap into image data. Implementations register under "YImageEncoder".
class YImageEncoder : public YInherits<YObject, YImageEncoder_statics::typeNameVal> {
public:
    // The first registered encoder that accepts the format, its setFormat called; null when none does.
    static YSmartPtr<YImageEncoder> encoderForFormat(int32_t imageFormat);
    // Tries every registered encoder that accepts the format until one succeeds; -1 when none
    // accepts it, else the last failure.
    [[nodiscard]] static YResult encodeImage(YBitmap* bitmap, YMutableData* output, int32_t imageFormat);

    // Replaces the output's contents with the encoded image.
    [[nodiscard]] virtual YResult encode(YBitmap* bitmap, YMutableData* output) = 0;
    virtual bool canEncodeFormat(int32_t imageFormat) = 0;
    [[nodiscard]] virtual YResult setFormat(int32_t imageFormat) = 0;
};
