/*
 * Draws part of a source bitmap into a cached bitmap and hands that to the encoder.
 * thumbnailFromBitmap passes the whole source to thumbnailFromRect, which checks the sizes, picks
 * a cache in the source's format, locks source and cache, then resizes and draws according to the
 * mode. Encoding happens before either lock is released. The encoder and the cache are raw
 * pointers that each hold one reference, given up in the destructor.
 */
#include "media/YThumbnailer.h"

#include "foundation/YData.h"
#include "media/YBitmap.h"
#include "media/YBitmapCanvas.h"
#include "media/YImageEncoder.h"

namespace {

// Aspect fit of w x h into W x H, in integers; w and h are not zero.
YIntSize fit(int64_t w, int64_t h, int64_t W, int64_t H) {
    // Compares h / w with H / W by cross multiplication, avoiding fractions. If true, the width is
    // the limit: 1920 x 1080 into 200 x 200 gives 216000 < 384000, so 200 x 112, rounded down.
    // Otherwise the height is the limit.
    if (h * W < w * H)
        return YIntSize{W, h * W / w};
    return YIntSize{w * H / h, H};
}

}  // namespace

YThumbnailer::~YThumbnailer() {
    if (m_encoder)
        m_encoder->release();
    if (m_cache)
        m_cache->release();
}

YSmartPtr<YThumbnailer> YThumbnailer::thumbnailerWithSize(int64_t width, int64_t height, YImageEncoder* encoder) {
    if (!encoder)
        return nullptr;
    YSmartPtr<YThumbnailer> thumbnailer(new YThumbnailer());
    encoder->retain();
    thumbnailer->m_encoder = encoder;
    thumbnailer->m_width = width;
    thumbnailer->m_height = height;
    return thumbnailer;
}

YSmartPtr<YMutableData> YThumbnailer::thumbnailFromBitmap(YBitmap* source, int32_t mode, uint32_t fillColor) {
    if (!source)
        return nullptr;
    const YIntSize size = source->size();
    return thumbnailFromRect(source, mode, fillColor, YIntRect{0, 0, size.width, size.height});
}

YSmartPtr<YMutableData> YThumbnailer::thumbnailFromRect(YBitmap* source, int32_t mode, uint32_t fillColor,
                                                        const YIntRect& r) {
    const int64_t W = m_width, H = m_height;
    // The fits divide by the rectangle's sides; sizes are kept small enough that the products of
    // the fit cannot overflow.
    constexpr int64_t kMaxSide = int64_t{1} << 30;
    // With sides of at most 2^30 a product reaches at most 2^60, which fits in int64_t.
    if (!source || r.width < 1 || r.height < 1 || W < 1 || H < 1 || r.width > kMaxSide || r.height > kMaxSide ||
        W > kMaxSide || H > kMaxSide)
        return nullptr;
    // The cache is reused only while the source format stays the same. detach leaves its reference
    // to m_cache, so the old bitmap must be released before it is overwritten.
    if (!m_cache || m_cache->format() != source->format()) {
        if (m_cache)
            m_cache->release();
        m_cache = YBitmapGeneric::bitmapWithFormat(source->format()).detach();
    }
    YBitmapGeneric* cache = m_cache;
    source->lock();
    cache->lock();
    YSmartPtr<YBitmapCanvas> canvas = YBitmapCanvas::canvasWithBitmap(cache);
    YResult result = kYResultOK;
    switch (mode) {
        case YThumbnailModeStretch:
            result = cache->resize(W, H);
            if (result == kYResultOK)
                canvas->drawBitmapInRect(source, r, YIntRect{0, 0, W, H});
            break;
        case YThumbnailModeFitShrink: {
            const YIntSize f = fit(r.width, r.height, W, H);
            result = cache->resize(f.width, f.height);
            if (result == kYResultOK)
                canvas->drawBitmapInRect(source, r, YIntRect{0, 0, f.width, f.height});
            break;
        }
        case YThumbnailModeFillCrop: {
            result = cache->resize(W, H);
            // A failed resize leaves the switch rather than the method, so both unlocks below
            // still run.
            if (result != kYResultOK)
                break;
            YIntRect part = r;
            const float sourceAspect = static_cast<float>(r.width) / static_cast<float>(r.height);
            const float targetAspect = static_cast<float>(W) / static_cast<float>(H);
            // The source is wider than the target: keep its height and take the middle. 1920 x
            // 1080 into 200 x 200 gives a part 1080 wide, starting 420 to the right of r.x.
            if (sourceAspect > targetAspect) {
                part.width = static_cast<int64_t>(static_cast<double>(r.height) * static_cast<double>(W) / static_cast<double>(H));
                part.x = r.x + (r.width - part.width) / 2;
            } else if (sourceAspect < targetAspect) {
                // The source is taller: 1000 x 1000 into 200 x 100 keeps the width and takes 1000
                // / 2 = 500 rows, starting 250 below r.y.
                part.height = static_cast<int64_t>(static_cast<double>(r.width) / (static_cast<double>(W) / static_cast<double>(H)));
                part.y = r.y + (r.height - part.height) / 2;
            }
            canvas->drawBitmapInRect(source, part, YIntRect{0, 0, W, H});
            break;
        }
        default: {
            result = cache->resize(W, H);
            if (result != kYResultOK)
                break;
            const YIntSize f = fit(r.width, r.height, W, H);
            // Bars go left and right. The second bar takes what remains, so an odd pixel is not
            // lost: 100 x 200 into 75 x 100 fits as 50 x 100, with bars of 12 and 13.
            if (f.width < W) {
                const int64_t first = (W - f.width) / 2;
                canvas->fillRect(fillColor, YIntRect{0, 0, first, H});
                canvas->fillRect(fillColor, YIntRect{first + f.width, 0, W - first - f.width, H});
                canvas->drawBitmapInRect(source, r, YIntRect{first, 0, f.width, f.height});
            } else {
                // The fitted width equals W here, so bars go above and below: a 200 x 112 fit in
                // 200 x 200 leaves 44 rows on each side. An exact fit makes both bars empty.
                const int64_t first = (H - f.height) / 2;
                canvas->fillRect(fillColor, YIntRect{0, 0, W, first});
                canvas->fillRect(fillColor, YIntRect{0, first + f.height, W, H - first - f.height});
                canvas->drawBitmapInRect(source, r, YIntRect{0, first, f.width, f.height});
            }
            break;
        }
    }
    YSmartPtr<YMutableData> data = YMutableData::data();
    if (result == kYResultOK)
        result = m_encoder->encode(cache, data.get());
    cache->unlock();
    source->unlock();
    return result == kYResultOK ? data : nullptr;
}
