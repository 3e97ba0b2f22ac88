/*
 * Checks how client and server contexts are set up, looking into the resulting SSL_CTX with
 * OpenSSL's own accessors instead of running a handshake. Client tests count the trusted roots in
 * the store and compare SSL_CTX pointers to see when contexts are shared. Server tests feed PEM
 * chains and keys from a test PKI, first a usable set and then a table of unusable ones. The
 * built-in roots are state shared by all contexts, so a test that replaces them restores them with
 * setBuiltInRoots(nullptr) before it asserts anything.
 */
#include "modules/SSLStream/OpenSSL/YOpenSSLContext.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLCertificate.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLHelper.h"
#include "tests/modules/SSLStream/OpenSSL/YSSLTestSupport.h"

namespace {

using namespace ysslTest;

class YOpenSSLContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pki = new TestPKI();
        ASSERT_TRUE(s_pki->ok());
        ASSERT_TRUE(s_pki->makeIntermediate("inter1"));
        // Each signer has to exist before what it signs, giving the path leaf, inter2, inter1,
        // test root.
        ASSERT_TRUE(s_pki->makeIntermediate("inter2", "inter1"));
        ASSERT_TRUE(s_pki->makeLeafSignedBy("leaf", "inter2", "DNS:localhost", true));
        // An RSA key like the one the server accepts, so pairing it with the other leaf fails on
        // the mismatch and not on the kind of key.
        ASSERT_TRUE(s_pki->makeLeaf("other", "other", "DNS:localhost", 30, false, true));
    }
    static void TearDownTestSuite() {
        delete s_pki;
        s_pki = nullptr;
    }
    static TestPKI* s_pki;
};

TestPKI* YOpenSSLContextTest::s_pki = nullptr;

TEST_F(YOpenSSLContextTest, ContextInitialisesOpenSSLThroughTheHelper) {
    YSmartPtr<YOpenSSLContext> context(new YOpenSSLContext());
    EXPECT_GE(YOpenSSLHelper::useCount(), 1);
    // Construction alone creates no SSL_CTX; that happens in setupClient() or setupServer().
    EXPECT_FALSE(context->sslContext());
    ASSERT_EQ(context->setupClient(0), 0);
    EXPECT_TRUE(context->sslContext());
}

TEST_F(YOpenSSLContextTest, ClientTrustsExactlyTheBuiltInRoots) {
    // The configured roots: two, both current, and nothing from the system store.
    YSmartPtr<YArray> roots = YOpenSSLContext::builtInRoots();
    ASSERT_EQ(roots->count(), 2u);
    for (uint64_t i = 0; i < roots->count(); ++i) {
        YSmartPtr<YOpenSSLCertificate> root =
            YOpenSSLCertificate::certificateWithPEM(roots->objectAtIndexAs<YData>(i).get());
        ASSERT_TRUE(root);
        // X509_cmp_current_time answers a positive value for a time still ahead and 0 on error, so
        // an unreadable expiry date fails here as well.
        EXPECT_GT(X509_cmp_current_time(X509_get0_notAfter(root->x509())), 0) << "built-in root expired";
    }
    YSmartPtr<YOpenSSLContext> context(new YOpenSSLContext());
    ASSERT_EQ(context->setupClient(0), 0);
    // A get0 accessor lends its result: the stack still belongs to the store and must not be freed
    // here.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context->sslContext()));
    EXPECT_EQ(sk_X509_OBJECT_num(objects), 2);
}

TEST_F(YOpenSSLContextTest, ClientContextsShareOneSetUpUntilTheRootsChange) {
    auto rootCount = [](YOpenSSLContext* context) {
        return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context->sslContext())));
    };
    // The contexts stay alive until the test ends, so a differing pointer means a separate SSL_CTX
    // and an equal one cannot come from a reused address.
    YSmartPtr<YOpenSSLContext> first(new YOpenSSLContext()), second(new YOpenSSLContext());
    YSmartPtr<YOpenSSLContext> other(new YOpenSSLContext());
    ASSERT_EQ(first->setupClient(0), 0);
    ASSERT_EQ(second->setupClient(kYSSLFlagNoVerify), 0);  // a session flag: the same settings
    ASSERT_EQ(other->setupClient(kYSSLFlagNoTLSv1), 0);
    EXPECT_EQ(first->sslContext(), second->sslContext());
    EXPECT_NE(first->sslContext(), other->sslContext());
    EXPECT_TRUE(SSL_CTX_get_options(other->sslContext()) & SSL_OP_NO_TLSv1);

    // New roots: a context set up afterwards trusts them alone; one set up before keeps its own.
    YSmartPtr<YMutableArray> roots = YMutableArray::array();
    roots->addObject(dataOfFile(s_pki->caFile()).get());
    YOpenSSLContext::setBuiltInRoots(roots.get());
    YSmartPtr<YOpenSSLContext> later(new YOpenSSLContext());
    const YResult result = later->setupClient(0);
    // Restored before the result is checked, since a failed ASSERT would leave the test CA as the
    // root for later tests.
    YOpenSSLContext::setBuiltInRoots(nullptr);
    ASSERT_EQ(result, 0);
    EXPECT_NE(later->sslContext(), first->sslContext());
    EXPECT_EQ(rootCount(later.get()), 1);
    EXPECT_EQ(rootCount(first.get()), 2);

    // The built-in roots back: not the replaced roots' context.
    YSmartPtr<YOpenSSLContext> again(new YOpenSSLContext());
    ASSERT_EQ(again->setupClient(0), 0);
    // Two roots, not one: returning to the built-in roots must not pick up the context that was
    // made for the replacement.
    EXPECT_EQ(rootCount(again.get()), 2);
}

TEST_F(YOpenSSLContextTest, UnparsableRootFailsClientSetup) {
    YSmartPtr<YMutableArray> roots = YMutableArray::array();
    // The PEM markers are correct and only the body is unusable, so setup has to report the failed
    // parse instead of skipping the entry and going on with fewer roots.
    roots->addObject(dataOfString("-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n").get());
    YOpenSSLContext::setBuiltInRoots(roots.get());
    YSmartPtr<YOpenSSLContext> context(new YOpenSSLContext());
    YResult result = context->setupClient(0);
    YOpenSSLContext::setBuiltInRoots(nullptr);
    EXPECT_EQ(result, -12000);
    EXPECT_FALSE(context->sslContext());
}

TEST_F(YOpenSSLContextTest, ServerInstallsCertificateAndIntermediates) {
    // The order matters: the server's own certificate comes first, followed by each issuer in
    // turn.
    std::string chain =
        readFile(s_pki->pem("leaf")) + readFile(s_pki->pem("inter2")) + readFile(s_pki->pem("inter1"));
    YSmartPtr<YOpenSSLContext> context(new YOpenSSLContext());
    ASSERT_EQ(context->setupServer(0, dataOfString(chain).get(), dataOfFile(s_pki->key("leaf")).get()), 0);
    STACK_OF(X509)* extra = nullptr;
    SSL_CTX_get_extra_chain_certs(context->sslContext(), &extra);
    ASSERT_TRUE(extra);
    // Three certificates go in and two are counted, because the leaf is installed as the context's
    // own certificate and only inter2 and inter1 become extras.
    EXPECT_EQ(sk_X509_num(extra), 2);
    EXPECT_TRUE(SSL_CTX_get0_certificate(context->sslContext()));
    // The flags passed were 0, so SSLv3 is switched off without being asked for.
    EXPECT_EQ(SSL_CTX_get_options(context->sslContext()) & SSL_OP_NO_SSLv3, uint64_t(SSL_OP_NO_SSLv3));
}

TEST_F(YOpenSSLContextTest, ServerRefusesUnusableChainsAndKeys) {
    std::string leaf = readFile(s_pki->pem("leaf"));
    std::string key = readFile(s_pki->key("leaf"));
    std::string encryptedKeyFile = s_pki->dir().file("encrypted.key");
    // This is the leaf's matching key under a passphrase, so encryption is the sole difference
    // from the pair that works.
    ASSERT_EQ(runCommand({"openssl", "pkey", "-in", s_pki->key("leaf"), "-aes256", "-passout", "pass:pw",
                          "-out", encryptedKeyFile}),
              0);
    std::string ecKeyFile = s_pki->dir().file("ec.key");
    ASSERT_EQ(runCommand({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-out", ecKeyFile}),
              0);
    // Rows reuse the good leaf or key where they can, so that the named defect decides the
    // outcome. In the third row the leaf itself is fine, yet a bad block after it must still fail
    // the whole setup.
    const struct {
        const char* name;
        std::string chain;
        std::string key;
    } rows[] = {
        {"only a key as the chain", key, key},
        {"garbage chain", "garbage", key},
        {"certificate then garbage PEM",
         leaf + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", key},
        {"no key", leaf, ""},
        {"garbage key", leaf, "garbage"},
        {"key of another certificate", leaf, readFile(s_pki->key("other"))},
        // Encrypted keys fail instead of asking for a password on the terminal.
        {"encrypted key", leaf, readFile(encryptedKeyFile)},
        {"key that is not RSA", leaf, readFile(ecKeyFile)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<YOpenSSLContext> context(new YOpenSSLContext());
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the fresh
        // context keeps one row's state out of the next.
        EXPECT_EQ(context->setupServer(0, dataOfString(row.chain).get(), dataOfString(row.key).get()), -1);
    }
}

}  // namespace
