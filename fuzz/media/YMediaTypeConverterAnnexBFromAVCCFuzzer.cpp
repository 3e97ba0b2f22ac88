// Reads the input as an AVCC configuration record. What converts to start-code form must convert
// back to a record whose start-code form is the same bytes with the same NAL length size (NAL units
// may split differently when a parameter set holds a start code).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/YData.h"
#include "fuzz/media/MediaFuzzSupport.h"
#include "media/YMediaTypeConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t nalLengthSize = 0;
    YSmartPtr<YData> annexB = YMediaTypeConverter::annexBFromAVCC(data, size, &nalLengthSize);
    if (!annexB)
        return 0;
    fuzzCheck(nalLengthSize >= 1 && nalLengthSize <= 4);
    const uint8_t* bytes = static_cast<const uint8_t*>(annexB->bytes());
    YSmartPtr<YData> record = YMediaTypeConverter::avccFromAnnexB(bytes, annexB->length(), nalLengthSize);
    if (!record)
        return 0;
    int32_t again = 0;
    YSmartPtr<YData> annexBAgain = YMediaTypeConverter::annexBFromAVCC(
        static_cast<const uint8_t*>(record->bytes()), record->length(), &again);
    fuzzCheck(annexBAgain && again == nalLengthSize);
    fuzzCheck(annexBAgain->length() == annexB->length());
    const uint8_t* other = static_cast<const uint8_t*>(annexBAgain->bytes());
    for (uint64_t i = 0; i < annexB->length(); ++i)
        fuzzCheck(other[i] == bytes[i]);
    return 0;
}
