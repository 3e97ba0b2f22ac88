#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <memory>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class VKPCmdDHChallenge;
class VKPCmdDHResponse;
class YAESCryptorECB;
class YData;
class YMutableData;

// The two Diffie-Hellman exchanges that carry user names, passwords and tokens from the viewer.
// Both use the 1024-bit MODP group of RFC 2409 (the Second Oakley Group) with generator 2; numbers
// travel as 128-byte big-endian values. The viewer sends its public value after the ciphertext;
// the key is the MD5 of the shared secret's big-endian bytes without leading zeros, zero-padded to
// 128 bytes, and the ciphertext is AES-128 in ECB mode under it. The group, the anonymous exchange,
// the key rule and the cipher are what viewers speak.
//
// Trust boundary: responses come from the viewer before it is authenticated. A public value
// outside 2 .. p - 2 (which would force the shared secret) is refused with -1, as is a second
// exchange body that is not a positive multiple of 128 bytes (the public value would lie partly
// outside it). Nothing is allocated from announced lengths beyond the body itself.
//
// The group (prime, generator and the prime's Montgomery context) is made once for the process and
// only read, so every thread's exchanges share it.
//
// Secrets: the private exponent lives in a secure big number, is used in constant time and goes
// through BN_clear_free; the agreed key, the shared secret and decrypted bytes are wiped when they
// are no longer needed. The answered fields are plaintext: callers wipe them after use.
//
// One exchange per object, used by one thread at a time (the server's lock).

// Owner of an OpenSSL big number that may hold a secret.
struct VKPBigNumberClearFree {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using VKPBigNumber = std::unique_ptr<BIGNUM, VKPBigNumberClearFree>;

// The key pair and the group of one exchange.
class VKPServerAuthDHKeys {
public:
    static constexpr uint64_t kKeyLength = 128;
    static constexpr uint64_t kAgreedKeyLength = 16;
    static constexpr uint16_t kGenerator = 2;

    VKPServerAuthDHKeys() = default;
    VKPServerAuthDHKeys(const VKPServerAuthDHKeys&) = delete;
    VKPServerAuthDHKeys& operator=(const VKPServerAuthDHKeys&) = delete;

    // Draws the private exponent from the system's random source: 0, or the failure.
    [[nodiscard]] YResult generate();
    // Fills the challenge: generator, prime and public value.
    [[nodiscard]] YResult challenge(VKPCmdDHChallenge* out);
    // The agreed key from the viewer's 128-byte public value: 0, or -1 for a value outside
    // 2 .. p - 2.
    [[nodiscard]] YResult agree(const uint8_t* peerPublic, uint8_t key[kAgreedKeyLength]);

private:
    // The prime of the group all exchanges share (never freed; null until generate succeeded).
    const BIGNUM* m_prime = nullptr;
    VKPBigNumber m_exponent;
};

// The first exchange (method 4): a 256-byte response of 128 bytes of ciphertext and the public
// value; the plaintext holds the user-name field (64 bytes) and the password field (64 bytes).
Y_STATICS(VKPServerAuthDH);

class VKPServerAuthDH final : public YInherits<YObject, VKPServerAuthDH_statics::typeNameVal> {
public:
    static constexpr uint64_t kFieldLength = 64;

    // A new exchange with a fresh exponent, or null when the random source fails.
    static YSmartPtr<VKPServerAuthDH> create();
    ~VKPServerAuthDH() override;
    VKPServerAuthDH(const VKPServerAuthDH&) = delete;
    VKPServerAuthDH& operator=(const VKPServerAuthDH&) = delete;

    [[nodiscard]] YResult challenge(VKPCmdDHChallenge* out);
    // The two plaintext fields; -1 for a bad public value (nothing is decrypted then).
    [[nodiscard]] YResult respond(const VKPCmdDHResponse* response,
                                  YSmartPtr<YMutableData>* userField,
                                  YSmartPtr<YMutableData>* passwordField);

private:
    VKPServerAuthDH() = default;
    VKPServerAuthDHKeys m_keys;
    YSmartPtr<YAESCryptorECB> m_cipher;
};

// The second exchange (methods 0, 2, 3, 5, 6, 8, 9 of newer viewers; 5, 6, 9 of older ones): a
// body of n = 128 k bytes, the last 128 the public value, the rest ciphertext. The plaintext is
// [varint L1][L1 bytes][varint L2][L2 bytes], anything after ignored. The agreed key is kept: stream
// encryption may reuse it.
Y_STATICS(VKPServerAuthDH2);

class VKPServerAuthDH2 final : public YInherits<YObject, VKPServerAuthDH2_statics::typeNameVal> {
public:
    static YSmartPtr<VKPServerAuthDH2> create();
    ~VKPServerAuthDH2() override;
    VKPServerAuthDH2(const VKPServerAuthDH2&) = delete;
    VKPServerAuthDH2& operator=(const VKPServerAuthDH2&) = delete;

    [[nodiscard]] YResult challenge(VKPCmdDHChallenge* out);
    // The two fields (either may stay null: absent, or cut off by a malformed plaintext); -1 for a
    // body that is not a positive multiple of 128 bytes or a bad public value.
    [[nodiscard]] YResult respond(YData* body, YSmartPtr<YMutableData>* first, YSmartPtr<YMutableData>* second);
    // The 16-byte agreed key once respond got that far, else null. A copy: wipe it after use.
    YSmartPtr<YMutableData> agreedKey();

    // The field parser of the plaintext: a zero length leaves a field null; a negative length
    // answers -4, a plaintext that runs short -10; fields read before the failure stay set.
    [[nodiscard]] static YResult parseFields(const uint8_t* plaintext,
                                             uint64_t length,
                                             YSmartPtr<YMutableData>* first,
                                             YSmartPtr<YMutableData>* second);

private:
    VKPServerAuthDH2() = default;
    VKPServerAuthDHKeys m_keys;
    YSmartPtr<YAESCryptorECB> m_cipher;
    bool m_hasKey = false;
    uint8_t m_key[VKPServerAuthDHKeys::kAgreedKeyLength] = {};
};

// Wipes and empties the data (null is ignored).
void vkpWipeData(YMutableData* data);
