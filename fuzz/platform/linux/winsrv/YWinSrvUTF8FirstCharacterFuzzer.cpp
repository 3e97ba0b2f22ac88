// Decodes the first character of the input, shifted and not. The input is copied into a buffer of
// exactly its size, so a read past the end is caught by the sanitizers; a character that decodes
// must be encodable in the announced bytes (at most 31 bits) and upper-casing never fails it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/YFuzzCheck.h"
#include "platform/linux/winsrv/YWinSrvUTF8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size)
        std::memcpy(text.get(), data, size);
    uint32_t plain = 0;
    const bool decoded = YWinSrvUTF8::firstCharacter(text.get(), size, false, &plain);
    uint32_t shifted = 0;
    yFuzzCheck(YWinSrvUTF8::firstCharacter(text.get(), size, true, &shifted) == decoded);
    if (decoded) {
        yFuzzCheck(plain < (1u << 31));
        yFuzzCheck(size > 0);
    }
    return 0;
}
