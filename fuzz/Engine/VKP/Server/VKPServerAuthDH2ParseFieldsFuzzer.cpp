// The second exchange's field parser on arbitrary plaintext: it never reads outside the input,
// never answers an empty field (absent stays null), and the fields it answers fit in the input.

#include <cstdint>
#include <cstdlib>

#include "Engine/VKP/Server/VKPServerAuthDH.h"
#include "foundation/YData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<YMutableData> first, second;
    const YResult result = VKPServerAuthDH2::parseFields(data, size, &first, &second);
    uint64_t used = 0;
    for (YMutableData* field : {first.get(), second.get()}) {
        if (!field)
            continue;
        if (field->length() == 0 || field->length() > size)
            std::abort();
        used += field->length();
    }
    if (used > size)
        std::abort();
    // A success read both fields' lengths; a failure is an outside-input code, never an assert.
    if (result > 0 || (result < 0 && result != kYResultOverflow && result != kYResultInsufficientData &&
                       result != kYResultFail))
        std::abort();
    return 0;
}
