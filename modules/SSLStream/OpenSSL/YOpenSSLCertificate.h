#pragma once

#include <openssl/x509.h>

#include <cstdint>

#include "foundation/YHandle.h"
#include "foundation/YResult.h"
#include "modules/SSLStream/OpenSSL/YSSLCertificate.h"

class YMutableData;

// A certificate held as an OpenSSL X509. The object always owns one reference to its X509 (read
// from PEM, or taken with X509_up_ref when it wraps a session's certificate), so a wrapped peer
// certificate stays valid after its session has gone.
//
// Threads: the object does not change after it is made; reads from several threads are fine.
Y_STATICS(YOpenSSLCertificate);

class YOpenSSLCertificate final
    : public YInherits<YSSLCertificate, YOpenSSLCertificate_statics::typeNameVal> {
public:
    // The first PEM certificate in the data (no password); null when there is none.
    static YSmartPtr<YOpenSSLCertificate> certificateWithPEM(YData* data);
    // The certificate, sharing the X509 (one more reference); null for null.
    static YSmartPtr<YOpenSSLCertificate> certificateWithX509(X509* x509);
    // A new self-signed identity: RSA 2048-bit key, certificate with serial 1 valid for 365 days from
    // now, subject C=CA, O=Microsoft, CN=commonName, SHA-256 signature, packed as PKCS#12 DER under
    // the password of the setting "TLSIdentityPassword" (default "x"). 0 with the bytes appended to
    // an emptied `output`, or -12000 after logging the step that failed.
    [[nodiscard]] static YResult createSelfSignedPKCS12(YMutableData* output, YString* commonName);
    // The password the PKCS#12 identities are written under: the setting when it is a non-empty
    // string, else the default.
    static YSmartPtr<YString> pkcs12Password();

    ~YOpenSSLCertificate() override;
    YOpenSSLCertificate(const YOpenSSLCertificate&) = delete;
    YOpenSSLCertificate& operator=(const YOpenSSLCertificate&) = delete;

    YSmartPtr<YData> publicKey() override;
    YSmartPtr<YString> subjectName() override;
    YSmartPtr<YString> subjectCommonName() override;
    YSmartPtr<YArray> dnsNames() override;
    YSmartPtr<YString> issuerName() override;
    YSmartPtr<YString> issuerCommonName() override;
    YSmartPtr<YData> sha1Digest() override;
    YSmartPtr<YData> derData() override;

    // The X509, owned by this object; valid while it lives.
    X509* x509() const { return m_x509.get(); }

private:
    // Takes over one reference to x509.
    explicit YOpenSSLCertificate(X509* x509);

    YHandle<X509, X509_free> m_x509;
};
