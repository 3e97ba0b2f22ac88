#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "foundation/YSmartPtr.h"

class YData;

// RAII owners of the OpenSSL objects this library makes. Each alias frees its object with the
// matching OpenSSL function; release() hands the object to an OpenSSL call that takes it over.
template <auto FreeFunction>
struct YOpenSSLDeleter {
    template <class T>
    void operator()(T* object) const {
        FreeFunction(object);
    }
};

using YBIOPtr = std::unique_ptr<BIO, YOpenSSLDeleter<BIO_free_all>>;
using YX509Ptr = std::unique_ptr<X509, YOpenSSLDeleter<X509_free>>;
using YEVPPKeyPtr = std::unique_ptr<EVP_PKEY, YOpenSSLDeleter<EVP_PKEY_free>>;
using YEVPPKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, YOpenSSLDeleter<EVP_PKEY_CTX_free>>;
using YPKCS12Ptr = std::unique_ptr<PKCS12, YOpenSSLDeleter<PKCS12_free>>;
using YX509StorePtr = std::unique_ptr<X509_STORE, YOpenSSLDeleter<X509_STORE_free>>;
using YX509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, YOpenSSLDeleter<X509_STORE_CTX_free>>;
using YSSLCtxPtr = std::unique_ptr<SSL_CTX, YOpenSSLDeleter<SSL_CTX_free>>;
using YSSLPtr = std::unique_ptr<SSL, YOpenSSLDeleter<SSL_free>>;
using YBIOMethodPtr = std::unique_ptr<BIO_METHOD, YOpenSSLDeleter<BIO_meth_free>>;
using YGeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, YOpenSSLDeleter<GENERAL_NAMES_free>>;

inline void yX509StackFree(STACK_OF(X509) * stack) {
    sk_X509_pop_free(stack, X509_free);
}
using YX509StackPtr = std::unique_ptr<STACK_OF(X509), YOpenSSLDeleter<yX509StackFree>>;

// A read-only memory BIO over the bytes of `data`, which must outlive the BIO. Null for null data
// or when OpenSSL cannot make one.
YBIOPtr yOpenSSLMemoryBIO(YData* data);
// The bytes written into a memory BIO, copied into new data (empty data when there are none).
YSmartPtr<YData> yOpenSSLDataFromMemoryBIO(BIO* bio);
