#pragma once

#include "media/YImageEncoder.h"

Y_STATICS(YImageEncoderJPEG);

// Baseline JPEG (4:2:0, accurate integer DCT) over libjpeg-turbo. Both 32-bit formats are read as
// bytes blue, green, red, ignored: that is how the display server's frame buffer arrives, labelled
// RGBA32. 16-bit bitmaps are widened row by row. Rows are taken bottom-up for a flipped bitmap.
//
// Not locked: one encoder serves one thread at a time.
class YImageEncoderJPEG final
    : public YInheritsImplements1<YImageEncoder, MImageEncoderQuality, YImageEncoderJPEG_statics::typeNameVal> {
public:
    YImageEncoderJPEG() = default;

    // -1, with the output emptied, when the bitmap has no pixels, a zero size or a format outside
    // 0-3, or when libjpeg fails (its message goes to the log).
    [[nodiscard]] YResult encode(YBitmap* bitmap, YMutableData* output) override;
    bool canEncodeFormat(int32_t imageFormat) override { return imageFormat == YImageFormatJPEG; }
    [[nodiscard]] YResult setFormat(int32_t imageFormat) override {
        return imageFormat == YImageFormatJPEG ? kYResultOK : kYResultFail;
    }
    // Stored as given; encode clamps it to [0, 1] and takes 0.7 for NaN.
    void setQuality(float quality) override { m_quality = quality; }
    float quality() const { return m_quality; }

    // libjpeg's quality (0-100) for an encoder quality.
    static int libjpegQuality(float quality);

private:
    float m_quality = 0.7f;
};
