#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "net/YCryptoHandles.h"

class YData;
class YMutableData;

// AES (FIPS-197) on whole 16-byte blocks, in ECB and CBC modes (SP 800-38A): no padding, no
// authentication, no key derivation. Key sizes are given in bits: 128, 192 or 256 (10, 12 or 14
// rounds); the key is read as 16, 24 or 32 bytes. Other sizes are refused: the factories answer
// null and the key setups 0 rounds.
//
// The rounds are OpenSSL's constant-time AES (AES-NI where the processor has it), so that the
// key leaves no trace in the cache timing of a block.
//
// Lengths are signed 64-bit byte counts: the first length / 16 whole blocks are processed (none for
// a length of 0 or less) and the last length % 16 bytes are neither processed nor copied. A null
// output processes the blocks in place (the input must then be writable); an input and an output
// that overlap other than exactly are not allowed.
//
// No locks: a cryptor or a schedule is used by one thread at a time.

// An expanded key of one direction: the cipher context with the key, and its round count (0 when
// the setup refused the key). Not copyable; owns its context.
struct YAESKeySchedule {
    YEVPCipherContextPtr context;
    int32_t rounds = 0;
};

// Set up the schedule for encryption or decryption; the round count (10, 12 or 14), or 0 when the
// key size is refused (the schedule then processes nothing).
int32_t aesKeySetupEncrypt(YAESKeySchedule* schedule, const uint8_t* key, int32_t keyBits);
int32_t aesKeySetupDecrypt(YAESKeySchedule* schedule, const uint8_t* key, int32_t keyBits);
// One block; input and output may be the same buffer. rounds is the setup's answer; a schedule
// that refused its key leaves the output as it was.
void aesEncryptBlock(YAESKeySchedule* schedule, int32_t rounds, const uint8_t input[16], uint8_t output[16]);
void aesDecryptBlock(YAESKeySchedule* schedule, int32_t rounds, const uint8_t input[16], uint8_t output[16]);

// ECB: every block by itself. Slots from 11: encrypt, encryptData, decrypt, decryptData.
Y_STATICS(YAESCryptorECB);

class YAESCryptorECB : public YInherits<YObject, YAESCryptorECB_statics::typeNameVal> {
public:
    static constexpr int64_t kBlockLength = 16;

    // A new cryptor (the key is copied into the schedules and not kept), or null for a refused
    // key size.
    static YSmartPtr<YAESCryptorECB> cryptorWithKey(const void* key, int32_t keyBits);

    virtual void encrypt(const void* input, int64_t length, void* output) = 0;
    // A new data object of the input's length: its whole blocks processed, a trailing partial block
    // left zero. Null input gives empty data.
    virtual YSmartPtr<YMutableData> encryptData(YData* data) = 0;
    virtual void decrypt(const void* input, int64_t length, void* output) = 0;
    virtual YSmartPtr<YMutableData> decryptData(YData* data) = 0;

protected:
    YAESCryptorECB() = default;
};

Y_STATICS(YAESCryptorECB_Generic);

class YAESCryptorECB_Generic final
    : public YInherits<YAESCryptorECB, YAESCryptorECB_Generic_statics::typeNameVal> {
public:
    void encrypt(const void* input, int64_t length, void* output) override;
    YSmartPtr<YMutableData> encryptData(YData* data) override;
    void decrypt(const void* input, int64_t length, void* output) override;
    YSmartPtr<YMutableData> decryptData(YData* data) override;

private:
    friend class YAESCryptorECB;
    YAESCryptorECB_Generic() = default;

    YAESKeySchedule m_encrypt;
    YAESKeySchedule m_decrypt;
};

// CBC: ciphertext block = E(plaintext block xor V), then V = that ciphertext block; plaintext block
// = D(ciphertext block) xor W, then W = that ciphertext block. V and W are independent chains, both
// starting at the IV (sixteen zero bytes when none is given) and running on across calls, so one
// cryptor can encrypt one stream and decrypt another at the same time.
// Slots from 11: encrypt, encryptData, decrypt, decryptData, setIV.
Y_STATICS(YAESCryptorCBC);

class YAESCryptorCBC : public YInherits<YObject, YAESCryptorCBC_statics::typeNameVal> {
public:
    static constexpr int64_t kBlockLength = 16;

    // The directions a cryptor is built for. A user of one direction only (each side of a record
    // stream) asks for that one, and no schedule is expanded for the other; calling the other
    // direction's operations on such a cryptor is a programming error.
    enum class Directions { kBoth, kEncryptOnly, kDecryptOnly };

    // A new cryptor (the key is copied into the schedules and not kept); iv: 16 bytes or null.
    // Null for a refused key size.
    static YSmartPtr<YAESCryptorCBC> cryptorWithKey(const void* key,
                                                    int32_t keyBits,
                                                    const void* iv,
                                                    Directions directions = Directions::kBoth);

    virtual void encrypt(const void* input, int64_t length, void* output) = 0;
    virtual YSmartPtr<YMutableData> encryptData(YData* data) = 0;
    virtual void decrypt(const void* input, int64_t length, void* output) = 0;
    virtual YSmartPtr<YMutableData> decryptData(YData* data) = 0;
    // Restarts both chains at the IV (16 bytes), or at zero for null.
    virtual void setIV(const void* iv) = 0;

protected:
    YAESCryptorCBC() = default;
};

Y_STATICS(YAESCryptorCBC_Generic);

class YAESCryptorCBC_Generic final
    : public YInherits<YAESCryptorCBC, YAESCryptorCBC_Generic_statics::typeNameVal> {
public:
    void encrypt(const void* input, int64_t length, void* output) override;
    YSmartPtr<YMutableData> encryptData(YData* data) override;
    void decrypt(const void* input, int64_t length, void* output) override;
    YSmartPtr<YMutableData> decryptData(YData* data) override;
    void setIV(const void* iv) override;

private:
    friend class YAESCryptorCBC;
    YAESCryptorCBC_Generic() = default;

    // The chaining values live inside the contexts (OpenSSL keeps V and W as the context IVs). A
    // direction the cryptor was not built for has no context.
    YEVPCipherContextPtr m_encrypt;
    YEVPCipherContextPtr m_decrypt;
    int32_t m_rounds = 0;
};
