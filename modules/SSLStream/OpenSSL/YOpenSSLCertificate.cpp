/*
 * Wraps OpenSSL X509 objects and reads names, key, digest and DER out of them, and also builds new
 * self-signed identities as PKCS#12. Both factories end in the private constructor, which takes
 * over one X509 reference, and the getters only read from it. Bytes enter OpenSSL through
 * yOpenSSLMemoryBIO and mostly leave through yOpenSSLDataFromMemoryBIO, the two helpers that the
 * context code uses or can use as well. Getters report failure as null, while the identity
 * generator returns a result code and writes to its output only at the very end.
 */
#include "modules/SSLStream/OpenSSL/YOpenSSLCertificate.h"

#include <openssl/pem.h>

#include "foundation/YAppSettings.h"
#include "foundation/YArray.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YString.h"
#include "modules/SSLStream/OpenSSL/YOpenSSLPrivate.h"
#include "modules/SSLStream/OpenSSL/YSSL.h"

namespace {

constexpr const char* kOpenSSLCertificateTag = "YOpenSSLCertificate";
// The identity generator's defaults: these protect nothing (the file travels with the key it
// holds), the password only keeps PKCS#12 readers that insist on one happy.
constexpr const char* kDefaultPKCS12Password = "x";
constexpr const char* kPKCS12FriendlyName = "identity";
// 365 days: 365 * 24 * 60 * 60 = 31536000, leap days not considered.
constexpr long kIdentityLifetimeSeconds = 31536000;

// Never asks: a key that needs a password is not one this code can use.
int noPassword(char*, int, int, void*) {
    return 0;
}

// Prints the name into a memory BIO in OpenSSL's one-line form, for example "C = CA, CN = host".
// The name stays owned by its certificate.
YSmartPtr<YString> nameAsOneLine(X509_NAME* name) {
    if (!name)
        return nullptr;
    YBIOPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return nullptr;
    if (X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE) < 0)
        return nullptr;
    YSmartPtr<YData> text = yOpenSSLDataFromMemoryBIO(bio.get());
    return YString::stringWithBytes(text->bytes(), text->length(), YStringEncodingUTF8);
}

// Finds the first CN in the order of the name's entries, so a name with two CNs gives the earlier
// one. Null when there is no CN.
YSmartPtr<YString> firstCommonName(X509_NAME* name) {
    if (!name)
        return nullptr;
    // The search starts after the given index, so -1 includes entry 0.
    int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return nullptr;
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    // Converts whatever ASN.1 string type the entry has to UTF-8 in a buffer OpenSSL allocates,
    // which is why it is released with OPENSSL_free below.
    int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0)
        return nullptr;
    YSmartPtr<YString> result = YString::stringWithBytes(utf8, uint64_t(length), YStringEncodingUTF8);
    OPENSSL_free(utf8);
    return result;
}

}  // namespace

// The BIO reads straight from the data's memory without copying it, so the data must outlive the
// BIO and stay unchanged meanwhile.
YBIOPtr yOpenSSLMemoryBIO(YData* data) {
    if (!data)
        return nullptr;
    // BIO_new_mem_buf takes an int and treats a negative length as "use strlen": without this
    // limit, a length of 4294967295 would turn into -1.
    if (data->length() > uint64_t(INT32_MAX))
        return nullptr;
    return YBIOPtr(BIO_new_mem_buf(data->bytes(), int(data->length())));
}

YSmartPtr<YData> yOpenSSLDataFromMemoryBIO(BIO* bio) {
    char* bytes = nullptr;
    // The pointer leads into the BIO's own buffer, so it is not freed here and is good only while
    // the BIO lives.
    long length = BIO_get_mem_data(bio, &bytes);
    // An empty BIO gives data of length 0, not null; callers use the result without a null check.
    if (length <= 0 || !bytes)
        return YData::dataWithBytes(nullptr, 0);
    return YData::dataWithBytes(bytes, uint64_t(length));
}

YOpenSSLCertificate::YOpenSSLCertificate(X509* x509) : m_x509(x509) {}

YOpenSSLCertificate::~YOpenSSLCertificate() = default;

YSmartPtr<YOpenSSLCertificate> YOpenSSLCertificate::certificateWithPEM(YData* data) {
    YBIOPtr bio = yOpenSSLMemoryBIO(data);
    if (!bio)
        return nullptr;
    // Text before the first certificate is skipped, and whatever follows it is not read. Passing a
    // callback keeps OpenSSL from its default one, which would prompt on the terminal.
    X509* x509 = PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr);
    if (!x509)
        return nullptr;
    return YSmartPtr<YOpenSSLCertificate>(new YOpenSSLCertificate(x509));
}

YSmartPtr<YOpenSSLCertificate> YOpenSSLCertificate::certificateWithX509(X509* x509) {
    // The reference must be raised before the constructor takes it over; otherwise the destructor
    // would release the caller's reference.
    if (!x509 || X509_up_ref(x509) != 1)
        return nullptr;
    return YSmartPtr<YOpenSSLCertificate>(new YOpenSSLCertificate(x509));
}

YSmartPtr<YData> YOpenSSLCertificate::publicKey() {
    // The get0 form lends the key without a new reference, so it must not be freed here.
    EVP_PKEY* key = X509_get0_pubkey(m_x509.get());
    if (!key) {
        logMessage(kOpenSSLCertificateTag, this, kYLogLevelDebug, "X509_get_pubkey() failed\n");
        return nullptr;
    }
    unsigned char* der = nullptr;
    // Encodes the bare key (for RSA the modulus and exponent), without the algorithm identifier a
    // SubjectPublicKeyInfo would add. With der null, OpenSSL allocates the buffer.
    int length = i2d_PublicKey(key, &der);
    if (length <= 0) {
        logMessage(kOpenSSLCertificateTag, this, kYLogLevelDebug,
                   "crypto_cert_get_public_key: i2d_PublicKey() failed\n");
        return nullptr;
    }
    YSmartPtr<YData> result = YData::dataWithBytes(der, uint64_t(length));
    OPENSSL_free(der);
    return result;
}

YSmartPtr<YString> YOpenSSLCertificate::subjectName() {
    return nameAsOneLine(X509_get_subject_name(m_x509.get()));
}

YSmartPtr<YString> YOpenSSLCertificate::subjectCommonName() {
    return firstCommonName(X509_get_subject_name(m_x509.get()));
}

// Null means that the certificate has no usable subject alternative name extension; an empty array
// means that it has one, but without DNS entries.
YSmartPtr<YArray> YOpenSSLCertificate::dnsNames() {
    YGeneralNamesPtr names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(m_x509.get(), NID_subject_alt_name, nullptr, nullptr)));
    if (!names)
        return nullptr;
    YSmartPtr<YMutableArray> result = YMutableArray::array();
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
        // Other kinds, such as IP addresses or e-mail addresses, keep their value in a different
        // union member, so the type must be checked before dNSName is read.
        if (entry->type != GEN_DNS)
            continue;
        const ASN1_IA5STRING* dns = entry->d.dNSName;
        YSmartPtr<YString> name = YString::stringWithBytes(
            ASN1_STRING_get0_data(dns), uint64_t(ASN1_STRING_length(dns)), YStringEncodingUTF8);
        if (name)
            result->addObject(name.get());
    }
    return result;
}

YSmartPtr<YString> YOpenSSLCertificate::issuerName() {
    return nameAsOneLine(X509_get_issuer_name(m_x509.get()));
}

YSmartPtr<YString> YOpenSSLCertificate::issuerCommonName() {
    return firstCommonName(X509_get_issuer_name(m_x509.get()));
}

// Hashes the DER of the whole certificate, signature included, giving 20 bytes; the buffer has
// room for OpenSSL's largest digest.
YSmartPtr<YData> YOpenSSLCertificate::sha1Digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(m_x509.get(), EVP_sha1(), digest, &length) != 1)
        return nullptr;
    return YData::dataWithBytes(digest, length);
}

YSmartPtr<YData> YOpenSSLCertificate::derData() {
    YBIOPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || i2d_X509_bio(bio.get(), m_x509.get()) != 1)
        return nullptr;
    return yOpenSSLDataFromMemoryBIO(bio.get());
}

// Reads the setting anew on each call, so a file written before the setting changed still needs
// the earlier password.
YSmartPtr<YString> YOpenSSLCertificate::pkcs12Password() {
    if (YSmartPtr<YAppSettings> settings = YAppSettings::standardSettings()) {
        YSmartPtr<YString> value = settings->stringForKey(YSTR("TLSIdentityPassword"));
        if (value && value->length() > 0)
            return value;
    }
    return YString::stringWithUTF8String(kDefaultPKCS12Password);
}

YResult YOpenSSLCertificate::createSelfSignedPKCS12(YMutableData* output, YString* commonName) {
    auto fail = [](const char* text) {
        logMessage(kOpenSSLCertificateTag, nullptr, kYLogLevelDebug, "%s", text);
        return kYResultTLSFailure;
    };
    // A null output or name ends the call before the costly key generation, without a log line.
    const char* cn = YString::UTF8String(commonName);
    if (!output || !cn)
        return kYResultTLSFailure;

    // No key size is set, so OpenSSL's default for RSA applies.
    YEVPPKeyCtxPtr keyContext(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!keyContext)
        return fail("EVP_PKEY_CTX_new_id() failed");
    if (EVP_PKEY_keygen_init(keyContext.get()) <= 0)
        return fail("EVP_PKEY_keygen_init() failed");
    EVP_PKEY* generated = nullptr;
    if (EVP_PKEY_keygen(keyContext.get(), &generated) <= 0 || !generated)
        return fail("EVP_PKEY_keygen() failed");
    // Owned from here on, so that each early return below frees the key.
    YEVPPKeyPtr key(generated);

    YX509Ptr certificate(X509_new());
    if (!certificate)
        return fail("X509_new() failed");
    if (ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) != 1)
        return fail("ASN1_INTEGER_set() failed");
    // The offsets count in seconds from now. Version numbers are stored from zero, so 2 means
    // X.509 v3.
    if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kIdentityLifetimeSeconds) ||
        X509_set_version(certificate.get(), 2) != 1 || X509_set_pubkey(certificate.get(), key.get()) != 1)
        return fail("X509_new() failed");
    // This is the certificate's own name object: entries added to it change the certificate
    // directly, and it must not be freed.
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    const struct {
        const char* field;
        const char* value;
    } entries[] = {{"C", "CA"}, {"O", "Microsoft"}, {"CN", cn}};
    // The first -1 lets OpenSSL measure the text, the second appends the entry, so the order stays
    // C, O, CN. OpenSSL refuses a CN that is empty or longer than 64 characters, which ends in
    // failure here.
    for (const auto& entry : entries) {
        if (X509_NAME_add_entry_by_txt(subject, entry.field, MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(entry.value), -1, -1, 0) != 1)
            return fail("X509_NAME_add_entry_by_txt() failed");
    }
    // Issuer equal to subject, together with signing by the certificate's own key, is what makes
    // it self-signed.
    if (X509_set_issuer_name(certificate.get(), subject) != 1)
        return fail("X509_set_issuer_name() failed");
    // Must come after all fields are set, since the signature covers them. Success returns the
    // signature's size, hence the test for <= 0.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        return fail("X509_sign() failed");

    YSmartPtr<YString> password = pkcs12Password();
    // No further certificates are packed, and the zeros leave ciphers and iteration counts to
    // OpenSSL's defaults.
    YPKCS12Ptr pkcs12(PKCS12_create(password->UTF8String(), kPKCS12FriendlyName, key.get(), certificate.get(),
                                    nullptr, 0, 0, 0, 0, 0));
    if (!pkcs12)
        return fail("PKCS12_create() failed");
    YBIOPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || i2d_PKCS12_bio(bio.get(), pkcs12.get()) != 1)
        return fail("i2d_PKCS12_bio() failed");
    YSmartPtr<YData> bytes = yOpenSSLDataFromMemoryBIO(bio.get());
    // The output is emptied only now, so a failed call leaves its earlier content as it was.
    output->setLength(0);
    output->appendBytes(bytes->bytes(), bytes->length());
    return kYResultOK;
}
