#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"

class YArray;
class YString;

// The operating system's judgement of a certificate chain, asked after the built-in roots did not
// accept a server. Implementations are registered under "YSSLSystemTrust".
//
// Slot 11: verifyChain.
Y_STATICS(YSSLSystemTrust);

class YSSLSystemTrust : public YInherits<YObject, YSSLSystemTrust_statics::typeNameVal> {
public:
    // chain: YSSLCertificate objects, leaf first, the rest untrusted intermediates as the peer sent
    // them. The host name is not checked here (the caller matches it). 0 with *status 0 when the
    // chain ends in a root the system trusts, 0 with *status 1 when it does not; -1 when the check
    // cannot run (no chain, a certificate that does not convert, no store).
    [[nodiscard]] virtual YResult verifyChain(YArray* chain, YString* hostName, int32_t* status) = 0;

protected:
    YSSLSystemTrust() = default;
};
