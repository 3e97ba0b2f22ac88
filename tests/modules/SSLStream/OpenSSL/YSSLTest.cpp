/*
 * Checks YSSL::matchHostName against certificates built in memory, so no files or network are
 * involved. A table gives the common name, the alternative names, the host and the expected
 * result, and makeCertificate turns the first two into a signed X509 for the row. The results
 * separate three failures: -12004 when the certificate has DNS names and none fits, -12002 when
 * the common name was the one compared, and -12000 for a null certificate.
 */
#include "modules/SSLStream/OpenSSL/YSSL.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "foundation/YHandle.h"
#include "foundation/YString.h"

namespace {

using X509Ptr = YHandle<X509, X509_free>;

// A throw-away certificate (EC key, self-issued) with the common name and subject-alternative
// names (OpenSSL's config syntax, "" for none).
X509Ptr makeCertificate(const std::string& commonName, const std::string& sans) {
    // This one key is both the certificate's public key and its signer, which makes the result
    // self-signed.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509Ptr certificate(X509_new());
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions
    // such as the alternative names.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key);
    // This pointer belongs to the certificate: adding an entry edits the subject in place, and it
    // must not be freed here.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    if (!sans.empty()) {
        X509V3_CTX context;
        // The extension text stands alone without a config database, so none is attached to the
        // context.
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
        X509_EXTENSION* extension =
            X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, sans.c_str());
        X509_add_ext(certificate.get(), extension, -1);
        // X509_add_ext stored a copy, so this one is still ours to free.
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    X509_sign(certificate.get(), key, EVP_sha256());
    EVP_PKEY_free(key);
    return certificate;
}

// Rows that test DNS names use the common name "x", which equals none of the hosts, so a 0 there
// can only come from the alternative names.
TEST(YSSLTest, MatchHostNameFollowsTheCertificateNames) {
    const struct {
        const char* name;
        const char* commonName;
        const char* sans;
        const char* host;  // null: no host name
        YResult expected;
    } rows[] = {
        {"exact DNS name", "x", "DNS:host.example.test", "host.example.test", 0},
        {"second DNS name", "x", "DNS:a.example.test,DNS:host.example.test", "host.example.test", 0},
        {"wildcard matches one label", "x", "DNS:*.example.test", "host.example.test", 0},
        {"wildcard is not the parent domain", "x", "DNS:*.example.test", "example.test", -12004},
        {"wildcard does not span two labels", "x", "DNS:*.example.test", "a.b.example.test", -12004},
        {"wildcard under another domain", "x", "DNS:*.example.test", "host.other.test", -12004},
        {"parent domain does not match a host under it", "x", "DNS:example.test", "host.example.test",
         -12004},
        {"partial wildcard label is no wildcard", "x", "DNS:h*.example.test", "host.example.test", -12004},
        // Host names are case-insensitive on the wire; the check compares them that way.
        {"letter case is ignored", "x", "DNS:Host.Example.TEST", "host.example.test", 0},
        {"DNS names win over the common name", "host.example.test", "DNS:other.example.test",
         "host.example.test", -12004},
        {"common name without DNS names", "host.example.test", "", "host.example.test", 0},
        {"common name mismatch", "host.example.test", "", "other.example.test", -12002},
        {"no host name with DNS names", "x", "DNS:host.example.test", nullptr, -12004},
        {"no host name with a common name", "host.example.test", "", nullptr, -12002},
        {"empty host name", "host.example.test", "", "", -12002},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        X509Ptr certificate = makeCertificate(row.commonName, row.sans);
        ASSERT_TRUE(certificate);
        // A null host stays a null pointer while "" becomes an empty string object, so the two
        // cases reach matchHostName separately.
        YSmartPtr<YString> host = row.host ? YString::stringWithUTF8String(row.host) : nullptr;
        EXPECT_EQ(YSSL::matchHostName(certificate.get(), host.get()), row.expected);
    }
    EXPECT_EQ(YSSL::matchHostName(nullptr, YString::stringWithUTF8String("a").get()), -12000);
}

}  // namespace
