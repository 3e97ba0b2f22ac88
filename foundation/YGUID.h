#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YData;
class YString;

Y_STATICS(YGUID);

// A 16-byte identifier, bytes 0 to 15 in memory order. Immutable; any thread.
//
// Text form, upper-case hexadecimal in groups 8-4-4-4-12; the first three groups are bytes 0-3,
// 4-5 and 6-7 read as little-endian numbers, the last two bytes 8-9 and 10-15 in memory order:
//     bytes  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F
//     text   03020100-0504-0706-0809-0A0B0C0D0E0F
// The description adds braces around it.
class YGUID final : public YInherits<YObject, YGUID_statics::typeNameVal> {
public:
    static constexpr uint64_t kByteCount = 16;

    // 16 bytes from the kernel's random device, or, when it cannot be read, four values of
    // YRandom::random.
    static YSmartPtr<YGUID> randomGUID();
    // Bytes 0-7 the first half, bytes 8-15 the second, each little-endian.
    static YSmartPtr<YGUID> guidWithHalves(uint64_t first, uint64_t second);
    // The plain text form (either case; fields of one or two digits); null for anything else,
    // braces included. Text after the last field is ignored.
    static YSmartPtr<YGUID> guidWithString(YString* string);

    // The plain text form.
    YSmartPtr<YString> stringWithoutBraces();
    // The 16 bytes.
    YSmartPtr<YData> data();
    const uint8_t* bytes() const { return m_bytes; }

    // Equal to a GUID with the same bytes (never to another class); hash: XOR of the four 32-bit
    // words in machine order; description: the braced text form; copy: a new GUID.
    bool isEqual(YObject* other) override;
    uint64_t hash() override;
    YSmartPtr<YString> description() override;
    YSmartPtr<YObject> copy() override;

private:
    YGUID() = default;

    uint8_t m_bytes[kByteCount] = {};
};
