/*
 * Checks MD5 hashing two ways: against digests computed by a Python peer, and against fixed
 * digests for short texts. The peer comparison hashes each input once in a single call and once
 * through an object fed in pieces, so both routes must agree with the same expected value. The
 * string test covers the hexadecimal form and its letter case. The last test fixes the life cycle
 * of the object: update, finish, and no second message after that.
 */
#include "net/YMD5.h"

#include <gtest/gtest.h>

#include "foundation/YMutableString.h"
#include "foundation/YString.h"
#include "tests/net/YCryptoTestSupport.h"

namespace {

// Turns a null string into readable text, so a missing result shows up as a failed comparison
// instead of a crash.
std::string mD5TextOf(YString* string) {
    return string ? string->UTF8String() : "(null)";
}

TEST(YMD5Test, MatchesPythonHashlibOneShotAndInPieces) {
    const std::vector<ytest::DigestInput> inputs = ytest::digestInputs();
    const std::vector<ytest::PythonDigests> expected = ytest::pythonDigests(inputs);
    // Must be fatal: the loop indexes expected with the positions of inputs, and a shorter list
    // would be read past its end.
    ASSERT_EQ(expected.size(), inputs.size()) << "the Python peer did not run";
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].name);
        const std::vector<uint8_t>& bytes = inputs[i].bytes;
        uint8_t digest[YMD5::kDigestLength];
        YMD5::digestBytes(bytes.data(), bytes.size(), digest);
        EXPECT_EQ(ytest::hexOf(digest, sizeof digest), expected[i].md5);

        YSmartPtr<YMD5> md5 = YMD5::md5();
        ytest::feedInPieces(bytes, [&](const uint8_t* p, size_t n) { md5->update(p, n); });
        uint8_t pieces[YMD5::kDigestLength];
        md5->finish(pieces);
        EXPECT_EQ(ytest::hexOf(pieces, sizeof pieces), expected[i].md5);
    }
}

TEST(YMD5Test, HexDigestOfStringUsesUTF8BytesAndTheRequestedCase) {
    struct Row {
        const char* name;
        const char* text;
        int32_t upperCase;
        const char* expected;
    };
    const Row rows[] = {
        {"empty message, lower case", "", 0, "d41d8cd98f00b204e9800998ecf8427e"},
        {"empty message, upper case", "", 1, "D41D8CD98F00B204E9800998ECF8427E"},
        {"any non-zero flag is upper case", "", -7, "D41D8CD98F00B204E9800998ECF8427E"},
        {"RFC 1321 abc", "abc", 0, "900150983cd24fb0d6963f7d28e17f72"},
        {"RFC 1321 alphabet", "abcdefghijklmnopqrstuvwxyz", 0, "c3fcd3d76192e4007dfb496cca67e13b"},
        // U+00E9 is hashed as its two UTF-8 bytes c3 a9.
        {"non-ASCII text", "\xc3\xa9", 0, "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableString> hex =
            YMD5::hexDigestOfString(YString::stringWithUTF8String(row.text).get(), row.upperCase);
        EXPECT_EQ(mD5TextOf(hex.get()), row.expected);
    }
    // A null string hashes like the empty message, not to a null result.
    EXPECT_EQ(mD5TextOf(YMD5::hexDigestOfString(nullptr, 0).get()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(YMD5Test, FinishServesOneMessageOnly) {
    YSmartPtr<YMD5> md5 = YMD5::md5();
    md5->update("abc", 3);
    uint8_t first[YMD5::kDigestLength];
    md5->finish(first);
    EXPECT_EQ(ytest::hexOf(first, sizeof first), "900150983cd24fb0d6963f7d28e17f72");
    // The context is wiped: nothing more is hashed and a second finish gives zeros.
    md5->update("abc", 3);
    uint8_t second[YMD5::kDigestLength];
    md5->finish(second);
    // 16 zero bytes print as 32 zero digits.
    EXPECT_EQ(ytest::hexOf(second, sizeof second), std::string(32, '0'));
}

}  // namespace
