#pragma once

#include <openssl/evp.h>

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "net/YCryptoHandles.h"

class YData;
class YMutableData;

// SHA-1, SHA-224 and SHA-256 (FIPS 180-4) of one message, fed in pieces, and one-shot forms. The
// computation is OpenSSL's; the hasher owns its digest context and its digest data object.
//
// A hasher of any other size has no digest: update answers -1, finalDigest and the one-shot forms
// answer null. One message per hasher: after finalDigest further updates are ignored and
// finalDigest answers the same digest again. Used by one thread at a time.
Y_STATICS(YSHA);

class YSHA final : public YInherits<YObject, YSHA_statics::typeNameVal> {
public:
    // bits: 160, 224 or 256.
    explicit YSHA(int32_t bits);
    ~YSHA() override;

    static YSmartPtr<YSHA> sha1();
    static YSmartPtr<YSHA> sha224();
    static YSmartPtr<YSHA> sha256();

    // Starts the message over: the initial hash value of the size, no bytes counted.
    void reset();
    // 0, or -1 when the size is unsupported.
    [[nodiscard]] YResult update(const void* bytes, uint64_t length);
    // Feeds the data's bytes (a null data feeds nothing).
    void updateWithData(YData* data);
    // The hasher's own digest object (20, 28 or 32 bytes), shared with the caller; null when the
    // size is unsupported.
    YSmartPtr<YMutableData> finalDigest();

    int32_t digestBits() const { return m_bits; }
    // Bytes fed since the last reset.
    uint64_t byteCount() const { return m_byteCount; }

    // One-shot digests, each a new data object or null for an unsupported size.
    static YSmartPtr<YMutableData> digestOfBytes(int32_t bits, const void* bytes, uint64_t length);
    static YSmartPtr<YMutableData> sha1OfData(YData* data);
    static YSmartPtr<YMutableData> sha224OfData(YData* data);
    static YSmartPtr<YMutableData> sha256OfData(YData* data);
    static YSmartPtr<YMutableData> sha256OfBytes(const void* bytes, uint64_t length);

private:
    int32_t m_bits;
    int32_t m_words;  // digest size in 32-bit words
    uint64_t m_byteCount = 0;
    const EVP_MD* m_md = nullptr;  // null for an unsupported size
    YEVPMDContextPtr m_context;
    bool m_finished = false;
    YSmartPtr<YMutableData> m_digest;
};
