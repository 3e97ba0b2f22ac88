#pragma once

#include <cstdint>

#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YBitmap;
class YBitmapGeneric;
class YImageEncoder;
class YMutableData;

// How the source fills the thumbnail.
enum YThumbnailMode : int32_t {
    YThumbnailModeFillCrop = 0,   // fills it, the longer side cropped around the centre
    YThumbnailModeFitBars = 1,    // any value other than 0, 2 and 3: fits, the rest in the fill colour
    YThumbnailModeStretch = 2,    // fills it, aspect not kept
    YThumbnailModeFitShrink = 3,  // fits, the thumbnail shrunk to the fitted size
};

Y_STATICS(YThumbnailer);

// Renders bitmaps into encoded thumbnails of one size, reusing one bitmap between calls. Not
// locked: one thread at a time.
class YThumbnailer final : public YInherits<YObject, YThumbnailer_statics::typeNameVal> {
public:
    YThumbnailer() = default;
    ~YThumbnailer() override;
    YThumbnailer(const YThumbnailer&) = delete;
    YThumbnailer& operator=(const YThumbnailer&) = delete;

    // Null for a null encoder.
    static YSmartPtr<YThumbnailer> thumbnailerWithSize(int64_t width, int64_t height, YImageEncoder* encoder);

    // The encoded thumbnail of the whole source; null when the source or the size is empty or
    // encoding fails. fillColor is an RGBA32 word.
    YSmartPtr<YMutableData> thumbnailFromBitmap(YBitmap* source, int32_t mode, uint32_t fillColor);
    // The same over a rectangle of the source, which must lie inside it.
    YSmartPtr<YMutableData> thumbnailFromRect(YBitmap* source, int32_t mode, uint32_t fillColor, const YIntRect& rect);

    // The last rendered thumbnail, before encoding (null before the first).
    YBitmapGeneric* bitmap() const { return m_cache; }

private:
    YImageEncoder* m_encoder = nullptr;  // retained
    int64_t m_width = 0;
    int64_t m_height = 0;
    YBitmapGeneric* m_cache = nullptr;  // retained
};
