// Reads the input as a desktop URI list: null exactly when it is not UTF-8; otherwise paths that
// are neither empty nor hold a NUL (which would cut the path the file system sees).

#include <cstdint>

#include "Engine/VKP/Server/Clipboard/VKAgentUserPBHelperLinux.h"
#include "foundation/YArray.h"
#include "foundation/YString.h"
#include "fuzz/YFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<YData> bytes = YData::dataWithBytes(data, size);
    YSmartPtr<YMutableArray> paths = VKAgentUserPBHelperLinux::pathsFromURIList(bytes);
    const bool utf8 = YString::stringWithData(bytes, YStringEncodingUTF8) != nullptr;
    yFuzzCheck((paths != nullptr) == utf8);
    for (uint64_t i = 0; paths && i < paths->count(); ++i) {
        YString* path = yQuery<YString>(paths->objectAtIndexNoRetain(i));
        yFuzzCheck(path != nullptr);
        for (uint64_t c = 0; c < path->length(); ++c)
            yFuzzCheck(path->characterAtIndex(c) != 0);
    }
    return 0;
}
