#include "Engine/VKP/Protocol/File/VKPFileProto.h"

#include <cstring>

namespace VKPFileProto {

YResult readU8(YReadByteBuffer* reader, uint8_t* value) {
    if (reader->remaining() < 1)
        return Y_FAIL(kYResultInsufficientData);
    *value = *reader->currentBytes();
    return reader->skip(1);
}

YResult readI32(YReadByteBuffer* reader, int32_t* value) {
    if (reader->remaining() < 4)
        return Y_FAIL(kYResultInsufficientData);
    const uint8_t* p = reader->currentBytes();
    *value = static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    return reader->skip(4);
}

YResult readString(YReadByteBuffer* reader, VKPFileString* value) {
    int64_t count = 0;
    Y_RETURN_IF_FAILED(reader->readInt64(&count));
    if (count <= 0) {
        value->reset();
        return kYResultOK;
    }
    if (static_cast<uint64_t>(count) > reader->remaining())
        return Y_FAIL(kYResultInsufficientData);
    const uint8_t* bytes = reader->currentBytes();
    Y_RETURN_IF_FAILED(reader->skip(static_cast<uint64_t>(count)));
    if (isValidUTF8(bytes, static_cast<uint64_t>(count)))
        value->emplace(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    else
        value->reset();
    return kYResultOK;
}

YResult readBytes(YReadByteBuffer* reader, const uint8_t** bytes, int64_t* length) {
    int64_t count = 0;
    Y_RETURN_IF_FAILED(reader->readNonNegativeInt64(&count));
    if (static_cast<uint64_t>(count) > reader->remaining())
        return Y_FAIL(kYResultInsufficientData);
    *bytes = reader->currentBytes();
    *length = count;
    return reader->skip(static_cast<uint64_t>(count));
}

YResult writeU8(YWriteByteBuffer* writer, uint8_t value) {
    return writer->writeBytes(&value, 1);
}

YResult writeI32(YWriteByteBuffer* writer, int32_t value) {
    const uint32_t u = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                              static_cast<uint8_t>(u >> 24)};
    return writer->writeBytes(bytes, 4);
}

YResult writeString(YWriteByteBuffer* writer, const VKPFileString& value) {
    if (!value || value->empty())
        return writer->writeVarint(0);
    Y_RETURN_IF_FAILED(writer->writeVarint(static_cast<int64_t>(value->size())));
    return writer->writeBytes(value->data(), value->size());
}

YResult writeBytes(YWriteByteBuffer* writer, const uint8_t* bytes, int64_t length) {
    if (length < 0)
        return Y_FAIL(kYResultInvalidArguments);
    Y_RETURN_IF_FAILED(writer->writeVarint(length));
    if (length == 0)
        return kYResultOK;
    return writer->writeBytes(bytes, static_cast<uint64_t>(length));
}

bool isValidUTF8(const uint8_t* bytes, uint64_t length) {
    uint64_t i = 0;
    while (i < length) {
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        uint32_t need = 0;
        uint32_t code = 0;
        uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            need = 1;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            need = 2;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            need = 3;
            code = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (length - i - 1 < need)
            return false;
        for (uint32_t k = 1; k <= need; ++k) {
            const uint8_t next = bytes[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += need + 1;
    }
    return true;
}

YResult decodeAttributes(YReadByteBuffer* reader, VKPFileAttributes* attributes) {
    VKPFileAttributes decoded;
    uint32_t flags = 0;
    Y_RETURN_IF_FAILED(reader->readUInt32(&flags));
    for (int index = 0; index < VKPFileAttributes::kDateCount; ++index) {
        if (flags & (1u << index)) {
            int64_t milliseconds = 0;
            Y_RETURN_IF_FAILED(reader->readInt64(&milliseconds));
            decoded.setDate(index, milliseconds);
        }
    }
    if (flags & VKPFileAttributes::kPermissions) {
        uint32_t permissions = 0;
        Y_RETURN_IF_FAILED(reader->readUInt32(&permissions));
        decoded.setPermissions(permissions);
    }
    *attributes = decoded;
    return kYResultOK;
}

YResult encodeAttributes(const VKPFileAttributes& attributes, YWriteByteBuffer* writer) {
    uint32_t flags = attributes.flags & 0x1F;
    if ((attributes.flags & VKPFileAttributes::kPermissions) && attributes.permissions != 0)
        flags |= VKPFileAttributes::kPermissions;
    Y_RETURN_IF_FAILED(writer->writeVarint(flags));
    for (int index = 0; index < VKPFileAttributes::kDateCount; ++index) {
        if (flags & (1u << index))
            Y_RETURN_IF_FAILED(writer->writeVarint(attributes.dates[index]));
    }
    if (flags & VKPFileAttributes::kPermissions)
        Y_RETURN_IF_FAILED(writer->writeVarint(attributes.permissions));
    return kYResultOK;
}

}  // namespace VKPFileProto

bool VKPFileAttributes::operator==(const VKPFileAttributes& other) const {
    if (flags != other.flags)
        return false;
    for (int index = 0; index < kDateCount; ++index) {
        if (hasDate(index) && dates[index] != other.dates[index])
            return false;
    }
    return !(flags & kPermissions) || permissions == other.permissions;
}
