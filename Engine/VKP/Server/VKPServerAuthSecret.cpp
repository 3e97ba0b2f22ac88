/*
 * Keeps a viewer's credential in one zero-terminated buffer from creation to wiping. The
 * constructor is private, so secrets come from the two factories: the text one cuts the field at
 * its first zero byte, checks the encoding and hands the rest to the byte one, which refuses null
 * and empty input. An existing secret therefore holds at least one byte.
 */
#include "Engine/VKP/Server/VKPServerAuthSecret.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/YMemory.h"
#include "foundation/YString.h"

namespace {

// Strict UTF-8: every sequence complete and in its shortest form, no surrogates, nothing above
// U+10FFFF. The framework's decoders print what they refuse, which a secret must not be.
bool isUTF8(const uint8_t* bytes, uint64_t length) {
    uint64_t i = 0;
    while (i < length) {
        const uint8_t lead = bytes[i];
        uint64_t size = 0;
        uint32_t value = 0;
        uint32_t smallest = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            size = 2, value = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            size = 3, value = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            size = 4, value = lead & 0x07, smallest = 0x10000;
        } else {
            return false;
        }
        if (length - i < size)
            return false;
        // Each continuation byte adds six bits: C3 A9 starts with value 3, and 3 << 6 | 0x29 gives
        // 0xE9.
        for (uint64_t k = 1; k < size; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (bytes[i + k] & 0x3F);
        }
        // The bit patterns alone would admit C0 80, which decodes to 0, below the smallest 0x80
        // for two bytes, and ED A0 80, which decodes to the surrogate 0xD800.
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += size;
    }
    return true;
}

}  // namespace

VKPServerAuthSecret::VKPServerAuthSecret(const void* bytes, uint64_t length)
    : m_bytes(static_cast<uint8_t*>(yMalloc(static_cast<size_t>(length) + 1))), m_length(length) {
    if (!m_bytes)
        std::abort();
    std::memcpy(m_bytes, bytes, static_cast<size_t>(length));
    m_bytes[length] = 0;
}

VKPServerAuthSecret::~VKPServerAuthSecret() {
    OPENSSL_cleanse(m_bytes, static_cast<size_t>(m_length) + 1);
    yFree(m_bytes);
}

YSmartPtr<VKPServerAuthSecret> VKPServerAuthSecret::secretWithBytes(const void* bytes, uint64_t length) {
    if (!bytes || length == 0)
        return nullptr;
    return YSmartPtr<VKPServerAuthSecret>(new VKPServerAuthSecret(bytes, length));
}

YSmartPtr<VKPServerAuthSecret> VKPServerAuthSecret::secretWithTextField(const void* bytes, uint64_t length) {
    if (!bytes)
        return nullptr;
    const uint8_t* start = static_cast<const uint8_t*>(bytes);
    const uint8_t* end = std::find(start, start + length, 0);
    const uint64_t textLength = static_cast<uint64_t>(end - start);
    if (!isUTF8(start, textLength))
        return nullptr;
    return secretWithBytes(start, textLength);
}

YSmartPtr<YString> VKPServerAuthSecret::description() {
    return YString::stringWithUTF8String("<VKPServerAuthSecret>");
}

bool VKPServerAuthSecret::isEqualToBytes(const void* bytes, uint64_t length) const {
    // The lengths are compared first, since CRYPTO_memcmp reads the full count from both buffers.
    // The order also means that a wrong length is answered early.
    return length == m_length && CRYPTO_memcmp(m_bytes, bytes, static_cast<size_t>(length)) == 0;
}
