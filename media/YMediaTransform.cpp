/*
 * Holds the base answers of the transform classes and the sizing helpers of the video encoder. The
 * base pull operations and the display names answer null until a subclass replaces them. The level
 * helpers share one table lookup, while the bitrate estimate works from the frame size and quality
 * alone.
 */
#include "media/YMediaTransform.h"

#include "foundation/YArray.h"
#include "foundation/YString.h"
#include "media/YMediaSample.h"
#include "media/YMediaType.h"

namespace {

struct LevelLimit {
    int32_t level;
    int32_t macroblocks;
    YIntSize size;
};

constexpr LevelLimit kLevelLimits[] = {
    {13, 396, {352, 288}},     {30, 1620, {720, 576}},    {31, 3600, {1280, 720}},
    {32, 5120, {1280, 1024}},  {40, 8192, {1920, 1080}},  {41, 8192, {1920, 1080}},
    {42, 8704, {1920, 1080}},  {50, 22080, {3680, 1536}}, {51, 36864, {4096, 2160}},
    {52, 36864, {4096, 2160}},
};

// Matches the level exactly and does not round to a neighbour: 20 has no row, so the callers
// answer zero limits.
const LevelLimit* findLevel(int32_t level) {
    for (const LevelLimit& row : kLevelLimits)
        if (row.level == level)
            return &row;
    return nullptr;
}

}  // namespace

YSmartPtr<YMediaSample> YMediaTransform::takeSample() {
    return nullptr;
}

YSmartPtr<YArray> YMediaTransform::supportedOutputTypes() {
    return nullptr;
}

YSmartPtr<YMediaType> YMediaTransform::outputType() {
    return nullptr;
}

YSmartPtr<YString> YVideoEncoder::name() {
    return nullptr;
}

int32_t YVideoEncoder::estimatedBitrate(int64_t width, int64_t height, double quality) {
    // Each side is rounded up to a multiple of 16 first: 1920 x 1080 counts as 1920 x 1088, which
    // is 8160 macroblocks.
    const int64_t macroblocks = ((width + 15) / 16 * 16) * ((height + 15) / 16 * 16) / 256;
    if (macroblocks < 2700)
        return 307200;
    // The factor stays at 1.0 up to quality 0.5, then climbs to 1.7 at quality 1. For 1280 x 720
    // (3600 macroblocks) that takes the rate from about 160000 to about 272000.
    const double factor = quality < 0.5 ? 1.0 : 1.0 + 2.0 * (0.7 * (quality - 0.5));
    const double rate = ((static_cast<double>(macroblocks) / 2700.0) * 200000.0 * 0.6) * factor;
    return static_cast<int32_t>(rate);
}

int32_t YVideoEncoder::maxFrameMacroblocksForLevel(int32_t level) {
    const LevelLimit* row = findLevel(level);
    return row ? row->macroblocks : 0;
}

YIntSize YVideoEncoder::maxFrameSizeForLevel(int32_t level) {
    const LevelLimit* row = findLevel(level);
    return row ? row->size : YIntSize{0, 0};
}

YSmartPtr<YString> YAudioEncoder::name() {
    return nullptr;
}

YSmartPtr<YString> YAudioDecoder::name() {
    return nullptr;
}

YSmartPtr<YString> YVideoDecoder::name() {
    return nullptr;
}
