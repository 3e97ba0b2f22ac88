// Decodes the input as a coded YSampleInfoRects; what decodes must write, decode and write again to the
// same bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/media/MediaFuzzSupport.h"
#include "media/YSampleInfoRects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzRoundTrip<YSampleInfoRects>(data, size, [] { return YSmartPtr<YSampleInfoRects>(new YSampleInfoRects()); });
    return 0;
}
