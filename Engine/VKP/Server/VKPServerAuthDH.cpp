/*
 * Runs the server's side of two Diffie-Hellman exchanges and decrypts the viewer's fields with the
 * agreed key. In both, create generates a private exponent, challenge fills in the generator,
 * prime and public value, and respond combines the viewer's public value with that exponent,
 * hashes the secret with MD5 into an AES-128 key and decrypts in ECB mode. The first exchange
 * expects two fixed-length fields, the second two fields that each follow a varint length. The
 * exchanges share one group, and the caller has to wipe the fields it receives.
 */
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

struct MontgomeryFree {
    void operator()(BN_MONT_CTX* context) const { BN_MONT_CTX_free(context); }
};

constexpr uint64_t kKeyLength = VKPServerAuthDHKeys::kKeyLength;

YSmartPtr<YData> numberBytes(const BIGNUM* number) {
    YSmartPtr<YMutableData> data = YMutableData::dataWithLength(kKeyLength);
    // Pads with leading zeros to the fixed length, so a public value that happens to be one byte
    // short still fills its field. A number too long for the field gives -1 and so null.
    if (BN_bn2binpad(number, data->mutableBytes(), static_cast<int>(kKeyLength)) < 0)
        return nullptr;
    return data;
}

// The group of both exchanges, made by the first exchange of the process and only read after: the
// prime, p - 2 (the largest public value taken), the generator and the prime's Montgomery context.
// OpenSSL reads a Montgomery context without changing it during an exponentiation, so the
// exponentiations of every connection's thread share one instead of setting one up for each. Never
// freed (the members are plain handles): an exchange may run on a thread that outlives the static
// destructors at exit.
struct Group {
    BIGNUM* prime = nullptr;
    BIGNUM* upper = nullptr;
    BIGNUM* generator = nullptr;
    BN_MONT_CTX* montgomery = nullptr;
};

// The handles own each part until all steps have succeeded; on a failure they free what was made
// and the returned group holds only null pointers.
Group makeGroup() {
    Group group;
    Context context(BN_CTX_new());
    Number prime(BN_get_rfc2409_prime_1024(nullptr));
    Number upper(BN_new());
    Number generator(BN_new());
    std::unique_ptr<BN_MONT_CTX, MontgomeryFree> montgomery(BN_MONT_CTX_new());
    if (!context || !prime || !upper || !generator || !montgomery || !BN_copy(upper.get(), prime.get()) ||
        !BN_sub_word(upper.get(), 2) || !BN_set_word(generator.get(), VKPServerAuthDHKeys::kGenerator) ||
        !BN_MONT_CTX_set(montgomery.get(), prime.get(), context.get()))
        return group;
    group.prime = prime.release();
    group.upper = upper.release();
    group.generator = generator.release();
    group.montgomery = montgomery.release();
    return group;
}

// Null when OpenSSL could not make it (every exchange then fails).
const Group* sharedGroup() {
    // C++ runs this initialisation once even when several threads arrive together. A failed result
    // is kept too, so it is not retried. Testing montgomery is enough because makeGroup sets all
    // four pointers or none.
    static const Group group = makeGroup();
    return group.montgomery ? &group : nullptr;
}

}  // namespace

void vkpWipeData(YMutableData* data) {
    if (!data)
        return;
    // OPENSSL_cleanse is not optimised away as a plain memset could be. It needs the old length,
    // so it must run before setLength.
    OPENSSL_cleanse(data->mutableBytes(), data->length());
    data->setLength(0);
}

// ---- the key pair

YResult VKPServerAuthDHKeys::generate() {
    // m_prime doubles as the ready mark: it is cleared first and set last, and challenge and agree
    // fail while it is null.
    m_prime = nullptr;
    const Group* group = sharedGroup();
    if (!group)
        return Y_FAIL(kYResultFail);
    uint8_t random[kKeyLength];
    Y_RETURN_IF_FAILED(YRandom::readSystemRandom(random, sizeof random));
    m_exponent.reset(BN_secure_new());
    const bool ok = m_exponent && BN_bin2bn(random, sizeof random, m_exponent.get());
    // Wiped before the result is tested, so the random bytes leave the stack on failure as well.
    OPENSSL_cleanse(random, sizeof random);
    if (!ok)
        return Y_FAIL(kYResultFail);
    // Marks the exponent as secret, so that OpenSSL uses constant-time code for it.
    BN_set_flags(m_exponent.get(), BN_FLG_CONSTTIME);
    // Borrowed from the shared group, so it must not be freed here.
    m_prime = group->prime;
    return kYResultOK;
}

// The public value is the generator raised to the private exponent, modulo the prime. With small
// numbers: generator 5, exponent 6 and prime 23 give 15625 mod 23 = 8.
YResult VKPServerAuthDHKeys::challenge(VKPCmdDHChallenge* out) {
    const Group* group = sharedGroup();
    if (!m_prime || !m_exponent || !group)
        return Y_FAIL(kYResultFail);
    Context context(BN_CTX_secure_new());
    Number publicValue(BN_new());
    if (!context || !publicValue ||
        !BN_mod_exp_mont_consttime(publicValue.get(), group->generator, m_exponent.get(), m_prime,
                                   context.get(), group->montgomery))
        return Y_FAIL(kYResultFail);
    out->generator = kGenerator;
    out->prime = numberBytes(m_prime);
    out->publicValue = numberBytes(publicValue.get());
    if (!out->prime || !out->publicValue)
        return Y_FAIL(kYResultFail);
    return kYResultOK;
}

// peerPublic must point to kKeyLength readable bytes; there is no length check here, so both
// respond methods see to it. Continuing the small example, a peer value of 19 gives 19^6 mod 23 =
// 2 as the secret, and with prime 23 the accepted peer values are 2 to 21.
YResult VKPServerAuthDHKeys::agree(const uint8_t* peerPublic, uint8_t key[kAgreedKeyLength]) {
    const Group* group = sharedGroup();
    if (!m_prime || !m_exponent || !group)
        return Y_FAIL(kYResultFail);
    Context context(BN_CTX_secure_new());
    Number peer(BN_bin2bn(peerPublic, static_cast<int>(kKeyLength), nullptr));
    Number secret(BN_secure_new());
    if (!context || !peer || !secret)
        return Y_FAIL(kYResultFail);
    // 0, 1 and p - 1 force the secret to a known value; p and above are no group element.
    if (BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), group->upper) > 0)
        return Y_FAIL(kYResultFail);
    if (!BN_mod_exp_mont_consttime(secret.get(), peer.get(), m_exponent.get(), m_prime, context.get(),
                                   group->montgomery))
        return Y_FAIL(kYResultFail);
    // The secret's bytes without leading zeros, zero-padded at the end to the key length.
    uint8_t material[kKeyLength] = {};
    // Unlike numberBytes, this writes from the start of the buffer without leading zeros: a secret
    // one byte short ends in a zero byte instead of beginning with one. The viewer must hash the
    // same layout or the keys differ.
    if (BN_bn2bin(secret.get(), material) < 0)
        return Y_FAIL(kYResultFail);
    // An MD5 digest is 16 bytes, just the size of the AES-128 key.
    YMD5::digestBytes(material, sizeof material, key);
    OPENSSL_cleanse(material, sizeof material);
    return kYResultOK;
}

// ---- first exchange

YSmartPtr<VKPServerAuthDH> VKPServerAuthDH::create() {
    YSmartPtr<VKPServerAuthDH> exchange(new VKPServerAuthDH());
    // A failed generate gives null, so callers do not get an exchange without keys.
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
    // The record holds kKeyLength bytes of ciphertext followed by the viewer's public value of the
    // same length.
    Y_RETURN_IF_FAILED(m_keys.agree(response->bytes + kKeyLength, key));
    m_cipher = YAESCryptorECB::cryptorWithKey(key, 128);
    // Wiped before the cipher is tested, so the key also leaves the stack when no cipher could be
    // made.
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
    // This exchange keeps its key for agreedKey, so the key has to be wiped when the object goes.
    OPENSSL_cleanse(m_key, sizeof m_key);
}

YResult VKPServerAuthDH2::challenge(VKPCmdDHChallenge* out) {
    return m_keys.challenge(out);
}

YResult VKPServerAuthDH2::respond(YData* body, YSmartPtr<YMutableData>* first, YSmartPtr<YMutableData>* second) {
    const uint64_t length = body ? body->length() : 0;
    // The body is whole blocks of kKeyLength, the last being the viewer's public value. Three
    // blocks mean two of ciphertext; a single block leaves cipherLength at 0. A null body counts
    // as length 0 and fails.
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
    // Null until respond has agreed on a key, since the bytes of m_key alone do not tell whether
    // they are valid.
    if (!m_hasKey)
        return nullptr;
    return YMutableData::dataWithBytes(m_key, sizeof m_key);
}

// Reads a count and that many bytes, twice: 3, "bob", 2, "pw" gives "bob" and "pw", and bytes
// after the second field are ignored. Both outputs are cleared before reading, so an error in the
// first field leaves the second null too.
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
        // Checked before the cast, which would turn a negative count into a huge one.
        if (count < 0)
            return Y_FAIL(kYResultOverflow);
        // Compared with what remains, so the copy and the new position below stay inside the
        // plaintext.
        if (static_cast<uint64_t>(count) > reader.remaining())
            return Y_FAIL(kYResultInsufficientData);
        // A count of 0 leaves the field null, which is how an empty field is told to the caller.
        if (count > 0)
            *field = YMutableData::dataWithBytes(reader.currentBytes(), static_cast<uint64_t>(count));
        Y_RETURN_IF_FAILED(reader.setPosition(reader.position() + static_cast<uint64_t>(count)));
    }
    return kYResultOK;
}
