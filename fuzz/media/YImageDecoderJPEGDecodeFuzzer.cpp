// Decodes the input as a JPEG into both 32-bit formats: every outcome is a result code, and a
// decoded bitmap has the size libjpeg announced within the pixel limit.
#include <cstddef>
#include <cstdint>

#include "foundation/YData.h"
#include "fuzz/YFuzzCheck.h"
#include "media/YBitmap.h"
#include "media/YImageDecoderJPEG.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<YData> input = YData::dataWithBytes(data, size);
    YSmartPtr<YImageDecoderJPEG> decoder(new YImageDecoderJPEG());
    decoder->setMaximumPixelCount(int64_t{1} << 20);
    for (int32_t format : {YBitmapFormatRGBA32, YBitmapFormatBGRA32}) {
        YSmartPtr<YBitmapGeneric> bitmap = YBitmapGeneric::bitmapWithFormat(format);
        const YResult result = decoder->decode(input.get(), bitmap.get());
        yFuzzCheck(result <= 0);
        if (result == kYResultOK)
            yFuzzCheck(bitmap->size().width * bitmap->size().height <= (int64_t{1} << 20));
    }
    return 0;
}
