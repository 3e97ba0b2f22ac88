#pragma once

#include <openssl/evp.h>

#include <memory>

// Owners of the OpenSSL objects behind the digests and ciphers of this library. Each frees its
// object with OpenSSL's own free function; a null pointer frees nothing.
struct YEVPMDContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct YEVPCipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

using YEVPMDContextPtr = std::unique_ptr<EVP_MD_CTX, YEVPMDContextFree>;
using YEVPCipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, YEVPCipherContextFree>;
