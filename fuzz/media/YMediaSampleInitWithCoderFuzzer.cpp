// Decodes the input as a coded YMediaSample; what decodes must write, decode and write again to the
// same bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/media/MediaFuzzSupport.h"
#include "media/YMediaSample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzRoundTrip<YMutableMediaSample>(data, size, [] { return YSmartPtr<YMutableMediaSample>(new YMutableMediaSample()); });
    return 0;
}
