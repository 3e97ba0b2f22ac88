/*
 * Holds the Base64 encoder and decoder to outside results: a Python peer over shared inputs, fixed
 * vectors for short tails, and unusual or malformed text. The encoder must give the same
 * characters as a new string and as bytes appended to existing data, and the decoder must turn
 * that text back into the input. Two helpers convert results to std::string and show a null result
 * as (null), so a refused decode can't pass for an empty one.
 */
#include "net/YBase64.h"

#include <gtest/gtest.h>

#include "foundation/YData.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"
#include "tests/net/YCryptoTestSupport.h"

namespace {

std::string textOf(YString* string) {
    return string ? string->UTF8String() : "(null)";
}

// Copies by length, so zero bytes inside decoded data survive the comparison.
std::string base64BytesOf(YData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "(null)";
}

TEST(YBase64Test, EncodingMatchesPythonAndDecodesBack) {
    const std::vector<ytest::DigestInput> inputs = ytest::digestInputs();
    const std::vector<ytest::PythonDigests> expected = ytest::pythonDigests(inputs);
    // Stops the test here, since the loop below indexes both lists with the same i.
    ASSERT_EQ(expected.size(), inputs.size()) << "the Python peer did not run";
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].name);
        const std::vector<uint8_t>& bytes = inputs[i].bytes;
        YSmartPtr<YData> data = YData::dataWithBytes(bytes.data(), bytes.size());
        YSmartPtr<YMutableString> text = base64EncodeData(data);
        ASSERT_TRUE(text);
        EXPECT_EQ(textOf(text), expected[i].base64);

        // Appending writes the same text as bytes behind what the destination holds.
        YSmartPtr<YMutableData> destination = YMutableData::dataWithBytes("head:", 5);
        base64AppendToData(data, destination);
        EXPECT_EQ(base64BytesOf(destination), "head:" + expected[i].base64);

        YSmartPtr<YMutableData> decoded = base64DecodeString(text);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(base64BytesOf(decoded), std::string(bytes.begin(), bytes.end()));
    }
}

TEST(YBase64Test, DecodingEdges) {
    struct Row {
        const char* name;
        const char* text;      // UTF-8
        const char* expected;  // null: the decode answers null
    };
    // QR== shows the dropped bits: Q is 16 and R is 17, giving 010000 010001; the first eight bits
    // are A and the remaining 0001 is ignored. The fifth character of QUJDR carries only six bits,
    // too few for a byte.
    const Row rows[] = {
        {"empty", "", ""},
        {"only padding", "====", ""},
        {"padded three letters", "QUJD", "ABC"},
        {"extra trailing padding is dropped", "QUJD====", "ABC"},
        {"padding of one byte", "QQ==", "A"},
        {"unpadded two characters", "QQ", "A"},
        {"unpadded three characters", "QUI", "AB"},
        {"a single leftover character is ignored", "QUJDR", "ABC"},
        {"leftover bits are not checked", "QR==", "A"},
        {"plus and slash", "+/+/", "\xfb\xff\xbf"},
        {"space", "QU JD", nullptr},
        {"line break", "QUJD\nQUJD", nullptr},
        {"minus of the URL alphabet", "QU-D", nullptr},
        {"underscore of the URL alphabet", "QU_D", nullptr},
        {"padding inside", "QQ==QUJD", nullptr},
        {"non-ASCII character", "QUJ\xc3\xa9", nullptr},
        {"bad character in the leftover", "QUJDQ-", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableData> decoded = base64DecodeString(YString::stringWithUTF8String(row.text).get());
        // A refused text must give a null result; an empty object fails here too.
        if (!row.expected) {
            EXPECT_FALSE(decoded) << base64BytesOf(decoded);
            continue;
        }
        EXPECT_EQ(base64BytesOf(decoded), row.expected);
    }
    // Null input counts as empty text: the result is an empty object, as a null one would show as
    // (null).
    EXPECT_EQ(base64BytesOf(base64DecodeString(nullptr)), "");
}

TEST(YBase64Test, EncodingOfShortTails) {
    struct Row {
        const char* name;
        const char* bytes;
        const char* expected;
    };
    const Row rows[] = {
        {"one byte", "f", "Zg=="},
        {"two bytes", "fo", "Zm8="},
        {"three bytes", "foo", "Zm9v"},
        {"RFC 4648 example", "foobar", "Zm9vYmFy"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YData> data = YData::dataWithBytes(row.bytes, strlen(row.bytes));
        EXPECT_EQ(textOf(base64EncodeData(data).get()), row.expected);
    }
    EXPECT_EQ(textOf(base64EncodeData(nullptr).get()), "");
}

}  // namespace
