#include "Engine/VKP/Server/VKPServerAuthDH.h"

#include <openssl/crypto.h>

#include "Engine/VKP/Protocol/VKP.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/YData.h"
#include "foundation/YRandom.h"
#include "net/YAESCryptor.h"
#include "net/YMD5.h"

namespace {

struct ContextFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using Context = std::unique_ptr<BN_CTX, ContextFree>;
using Number = VKPBigNumber;

constexpr uint64_t kKeyLength = VKPServerAuthDHKeys::kKeyLength;

YSmartPtr<YData> numberBytes(const BIGNUM* number) {
    YSmartPtr<YMutableData> data = YMutableData::dataWithLength(kKeyLength);
    if (BN_bn2binpad(number, data->mutableBytes(), static_cast<int>(kKeyLength)) < 0)
        return nullptr;
    return data;
}

}  // namespace

void vkpWipeData(YMutableData* data) {
    if (!data)
        return;
    OPENSSL_cleanse(data->mutableBytes(), data->length());
    data->setLength(0);
}

// ---- the key pair

YResult VKPServerAuthDHKeys::generate() {
    m_prime.reset(BN_get_rfc2409_prime_1024(nullptr));
    if (!m_prime)
        return Y_FAIL(kYResultFail);
    uint8_t random[kKeyLength];
    Y_RETURN_IF_FAILED(YRandom::readSystemRandom(random, sizeof random));
    m_exponent.reset(BN_secure_new());
    const bool ok = m_exponent && BN_bin2bn(random, sizeof random, m_exponent.get());
    OPENSSL_cleanse(random, sizeof random);
    if (!ok)
        return Y_FAIL(kYResultFail);
    BN_set_flags(m_exponent.get(), BN_FLG_CONSTTIME);
    return kYResultOK;
}

YResult VKPServerAuthDHKeys::challenge(VKPCmdDHChallenge* out) {
    if (!m_prime || !m_exponent)
        return Y_FAIL(kYResultFail);
    Context context(BN_CTX_secure_new());
    Number generator(BN_new());
    Number publicValue(BN_new());
    if (!context || !generator || !publicValue || !BN_set_word(generator.get(), kGenerator) ||
        !BN_mod_exp(publicValue.get(), generator.get(), m_exponent.get(), m_prime.get(), context.get()))
        return Y_FAIL(kYResultFail);
    out->generator = kGenerator;
    out->prime = numberBytes(m_prime.get());
    out->publicValue = numberBytes(publicValue.get());
    if (!out->prime || !out->publicValue)
        return Y_FAIL(kYResultFail);
    return kYResultOK;
}

YResult VKPServerAuthDHKeys::agree(const uint8_t* peerPublic, uint8_t key[kAgreedKeyLength]) {
    if (!m_prime || !m_exponent)
        return Y_FAIL(kYResultFail);
    Context context(BN_CTX_secure_new());
    Number peer(BN_bin2bn(peerPublic, static_cast<int>(kKeyLength), nullptr));
    Number upper(BN_dup(m_prime.get()));
    Number secret(BN_secure_new());
    if (!context || !peer || !upper || !secret || !BN_sub_word(upper.get(), 2))
        return Y_FAIL(kYResultFail);
    // 0, 1 and p - 1 force the secret to a known value; p and above are no group element.
    if (BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), upper.get()) > 0)
        return Y_FAIL(kYResultFail);
    if (!BN_mod_exp(secret.get(), peer.get(), m_exponent.get(), m_prime.get(), context.get()))
        return Y_FAIL(kYResultFail);
    // The secret's bytes without leading zeros, zero-padded at the end to the key length.
    uint8_t material[kKeyLength] = {};
    if (BN_bn2bin(secret.get(), material) < 0)
        return Y_FAIL(kYResultFail);
    YMD5::digestBytes(material, sizeof material, key);
    OPENSSL_cleanse(material, sizeof material);
    return kYResultOK;
}

// ---- first exchange

YSmartPtr<VKPServerAuthDH> VKPServerAuthDH::create() {
    YSmartPtr<VKPServerAuthDH> exchange(new VKPServerAuthDH());
    if (exchange->m_keys.generate() < 0)
        return nullptr;
    return exchange;
}

VKPServerAuthDH::~VKPServerAuthDH() = default;

YResult VKPServerAuthDH::challenge(VKPCmdDHChallenge* out) {
    return m_keys.challenge(out);
}

YResult VKPServerAuthDH::respond(const VKPCmdDHResponse* response,
                                 YSmartPtr<YMutableData>* userField,
                                 YSmartPtr<YMutableData>* passwordField) {
    uint8_t key[VKPServerAuthDHKeys::kAgreedKeyLength];
    Y_RETURN_IF_FAILED(m_keys.agree(response->bytes + kKeyLength, key));
    m_cipher = YAESCryptorECB::cryptorWithKey(key, 128);
    OPENSSL_cleanse(key, sizeof key);
    if (!m_cipher)
        return Y_FAIL(kYResultFail);
    YSmartPtr<YMutableData> plaintext = YMutableData::dataWithBytes(response->bytes, kKeyLength);
    m_cipher->decrypt(plaintext->mutableBytes(), static_cast<int64_t>(kKeyLength), nullptr);
    *userField = YMutableData::dataWithBytes(plaintext->mutableBytes(), kFieldLength);
    *passwordField = YMutableData::dataWithBytes(plaintext->mutableBytes() + kFieldLength, kFieldLength);
    vkpWipeData(plaintext.get());
    return kYResultOK;
}

// ---- second exchange

YSmartPtr<VKPServerAuthDH2> VKPServerAuthDH2::create() {
    YSmartPtr<VKPServerAuthDH2> exchange(new VKPServerAuthDH2());
    if (exchange->m_keys.generate() < 0)
        return nullptr;
    return exchange;
}

VKPServerAuthDH2::~VKPServerAuthDH2() {
    OPENSSL_cleanse(m_key, sizeof m_key);
}

YResult VKPServerAuthDH2::challenge(VKPCmdDHChallenge* out) {
    return m_keys.challenge(out);
}

YResult VKPServerAuthDH2::respond(YData* body, YSmartPtr<YMutableData>* first, YSmartPtr<YMutableData>* second) {
    const uint64_t length = body ? body->length() : 0;
    if (length < kKeyLength || length % kKeyLength != 0)
        return Y_FAIL(kYResultFail);
    const uint8_t* bytes = static_cast<const uint8_t*>(body->bytes());
    const uint64_t cipherLength = length - kKeyLength;
    Y_RETURN_IF_FAILED(m_keys.agree(bytes + cipherLength, m_key));
    m_hasKey = true;
    m_cipher = YAESCryptorECB::cryptorWithKey(m_key, 128);
    if (!m_cipher)
        return Y_FAIL(kYResultFail);
    YSmartPtr<YMutableData> plaintext = YMutableData::dataWithBytes(bytes, cipherLength);
    m_cipher->decrypt(plaintext->mutableBytes(), static_cast<int64_t>(cipherLength), nullptr);
    // A malformed plaintext keeps the fields read so far.
    (void)parseFields(plaintext->mutableBytes(), cipherLength, first, second);
    vkpWipeData(plaintext.get());
    return kYResultOK;
}

YSmartPtr<YMutableData> VKPServerAuthDH2::agreedKey() {
    if (!m_hasKey)
        return nullptr;
    return YMutableData::dataWithBytes(m_key, sizeof m_key);
}

YResult VKPServerAuthDH2::parseFields(const uint8_t* plaintext,
                                      uint64_t length,
                                      YSmartPtr<YMutableData>* first,
                                      YSmartPtr<YMutableData>* second) {
    YReadByteBuffer reader(plaintext, length);
    YSmartPtr<YMutableData>* fields[2] = {first, second};
    for (YSmartPtr<YMutableData>* field : fields) {
        *field = nullptr;
    }
    for (YSmartPtr<YMutableData>* field : fields) {
        int64_t count = 0;
        Y_RETURN_IF_FAILED(reader.readVarint(&count));
        if (count < 0)
            return Y_FAIL(kYResultOverflow);
        if (static_cast<uint64_t>(count) > reader.remaining())
            return Y_FAIL(kYResultInsufficientData);
        if (count > 0)
            *field = YMutableData::dataWithBytes(reader.currentBytes(), static_cast<uint64_t>(count));
        Y_RETURN_IF_FAILED(reader.setPosition(reader.position() + static_cast<uint64_t>(count)));
    }
    return kYResultOK;
}
