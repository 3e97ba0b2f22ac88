#pragma once

#include <openssl/evp.h>

#include "foundation/YHandle.h"

// Owners of the OpenSSL objects behind the digests and ciphers of this library. Each frees its
// object with OpenSSL's own free function; a null pointer frees nothing.
using YEVPMDContextPtr = YHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
using YEVPCipherContextPtr = YHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
