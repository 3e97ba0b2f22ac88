#pragma once

#include "media/YImageDecoder.h"

Y_STATICS(YImageDecoderQt);

// Every image format Qt reads (PNG, JPEG, GIF, BMP...). Needs the process's QGuiApplication.
class YImageDecoderQt final : public YInherits<YImageDecoder, YImageDecoderQt_statics::typeNameVal> {
public:
    YImageDecoderQt() = default;

    // -5 for a null bitmap or null or empty data; -1 for data Qt cannot read or an image over the
    // size limit. A YBitmapQt adopts the image; any other bitmap is resized and gets the pixels
    // converted to its format, with straight (not premultiplied) alpha.
    [[nodiscard]] YResult decode(YData* data, YBitmap* bitmap) override;
};
