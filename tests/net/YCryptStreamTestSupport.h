#pragma once

// Helpers of the record-stream tests: the openssl command as the peer that encrypts and decrypts a
// direction, and the record layout written out by hand.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/net/YCryptoTestSupport.h"

namespace ytest {

using Bytes = std::vector<uint8_t>;

constexpr char kOpenSSL[] = "/usr/bin/openssl";
constexpr char kRecordKeyHex[] = "000102030405060708090a0b0c0d0e0f";
constexpr char kZeroIVHex[] = "00000000000000000000000000000000";

// AES-128-CBC of whole blocks with a zero IV by the openssl command; false when it failed.
inline bool opensslCBC(bool encrypt, const Bytes& input, const char* keyHex, Bytes* output) {
    std::vector<std::string> argv = {kOpenSSL, "enc",  "-aes-128-cbc", "-nopad",
                                     "-K",     keyHex, "-iv",          kZeroIVHex};
    if (!encrypt)
        argv.insert(argv.begin() + 2, "-d");
    std::string out;
    if (runProcess(argv, std::string(input.begin(), input.end()), &out) != 0)
        return false;
    output->assign(out.begin(), out.end());
    return true;
}

// The plaintext of one direction: a random first block (unless withFirstBlock is false), then each
// record as its big-endian length, its payload and filler up to the next block.
inline Bytes recordPlaintext(const std::vector<Bytes>& records, bool withFirstBlock = true) {
    Bytes plain;
    if (withFirstBlock)
        plain = patternBytes(16, 77);
    uint32_t seed = 1000;
    for (const Bytes& record : records) {
        plain.push_back(static_cast<uint8_t>(record.size() >> 8));
        plain.push_back(static_cast<uint8_t>(record.size()));
        plain.insert(plain.end(), record.begin(), record.end());
        const Bytes filler = patternBytes((16 - (record.size() + 2) % 16) % 16, seed++);
        plain.insert(plain.end(), filler.begin(), filler.end());
    }
    return plain;
}

// Splits a decrypted direction (without its first block) into its records; false when the layout
// does not hold (a length beyond the end, or trailing bytes that are no whole record).
inline bool parseRecords(const Bytes& plain, std::vector<Bytes>* records) {
    size_t offset = 0;
    while (offset < plain.size()) {
        if (plain.size() - offset < 16)
            return false;
        const size_t n = (size_t{plain[offset]} << 8) | plain[offset + 1];
        const size_t blocks = (n + 2 + 15) / 16;
        if (plain.size() - offset < blocks * 16)
            return false;
        records->emplace_back(plain.begin() + offset + 2, plain.begin() + offset + 2 + n);
        offset += blocks * 16;
    }
    return true;
}

inline Bytes concatenated(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace ytest
