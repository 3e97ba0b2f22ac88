// Decodes the input as Base64 text, each byte one character (so that no byte is refused before the
// decoder sees it). Decoded bytes are encoded again: that text must be canonical
// Base64 of the right length and decode to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"
#include "fuzz/YFuzzCheck.h"
#include "net/YBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> units(size * 2);
    for (size_t i = 0; i < size; ++i)
        units[2 * i] = data[i];
    YSmartPtr<YString> text = size > 0 ? YString::stringWithBytes(units.data(), units.size(), YStringEncodingUTF16LE)
                                       : YString::stringWithUTF8String("");
    yFuzzCheck(text != nullptr);
    YSmartPtr<YMutableData> decoded = base64DecodeString(text);
    if (!decoded)
        return 0;
    // At most three bytes for every four characters.
    yFuzzCheck(decoded->length() <= (size / 4) * 3 + 2);
    YSmartPtr<YMutableString> encoded = base64EncodeData(decoded);
    yFuzzCheck(encoded != nullptr);
    yFuzzCheck(encoded->length() == (decoded->length() + 2) / 3 * 4);
    YSmartPtr<YMutableData> again = base64DecodeString(encoded);
    yFuzzCheck(again != nullptr && again->isEqual(decoded.get()));

    YSmartPtr<YMutableData> appended = YMutableData::data();
    base64AppendToData(decoded, appended);
    const char* utf8 = YString::UTF8String(encoded);
    yFuzzCheck(utf8 && appended->length() == strlen(utf8));
    yFuzzCheck(appended->length() == 0 || memcmp(appended->bytes(), utf8, appended->length()) == 0);
    return 0;
}
