#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YString;

// A secret a viewer sent in an authentication attempt (a password, a session token): its bytes in
// a buffer of its own, wiped with OPENSSL_cleanse when the last reference goes. Unlike a string it
// makes no further copies (no UTF-16 form, no cache), and its description names no content, so it
// can go into a log line's object argument without showing anything.
//
// Immutable after creation; any thread may read it.
Y_STATICS(VKPServerAuthSecret);

class VKPServerAuthSecret final : public YInherits<YObject, VKPServerAuthSecret_statics::typeNameVal> {
public:
    // A copy of the bytes; null for none (a zero length).
    static YSmartPtr<VKPServerAuthSecret> secretWithBytes(const void* bytes, uint64_t length);
    // The text of a field: its bytes up to the first zero byte, when that is UTF-8 (shortest forms,
    // no surrogates, nothing above U+10FFFF); null when it is empty or not UTF-8. Nothing of a
    // refused field is printed.
    static YSmartPtr<VKPServerAuthSecret> secretWithTextField(const void* bytes, uint64_t length);
    ~VKPServerAuthSecret() override;

    VKPServerAuthSecret(const VKPServerAuthSecret&) = delete;
    VKPServerAuthSecret& operator=(const VKPServerAuthSecret&) = delete;

    // "<VKPServerAuthSecret>": never the bytes, nor their length.
    YSmartPtr<YString> description() override;

    const uint8_t* bytes() const { return m_bytes; }
    uint64_t length() const { return m_length; }
    // The bytes with a zero byte after them, for text secrets (which hold none inside).
    const char* UTF8String() const { return reinterpret_cast<const char*>(m_bytes); }
    // UTF8String of a secret; null for a null secret.
    static const char* UTF8String(const VKPServerAuthSecret* secret) { return secret ? secret->UTF8String() : nullptr; }
    // Whether the secret holds exactly these bytes; the time taken does not depend on where they
    // first differ.
    bool isEqualToBytes(const void* bytes, uint64_t length) const;

private:
    VKPServerAuthSecret(const void* bytes, uint64_t length);

    uint8_t* m_bytes;  // yMalloc'd: length + 1 bytes, the last one zero
    uint64_t m_length;
};
