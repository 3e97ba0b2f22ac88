#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YArray;
class YData;
class YString;

// A read-only view of one X.509 certificate, the form in which the rest of the system reads
// certificates. Every operation answers null when the certificate lacks the item or it cannot be
// encoded; none of them changes the certificate.
//
// Slots from 11, in order: publicKey, subjectName, subjectCommonName, dnsNames, issuerName,
// issuerCommonName, sha1Digest, fingerprint, derData.
Y_STATICS(YSSLCertificate);

class YSSLCertificate : public YInherits<YObject, YSSLCertificate_statics::typeNameVal> {
public:
    // The public key in DER form.
    virtual YSmartPtr<YData> publicKey() = 0;
    // The subject as one line of text ("C = CA, O = ..., CN = ...").
    virtual YSmartPtr<YString> subjectName() = 0;
    // The first common-name entry of the subject.
    virtual YSmartPtr<YString> subjectCommonName() = 0;
    // The DNS entries of the subject-alternative-name extension (YString each); null without one.
    virtual YSmartPtr<YArray> dnsNames() = 0;
    virtual YSmartPtr<YString> issuerName() = 0;
    virtual YSmartPtr<YString> issuerCommonName() = 0;
    // SHA-1 of the DER encoding, 20 bytes.
    virtual YSmartPtr<YData> sha1Digest() = 0;
    // sha1Digest as lower-case hexadecimal pairs joined by ':' (59 characters).
    virtual YSmartPtr<YString> fingerprint();
    // The DER encoding of the whole certificate.
    virtual YSmartPtr<YData> derData() = 0;

protected:
    YSSLCertificate() = default;
};
