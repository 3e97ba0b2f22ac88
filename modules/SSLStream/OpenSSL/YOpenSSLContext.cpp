#include "modules/SSLStream/OpenSSL/YOpenSSLContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <map>

#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLBuiltInRoots.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLCertificate.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLHelper.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLPrivate.h"
#include "modules/SSLStream/OpenSSL/YSSL.h"

namespace {

constexpr const char* kOpenSSLContextTag = "YOpenSSLContext";

YRecursiveMutex& rootsMutex() {
    static YRecursiveMutex mutex;
    return mutex;
}

// Replacement roots set by tests; null while the built-in ones apply. Guarded by rootsMutex.
YArray* gReplacementRoots = nullptr;

// The flag bits that change a client context's settings.
constexpr uint32_t kClientContextFlags = kYSSLFlagAllCiphers | kYSSLFlagAnonymous | kYSSLFlagNoTLSv1 |
                                         kYSSLFlagNoTLSv1_1 | kYSSLFlagNoCompression |
                                         kYSSLFlagNoEmptyFragments | kYSSLFlagRefuseLegacyServers;

// Client contexts already set up, one per word of kClientContextFlags, each holding one reference.
// A client context is only read once set up (sessions are made from it, none changes it), so one
// serves every session of the process: building a context and parsing its roots costs about as
// much as the handshake itself. Emptied when the trusted roots change. Guarded by rootsMutex.
std::map<uint32_t, YSSLCtxPtr>& clientContexts() {
    static std::map<uint32_t, YSSLCtxPtr> contexts;
    return contexts;
}

// A new reference to `context`.
YSSLCtxPtr shared(SSL_CTX* context) {
    SSL_CTX_up_ref(context);
    return YSSLCtxPtr(context);
}

int openSSLContextNoPassword(char*, int, int, void*) {
    return 0;
}

}  // namespace

struct YOpenSSLContext::Handles {
    YSSLCtxPtr context;
};

YOpenSSLContext::YOpenSSLContext()
    : m_helper(YClassFactory::shared()->sharedInstance(true, YOpenSSLHelper_statics::typeNameVal)),
      m_handles(std::make_unique<Handles>()) {
    // Without the registered module (a binary that does not link the library whole) OpenSSL
    // initialises itself on first use; only the error strings would come later.
    if (!m_helper)
        m_helper = YSmartPtr<YObject>(YOpenSSLHelper::create());
}

YOpenSSLContext::~YOpenSSLContext() = default;

SSL_CTX* YOpenSSLContext::sslContext() const {
    return m_handles->context.get();
}

void YOpenSSLContext::setBuiltInRoots(YArray* pemRoots) {
    YArray* old = nullptr;
    {
        YLocker lock(rootsMutex());
        old = gReplacementRoots;
        gReplacementRoots = pemRoots;
        if (pemRoots)
            pemRoots->retain();
        clientContexts().clear();
    }
    if (old)
        old->release();
}

YSmartPtr<YArray> YOpenSSLContext::builtInRoots() {
    {
        YLocker lock(rootsMutex());
        if (gReplacementRoots)
            return YSmartPtr<YArray>(gReplacementRoots);
    }
    YSmartPtr<YMutableArray> roots = YMutableArray::array();
    for (const char* pem : {kYOpenSSLBuiltInRoot1, kYOpenSSLBuiltInRoot2})
        roots->addObject(YData::dataWithBytes(pem, strlen(pem)).get());
    return roots;
}

YResult YOpenSSLContext::setupClient(uint32_t flags) {
    // Held throughout, so that a context built from roots being replaced is never kept.
    YLocker lock(rootsMutex());
    auto known = clientContexts().find(flags & kClientContextFlags);
    if (known != clientContexts().end()) {
        m_handles->context = shared(known->second.get());
        return kYResultOK;
    }
    YSSLCtxPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        return kYResultTLSFailure;

    if (flags & kYSSLFlagAllCiphers) {
        (void)SSL_CTX_set_cipher_list(context.get(), "ALL");
    } else if (flags & kYSSLFlagAnonymous) {
        if (SSL_CTX_set_cipher_list(context.get(), "@SECLEVEL=0:ADH") != 1)
            logMessage(kOpenSSLContextTag, this, kYLogLevelDebug, "failed to set cipher suite");
    }

    uint64_t options = 0;
    if (flags & kYSSLFlagNoTLSv1)
        options |= SSL_OP_NO_TLSv1;
    if (flags & kYSSLFlagNoTLSv1_1)
        options |= SSL_OP_NO_TLSv1_1;
    if (flags & kYSSLFlagNoCompression)
        options |= SSL_OP_NO_COMPRESSION;
    if (flags & kYSSLFlagNoEmptyFragments)
        options |= SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS;
    SSL_CTX_set_options(context.get(), options);
    if (flags & kYSSLFlagRefuseLegacyServers)
        SSL_CTX_clear_options(context.get(), SSL_OP_LEGACY_SERVER_CONNECT);

    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);

    X509_STORE* store = SSL_CTX_get_cert_store(context.get());
    YSmartPtr<YArray> roots = builtInRoots();
    for (uint64_t i = 0; i < roots->count(); ++i) {
        YSmartPtr<YOpenSSLCertificate> root =
            YOpenSSLCertificate::certificateWithPEM(roots->objectAtIndexAs<YData>(i).get());
        if (!root) {
            logMessage(kOpenSSLContextTag, this, kYLogLevelDebug, "unable to parse certificate in memory\n");
            return kYResultTLSFailure;
        }
        // A root already in the store (the same text given twice) is no failure.
        if (X509_STORE_add_cert(store, root->x509()) != 1)
            ERR_clear_error();
    }
    clientContexts()[flags & kClientContextFlags] = shared(context.get());
    m_handles->context = std::move(context);
    return kYResultOK;
}

YResult YOpenSSLContext::setupServer(uint32_t flags, YData* certificateChain, YData* privateKey) {
    YSSLCtxPtr context(SSL_CTX_new(TLS_server_method()));
    if (!context)
        return kYResultFail;
    uint64_t options = SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION;
    if (!(flags & kYSSLFlagAllowSSLv3))
        options |= SSL_OP_NO_SSLv3;
    SSL_CTX_set_options(context.get(), options);
    m_handles->context = std::move(context);

    auto fail = [this] {
        m_handles->context.reset();
        return kYResultFail;
    };
    if (useCertificateChain(certificateChain) < 0)
        return fail();

    YBIOPtr keyBIO = yOpenSSLMemoryBIO(privateKey);
    if (!keyBIO)
        return fail();
    YEVPPKeyPtr key(PEM_read_bio_PrivateKey(keyBIO.get(), nullptr, openSSLContextNoPassword, nullptr));
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
        ERR_clear_error();
        return fail();
    }
    if (SSL_CTX_use_PrivateKey(m_handles->context.get(), key.get()) != 1) {
        ERR_clear_error();
        return fail();
    }
    return kYResultOK;
}

YResult YOpenSSLContext::useCertificateChain(YData* certificateChain) {
    SSL_CTX* context = m_handles->context.get();
    if (!context)
        return kYResultFail;
    YBIOPtr bio = yOpenSSLMemoryBIO(certificateChain);
    if (!bio)
        return kYResultFail;
    ERR_clear_error();
    YX509Ptr certificate(PEM_read_bio_X509_AUX(bio.get(), nullptr, SSL_CTX_get_default_passwd_cb(context),
                                               SSL_CTX_get_default_passwd_cb_userdata(context)));
    if (!certificate || SSL_CTX_use_certificate(context, certificate.get()) != 1 || ERR_peek_error() != 0) {
        ERR_clear_error();
        return kYResultFail;
    }
    SSL_CTX_clear_extra_chain_certs(context);
    for (;;) {
        YX509Ptr extra(PEM_read_bio_X509(bio.get(), nullptr, openSSLContextNoPassword, nullptr));
        if (!extra)
            break;
        if (SSL_CTX_add_extra_chain_cert(context, extra.get()) != 1) {
            ERR_clear_error();
            return kYResultFail;
        }
        (void)extra.release();  // the context owns it now
    }
    unsigned long last = ERR_peek_last_error();
    if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return kYResultOK;
    }
    ERR_clear_error();
    return kYResultFail;
}
