#pragma once

#include "modules/SSLStream/OpenSSL/YSSLSystemTrust.h"

// The system trust of Linux distributions: OpenSSL's default certificate file and directory (the
// distribution's CA bundle, or SSL_CERT_FILE / SSL_CERT_DIR when set), read afresh for every check.
Y_STATICS(YSSLSystemTrustLinux);

class YSSLSystemTrustLinux final
    : public YInherits<YSSLSystemTrust, YSSLSystemTrustLinux_statics::typeNameVal> {
public:
    YSSLSystemTrustLinux();

    [[nodiscard]] YResult verifyChain(YArray* chain, YString* hostName, int32_t* status) override;
};
