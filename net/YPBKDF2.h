#pragma once

#include <cstdint>

#include "foundation/YSmartPtr.h"

class YData;
class YMutableData;

// PBKDF2 with HMAC-SHA-256 (RFC 8018) over the password's and the salt's bytes (null data counts
// as empty): a new data object of keyLength bytes, empty for keyLength 0, or null when keyLength
// is negative, iterations is below 1 or OpenSSL reports a failure. Any thread.
YSmartPtr<YMutableData> pbkdf2HMACSHA256(YData* password, YData* salt, int32_t iterations, int32_t keyLength);
