/*
 * Computes MD5 through OpenSSL, either over one buffer in a single call or piecewise through a
 * context the object owns. The piecewise path runs construction, update calls, then finish, which
 * gives the context up. A null context is the one sign of a spent or unusable object, and both
 * update and finish test it first.
 */
#include "net/YMD5.h"

#include <cstring>

#include "foundation/YCharacter.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

YMD5::YMD5() : m_context(EVP_MD_CTX_new()) {
    // Allocation failure of a small context is fatal here as everywhere else.
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_md5(), nullptr) != 1)
        m_context.reset();
}

YMD5::~YMD5() = default;

YSmartPtr<YMD5> YMD5::md5() {
    return YSmartPtr<YMD5>(new YMD5());
}

void YMD5::digestBytes(const void* bytes, uint64_t length, uint8_t out[kDigestLength]) {
    unsigned int written = 0;
    // With length 0 an empty literal stands in, so a null buffer is never handed to OpenSSL. A
    // failure shows only as sixteen zero bytes.
    if (EVP_Digest(length ? bytes : "", length, out, &written, EVP_md5(), nullptr) != 1 ||
        written != kDigestLength)
        memset(out, 0, kDigestLength);
}

YSmartPtr<YMutableString> YMD5::hexDigestOfString(YString* string, int32_t upperCase) {
    const char* text = string ? string->UTF8String() : nullptr;
    if (!text)
        text = "";
    uint8_t digest[kDigestLength];
    digestBytes(text, strlen(text), digest);
    char16_t digits[kDigestLength * 2];
    // Byte i fills digits 2i and 2i + 1, so byte 15 ends at index 31.
    for (uint64_t i = 0; i < kDigestLength; ++i)
        hexDigitsForByte(digest[i], digits + 2 * i, upperCase != 0);
    YSmartPtr<YMutableString> result = YMutableString::string();
    result->appendCharacters(digits, kDigestLength * 2);
    return result;
}

void YMD5::update(const void* bytes, uint64_t length) {
    if (!m_context || length == 0)
        return;
    (void)EVP_DigestUpdate(m_context.get(), bytes, length);
}

void YMD5::finish(uint8_t out[kDigestLength]) {
    unsigned int written = 0;
    if (!m_context || EVP_DigestFinal_ex(m_context.get(), out, &written) != 1 || written != kDigestLength)
        memset(out, 0, kDigestLength);
    // EVP_MD_CTX_free cleanses the context before it frees it.
    m_context.reset();
}
