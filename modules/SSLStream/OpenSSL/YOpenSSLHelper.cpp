#include "modules/SSLStream/OpenSSL/YOpenSSLHelper.h"

#include <openssl/ssl.h>

#include <mutex>

namespace {

std::recursive_mutex& helperMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

int32_t gUseCount = 0;

}  // namespace

YOpenSSLHelper::YOpenSSLHelper() {
    std::lock_guard<std::recursive_mutex> lock(helperMutex());
    if (gUseCount++ == 0) {
        OPENSSL_init_ssl(0, nullptr);
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    }
}

YOpenSSLHelper::~YOpenSSLHelper() {
    std::lock_guard<std::recursive_mutex> lock(helperMutex());
    if (gUseCount > 0)
        --gUseCount;
}

YObject* YOpenSSLHelper::create() {
    return new YOpenSSLHelper();
}

int32_t YOpenSSLHelper::useCount() {
    std::lock_guard<std::recursive_mutex> lock(helperMutex());
    return gUseCount;
}
