#pragma once

#include <cstdint>

#include "foundation/YInherits.h"

// The process's OpenSSL initialisation. Registered as the module "YOpenSSLHelper"; contexts take
// the shared instance from the class registry before they make their first SSL_CTX, so OpenSSL is
// initialised (error strings included) before it is used. OpenSSL stays initialised for the rest of
// the process; the use count only records how many helpers are alive.
//
// Threads: any; the count is guarded by one process-wide recursive mutex.
Y_STATICS(YOpenSSLHelper);

class YOpenSSLHelper final : public YInherits<YObject, YOpenSSLHelper_statics::typeNameVal> {
public:
    YOpenSSLHelper();
    ~YOpenSSLHelper() override;
    YOpenSSLHelper(const YOpenSSLHelper&) = delete;
    YOpenSSLHelper& operator=(const YOpenSSLHelper&) = delete;

    // The registry's creator of the module.
    static YObject* create();
    // The number of helpers alive, under the mutex.
    static int32_t useCount();
};
