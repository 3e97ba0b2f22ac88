/*
 * Tests AES at three levels: the bare block functions, the ECB cryptor and the CBC cryptor. One
 * table of published vectors drives the first tests, with hex strings turned into bytes for the
 * calls and the results turned back into hex for comparison. The later tests cover what vectors do
 * not show: partial blocks, refused key sizes, and the chaining state that a CBC cryptor carries
 * from call to call until setIV restarts it.
 */
#include "net/YAESCryptor.h"

#include <gtest/gtest.h>

#include "foundation/YData.h"
#include "tests/net/YCryptoTestSupport.h"

namespace {

using AESCryptorBytes = std::vector<uint8_t>;

// Null data becomes the text "(null)", so a failed call shows up as a readable mismatch instead of
// a crash.
std::string hexOfData(YData* data) {
    return data ? ytest::hexOf(data->bytes(), data->length()) : "(null)";
}

std::string hexOf(const AESCryptorBytes& bytes) {
    return ytest::hexOf(bytes.data(), bytes.size());
}

YSmartPtr<YData> aesCryptorDataOf(const AESCryptorBytes& bytes) {
    return YData::dataWithBytes(bytes.data(), bytes.size());
}

// 128 hex digits, which is 64 bytes or four blocks; the chaining tests rely on there being more
// than one block.
constexpr char kSP80038APlaintext[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
constexpr char kSP80038AIV[] = "000102030405060708090a0b0c0d0e0f";

// Holds one key with its expected results as lowercase hex. iv and cbc are either both set or both
// null, and the CBC tests skip a row by looking at iv alone.
struct VectorRow {
    const char* name;
    int32_t bits;
    const char* key;
    const char* plaintext;
    const char* ecb;  // ECB ciphertext
    const char* iv;   // null: no CBC vector
    const char* cbc;  // CBC ciphertext under iv
};

// The first three rows are single blocks with ECB results only; the last three share one
// four-block plaintext and one IV across the key sizes.
const VectorRow kVectors[] = {
    {"FIPS-197 C.1 AES-128", 128, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a", nullptr, nullptr},
    {"FIPS-197 C.2 AES-192", 192, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191", nullptr, nullptr},
    {"FIPS-197 C.3 AES-256", 256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", nullptr, nullptr},
    {"SP 800-38A AES-128", 128, "2b7e151628aed2a6abf7158809cf4f3c", kSP80038APlaintext,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4",
     kSP80038AIV,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"SP 800-38A AES-192", 192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", kSP80038APlaintext,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e",
     kSP80038AIV,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"SP 800-38A AES-256", 256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     kSP80038APlaintext,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7",
     kSP80038AIV,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

// Encrypts into a separate block, then decrypts and encrypts again within that same block, so both
// directions are also shown to work when input and output overlap completely.
TEST(YAESCryptorTest, VectorsThroughTheBlockFunctions) {
    for (const VectorRow& row : kVectors) {
        SCOPED_TRACE(row.name);
        const AESCryptorBytes key = ytest::bytesOfHex(row.key);
        const AESCryptorBytes plain = ytest::bytesOfHex(row.plaintext);
        const AESCryptorBytes cipher = ytest::bytesOfHex(row.ecb);
        YAESKeySchedule encrypt;
        YAESKeySchedule decrypt;
        const int32_t rounds = aesKeySetupEncrypt(&encrypt, key.data(), row.bits);
        // The round count follows from the key size: 128 / 32 + 6 = 10, 192 gives 12 and 256 gives
        // 14.
        EXPECT_EQ(rounds, row.bits / 32 + 6);
        // Decryption needs its own schedule but the same number of rounds, which is why one count
        // serves both block functions below.
        EXPECT_EQ(aesKeySetupDecrypt(&decrypt, key.data(), row.bits), rounds);
        for (size_t offset = 0; offset < plain.size(); offset += 16) {
            uint8_t block[16];
            aesEncryptBlock(&encrypt, rounds, plain.data() + offset, block);
            EXPECT_EQ(ytest::hexOf(block, 16),
                      hexOf(AESCryptorBytes(cipher.begin() + offset, cipher.begin() + offset + 16)));
            aesDecryptBlock(&decrypt, rounds, block, block);  // in place
            EXPECT_EQ(ytest::hexOf(block, 16),
                      hexOf(AESCryptorBytes(plain.begin() + offset, plain.begin() + offset + 16)));
            aesEncryptBlock(&encrypt, rounds, block, block);  // in place
            EXPECT_EQ(ytest::hexOf(block, 16),
                      hexOf(AESCryptorBytes(cipher.begin() + offset, cipher.begin() + offset + 16)));
        }
    }
}

// Runs the vectors through the three ways to call a cryptor: into a separate buffer, in place, and
// from one data object to a new one. ECB keeps no state between blocks, so the calls can follow
// one another without a reset.
TEST(YAESCryptorTest, VectorsThroughTheECBCryptor) {
    for (const VectorRow& row : kVectors) {
        SCOPED_TRACE(row.name);
        const AESCryptorBytes key = ytest::bytesOfHex(row.key);
        const AESCryptorBytes plain = ytest::bytesOfHex(row.plaintext);
        YSmartPtr<YAESCryptorECB> cryptor = YAESCryptorECB::cryptorWithKey(key.data(), row.bits);
        ASSERT_TRUE(cryptor);
        // Pins the concrete class the factory method picks; choosing another implementation would
        // need this line changed too.
        EXPECT_STREQ(cryptor->className(), "YAESCryptorECB_Generic");
        EXPECT_TRUE(yQuery<YAESCryptorECB>(cryptor.get()));

        AESCryptorBytes out(plain.size());
        cryptor->encrypt(plain.data(), static_cast<int64_t>(plain.size()), out.data());
        EXPECT_EQ(hexOf(out), row.ecb);
        AESCryptorBytes inPlace = plain;
        // A null output pointer means the result overwrites the input buffer.
        cryptor->encrypt(inPlace.data(), static_cast<int64_t>(inPlace.size()), nullptr);
        EXPECT_EQ(hexOf(inPlace), row.ecb);
        EXPECT_EQ(hexOfData(cryptor->encryptData(aesCryptorDataOf(plain))), row.ecb);

        AESCryptorBytes back(plain.size());
        cryptor->decrypt(out.data(), static_cast<int64_t>(out.size()), back.data());
        EXPECT_EQ(hexOf(back), row.plaintext);
        cryptor->decrypt(inPlace.data(), static_cast<int64_t>(inPlace.size()), nullptr);
        EXPECT_EQ(hexOf(inPlace), row.plaintext);
        EXPECT_EQ(hexOfData(cryptor->decryptData(aesCryptorDataOf(out))), row.plaintext);
    }
}

// Checks whole-buffer results first and then the same data in pieces. The order matters, as the
// cryptor remembers where its chains stand and needs setIV before a fresh start.
TEST(YAESCryptorTest, VectorsThroughTheCBCCryptor) {
    for (const VectorRow& row : kVectors) {
        if (!row.iv)
            continue;
        SCOPED_TRACE(row.name);
        const AESCryptorBytes key = ytest::bytesOfHex(row.key);
        const AESCryptorBytes iv = ytest::bytesOfHex(row.iv);
        const AESCryptorBytes plain = ytest::bytesOfHex(row.plaintext);
        const int64_t length = static_cast<int64_t>(plain.size());
        YSmartPtr<YAESCryptorCBC> cryptor = YAESCryptorCBC::cryptorWithKey(key.data(), row.bits, iv.data());
        ASSERT_TRUE(cryptor);
        EXPECT_STREQ(cryptor->className(), "YAESCryptorCBC_Generic");
        EXPECT_TRUE(yQuery<YAESCryptorCBC>(cryptor.get()));

        AESCryptorBytes out(plain.size());
        cryptor->encrypt(plain.data(), length, out.data());
        EXPECT_EQ(hexOf(out), row.cbc);
        EXPECT_EQ(hexOf(plain), row.plaintext) << "the input stays as it was";
        AESCryptorBytes back(plain.size());
        // No setIV is needed after the encryption above: decryption has its own chain, which still
        // stands at the IV.
        cryptor->decrypt(out.data(), length, back.data());
        EXPECT_EQ(hexOf(back), row.plaintext);

        // Calls continue one chain: one block, then the other three.
        cryptor->setIV(iv.data());
        AESCryptorBytes pieces = plain;
        // The second call must chain from the ciphertext block this one produced; starting again
        // at the IV would spoil the result from byte 16 on.
        cryptor->encrypt(pieces.data(), 16, nullptr);
        cryptor->encrypt(pieces.data() + 16, length - 16, nullptr);
        EXPECT_EQ(hexOf(pieces), row.cbc);
        // Split at 32 instead of 16, so the decrypting side is continued from a different block.
        // It starts correctly because the setIV above rewound both directions.
        cryptor->decrypt(pieces.data(), 32, nullptr);
        cryptor->decrypt(pieces.data() + 32, length - 32, nullptr);
        EXPECT_EQ(hexOf(pieces), row.plaintext);

        // Both chains now stand at the end of the message, and this single call rewinds them for
        // the two data calls below.
        cryptor->setIV(iv.data());
        EXPECT_EQ(hexOfData(cryptor->encryptData(aesCryptorDataOf(plain))), row.cbc);
        EXPECT_EQ(hexOfData(cryptor->decryptData(aesCryptorDataOf(out))), row.plaintext);
    }
}

// A cryptor built for one direction gives that direction's results of the two-way one, chains
// across calls and restarts at setIV the same way.
TEST(YAESCryptorTest, OneWayCBCCryptorsMatchTheTwoWayOne) {
    for (const VectorRow& row : kVectors) {
        if (!row.iv)
            continue;
        SCOPED_TRACE(row.name);
        const AESCryptorBytes key = ytest::bytesOfHex(row.key);
        const AESCryptorBytes iv = ytest::bytesOfHex(row.iv);
        const AESCryptorBytes plain = ytest::bytesOfHex(row.plaintext);
        const int64_t length = static_cast<int64_t>(plain.size());
        // Each cryptor is used only in the direction it was built for; the expected values are
        // those of the two-way test.
        YSmartPtr<YAESCryptorCBC> encryptor = YAESCryptorCBC::cryptorWithKey(
            key.data(), row.bits, iv.data(), YAESCryptorCBC::Directions::kEncryptOnly);
        YSmartPtr<YAESCryptorCBC> decryptor = YAESCryptorCBC::cryptorWithKey(
            key.data(), row.bits, iv.data(), YAESCryptorCBC::Directions::kDecryptOnly);
        ASSERT_TRUE(encryptor && decryptor);

        AESCryptorBytes pieces = plain;
        encryptor->encrypt(pieces.data(), 16, nullptr);
        encryptor->encrypt(pieces.data() + 16, length - 16, nullptr);
        EXPECT_EQ(hexOf(pieces), row.cbc);
        decryptor->decrypt(pieces.data(), 32, nullptr);
        decryptor->decrypt(pieces.data() + 32, length - 32, nullptr);
        EXPECT_EQ(hexOf(pieces), row.plaintext);

        // These are separate objects with separate chains, so both have to be rewound.
        encryptor->setIV(iv.data());
        decryptor->setIV(iv.data());
        YSmartPtr<YMutableData> cipher = encryptor->encryptData(aesCryptorDataOf(plain));
        EXPECT_EQ(hexOfData(cipher), row.cbc);
        EXPECT_EQ(hexOfData(decryptor->decryptData(cipher)), row.plaintext);
    }
    // 32 bytes are enough for the largest valid key, so the null results below come from the bit
    // count of 127 and not from a short buffer.
    const AESCryptorBytes key(32, 7);
    for (YAESCryptorCBC::Directions directions :
         {YAESCryptorCBC::Directions::kEncryptOnly, YAESCryptorCBC::Directions::kDecryptOnly})
        EXPECT_FALSE(YAESCryptorCBC::cryptorWithKey(key.data(), 127, nullptr, directions));
}

// Uses 31 bytes, one full block and 15 left over, to fix what happens to the remainder: in place
// it keeps its old bytes, while in a new data object it is zero.
TEST(YAESCryptorTest, PartialBlocksAndEmptyLengthsAreLeftAlone) {
    const AESCryptorBytes key = ytest::bytesOfHex("2b7e151628aed2a6abf7158809cf4f3c");
    const AESCryptorBytes plain = ytest::patternBytes(31, 9);
    YSmartPtr<YAESCryptorECB> ecb = YAESCryptorECB::cryptorWithKey(key.data(), 128);
    YSmartPtr<YAESCryptorCBC> cbc = YAESCryptorCBC::cryptorWithKey(key.data(), 128, nullptr);
    ASSERT_TRUE(ecb && cbc);

    AESCryptorBytes expectedFirst(16);
    // A single full block gives the reference for the first 16 bytes of the longer calls.
    ecb->encrypt(plain.data(), 16, expectedFirst.data());
    AESCryptorBytes buffer = plain;
    ecb->encrypt(buffer.data(), 31, nullptr);
    EXPECT_EQ(hexOf(AESCryptorBytes(buffer.begin(), buffer.begin() + 16)), hexOf(expectedFirst));
    EXPECT_EQ(hexOf(AESCryptorBytes(buffer.begin() + 16, buffer.end())),
              hexOf(AESCryptorBytes(plain.begin() + 16, plain.end())));

    YSmartPtr<YMutableData> data = ecb->encryptData(aesCryptorDataOf(plain));
    // The result keeps the input's length and is not rounded to a block: 16 encrypted bytes
    // followed by 15 zero bytes, the 30 zero digits checked below.
    ASSERT_EQ(data->length(), 31u);
    EXPECT_EQ(hexOfData(data).substr(0, 32), hexOf(expectedFirst));
    EXPECT_EQ(hexOfData(data).substr(32), std::string(30, '0'));

    // None of these lengths contains a full block: 0 is empty, 15 is one byte short, and -16 must
    // not be taken for a block count or a huge unsigned size.
    for (int64_t length : {int64_t{0}, int64_t{15}, int64_t{-16}}) {
        SCOPED_TRACE(length);
        AESCryptorBytes untouched = plain;
        ecb->encrypt(untouched.data(), length, nullptr);
        cbc->encrypt(untouched.data(), length, nullptr);
        cbc->decrypt(untouched.data(), length, nullptr);
        EXPECT_EQ(untouched, plain);
    }
    // Nothing was chained by those calls: the CBC chain still starts at the zero IV.
    YSmartPtr<YAESCryptorCBC> fresh = YAESCryptorCBC::cryptorWithKey(key.data(), 128, nullptr);
    // Had one of the short calls moved the chain, the first block here would already differ from
    // that of the fresh cryptor.
    EXPECT_EQ(hexOfData(cbc->encryptData(aesCryptorDataOf(plain))),
              hexOfData(fresh->encryptData(aesCryptorDataOf(plain))));
}

// Shows that a cryptor holds two chains, one for each direction, and that setIV moves both of them
// at once.
TEST(YAESCryptorTest, CBCChainsAreIndependentAndRestartAtTheIV) {
    const AESCryptorBytes key = ytest::bytesOfHex("2b7e151628aed2a6abf7158809cf4f3c");
    const AESCryptorBytes zero(16, 0);
    const AESCryptorBytes plain = ytest::patternBytes(64, 11);
    YSmartPtr<YAESCryptorCBC> nullIV = YAESCryptorCBC::cryptorWithKey(key.data(), 128, nullptr);
    YSmartPtr<YAESCryptorCBC> zeroIV = YAESCryptorCBC::cryptorWithKey(key.data(), 128, zero.data());
    // This ciphertext under the zero IV is the yardstick for the rest of the test, including the
    // last check after the IV is set back.
    YSmartPtr<YData> reference = zeroIV->encryptData(aesCryptorDataOf(plain));
    EXPECT_EQ(hexOfData(nullIV->encryptData(aesCryptorDataOf(plain))), hexOfData(reference))
        << "null IV is the zero IV";

    // One cryptor encrypting one stream and decrypting another, interleaved block by block.
    YSmartPtr<YAESCryptorCBC> both = YAESCryptorCBC::cryptorWithKey(key.data(), 128, nullptr);
    AESCryptorBytes encrypted = plain;
    // The reference is copied because the loop below decrypts in place and the original is
    // compared again later.
    AESCryptorBytes decrypted(reference->length());
    memcpy(decrypted.data(), reference->bytes(), decrypted.size());
    // Four rounds of one block in each direction. If the two directions shared a chain, the
    // decrypt call would disturb the next encrypt call from the second block on.
    for (size_t offset = 0; offset < plain.size(); offset += 16) {
        both->encrypt(encrypted.data() + offset, 16, nullptr);
        both->decrypt(decrypted.data() + offset, 16, nullptr);
    }
    EXPECT_EQ(hexOf(encrypted), hexOfData(reference));
    EXPECT_EQ(decrypted, plain);

    // setIV in the middle: the next blocks chain from the new IV in both directions.
    const AESCryptorBytes iv = ytest::bytesOfHex(kSP80038AIV);
    // A separate cryptor produces the expected ciphertext, so the result of the reset one is not
    // compared with itself.
    YSmartPtr<YAESCryptorCBC> withIV = YAESCryptorCBC::cryptorWithKey(key.data(), 128, iv.data());
    YSmartPtr<YData> fromIV = withIV->encryptData(aesCryptorDataOf(plain));
    AESCryptorBytes head(32);
    // Only moves the encrypting chain two blocks away from its start; the output in head is not
    // checked.
    both->encrypt(plain.data(), 32, head.data());
    both->setIV(iv.data());
    EXPECT_EQ(hexOfData(both->encryptData(aesCryptorDataOf(plain))), hexOfData(fromIV));
    // The decrypting chain was left at the end of the loop's data, so this passes only if setIV
    // rewound that direction as well.
    EXPECT_EQ(hexOfData(both->decryptData(fromIV)), hexOf(plain));
    // Null stands for the zero IV here just as it does when the cryptor is made.
    both->setIV(nullptr);
    EXPECT_EQ(hexOfData(both->encryptData(aesCryptorDataOf(plain))), hexOfData(reference));
}

TEST(YAESCryptorTest, RefusesOtherKeySizes) {
    // 64 bytes cover even the 512-bit request, so no size in the list could read past the key.
    const AESCryptorBytes key(64, 7);
    for (int32_t bits : {0, 64, 127, 512}) {
        SCOPED_TRACE(bits);
        EXPECT_FALSE(YAESCryptorECB::cryptorWithKey(key.data(), bits));
        EXPECT_FALSE(YAESCryptorCBC::cryptorWithKey(key.data(), bits, nullptr));
        YAESKeySchedule schedule;
        // Zero is the failure result of key setup, distinct from the valid counts 10, 12 and 14.
        EXPECT_EQ(aesKeySetupEncrypt(&schedule, key.data(), bits), 0);
        EXPECT_EQ(aesKeySetupDecrypt(&schedule, key.data(), bits), 0);
        uint8_t block[16] = {1, 2, 3};
        // Passing that zero on as the round count has to leave the block as it was, so a refused
        // key does not lead to work with an unfilled schedule.
        aesEncryptBlock(&schedule, 0, block, block);
        EXPECT_EQ(block[0], 1);
    }
}

}  // namespace
