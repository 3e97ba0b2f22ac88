/*
 * Turns password and salt data into a derived key in one OpenSSL call, after checking the lengths
 * and pointing null or empty data at an empty string.
 */
#include "net/YPBKDF2.h"

#include <openssl/evp.h>

#include "foundation/YData.h"

YSmartPtr<YMutableData> pbkdf2HMACSHA256(YData* password,
                                         YData* salt,
                                         int32_t iterations,
                                         int32_t keyLength) {
    if (keyLength < 0 || iterations < 1)
        return nullptr;
    YSmartPtr<YMutableData> key = YMutableData::dataWithLength(static_cast<uint64_t>(keyLength));
    if (keyLength == 0)
        return key;
    const uint64_t passwordLength = password ? password->length() : 0;
    const uint64_t saltLength = salt ? salt->length() : 0;
    // OpenSSL takes both lengths as int, so a length above 2147483647 has to be refused before the
    // casts below could change it.
    if (passwordLength > INT32_MAX || saltLength > INT32_MAX)
        return nullptr;
    const char* passwordBytes = passwordLength ? static_cast<const char*>(password->bytes()) : "";
    const unsigned char* saltBytes = saltLength ? static_cast<const unsigned char*>(salt->bytes())
                                                : reinterpret_cast<const unsigned char*>("");
    // SHA-256 yields 32-byte blocks: a keyLength of 40 computes two, keeps 8 bytes of the second
    // and costs twice the iterations.
    if (PKCS5_PBKDF2_HMAC(passwordBytes, static_cast<int>(passwordLength), saltBytes,
                          static_cast<int>(saltLength), iterations, EVP_sha256(), keyLength,
                          key->mutableBytes()) != 1)
        return nullptr;
    return key;
}
