/*
 * Compares PBKDF2 with HMAC-SHA256 against Python's hashlib and checks how it treats edge-case
 * lengths. Small helpers turn literals into data objects and derived keys into hex, so both
 * implementations meet as plain strings. One test feeds a shared input list through the password
 * and then the salt position; the other covers a longer run, a table of limits, and the prefix
 * property.
 */
#include "net/YPBKDF2.h"

#include <gtest/gtest.h>

#include "foundation/YData.h"
#include "tests/net/YCryptoTestSupport.h"

namespace {

// Null becomes "(null)", which no hex text can equal, so a refused derivation shows up as a
// mismatch instead of a crash.
std::string pbkdF2HexOfData(YData* data) {
    return data ? ytest::hexOf(data->bytes(), data->length()) : "(null)";
}

YSmartPtr<YData> pbkdF2DataOf(const char* text) {
    return YData::dataWithBytes(text, strlen(text));
}

TEST(YPBKDF2Test, MatchesPythonHashlibForPasswordsAndSalts) {
    const std::vector<ytest::DigestInput> inputs = ytest::digestInputs();
    const std::vector<ytest::PythonDigests> expected = ytest::pythonDigests(inputs);
    // The loop indexes expected by the position in inputs, so a short list has to end the test
    // here.
    ASSERT_EQ(expected.size(), inputs.size()) << "the Python peer did not run";
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].name);
        YSmartPtr<YData> bytes = YData::dataWithBytes(inputs[i].bytes.data(), inputs[i].bytes.size());
        // 40 bytes take two SHA-256 blocks of 32, the second cut to 8, so block numbering and
        // truncation are both compared.
        EXPECT_EQ(pbkdF2HexOfData(pbkdf2HMACSHA256(bytes, pbkdF2DataOf("NaCl-salt"), 1000, 40).get()),
                  expected[i].pbkdf2AsPassword);
        EXPECT_EQ(pbkdF2HexOfData(pbkdf2HMACSHA256(pbkdF2DataOf("password"), bytes, 1000, 40).get()),
                  expected[i].pbkdf2AsSalt);
    }
}

TEST(YPBKDF2Test, SettingsHashAndKeyLengths) {
    // The settings hash: 5000 iterations, 32 bytes; checked against Python for this case too.
    std::string python;
    ASSERT_EQ(ytest::runProcess({ytest::kPython, "-c",
                                 "import hashlib;print(hashlib.pbkdf2_hmac('sha256', b'123456', "
                                 "b'salt', 5000, 32).hex(), end='')"},
                                "", &python),
              0);
    YSmartPtr<YMutableData> key = pbkdf2HMACSHA256(pbkdF2DataOf("123456"), pbkdF2DataOf("salt"), 5000, 32);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->length(), 32u);
    EXPECT_EQ(pbkdF2HexOfData(key), python);

    struct Row {
        const char* name;
        int32_t iterations;
        int32_t keyLength;
        bool answers;
        uint64_t length;
    };
    // A key length of 0 must answer an object with no bytes, while a negative length or zero
    // iterations must answer null. 33 bytes need a second block for one byte.
    const Row rows[] = {
        {"key length 0 gives empty data", 1, 0, true, 0},
        {"one byte", 1, 1, true, 1},
        {"longer than one HMAC block", 2, 33, true, 33},
        {"negative key length", 1, -1, false, 0},
        {"no iterations", 0, 32, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YMutableData> derived =
            pbkdf2HMACSHA256(pbkdF2DataOf("p"), pbkdF2DataOf("s"), row.iterations, row.keyLength);
        ASSERT_EQ(static_cast<bool>(derived), row.answers);
        if (derived) {
            EXPECT_EQ(derived->length(), row.length);
        }
    }
    // A shorter key is the start of a longer one with the same inputs.
    EXPECT_EQ(
        pbkdF2HexOfData(pbkdf2HMACSHA256(pbkdF2DataOf("p"), pbkdF2DataOf("s"), 2, 33).get()).substr(0, 2),
        pbkdF2HexOfData(pbkdf2HMACSHA256(pbkdF2DataOf("p"), pbkdF2DataOf("s"), 2, 1).get()));
}

}  // namespace
