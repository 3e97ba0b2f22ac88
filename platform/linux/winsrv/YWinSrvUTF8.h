#pragma once

#include <cstddef>
#include <cstdint>

// The first character of a UTF-8 text, as the connections type it. The lead byte gives the length
// (1 to 6 bytes, the historical forms included); each continuation byte adds its low six bits.
// Only the announced continuation bytes are read, and never past `length`: a text that ends inside
// its first character answers false, and so does an empty text. A lead byte of no form decodes to 0
// (true). With `shift` set the character is upper-cased with towupper.
class YWinSrvUTF8 {
public:
    YWinSrvUTF8() = delete;

    static bool firstCharacter(const char* text, size_t length, bool shift, uint32_t* codePoint);
};
