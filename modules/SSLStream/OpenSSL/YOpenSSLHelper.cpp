/*
 * Counts the live helpers under a mutex and initialises OpenSSL, error strings included, whenever
 * that count leaves zero.
 */
#include "modules/SSLStream/OpenSSL/YOpenSSLHelper.h"

#include <openssl/ssl.h>

#include "foundation/YLocker.h"

namespace {

YRecursiveMutex& helperMutex() {
    static YRecursiveMutex mutex;
    return mutex;
}

int32_t gUseCount = 0;

}  // namespace

YOpenSSLHelper::YOpenSSLHelper() {
    YLocker lock(helperMutex());
    // The count can return to zero and rise again; OpenSSL ignores a repeated initialisation, so
    // running it twice does no harm.
    if (gUseCount++ == 0) {
        OPENSSL_init_ssl(0, nullptr);
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    }
}

YOpenSSLHelper::~YOpenSSLHelper() {
    YLocker lock(helperMutex());
    if (gUseCount > 0)
        --gUseCount;
}

YObject* YOpenSSLHelper::create() {
    return new YOpenSSLHelper();
}

int32_t YOpenSSLHelper::useCount() {
    YLocker lock(helperMutex());
    return gUseCount;
}
