#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YBitmap;
class YData;

Y_STATICS(YImageDecoder);

// Turns image data into a bitmap. Implementations register under "YImageDecoder".
//
// Image data comes from outside (the clipboard): a decoder refuses, before allocating, an image
// that announces more than maximumPixelCount pixels.
class YImageDecoder : public YInherits<YObject, YImageDecoder_statics::typeNameVal> {
public:
    static constexpr int64_t kDefaultMaximumPixelCount = int64_t{1} << 26;

    // -1 for null data or bitmap. Platform decoders are tried first, then the others in registry
    // order; 0 from the first that succeeds, else the last decoder's code (-1 when none was tried).
    [[nodiscard]] static YResult decodeImage(YData* data, YBitmap* bitmap);

    virtual bool isPlatformDecoder() { return false; }
    // Resizes the bitmap to the image and fills it, converted to the bitmap's format. A failed
    // resize (-4) is passed on.
    [[nodiscard]] virtual YResult decode(YData* data, YBitmap* bitmap) = 0;

    int64_t maximumPixelCount() const { return m_maximumPixelCount; }
    void setMaximumPixelCount(int64_t count) { m_maximumPixelCount = count; }
    // Whether an announced width x height is within the limit.
    bool acceptsSize(int64_t width, int64_t height) const;

private:
    int64_t m_maximumPixelCount = kDefaultMaximumPixelCount;
};
