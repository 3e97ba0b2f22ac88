/*
 * Encodes bytes as Base64 text and decodes such text back into bytes. Both encoders share one
 * routine, templated on the character type: one feeds it 3072-byte steps and appends UTF-16 units
 * to a string, the other writes straight into the grown tail of a data object. The decoder sizes
 * its result first, then turns groups of four characters into three bytes and gives up with null
 * at the first group holding a foreign character.
 */
#include "net/YBase64.h"

#include "foundation/YData.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint64_t encodedLength(uint64_t length) {
    // Rounds up to whole groups of three, so padding is counted: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    return (length + 2) / 3 * 4;
}

// Writes the text of the bytes (encodedLength(length) characters) to out.
template <class Char>
void encodeInto(const uint8_t* bytes, uint64_t length, Char* out) {
    uint64_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        *out++ = static_cast<Char>(kAlphabet[group >> 18]);
        *out++ = static_cast<Char>(kAlphabet[(group >> 12) & 63]);
        *out++ = static_cast<Char>(kAlphabet[(group >> 6) & 63]);
        *out++ = static_cast<Char>(kAlphabet[group & 63]);
    }
    const uint64_t rest = length - i;
    if (rest == 0)
        return;
    // One or two bytes are left here, and the second is read only when it exists. The single byte
    // 77 gives the indexes 19 and 16, so the text is "TQ==".
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    *out++ = static_cast<Char>(kAlphabet[group >> 18]);
    *out++ = static_cast<Char>(kAlphabet[(group >> 12) & 63]);
    *out++ = static_cast<Char>(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    *out++ = static_cast<Char>('=');
}

// The value of one character, or -1 for a character outside the alphabet.
int32_t valueOf(char16_t c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

YSmartPtr<YMutableString> base64EncodeData(YData* data) {
    YSmartPtr<YMutableString> text = YMutableString::string();
    const uint64_t length = data ? data->length() : 0;
    if (length == 0)
        return text;
    // Encoded in steps so that a large input needs no second full-size buffer of UTF-16 units.
    constexpr uint64_t kStep = 3 * 1024;
    // The step is a multiple of three, so only the last step can produce '=' and the pieces join
    // into one valid text. A full step fills exactly 4096 units.
    char16_t units[kStep / 3 * 4];
    const uint8_t* bytes = static_cast<const uint8_t*>(data->bytes());
    for (uint64_t offset = 0; offset < length; offset += kStep) {
        const uint64_t n = length - offset < kStep ? length - offset : kStep;
        encodeInto(bytes + offset, n, units);
        text->appendCharacters(units, encodedLength(n));
    }
    return text;
}

void base64AppendToData(YData* source, YMutableData* destination) {
    const uint64_t length = source ? source->length() : 0;
    if (!destination || length == 0)
        return;
    // The old length is the write position. The pointer is asked for after the growth, so that it
    // belongs to the resized buffer.
    const uint64_t start = destination->length();
    destination->setLength(start + encodedLength(length));
    encodeInto(static_cast<const uint8_t*>(source->bytes()), length,
               reinterpret_cast<char*>(destination->mutableBytes() + start));
}

YSmartPtr<YMutableData> base64DecodeString(YString* string) {
    YSmartPtr<YMutableData> result = YMutableData::data();
    if (!string)
        return result;
    const char16_t* units = string->characters();
    uint64_t length = string->length();
    // Only trailing '=' are dropped, however many there are; one further in reaches valueOf and
    // makes the decoding fail.
    while (length > 0 && units[length - 1] == '=')
        --length;
    if (length == 0)
        return result;

    const uint64_t groups = length / 4;
    const uint64_t rest = length % 4;
    // Two leftover characters give one byte and three give two: 7 characters make 3 + 2 = 5 bytes.
    result->setLength(groups * 3 + (rest >= 2 ? rest - 1 : 0));
    uint8_t* out = result->mutableBytes();
    uint64_t i = 0;
    for (uint64_t g = 0; g < groups; ++g, i += 4) {
        const int32_t a = valueOf(units[i]);
        const int32_t b = valueOf(units[i + 1]);
        const int32_t c = valueOf(units[i + 2]);
        const int32_t d = valueOf(units[i + 3]);
        // -1 has every bit set, so the OR is negative exactly when at least one value is -1. For
        // "TWFu" the values 19, 22, 5, 46 become the bytes 77, 97, 110.
        if ((a | b | c | d) < 0)
            return nullptr;
        *out++ = static_cast<uint8_t>((a << 2) | (b >> 4));
        *out++ = static_cast<uint8_t>((b << 4) | (c >> 2));
        *out++ = static_cast<uint8_t>((c << 6) | d);
    }
    // One leftover character carries fewer than eight bits: it is dropped unread.
    if (rest >= 2) {
        const int32_t a = valueOf(units[i]);
        const int32_t b = valueOf(units[i + 1]);
        // With two characters left, 0 stands in for the third so that it cannot trip the sign test
        // below.
        const int32_t c = rest == 3 ? valueOf(units[i + 2]) : 0;
        if ((a | b | c) < 0)
            return nullptr;
        *out++ = static_cast<uint8_t>((a << 2) | (b >> 4));
        if (rest == 3)
            *out++ = static_cast<uint8_t>((b << 4) | (c >> 2));
    }
    return result;
}
