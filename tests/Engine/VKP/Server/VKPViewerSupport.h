#pragma once

// The viewer's side of the protocol server's greeting and authentication, written straight on
// OpenSSL (not on the server's own helpers, so that a fault shared by both cannot hide): command
// records in both framings, the Diffie-Hellman exchanges over the RFC 2409 1024-bit group and the
// response bodies. Used by the server's tests, fuzzers and benchmark; no test framework here.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vkpViewer {

using Bytes = std::vector<uint8_t>;

inline void appendVarint(Bytes* out, int64_t value) {
    uint64_t u = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    while (u >= 0x80) {
        out->push_back(static_cast<uint8_t>(u | 0x80));
        u >>= 7;
    }
    out->push_back(static_cast<uint8_t>(u));
}

// Reads a zigzag varint at *offset; false when cut.
inline bool readVarint(const Bytes& bytes, size_t* offset, int64_t* value) {
    uint64_t u = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        if (*offset >= bytes.size())
            return false;
        const uint8_t byte = bytes[(*offset)++];
        u |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (byte < 0x80) {
            *value = static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
            return true;
        }
    }
    return false;
}

// [varint n][n bytes].
inline Bytes bytesField(const Bytes& bytes) {
    Bytes out;
    appendVarint(&out, static_cast<int64_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

inline Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes helloPayload(int major, int minor, int patch) {
    char text[16];
    std::snprintf(text, sizeof text, "VKP%03d.%03d.%03d", major, minor, patch);
    return Bytes(text, text + 15);
}

inline Bytes record(bool varintFraming, int64_t command, const Bytes& payload) {
    Bytes out;
    if (varintFraming) {
        Bytes body;
        appendVarint(&body, command);
        body.insert(body.end(), payload.begin(), payload.end());
        appendVarint(&out, static_cast<int64_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    out.resize(4 + payload.size());
    out[0] = static_cast<uint8_t>(command);
    out[1] = static_cast<uint8_t>(command >> 8);
    out[2] = static_cast<uint8_t>(payload.size());
    out[3] = static_cast<uint8_t>(payload.size() >> 8);
    if (!payload.empty())
        std::memcpy(out.data() + 4, payload.data(), payload.size());
    return out;
}

struct Record {
    int64_t command = -1;
    Bytes payload;
};

// Splits what the server wrote into records: the fixed framing for the first `fixedCount`
// records, the varint framing after them.
class RecordReader {
public:
    explicit RecordReader(size_t fixedCount = SIZE_MAX) : m_fixedLeft(fixedCount) {}
    void feed(const uint8_t* bytes, size_t length) { m_buffer.insert(m_buffer.end(), bytes, bytes + length); }
    void feed(const Bytes& bytes) { feed(bytes.data(), bytes.size()); }
    // The next whole record, false when none is complete yet.
    bool next(Record* out) {
        if (m_fixedLeft > 0) {
            if (m_buffer.size() < 4)
                return false;
            const size_t length = m_buffer[2] | (m_buffer[3] << 8);
            if (m_buffer.size() < 4 + length)
                return false;
            out->command = m_buffer[0] | (m_buffer[1] << 8);
            out->payload.assign(m_buffer.begin() + 4, m_buffer.begin() + 4 + static_cast<long>(length));
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 4 + static_cast<long>(length));
            --m_fixedLeft;
            return true;
        }
        size_t offset = 0;
        int64_t length = 0;
        if (!readVarint(m_buffer, &offset, &length) || m_buffer.size() - offset < static_cast<uint64_t>(length))
            return false;
        const size_t end = offset + static_cast<size_t>(length);
        if (!readVarint(m_buffer, &offset, &out->command))
            return false;
        out->payload.assign(m_buffer.begin() + static_cast<long>(offset), m_buffer.begin() + static_cast<long>(end));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(end));
        return true;
    }
    std::vector<Record> all() {
        std::vector<Record> records;
        Record next;
        while (this->next(&next))
            records.push_back(next);
        return records;
    }

private:
    Bytes m_buffer;
    size_t m_fixedLeft;
};

struct BNFree {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
struct BNCtxFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using BigNumber = std::unique_ptr<BIGNUM, BNFree>;

inline BigNumber rfc2409Prime() {
    return BigNumber(BN_get_rfc2409_prime_1024(nullptr));
}

inline Bytes numberBytes(const BIGNUM* number, int length) {
    Bytes out(static_cast<size_t>(length));
    BN_bn2binpad(number, out.data(), length);
    return out;
}

// The viewer's half of one exchange: parsed from command 14, then agreed with an exponent.
struct Exchange {
    uint16_t generator = 0;
    Bytes prime;
    Bytes serverPublic;
    Bytes publicValue;  // the viewer's, 128 bytes
    Bytes secret;       // big-endian, without leading zeros
    uint8_t key[16] = {};

    // False for a challenge that does not parse.
    bool parseChallenge(const Bytes& payload) {
        if (payload.size() < 4)
            return false;
        generator = static_cast<uint16_t>(payload[0] | (payload[1] << 8));
        const size_t length = payload[2] | (payload[3] << 8);
        if (payload.size() != 4 + 2 * length)
            return false;
        prime.assign(payload.begin() + 4, payload.begin() + 4 + static_cast<long>(length));
        serverPublic.assign(payload.begin() + 4 + static_cast<long>(length), payload.end());
        return true;
    }

    // With the exponent's bytes (random ones when empty): the viewer's public value, the secret
    // and the key (MD5 of the secret zero-padded at the end to 128 bytes).
    bool agree(Bytes exponent = {}) {
        if (exponent.empty()) {
            exponent.resize(128);
            RAND_bytes(exponent.data(), 128);
        }
        std::unique_ptr<BN_CTX, BNCtxFree> context(BN_CTX_new());
        BigNumber p(BN_bin2bn(prime.data(), static_cast<int>(prime.size()), nullptr));
        BigNumber x(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
        BigNumber g(BN_new());
        BigNumber y(BN_new());
        BigNumber server(BN_bin2bn(serverPublic.data(), static_cast<int>(serverPublic.size()), nullptr));
        BigNumber shared(BN_new());
        if (!BN_set_word(g.get(), generator) || !BN_mod_exp(y.get(), g.get(), x.get(), p.get(), context.get()) ||
            !BN_mod_exp(shared.get(), server.get(), x.get(), p.get(), context.get()))
            return false;
        publicValue = numberBytes(y.get(), 128);
        secret = numberBytes(shared.get(), BN_num_bytes(shared.get()));
        Bytes material = secret;
        material.resize(128, 0);
        unsigned int length = 0;
        return EVP_Digest(material.data(), material.size(), key, &length, EVP_md5(), nullptr) == 1;
    }

    // AES-128 ECB of whole blocks under the key.
    Bytes encrypt(const Bytes& plaintext) const {
        Bytes out(plaintext.size() + 16);
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int n = 0, m = 0;
        EVP_EncryptInit_ex(context, EVP_aes_128_ecb(), nullptr, key, nullptr);
        EVP_CIPHER_CTX_set_padding(context, 0);
        EVP_EncryptUpdate(context, out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size()));
        EVP_EncryptFinal_ex(context, out.data() + n, &m);
        EVP_CIPHER_CTX_free(context);
        out.resize(static_cast<size_t>(n + m));
        return out;
    }

    // Command 15: the two 64-byte fields encrypted, then the public value.
    Bytes response1(const std::string& user, const std::string& password) const {
        Bytes plaintext(128, 0);
        std::memcpy(plaintext.data(), user.data(), std::min<size_t>(user.size(), 64));
        std::memcpy(plaintext.data() + 64, password.data(), std::min<size_t>(password.size(), 64));
        Bytes out = encrypt(plaintext);
        out.insert(out.end(), publicValue.begin(), publicValue.end());
        return out;
    }

    // The body of command 17: both fields, zero-padded to whole 128-byte blocks, encrypted, then
    // the public value.
    Bytes body2(const Bytes& first, const Bytes& second) const {
        Bytes plaintext = bytesField(first);
        Bytes field = bytesField(second);
        plaintext.insert(plaintext.end(), field.begin(), field.end());
        plaintext.resize((plaintext.size() + 127) / 128 * 128, 0);
        Bytes out = encrypt(plaintext);
        out.insert(out.end(), publicValue.begin(), publicValue.end());
        return out;
    }
};

// The payload of command 17 around a body.
inline Bytes response2Payload(const Bytes& body) {
    return bytesField(body);
}

}  // namespace vkpViewer
