/*
 * Runs AES over whole blocks through OpenSSL cipher contexts, for single blocks, ECB and CBC. The
 * setups and factories make contexts with newContext, which fixes key and direction; every
 * operation then ends in processBlocks, directly or through processData or blockOf. A context
 * carries its chaining value from call to call, so in CBC the order of calls matters, and setIV is
 * what restarts it. The ECB and CBC factories return null if a context they need cannot be made.
 */
#include "net/YAESCryptor.h"

#include <cstring>

#include "foundation/YAssert.h"
#include "foundation/YData.h"

namespace {

constexpr int64_t kBlock = 16;
// EVP takes int lengths: larger runs go in steps of this many bytes (a multiple of the block).
constexpr int64_t kMaxStep = int64_t{1} << 30;

// The 0 for other sizes doubles as the refusal value that the key setups return.
int32_t roundsForBits(int32_t keyBits) {
    switch (keyBits) {
        case 128:
            return 10;
        case 192:
            return 12;
        case 256:
            return 14;
        default:
            return 0;
    }
}

const EVP_CIPHER* ecbCipher(int32_t keyBits) {
    switch (keyBits) {
        case 128:
            return EVP_aes_128_ecb();
        case 192:
            return EVP_aes_192_ecb();
        case 256:
            return EVP_aes_256_ecb();
        default:
            return nullptr;
    }
}

const EVP_CIPHER* cbcCipher(int32_t keyBits) {
    switch (keyBits) {
        case 128:
            return EVP_aes_128_cbc();
        case 192:
            return EVP_aes_192_cbc();
        case 256:
            return EVP_aes_256_cbc();
        default:
            return nullptr;
    }
}

// A new context of the cipher and direction with padding off; null on failure.
YEVPCipherContextPtr newContext(const EVP_CIPHER* cipher, const void* key, const uint8_t* iv, bool encrypt) {
    // A refused key size arrives here as a null cipher, so callers need no size check of their
    // own.
    if (!cipher || !key)
        return nullptr;
    YEVPCipherContextPtr context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_CipherInit_ex(context.get(), cipher, nullptr, static_cast<const unsigned char*>(key), iv,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return nullptr;
    return context;
}

// Runs the whole blocks of length through the context; a null output works in place.
void processBlocks(EVP_CIPHER_CTX* context, const void* input, int64_t length, void* output) {
    // Also turns away zero and negative lengths, so nothing below sees them.
    if (!context || !input || length < kBlock)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(input);
    uint8_t* out = output ? static_cast<uint8_t*>(output) : const_cast<uint8_t*>(in);
    // Rounds down to whole blocks: 40 / 16 * 16 = 32, so the last 8 bytes are left alone.
    int64_t remaining = length / kBlock * kBlock;
    while (remaining > 0) {
        // 2.5 GiB goes as 1 GiB, 1 GiB and 0.5 GiB. Since each step is whole blocks and the
        // context keeps the chaining value, the result is the same as from a single pass.
        const int64_t step = remaining < kMaxStep ? remaining : kMaxStep;
        int written = 0;
        // Whole blocks with padding off: OpenSSL holds nothing back and writes exactly step bytes.
        if (EVP_CipherUpdate(context, out, &written, in, static_cast<int>(step)) != 1 || written != step)
            return;
        in += step;
        out += step;
        remaining -= step;
    }
}

YSmartPtr<YMutableData> processData(EVP_CIPHER_CTX* context, YData* data) {
    const uint64_t length = data ? data->length() : 0;
    YSmartPtr<YMutableData> result = YMutableData::dataWithLength(length);
    // Null data counts as length 0, so this test also keeps data->bytes() from being called on
    // null.
    if (length >= static_cast<uint64_t>(kBlock))
        processBlocks(context, data->bytes(), static_cast<int64_t>(length), result->mutableBytes());
    return result;
}

int32_t keySetup(YAESKeySchedule* schedule, const uint8_t* key, int32_t keyBits, bool encrypt) {
    if (!schedule)
        return 0;
    // Cleared first so that a schedule used before does not keep its old count when the new key is
    // refused.
    schedule->rounds = 0;
    schedule->context = newContext(ecbCipher(keyBits), key, nullptr, encrypt);
    if (schedule->context)
        schedule->rounds = roundsForBits(keyBits);
    return schedule->rounds;
}

void blockOf(YAESKeySchedule* schedule, const uint8_t input[16], uint8_t output[16]) {
    // Zero rounds marks a refused key; the output is then not touched.
    if (!schedule || schedule->rounds == 0)
        return;
    processBlocks(schedule->context.get(), input, kBlock, output);
}

}  // namespace

int32_t aesKeySetupEncrypt(YAESKeySchedule* schedule, const uint8_t* key, int32_t keyBits) {
    return keySetup(schedule, key, keyBits, true);
}

int32_t aesKeySetupDecrypt(YAESKeySchedule* schedule, const uint8_t* key, int32_t keyBits) {
    return keySetup(schedule, key, keyBits, false);
}

// The round count passed in is ignored, as the schedule holds its own. The direction also comes
// from the schedule, so it must have been set up with aesKeySetupEncrypt.
void aesEncryptBlock(YAESKeySchedule* schedule, int32_t, const uint8_t input[16], uint8_t output[16]) {
    blockOf(schedule, input, output);
}

// Needs a schedule from aesKeySetupDecrypt, for the same reason.
void aesDecryptBlock(YAESKeySchedule* schedule, int32_t, const uint8_t input[16], uint8_t output[16]) {
    blockOf(schedule, input, output);
}

// --- ECB -----------------------------------------------------------------------------------------

YSmartPtr<YAESCryptorECB> YAESCryptorECB::cryptorWithKey(const void* key, int32_t keyBits) {
    YSmartPtr<YAESCryptorECB_Generic> cryptor(new YAESCryptorECB_Generic());
    const uint8_t* keyBytes = static_cast<const uint8_t*>(key);
    // Both directions must be set up, or the half-built cryptor is dropped and null is returned.
    if (aesKeySetupEncrypt(&cryptor->m_encrypt, keyBytes, keyBits) == 0 ||
        aesKeySetupDecrypt(&cryptor->m_decrypt, keyBytes, keyBits) == 0)
        return nullptr;
    return cryptor;
}

void YAESCryptorECB_Generic::encrypt(const void* input, int64_t length, void* output) {
    processBlocks(m_encrypt.context.get(), input, length, output);
}

YSmartPtr<YMutableData> YAESCryptorECB_Generic::encryptData(YData* data) {
    return processData(m_encrypt.context.get(), data);
}

void YAESCryptorECB_Generic::decrypt(const void* input, int64_t length, void* output) {
    processBlocks(m_decrypt.context.get(), input, length, output);
}

YSmartPtr<YMutableData> YAESCryptorECB_Generic::decryptData(YData* data) {
    return processData(m_decrypt.context.get(), data);
}

// --- CBC -----------------------------------------------------------------------------------------

YSmartPtr<YAESCryptorCBC> YAESCryptorCBC::cryptorWithKey(const void* key,
                                                         int32_t keyBits,
                                                         const void* iv,
                                                         Directions directions) {
    // Starts as zeros, so a null iv needs no separate path; otherwise exactly 16 bytes are read
    // from iv.
    uint8_t start[kBlock] = {};
    if (iv)
        memcpy(start, iv, sizeof start);
    YSmartPtr<YAESCryptorCBC_Generic> cryptor(new YAESCryptorCBC_Generic());
    // kBoth passes this test and the one below, giving two contexts that start from the same IV
    // but then chain separately.
    if (directions != Directions::kDecryptOnly) {
        cryptor->m_encrypt = newContext(cbcCipher(keyBits), key, start, true);
        if (!cryptor->m_encrypt)
            return nullptr;
    }
    if (directions != Directions::kEncryptOnly) {
        cryptor->m_decrypt = newContext(cbcCipher(keyBits), key, start, false);
        if (!cryptor->m_decrypt)
            return nullptr;
    }
    cryptor->m_rounds = roundsForBits(keyBits);
    return cryptor;
}

void YAESCryptorCBC_Generic::encrypt(const void* input, int64_t length, void* output) {
    // The context is null when the cryptor was built with kDecryptOnly.
    Y_ASSERT(m_encrypt);
    processBlocks(m_encrypt.get(), input, length, output);
}

YSmartPtr<YMutableData> YAESCryptorCBC_Generic::encryptData(YData* data) {
    Y_ASSERT(m_encrypt);
    return processData(m_encrypt.get(), data);
}

void YAESCryptorCBC_Generic::decrypt(const void* input, int64_t length, void* output) {
    // The mirror case: a kEncryptOnly cryptor has no context here.
    Y_ASSERT(m_decrypt);
    processBlocks(m_decrypt.get(), input, length, output);
}

YSmartPtr<YMutableData> YAESCryptorCBC_Generic::decryptData(YData* data) {
    Y_ASSERT(m_decrypt);
    return processData(m_decrypt.get(), data);
}

void YAESCryptorCBC_Generic::setIV(const void* iv) {
    uint8_t start[kBlock] = {};
    if (iv)
        memcpy(start, iv, sizeof start);
    // Cipher and key stay; only the chaining value is replaced.
    if (m_encrypt)
        (void)EVP_CipherInit_ex(m_encrypt.get(), nullptr, nullptr, nullptr, start, 1);
    // The last argument must repeat the direction the context was made with, 0 here and 1 above,
    // because this call sets it again. A direction that was not built is skipped, so setIV works
    // on one-way cryptors too.
    if (m_decrypt)
        (void)EVP_CipherInit_ex(m_decrypt.get(), nullptr, nullptr, nullptr, start, 0);
}
