/*
 * Turns a certificate's SHA-1 digest into readable text; the digest comes from the subclass, and a
 * null one gives a null fingerprint.
 */
#include "modules/SSLStream/OpenSSL/YSSLCertificate.h"

#include <cstdint>
#include <string>

#include "foundation/YData.h"
#include "foundation/YString.h"

YSmartPtr<YString> YSSLCertificate::fingerprint() {
    YSmartPtr<YData> digest = sha1Digest();
    if (!digest)
        return nullptr;
    static constexpr char kDigits[] = "0123456789abcdef";
    const uint8_t* bytes = static_cast<const uint8_t*>(digest->bytes());
    std::string text;
    for (uint64_t i = 0; i < digest->length(); ++i) {
        if (i > 0)
            text.push_back(':');
        // High half first: 0x4f gives "4f", so 20 bytes become 40 digits and 19 colons.
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return YString::stringWithUTF8String(text.c_str());
}
