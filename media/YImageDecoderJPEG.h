#pragma once

#include "media/YImageDecoder.h"

Y_STATICS(YImageDecoderJPEG);

// JFIF images over libjpeg-turbo, grey or colour (CMYK and YCCK are refused). A stream cut short
// is refused once read. Registered nowhere; made directly.
class YImageDecoderJPEG final : public YInherits<YImageDecoder, YImageDecoderJPEG_statics::typeNameVal> {
public:
    YImageDecoderJPEG() = default;

    // -1 for data of 9 bytes or fewer, data whose bytes 6 to 9 are not "JFIF", a libjpeg error, a
    // CMYK or YCCK image, an image over the size limit or a truncated one.
    [[nodiscard]] YResult decode(YData* data, YBitmap* bitmap) override;
};
