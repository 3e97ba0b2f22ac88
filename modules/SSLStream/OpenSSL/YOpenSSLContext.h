#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YArray;
class YData;

// Bits of the client flag word (YSSLStream::openClient); the context reads those that change its
// settings, the session the rest.
enum : uint32_t {
    kYSSLFlagAnonymous = 0x1,  // anonymous DH cipher list; a peer without certificate is fine
    kYSSLFlagNoCompression = 0x2,
    kYSSLFlagNoEmptyFragments = 0x8,
    kYSSLFlagNoVerify = 0x10,  // the peer is not verified after the handshake
    kYSSLFlagAllCiphers = 0x20,
    kYSSLFlagAllowSSLv3 = 0x80,  // server setup only: SSLv3 is not switched off
    kYSSLFlagNoTLSv1 = 0x200,
    kYSSLFlagNoTLSv1_1 = 0x400,
    kYSSLFlagRefuseLegacyServers = 0x800,
};

// One SSL_CTX set up for the client or the server side of TLS sessions. Made per session and
// freed with it; not shared between threads. The SSL_CTX of a client context is shared: every client
// context with the same settings (and the same trusted roots) refers to one, never changed once set
// up, which sessions on any thread may use.
//
// Client contexts trust the two built-in roots only (the system store is asked later by the
// session, outside OpenSSL's handshake); OpenSSL records its chain verdict during the handshake
// but never stops it.
Y_STATICS(YOpenSSLContext);

class YOpenSSLContext final : public YInherits<YObject, YOpenSSLContext_statics::typeNameVal> {
public:
    // Takes the "YOpenSSLHelper" module from the class registry, which initialises OpenSSL.
    YOpenSSLContext();
    ~YOpenSSLContext() override;
    YOpenSSLContext(const YOpenSSLContext&) = delete;
    YOpenSSLContext& operator=(const YOpenSSLContext&) = delete;

    // 0, or -12000 when OpenSSL makes no context or a built-in root does not parse.
    [[nodiscard]] YResult setupClient(uint32_t flags);
    // chain: PEM certificate followed by its intermediates; key: PEM RSA private key without a
    // password. 0, or -1 when either cannot be read or installed.
    [[nodiscard]] YResult setupServer(uint32_t flags, YData* certificateChain, YData* privateKey);
    // Installs the first certificate of the PEM data and the rest as extra chain certificates.
    [[nodiscard]] YResult useCertificateChain(YData* certificateChain);

    // Null before a successful setup.
    SSL_CTX* sslContext() const;

    // The PEM texts (YData each) client contexts trust from now on, in place of the built-in ones;
    // null puts the built-in ones back. For tests, which bring their own CA. Any thread.
    static void setBuiltInRoots(YArray* pemRoots);
    // The PEM texts client contexts trust now (YData each).
    static YSmartPtr<YArray> builtInRoots();

private:
    struct Handles;

    YSmartPtr<YObject> m_helper;
    std::unique_ptr<Handles> m_handles;
};
