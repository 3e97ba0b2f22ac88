// Reads the input as a ScrapData block, writes what was read, reads that and writes it again: the
// two written blocks must be equal (dynamic types get new names on each read but are written
// without one, and every tag read has both strings).

#include <cstdint>
#include <cstring>

#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "foundation/YLogger.h"
#include "fuzz/YFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<VKClipboard> first = VKClipboard::clipboard();
    first->setScrapData(YData::dataWithBytes(data, size));
    YSmartPtr<YMutableData> once = first->scrapData();
    YSmartPtr<VKClipboard> second = VKClipboard::clipboard();
    second->setScrapData(once);
    yFuzzCheck(second->types()->count() == first->types()->count());
    YSmartPtr<YMutableData> twice = second->scrapData();
    yFuzzCheck(once->length() == twice->length() && std::memcmp(once->bytes(), twice->bytes(), once->length()) == 0);
    return 0;
}
