// Decodes the input as a coded YMediaType; what decodes must write, decode and write again to the
// same bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/media/MediaFuzzSupport.h"
#include "media/YMediaType.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzRoundTrip<YMediaType>(data, size, [] { return YSmartPtr<YMediaType>(new YMediaType()); });
    return 0;
}
