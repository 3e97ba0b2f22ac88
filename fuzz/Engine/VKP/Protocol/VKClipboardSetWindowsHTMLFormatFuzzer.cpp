// Reads the input as a Windows HTML clipboard block. Accepted, the clipboard holds "public.html"
// data starting with the UTF-8 byte-order mark and no longer than the input plus that mark;
// refused, the clipboard is unchanged.

#include <cstdint>
#include <cstring>

#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "fuzz/YFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<VKClipboard> clipboard = VKClipboard::clipboard();
    const YResult result = clipboard->setWindowsHTMLFormat(YData::dataWithBytes(data, size));
    if (result != kYResultOK) {
        yFuzzCheck(result == -1 && clipboard->isEmpty());
        return 0;
    }
    YSmartPtr<YData> html = clipboard->html();
    yFuzzCheck(html && html->length() >= 3 && html->length() <= size + 3);
    const auto* bytes = static_cast<const uint8_t*>(html->bytes());
    yFuzzCheck(std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0);
    return 0;
}
