#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "foundation/YData.h"
#include "fuzz/YFuzzCheck.h"
#include "media/YBitmap.h"
#include "media/YImageDecoder.h"

// Decodes the input into an empty bitmap of each format under a 2^20-pixel limit: every outcome is
// a result code, and a decoded bitmap keeps to the limit.
inline void fuzzImageDecoder(YImageDecoder* decoder, const uint8_t* data, size_t size, std::initializer_list<int32_t> formats) {
    constexpr int64_t kLimit = int64_t{1} << 20;
    YSmartPtr<YData> input = YData::dataWithBytes(data, size);
    decoder->setMaximumPixelCount(kLimit);
    for (int32_t format : formats) {
        YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(format);
        const YResult result = decoder->decode(input.get(), bitmap.get());
        yFuzzCheck(result <= 0);
        if (result == kYResultOK)
            yFuzzCheck(bitmap->size().width * bitmap->size().height <= kLimit);
    }
}
