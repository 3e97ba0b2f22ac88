// Decodes the input as a coded YSampleWindowList; what decodes must write, decode and write again to the
// same bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/media/MediaFuzzSupport.h"
#include "media/YSampleWindowList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzRoundTrip<YSampleWindowList>(data, size, [] { return YSmartPtr<YSampleWindowList>(new YSampleWindowList()); });
    return 0;
}
