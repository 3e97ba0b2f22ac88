#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "net/YCryptoHandles.h"

class YMutableString;
class YString;

// MD5 (RFC 1321) of one message, fed in pieces, and one-shot forms. The digest is 16 raw bytes.
// The computation is OpenSSL's; the object owns its digest context.
//
// One message per object: finish writes the digest and wipes the context; later updates are
// ignored and a second finish writes sixteen zero bytes. Used by one thread at a time.
Y_STATICS(YMD5);

class YMD5 final : public YInherits<YObject, YMD5_statics::typeNameVal> {
public:
    static constexpr uint64_t kDigestLength = 16;

    // Ready for the first update.
    YMD5();
    ~YMD5() override;

    static YSmartPtr<YMD5> md5();

    // Writes the 16-byte digest of the buffer to out.
    static void digestBytes(const void* bytes, uint64_t length, uint8_t out[kDigestLength]);
    // The digest of the string's UTF-8 bytes (up to the first zero byte) as 32 hexadecimal digits,
    // "a" to "f" when upperCase is 0, "A" to "F" otherwise. A null string hashes the empty message.
    static YSmartPtr<YMutableString> hexDigestOfString(YString* string, int32_t upperCase);

    void update(const void* bytes, uint64_t length);
    void finish(uint8_t out[kDigestLength]);

private:
    YEVPMDContextPtr m_context;  // null after finish
};
