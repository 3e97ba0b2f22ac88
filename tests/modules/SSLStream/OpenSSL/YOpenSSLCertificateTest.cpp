/*
 * Checks certificate parsing, field reading and PKCS#12 creation by comparing this library's
 * answers with what the openssl command line tool reports for the same files. One test PKI is
 * built for the whole suite, and its files serve as input to the parsing tests and as the place
 * where outputs are written. The identity tests go the other way: the library produces a file and
 * the tool must open it. Because the application settings outlive a single test, the test that
 * changes the password setting must also take it out again.
 */
#include "modules/SSLStream/OpenSSL/YOpenSSLCertificate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "foundation/YAppSettings.h"
#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YString.h"
#include "tests/modules/SSLStream/OpenSSL/YSSLTestSupport.h"

namespace {

using namespace ysslTest;

// A null from UTF8String becomes an empty string, because constructing std::string from a null
// pointer is undefined. A field without text then fails its comparison instead of crashing the
// run.
std::string text(YString* string) {
    const char* utf8 = YString::UTF8String(string);
    return utf8 ? utf8 : "";
}

class YOpenSSLCertificateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pki = new TestPKI();
        ASSERT_TRUE(s_pki->ok());
        // The IP entry sits between the two DNS entries on purpose: dnsNames() has to skip it and
        // still keep the order of the others.
        ASSERT_TRUE(s_pki->makeLeaf("leaf", "leaf.example.test",
                                    "DNS:leaf.example.test,IP:127.0.0.1,DNS:*.leaf.example.test"));
        ASSERT_TRUE(s_pki->makeLeaf("nosan", "nosan.example.test", ""));
    }
    static void TearDownTestSuite() {
        delete s_pki;
        s_pki = nullptr;
    }
    static TestPKI* s_pki;
};

TestPKI* YOpenSSLCertificateTest::s_pki = nullptr;

TEST_F(YOpenSSLCertificateTest, ReadsTheFieldsOpenSSLReports) {
    YSmartPtr<YOpenSSLCertificate> certificate =
        YOpenSSLCertificate::certificateWithPEM(dataOfFile(s_pki->pem("leaf")).get());
    ASSERT_TRUE(certificate);

    EXPECT_EQ(text(certificate->subjectCommonName().get()), "leaf.example.test");
    EXPECT_EQ(text(certificate->issuerCommonName().get()), "YK Test Root CA");
    EXPECT_EQ(text(certificate->subjectName().get()), "CN = leaf.example.test");
    EXPECT_EQ(text(certificate->issuerName().get()), "CN = YK Test Root CA");

    // Only the DNS entries, in certificate order; the IP entry is left out.
    YSmartPtr<YArray> names = certificate->dnsNames();
    ASSERT_TRUE(names);
    ASSERT_EQ(names->count(), 2u);
    EXPECT_EQ(text(names->objectAtIndexAs<YString>(0).get()), "leaf.example.test");
    EXPECT_EQ(text(names->objectAtIndexAs<YString>(1).get()), "*.leaf.example.test");

    std::string reported;
    ASSERT_EQ(runCommand({"openssl", "x509", "-in", s_pki->pem("leaf"), "-noout", "-fingerprint", "-sha1"},
                         &reported),
              0);
    // The tool prints a label, an equals sign, then colon-separated upper-case hex and a newline.
    // Cutting after the sign, trimming the line end and lower-casing gives the form fingerprint()
    // uses. If there were no sign, find() would give npos, npos + 1 wraps to 0, and the whole
    // output would be compared and fail.
    std::string expected = reported.substr(reported.find('=') + 1);
    expected.erase(expected.find_last_not_of("\r\n") + 1);
    std::transform(expected.begin(), expected.end(), expected.begin(), ::tolower);
    EXPECT_EQ(text(certificate->fingerprint().get()), expected);
    ASSERT_TRUE(certificate->sha1Digest());
    EXPECT_EQ(certificate->sha1Digest()->length(), 20u);

    std::string derFile = s_pki->dir().file("leaf.der");
    ASSERT_EQ(runCommand({"openssl", "x509", "-in", s_pki->pem("leaf"), "-outform", "DER", "-out", derFile}),
              0);
    std::string der = readFile(derFile);
    YSmartPtr<YData> ours = certificate->derData();
    ASSERT_TRUE(ours);
    // The length is passed explicitly because DER can contain zero bytes, which would end a C
    // string early.
    EXPECT_EQ(std::string(static_cast<const char*>(ours->bytes()), ours->length()), der);

    YSmartPtr<YData> key = certificate->publicKey();
    ASSERT_TRUE(key);
    // 65 is one format byte plus two 32-byte coordinates, so publicKey() answers the bare point
    // without the algorithm header around it.
    EXPECT_EQ(key->length(), 65u);  // an uncompressed P-256 point
}

TEST_F(YOpenSSLCertificateTest, MissingItemsAndBadInputAnswerNull) {
    YSmartPtr<YOpenSSLCertificate> certificate =
        YOpenSSLCertificate::certificateWithPEM(dataOfFile(s_pki->pem("nosan")).get());
    ASSERT_TRUE(certificate);
    EXPECT_FALSE(certificate->dnsNames());

    EXPECT_FALSE(YOpenSSLCertificate::certificateWithPEM(nullptr));
    EXPECT_FALSE(YOpenSSLCertificate::certificateWithPEM(dataOfString("not a certificate").get()));
    // A private key is well-formed PEM, so this input is refused for its type and not for broken
    // framing.
    EXPECT_FALSE(YOpenSSLCertificate::certificateWithPEM(dataOfFile(s_pki->key("leaf")).get()));
    EXPECT_FALSE(YOpenSSLCertificate::certificateWithX509(nullptr));
}

TEST_F(YOpenSSLCertificateTest, WrappedCertificateKeepsItsX509Alive) {
    YSmartPtr<YOpenSSLCertificate> owner =
        YOpenSSLCertificate::certificateWithPEM(dataOfFile(s_pki->pem("leaf")).get());
    ASSERT_TRUE(owner);
    YSmartPtr<YOpenSSLCertificate> wrapped = YOpenSSLCertificate::certificateWithX509(owner->x509());
    // Dropping the first owner leaves the wrapper's own hold on the X509 as the one that must keep
    // it valid.
    owner = nullptr;  // the wrapper must still be readable (ASan catches a use after free)
    EXPECT_EQ(text(wrapped->subjectCommonName().get()), "leaf.example.test");
}

TEST_F(YOpenSSLCertificateTest, SelfSignedIdentityOpensWithOpenSSLPkcs12) {
    YSmartPtr<YMutableData> output = YMutableData::data();
    ASSERT_EQ(YOpenSSLCertificate::createSelfSignedPKCS12(output.get(), YSTR("yk-identity.test")), 0);
    ASSERT_GT(output->length(), 0u);
    std::string file = s_pki->dir().file("identity.p12");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl reads it.
    std::ofstream(file, std::ios::binary)
        .write(static_cast<const char*>(output->bytes()), std::streamsize(output->length()));

    std::string listing;
    ASSERT_EQ(
        runCommand({"openssl", "pkcs12", "-in", file, "-passin", "pass:x", "-nodes", "-info"}, &listing), 0)
        << listing;
    EXPECT_NE(listing.find("subject=C = CA, O = Microsoft, CN = yk-identity.test"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("issuer=C = CA, O = Microsoft, CN = yk-identity.test"), std::string::npos)
        << listing;
    // The key shows up under this plain heading because -nodes tells the tool to write it
    // unencrypted.
    EXPECT_NE(listing.find("BEGIN PRIVATE KEY"), std::string::npos);

    std::string certificate;
    ASSERT_EQ(runCommand({"openssl", "pkcs12", "-in", file, "-passin", "pass:x", "-nokeys", "-clcerts"},
                         &certificate),
              0);
    std::string details;
    // No -in is given, so openssl x509 reads the PEM from standard input, which the third argument
    // supplies.
    ASSERT_EQ(runCommand({"openssl", "x509", "-noout", "-text"}, &details, &certificate), 0);
    EXPECT_NE(details.find("Serial Number: 1 (0x1)"), std::string::npos) << details;
    EXPECT_NE(details.find("Public-Key: (2048 bit)"), std::string::npos);
    EXPECT_NE(details.find("sha256WithRSAEncryption"), std::string::npos);

    // A wrong password is refused: the file really is protected by the one configured.
    EXPECT_NE(runCommand({"openssl", "pkcs12", "-in", file, "-passin", "pass:wrong", "-nokeys"}), 0);
}

TEST_F(YOpenSSLCertificateTest, IdentityPasswordComesFromTheSetting) {
    YSmartPtr<YAppSettings> settings = YAppSettings::standardSettings();
    ASSERT_TRUE(settings);
    settings->setObjectForKey(YSTR("s3cret-setting"), YSTR("TLSIdentityPassword"));
    YSmartPtr<YMutableData> output = YMutableData::data();
    YResult made = YOpenSSLCertificate::createSelfSignedPKCS12(output.get(), YSTR("yk-setting.test"));
    // Removed before the result is asserted: a failed ASSERT returns from the test at once and
    // would leave the setting behind for later tests.
    settings->removeObjectForKey(YSTR("TLSIdentityPassword"));
    ASSERT_EQ(made, 0);
    // With the setting gone the default is back, so the password is looked up again and not
    // remembered from the creation above.
    EXPECT_EQ(text(YOpenSSLCertificate::pkcs12Password().get()), "x");

    std::string file = s_pki->dir().file("setting.p12");
    std::ofstream(file, std::ios::binary)
        .write(static_cast<const char*>(output->bytes()), std::streamsize(output->length()));
    EXPECT_EQ(runCommand({"openssl", "pkcs12", "-in", file, "-passin", "pass:s3cret-setting", "-nokeys"}), 0);
    // Refusing the default shows that the setting replaced it for this file, even though the
    // setting was removed before the file was written to disk.
    EXPECT_NE(runCommand({"openssl", "pkcs12", "-in", file, "-passin", "pass:x", "-nokeys"}), 0);
}

}  // namespace
