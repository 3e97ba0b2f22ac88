// Decodes the input as a JPEG into both 32-bit formats: every outcome is a result code, and a
// decoded bitmap keeps to the pixel limit.
#include <cstddef>
#include <cstdint>

#include "fuzz/media/ImageDecoderFuzzSupport.h"
#include "media/YImageDecoderJPEG.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<YImageDecoderJPEG> decoder(new YImageDecoderJPEG());
    fuzzImageDecoder(decoder.get(), data, size, {YBitmapFormatRGBA32, YBitmapFormatBGRA32});
    return 0;
}
