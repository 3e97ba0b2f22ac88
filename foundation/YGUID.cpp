/*
 * Makes, parses, prints and compares 16-byte identifiers. The factory methods and copy fill
 * m_bytes of a new object before handing it out, and the other methods only read it. Printing and
 * parsing walk the same two tables, kGroupSizes for the hyphens and kTextOrder for the byte
 * positions, so a printed plain form parses back to the same bytes.
 */
#include "foundation/YGUID.h"

#include <cstring>

#include "foundation/YData.h"
#include "foundation/YRandom.h"
#include "foundation/YString.h"

namespace {

// Text position of each byte: the first three groups are little-endian numbers.
constexpr int kTextOrder[YGUID::kByteCount] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

// Bytes of each group, in text order.
constexpr int kGroupSizes[] = {4, 2, 2, 2, 6};

// Answers -1 for any other character, the terminating zero included, which is how the parser stops
// at the end of a short string.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text form into `text` (37 bytes with the terminator; braces add 2).
void formatGUID(const uint8_t* bytes, bool braces, char* text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char* out = text;
    if (braces)
        *out++ = '{';
    // Runs from 0 to 15 across all groups and does not restart: the second group begins at field
    // 4, where kTextOrder gives byte 5, then byte 4.
    int field = 0;
    for (int group = 0; group < 5; ++group) {
        if (group > 0)
            *out++ = '-';
        for (int i = 0; i < kGroupSizes[group]; ++i, ++field) {
            const uint8_t byte = bytes[kTextOrder[field]];
            *out++ = kDigits[byte >> 4];
            *out++ = kDigits[byte & 0x0F];
        }
    }
    if (braces)
        *out++ = '}';
    *out = '\0';
}

}  // namespace

YSmartPtr<YGUID> YGUID::randomGUID() {
    YSmartPtr<YGUID> guid(new YGUID());
    if (YRandom::readSystemRandom(guid->m_bytes, kByteCount) < 0) {
        // The four 4-byte words overwrite all 16 bytes, so nothing of a failed device read
        // remains.
        for (int word = 0; word < 4; ++word) {
            const uint32_t value = static_cast<uint32_t>(YRandom::random());
            std::memcpy(guid->m_bytes + 4 * word, &value, sizeof(value));
        }
    }
    return guid;
}

YSmartPtr<YGUID> YGUID::guidWithHalves(uint64_t first, uint64_t second) {
    YSmartPtr<YGUID> guid(new YGUID());
    // Shifting makes the result independent of the machine's byte order: a first half of
    // 0x0706050403020100 gives bytes 00 to 07 and text starting 03020100-0504-0706.
    for (int i = 0; i < 8; ++i) {
        guid->m_bytes[i] = static_cast<uint8_t>(first >> (8 * i));
        guid->m_bytes[8 + i] = static_cast<uint8_t>(second >> (8 * i));
    }
    return guid;
}

YSmartPtr<YGUID> YGUID::guidWithString(YString* string) {
    const char* text = YString::UTF8String(string);
    if (!text)
        return nullptr;
    YSmartPtr<YGUID> guid(new YGUID());
    const char* p = text;
    int field = 0;
    for (int group = 0; group < 5; ++group) {
        if (group > 0) {
            if (*p != '-')
                return nullptr;
            ++p;
        }
        for (int i = 0; i < kGroupSizes[group]; ++i, ++field) {
            int high = hexValue(p[0]);
            if (high < 0)
                return nullptr;
            int value = high;
            ++p;
            // A field holds one or two digits.
            int low = hexValue(p[0]);
            // A lone digit is the whole value, so "A" gives 0x0A. The character after it is no
            // digit, so a short field passes only as the last of its group; elsewhere the next
            // field fails.
            if (low >= 0) {
                value = (high << 4) | low;
                ++p;
            }
            guid->m_bytes[kTextOrder[field]] = static_cast<uint8_t>(value);
        }
    }
    return guid;
}

YSmartPtr<YString> YGUID::stringWithoutBraces() {
    char text[40];
    formatGUID(m_bytes, false, text);
    return YString::stringWithUTF8String(text);
}

YSmartPtr<YData> YGUID::data() {
    return YData::dataWithBytes(m_bytes, kByteCount);
}

bool YGUID::isEqual(YObject* other) {
    YGUID* guid = yQuery<YGUID>(other);
    return guid && std::memcmp(guid->m_bytes, m_bytes, kByteCount) == 0;
}

uint64_t YGUID::hash() {
    uint32_t result = 0;
    // Equal bytes give equal hashes, as isEqual requires. The result fills only the low 32 bits.
    for (int word = 0; word < 4; ++word) {
        uint32_t value;
        std::memcpy(&value, m_bytes + 4 * word, sizeof(value));
        result ^= value;
    }
    return result;
}

YSmartPtr<YString> YGUID::description() {
    char text[40];
    formatGUID(m_bytes, true, text);
    return YString::stringWithUTF8String(text);
}

YSmartPtr<YObject> YGUID::copy() {
    YSmartPtr<YGUID> guid(new YGUID());
    std::memcpy(guid->m_bytes, m_bytes, kByteCount);
    return guid;
}
