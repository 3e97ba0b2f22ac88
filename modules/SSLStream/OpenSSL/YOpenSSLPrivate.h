#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "foundation/YHandle.h"
#include "foundation/YSmartPtr.h"

class YData;

// Owners of the OpenSSL objects this library makes. Each alias frees its object with the matching
// OpenSSL function; release() hands the object to an OpenSSL call that takes it over.
using YBIOPtr = YHandle<BIO, BIO_free_all>;
using YX509Ptr = YHandle<X509, X509_free>;
using YEVPPKeyPtr = YHandle<EVP_PKEY, EVP_PKEY_free>;
using YEVPPKeyCtxPtr = YHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using YPKCS12Ptr = YHandle<PKCS12, PKCS12_free>;
using YX509StorePtr = YHandle<X509_STORE, X509_STORE_free>;
using YX509StoreCtxPtr = YHandle<X509_STORE_CTX, X509_STORE_CTX_free>;
using YSSLCtxPtr = YHandle<SSL_CTX, SSL_CTX_free>;
using YSSLPtr = YHandle<SSL, SSL_free>;
using YBIOMethodPtr = YHandle<BIO_METHOD, BIO_meth_free>;
using YGeneralNamesPtr = YHandle<GENERAL_NAMES, GENERAL_NAMES_free>;

inline void yX509StackFree(STACK_OF(X509) * stack) {
    sk_X509_pop_free(stack, X509_free);
}
using YX509StackPtr = YHandle<STACK_OF(X509), yX509StackFree>;

// A read-only memory BIO over the bytes of `data`, which must outlive the BIO. Null for null data
// or when OpenSSL cannot make one.
YBIOPtr yOpenSSLMemoryBIO(YData* data);
// The bytes written into a memory BIO, copied into new data (empty data when there are none).
YSmartPtr<YData> yOpenSSLDataFromMemoryBIO(BIO* bio);
