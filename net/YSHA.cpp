/*
 * Computes SHA digests through OpenSSL's EVP interface, piecewise in an object or in one call. The
 * bit count picks the algorithm, and a null m_md marks a hasher that update and finalDigest
 * refuse. The piecewise path runs update any number of times and then finalDigest, where
 * m_finished closes the message until reset; the one-shot path shares only the algorithm lookup.
 */
#include "net/YSHA.h"

#include "foundation/YData.h"

namespace {

const EVP_MD* mdForBits(int32_t bits) {
    switch (bits) {
        case 160:
            return EVP_sha1();
        case 224:
            return EVP_sha224();
        case 256:
            return EVP_sha256();
        default:
            return nullptr;
    }
}

YSmartPtr<YMutableData> dataDigest(int32_t bits, YData* data) {
    if (!data)
        return YSHA::digestOfBytes(bits, nullptr, 0);
    return YSHA::digestOfBytes(bits, data->bytes(), data->length());
}

}  // namespace

YSHA::YSHA(int32_t bits) : m_bits(bits), m_words(bits / 32), m_md(mdForBits(bits)) {
    if (m_md) {
        m_context.reset(EVP_MD_CTX_new());
        // For 224 bits, 7 words of 4 bytes give the 28 bytes that finalDigest checks against.
        m_digest = YMutableData::dataWithLength(static_cast<uint64_t>(m_words) * 4);
    }
    reset();
}

YSHA::~YSHA() = default;

YSmartPtr<YSHA> YSHA::sha1() {
    return YSmartPtr<YSHA>(new YSHA(160));
}

YSmartPtr<YSHA> YSHA::sha224() {
    return YSmartPtr<YSHA>(new YSHA(224));
}

YSmartPtr<YSHA> YSHA::sha256() {
    return YSmartPtr<YSHA>(new YSHA(256));
}

void YSHA::reset() {
    m_byteCount = 0;
    m_finished = false;
    if (!m_md || !m_context)
        return;
    // A failed initialisation drops the algorithm for good: later calls act as for an unsupported
    // size, and another reset returns early.
    if (EVP_DigestInit_ex(m_context.get(), m_md, nullptr) != 1)
        m_md = nullptr;
}

YResult YSHA::update(const void* bytes, uint64_t length) {
    if (!m_md)
        return kYResultFail;
    if (m_finished || length == 0)
        return kYResultOK;
    if (EVP_DigestUpdate(m_context.get(), bytes, length) != 1)
        return kYResultFail;
    m_byteCount += length;
    return kYResultOK;
}

void YSHA::updateWithData(YData* data) {
    if (data)
        (void)update(data->bytes(), data->length());
}

YSmartPtr<YMutableData> YSHA::finalDigest() {
    if (!m_md)
        return nullptr;
    if (!m_finished) {
        unsigned int written = 0;
        if (EVP_DigestFinal_ex(m_context.get(), m_digest->mutableBytes(), &written) != 1 ||
            written != m_digest->length())
            return nullptr;
        m_finished = true;
    }
    // The buffer is reused after a reset, so a digest a caller still holds changes when the next
    // message is finalised.
    return m_digest;
}

YSmartPtr<YMutableData> YSHA::digestOfBytes(int32_t bits, const void* bytes, uint64_t length) {
    const EVP_MD* md = mdForBits(bits);
    if (!md)
        return nullptr;
    YSmartPtr<YMutableData> digest = YMutableData::dataWithLength(static_cast<uint64_t>(EVP_MD_get_size(md)));
    unsigned int written = 0;
    // With length 0 a non-null pointer is substituted, so bytes may be null for an empty message.
    if (EVP_Digest(length ? bytes : "", length, digest->mutableBytes(), &written, md, nullptr) != 1 ||
        written != digest->length())
        return nullptr;
    return digest;
}

YSmartPtr<YMutableData> YSHA::sha1OfData(YData* data) {
    return dataDigest(160, data);
}

YSmartPtr<YMutableData> YSHA::sha224OfData(YData* data) {
    return dataDigest(224, data);
}

YSmartPtr<YMutableData> YSHA::sha256OfData(YData* data) {
    return dataDigest(256, data);
}

YSmartPtr<YMutableData> YSHA::sha256OfBytes(const void* bytes, uint64_t length) {
    return YSHA::digestOfBytes(256, bytes, length);
}
