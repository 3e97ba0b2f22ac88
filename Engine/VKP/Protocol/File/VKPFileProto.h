#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/Common/YWriteByteBuffer.h"
#include "foundation/YResult.h"

// Primitive codings of the file-transfer channel. Messages are flat byte sequences:
//
//   u8 type | varint request id (signed 64-bit) | body
//
//   u8       one byte
//   i32      four bytes, little-endian, two's complement (raw, not a varint)
//   varint   zigzag base-128, as YWriteByteBuffer
//   string   varint byte count, then that many UTF-8 bytes; null and empty are both count 0
//   bytes    raw bytes whose count a preceding field gives
//
// Readers fail with -10 when the message ends inside a field, with -4 for a negative value in a
// non-negative field or one beyond 32 unsigned bits in a uint32 field. A string whose count is 0 or
// below, or whose bytes are not UTF-8, reads as no string (the message still decodes).
//
// Trust boundary: everything read here comes from the viewer. No reader hands out a pointer that
// is not inside the message, and nothing is allocated at a size the peer announced before the
// bytes are known to be there.
using VKPFileString = std::optional<std::string>;

namespace VKPFileProto {

[[nodiscard]] YResult readU8(YReadByteBuffer* reader, uint8_t* value);
[[nodiscard]] YResult readI32(YReadByteBuffer* reader, int32_t* value);
[[nodiscard]] YResult readString(YReadByteBuffer* reader, VKPFileString* value);
// A non-negative varint length followed by that many bytes; *bytes points into the reader's bytes.
[[nodiscard]] YResult readBytes(YReadByteBuffer* reader, const uint8_t** bytes, int64_t* length);

[[nodiscard]] YResult writeU8(YWriteByteBuffer* writer, uint8_t value);
[[nodiscard]] YResult writeI32(YWriteByteBuffer* writer, int32_t value);
[[nodiscard]] YResult writeString(YWriteByteBuffer* writer, const VKPFileString& value);
[[nodiscard]] YResult writeBytes(YWriteByteBuffer* writer, const uint8_t* bytes, int64_t length);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool isValidUTF8(const uint8_t* bytes, uint64_t length);

}  // namespace VKPFileProto

// The attributes an item carries in a create-item message. Dates are signed milliseconds since
// 2001-01-01 00:00 UTC.
//
//   varint uint32 flags
//   0x01 varint creation date        0x02 varint modification date
//   0x04 varint attribute mod. date  0x08 varint access date
//   0x10 varint backup date          0x20 varint uint32 POSIX permissions
struct VKPFileAttributes {
    enum Flag : uint32_t {
        kCreationDate = 0x1,
        kModificationDate = 0x2,
        kAttributeModificationDate = 0x4,
        kAccessDate = 0x8,
        kBackupDate = 0x10,
        kPermissions = 0x20,
    };
    static constexpr int kDateCount = 5;
    // Seconds between 1970-01-01 and 2001-01-01, both 00:00 UTC.
    static constexpr int64_t kUnixToReferenceSeconds = 978307200;

    uint32_t flags = 0;
    int64_t dates[kDateCount] = {};  // indexed by the bit's position (0 creation ... 4 backup)
    uint32_t permissions = 0;

    bool hasDate(int index) const { return (flags & (1u << index)) != 0; }
    void setDate(int index, int64_t milliseconds) {
        flags |= 1u << index;
        dates[index] = milliseconds;
    }
    void setPermissions(uint32_t value) {
        flags |= kPermissions;
        permissions = value;
    }
    bool operator==(const VKPFileAttributes& other) const;
};

namespace VKPFileProto {
// Reads the block over exactly the reader's bytes. *attributes is replaced only when every present
// field was read.
[[nodiscard]] YResult decodeAttributes(YReadByteBuffer* reader, VKPFileAttributes* attributes);
// Permissions of 0 are not written (flag 0x20 clear).
[[nodiscard]] YResult encodeAttributes(const VKPFileAttributes& attributes, YWriteByteBuffer* writer);
}  // namespace VKPFileProto
