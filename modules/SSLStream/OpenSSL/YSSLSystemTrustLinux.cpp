/*
 * Judges a peer's chain against the default OpenSSL trust locations. Each certificate is rebuilt
 * from its DER bytes, the first as the leaf and the others as untrusted helpers for path building,
 * and all of them go into one verification. The return value tells whether the check ran; the
 * verdict goes to *status, which is written only then.
 */
#include "modules/SSLStream/OpenSSL/YSSLSystemTrustLinux.h"

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLPrivate.h"
#include "modules/SSLStream/OpenSSL/YSSLCertificate.h"

namespace {

// The certificate re-read from its DER form, so any YSSLCertificate implementation works.
YX509Ptr x509FromCertificate(YObject* object) {
    YSSLCertificate* certificate = yQuery<YSSLCertificate>(object);
    if (!certificate)
        return nullptr;
    YSmartPtr<YData> der = certificate->derData();
    if (!der || der->length() == 0 || der->length() > uint64_t(INT32_MAX))
        return nullptr;
    // d2i_X509 advances the pointer it is given, so it gets a local one.
    const unsigned char* bytes = static_cast<const unsigned char*>(der->bytes());
    return YX509Ptr(d2i_X509(nullptr, &bytes, long(der->length())));
}

}  // namespace

YSSLSystemTrustLinux::YSSLSystemTrustLinux() {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

YResult YSSLSystemTrustLinux::verifyChain(YArray* chain, YString*, int32_t* status) {
    if (!chain || chain->count() == 0 || !status)
        return kYResultFail;
    YX509Ptr leaf = x509FromCertificate(chain->objectAtIndexNoRetain(0));
    if (!leaf)
        return kYResultFail;
    YX509StorePtr store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1)
        return kYResultFail;
    YX509StackPtr untrusted(sk_X509_new_null());
    if (!untrusted)
        return kYResultFail;
    for (uint64_t i = 1; i < chain->count(); ++i) {
        YX509Ptr certificate = x509FromCertificate(chain->objectAtIndexNoRetain(i));
        // Release follows a successful push; on failure the smart pointer still frees the
        // certificate.
        if (!certificate || !sk_X509_push(untrusted.get(), certificate.get()))
            return kYResultFail;
        (void)certificate.release();  // the stack owns it now
    }
    YX509StoreCtxPtr context(X509_STORE_CTX_new());
    // The context borrows store, leaf and stack; declared last, it is destroyed before them.
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return kYResultFail;
    *status = X509_verify_cert(context.get()) == 1 ? 0 : 1;
    return kYResultOK;
}
