/*
 * Decodes the first character of a UTF-8 text by taking the lead byte's payload bits and shifting
 * in six more for each continuation byte.
 */
#include "platform/linux/winsrv/YWinSrvUTF8.h"

#include <cwctype>

bool YWinSrvUTF8::firstCharacter(const char* text, size_t length, bool shift, uint32_t* codePoint) {
    if (!text || length == 0)
        return false;
    const auto lead = static_cast<uint8_t>(text[0]);
    size_t count = 0;  // continuation bytes
    uint32_t value = 0;
    if (lead < 0x80) {
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        count = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 3;
        value = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        count = 4;
        value = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        count = 5;
        value = lead & 0x01;
    }
    // The lead byte is not in count, so a three-byte form (count 2) needs length 3; on failure
    // codePoint stays untouched.
    if (count >= length)
        return false;
    // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    for (size_t i = 1; i <= count; ++i)
        value = (value << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
    if (shift)
        value = static_cast<uint32_t>(std::towupper(static_cast<wint_t>(value)));
    *codePoint = value;
    return true;
}
