/*
 * Checks the SHA-1, SHA-224 and SHA-256 digests of YSHA by comparing hexadecimal text with
 * Python's hashlib and with fixed values. Each input goes through the one-shot functions, through
 * a hasher fed in pieces and through one fed a whole YData, and the results must agree.
 * Unsupported sizes and null data are checked apart.
 */
#include "net/YSHA.h"

#include <gtest/gtest.h>

#include "foundation/YData.h"
#include "tests/net/YCryptoTestSupport.h"

namespace {

// A missing digest becomes "(null)", which equals no hexadecimal digest, so the comparison fails
// with readable output.
std::string shaHexOfData(YData* data) {
    return data ? ytest::hexOf(data->bytes(), data->length()) : "(null)";
}

TEST(YSHATest, MatchesPythonHashlibEveryWay) {
    const std::vector<ytest::DigestInput> inputs = ytest::digestInputs();
    const std::vector<ytest::PythonDigests> expected = ytest::pythonDigests(inputs);
    ASSERT_EQ(expected.size(), inputs.size()) << "the Python peer did not run";
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].name);
        const std::vector<uint8_t>& bytes = inputs[i].bytes;
        YSmartPtr<YData> data = YData::dataWithBytes(bytes.data(), bytes.size());
        // One row per digest size, with the two entry points made for that size. The expected text
        // is a reference into the Python results, which outlive the row.
        struct Size {
            int32_t bits;
            const std::string& expected;
            YSmartPtr<YSHA> (*factory)();
            YSmartPtr<YMutableData> (*ofData)(YData*);
        };
        const Size sizes[] = {
            {160, expected[i].sha1, &YSHA::sha1, &YSHA::sha1OfData},
            {224, expected[i].sha224, &YSHA::sha224, &YSHA::sha224OfData},
            {256, expected[i].sha256, &YSHA::sha256, &YSHA::sha256OfData},
        };
        for (const Size& size : sizes) {
            SCOPED_TRACE(size.bits);
            EXPECT_EQ(shaHexOfData(YSHA::digestOfBytes(size.bits, bytes.data(), bytes.size()).get()),
                      size.expected);
            EXPECT_EQ(shaHexOfData(size.ofData(data).get()), size.expected);

            YSmartPtr<YSHA> hasher = size.factory();
            EXPECT_EQ(hasher->digestBits(), size.bits);
            // Splitting the input exercises the bytes a hasher must carry over between updates;
            // the digest may not depend on where the pieces end.
            ytest::feedInPieces(bytes,
                                [&](const uint8_t* p, size_t n) { ASSERT_EQ(hasher->update(p, n), 0); });
            EXPECT_EQ(hasher->byteCount(), bytes.size());
            YSmartPtr<YMutableData> digest = hasher->finalDigest();
            ASSERT_TRUE(digest);
            // The size is given in bits and the length in bytes: 160 bits are 20 bytes.
            EXPECT_EQ(digest->length(), static_cast<uint64_t>(size.bits / 8));
            EXPECT_EQ(shaHexOfData(digest), size.expected);
            // The hasher hands out its own digest object, the same one each time.
            EXPECT_EQ(hasher->finalDigest().get(), digest.get());

            YSHA whole(size.bits);
            whole.updateWithData(data);
            EXPECT_EQ(shaHexOfData(whole.finalDigest().get()), size.expected);
        }
        EXPECT_EQ(shaHexOfData(YSHA::sha256OfBytes(bytes.data(), bytes.size()).get()), expected[i].sha256);
    }
}

// The 56 bytes of text, one padding byte and the 8-byte message length make 65, one more than a
// 64-byte block holds.
TEST(YSHATest, FIPSExamplesOfTwoBlockMessages) {
    // 56 bytes: the padding needs a second block (FIPS 180-4 examples).
    const char* text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(shaHexOfData(YSHA::digestOfBytes(160, text, strlen(text)).get()),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(shaHexOfData(YSHA::digestOfBytes(224, text, strlen(text)).get()),
              "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525");
    EXPECT_EQ(shaHexOfData(YSHA::digestOfBytes(256, text, strlen(text)).get()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// A hasher of an unsupported size can still be constructed; the failure appears as -1 from update
// and as a null digest.
TEST(YSHATest, UnsupportedSizeHasNoDigest) {
    for (int32_t bits : {0, 128, 384, 512}) {
        SCOPED_TRACE(bits);
        YSHA hasher(bits);
        EXPECT_EQ(hasher.update("abc", 3), -1);
        EXPECT_FALSE(hasher.finalDigest());
        EXPECT_FALSE(YSHA::digestOfBytes(bits, "abc", 3));
    }
}

TEST(YSHATest, NullDataHashesTheEmptyMessage) {
    EXPECT_EQ(shaHexOfData(YSHA::sha1OfData(nullptr).get()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
