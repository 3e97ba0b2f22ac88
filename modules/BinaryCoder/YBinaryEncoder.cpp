#include "modules/BinaryCoder/YBinaryEncoder.h"

#include <bit>
#include <cstring>

#include "foundation/YData.h"
#include "foundation/YNumber.h"
#include "foundation/YOutputStream.h"
#include "foundation/YString.h"
#include "foundation/YThreadSpare.h"

namespace {

constexpr int kBinaryEncoderKindBytes = 3;
constexpr int kBinaryEncoderKindString = 4;
constexpr int kBinaryEncoderKindNull = 5;
constexpr int kBinaryEncoderKindRecord = 6;

}  // namespace

uint8_t* YBinaryEncoder::putLongVarint(uint8_t* p, uint64_t mapped) {
    while (mapped >= 0x80) {
        *p++ = static_cast<uint8_t>(mapped | 0x80);
        mapped >>= 7;
    }
    *p++ = static_cast<uint8_t>(mapped);
    return p;
}

YBinaryEncoder::YBinaryEncoder() {
    startCollecting();
}

YBinaryEncoder::YBinaryEncoder(YOutputStream* stream) : m_stream(stream), m_mode(kStream) {}

YBinaryEncoder::YBinaryEncoder(CountingTag) : m_mode(kCount) {}

YBinaryEncoder::~YBinaryEncoder() = default;

YSmartPtr<YBinaryEncoder> YBinaryEncoder::encoder() {
    return YSmartPtr<YBinaryEncoder>(new YBinaryEncoder());
}

YSmartPtr<YBinaryEncoder> YBinaryEncoder::encoderWithStream(YOutputStream* stream) {
    return YSmartPtr<YBinaryEncoder>(new YBinaryEncoder(stream));
}

void YBinaryEncoder::startCollecting() {
    m_data = YMutableData::data();
    // data() sets the final length: the storage must not shrink under the writer then.
    m_data->setKeepCapacity();
    m_bytes = nullptr;
    m_capacity = 0;
    m_length = 0;
    m_mode = kCollect;
}

YResult YBinaryEncoder::encodeToData(MDataCoding* object, YSmartPtr<YMutableData>* out) {
    YThreadSpare<YBinaryEncoder> encoder([] { return YSmartPtr<YBinaryEncoder>(new YBinaryEncoder(CountingTag{})); });
    encoder->m_bytes = encoder->m_inline;
    encoder->m_capacity = kInlineBytes;
    encoder->m_length = 0;
    encoder->m_mode = kCollect;
    YResult result = object->encodeWithCoder(encoder.get());
    if (result >= 0) {
        const uint64_t length = encoder->m_length;
        if (!encoder->m_data) {
            // Still inline: the data is made once, of the exact size.
            YSmartPtr<YMutableData> data = YMutableData::dataWithCapacity(length);
            data->setKeepCapacity();
            data->setLength(length);
            if (length)
                memcpy(data->mutableBytes(), encoder->m_inline, length);
            *out = std::move(data);
        } else {
            encoder->m_data->setLength(length);
            *out = std::move(encoder->m_data);
        }
    }
    // The spare keeps nothing of this record.
    encoder->m_data = nullptr;
    encoder->m_bytes = nullptr;
    encoder->m_capacity = 0;
    encoder->m_length = 0;
    encoder->m_mode = kCount;
    return result;
}

YMutableData* YBinaryEncoder::data() {
    if (!m_data)
        return nullptr;
    // Within the capacity and never shrinking: the storage stays where it is.
    m_data->setLength(m_length);
    return m_data.get();
}

void YBinaryEncoder::grow(uint64_t atLeast, const void* source) {
    // At least doubled, so appending stays linear, but not rounded up to a power of two: a large
    // payload gets the room it needs, not nearly twice that (a 16 MiB image would get a 32 MiB
    // block, beyond what the allocator reuses, so every such message would map fresh pages). Where
    // the field alone sets the size, a few fields more fit after it: the short fields that follow
    // a payload would otherwise double the block at once (and copy the payload again). The bytes
    // collected are kept; the length is set only by data().
    uint64_t wanted = m_length + atLeast;
    if (wanted < 2 * m_capacity)
        wanted = 2 * m_capacity;
    else
        wanted += kTailBytes;
    if (wanted < 64)
        wanted = 64;
    if (!m_data) {
        // Outgrown the inline buffer: the bytes so far move into a data of their own. A long
        // payload copied next from `source` gets storage that lines up with its source, as
        // memcpy copies fastest.
        m_data = source && atLeast >= kAlignedCopyBytes
                     ? YMutableData::dataWithCapacityAligned(wanted, m_length, source)
                     : YMutableData::data();
        m_data->setKeepCapacity();
        m_data->reserveCapacity(wanted);
        memcpy(m_data->mutableBytes(), m_bytes, m_length);
    } else {
        m_data->reserveCapacity(wanted);
    }
    m_bytes = m_data->mutableBytes();
    m_capacity = m_data->capacity();
}

YResult YBinaryEncoder::writeToStream(const uint8_t* start, const uint8_t* end) {
    if (!m_stream)
        return Y_FAIL(kYResultFail);
    for (const uint8_t* p = start; p < end; ++p) {
        YResult result = m_stream->write(p, 1);
        if (result < 0)
            return Y_FAIL(result);
        ++m_length;
    }
    return kYResultOK;
}

YResult YBinaryEncoder::writeBytes(const void* bytes, uint64_t length) {
    if (length == 0)
        return kYResultOK;
    if (m_mode == kCount) {
        m_length += length;
        return kYResultOK;
    }
    if (m_mode == kCollect) {
        if (m_capacity - m_length < length)
            grow(length, bytes);
        memcpy(m_bytes + m_length, bytes, length);
        m_length += length;
        return kYResultOK;
    }
    if (!m_stream)
        return Y_FAIL(kYResultFail);
    YResult result = m_stream->write(bytes, length);
    if (result < 0)
        return Y_FAIL(result);
    m_length += length;
    return kYResultOK;
}

YResult YBinaryEncoder::writeLengthHead(int32_t key, int kind, uint64_t length) {
    // A length must read back as a non-negative signed value.
    if (length > static_cast<uint64_t>(INT64_MAX))
        return Y_FAIL(kYResultOverflow);
    uint8_t* p = room();
    return commit(p, putVarint(putTag(p, key, kind), zigzag(static_cast<int64_t>(length))));
}

YResult YBinaryEncoder::writeLengthField(int32_t key, int kind, const void* bytes, uint64_t length) {
    YResult result = writeLengthHead(key, kind, length);
    if (result < 0)
        return result;
    return writeBytes(bytes, length);
}

YResult YBinaryEncoder::writeIntegerField(uint64_t mapped, int32_t key) {
    uint8_t* p = room();
    return commit(p, putVarint(putTag(p, key, kKindInteger), mapped));
}

YResult YBinaryEncoder::writeFixedField(uint64_t bits, int size, int32_t key, int kind) {
    uint8_t* start = room();
    return commit(start, putFixed(putTag(start, key, kind), bits, size));
}

YResult YBinaryEncoder::encodeUInt8(uint8_t value, int32_t key) {
    return writeIntegerField(zigzag(value), key);
}

YResult YBinaryEncoder::encodeUInt16(uint16_t value, int32_t key) {
    return writeIntegerField(zigzag(value), key);
}

YResult YBinaryEncoder::encodeUInt32(uint32_t value, int32_t key) {
    return writeIntegerField(std::rotl(uint64_t{value}, 1), key);
}

YResult YBinaryEncoder::encodeUInt64(uint64_t value, int32_t key) {
    return writeIntegerField(std::rotl(value, 1), key);
}

YResult YBinaryEncoder::encodeInt8(int8_t value, int32_t key) {
    return writeIntegerField(zigzag(value), key);
}

YResult YBinaryEncoder::encodeInt16(int16_t value, int32_t key) {
    return writeIntegerField(zigzag(value), key);
}

YResult YBinaryEncoder::encodeInt32(int32_t value, int32_t key) {
    return writeIntegerField(zigzag(value), key);
}

YResult YBinaryEncoder::encodeInt64(int64_t value, int32_t key) {
    return writeIntegerField(zigzag(value), key);
}

YResult YBinaryEncoder::encodeInteger(int64_t value, int32_t key) {
    return writeIntegerField(zigzag(value), key);
}

YResult YBinaryEncoder::encodeFloat(float value, int32_t key) {
    return writeFixedField(std::bit_cast<uint32_t>(value), 4, key, kKindFloat);
}

YResult YBinaryEncoder::encodeDouble(double value, int32_t key) {
    return writeFixedField(std::bit_cast<uint64_t>(value), 8, key, kKindDouble);
}

YResult YBinaryEncoder::encodeBytes(const void* bytes, uint64_t length, int32_t key) {
    if (!bytes && length)
        return Y_FAIL(kYResultInvalidArguments);
    return writeLengthField(key, kBinaryEncoderKindBytes, bytes, length);
}

YResult YBinaryEncoder::encodeNumber(YNumber* number, int32_t key) {
    if (!number)
        return kYResultFail;
    switch (number->kind()) {
        case YNumberKindBool:
        case YNumberKindInt32:
        case YNumberKindInt64:
            return encodeInt64(number->int64Value(), key);
        case YNumberKindUInt32:
        case YNumberKindUInt64:
            return encodeUInt64(number->unsignedInt64Value(), key);
        case YNumberKindFloat:
            return encodeFloat(number->floatValue(), key);
        case YNumberKindDouble:
            return encodeDouble(number->doubleValue(), key);
    }
    return kYResultFail;
}

YResult YBinaryEncoder::encodeString(YString* string, int32_t key) {
    const char* text = YString::UTF8String(string);
    // A null string, or one without a UTF-8 form, has no text to write.
    if (!text)
        return Y_FAIL(kYResultInvalidArguments);
    return writeLengthField(key, kBinaryEncoderKindString, text, strlen(text));
}

YResult YBinaryEncoder::encodeRecord(MDataCoding* coding, int32_t key) {
    // First pass: the record's length, nothing written.
    const uint64_t start = m_length;
    const Mode mode = m_mode;
    m_mode = kCount;
    YResult result = coding->encodeWithCoder(this);
    const uint64_t length = m_length - start;
    m_mode = mode;
    m_length = start;
    if (result < 0)
        return result;
    result = writeLengthHead(key, kBinaryEncoderKindRecord, length);
    if (result < 0 || mode == kCount) {
        m_length += length;
        return result;
    }
    // Second pass: the record itself, right after its length.
    const uint64_t body = m_length;
    result = coding->encodeWithCoder(this);
    if (result < 0)
        return result;
    if (m_length - body != length)
        return Y_FAIL(kYResultFail);
    return kYResultOK;
}

YResult YBinaryEncoder::encodeObject(YObject* object, int32_t key) {
    if (!object) {
        uint8_t* p = room();
        return commit(p, putTag(p, key, kBinaryEncoderKindNull));
    }
    if (YString* string = yQuery<YString>(object))
        return encodeString(string, key);
    if (YNumber* number = yQuery<YNumber>(object))
        return encodeNumber(number, key);
    if (YData* data = yQuery<YData>(object))
        return writeLengthField(key, kBinaryEncoderKindBytes, data->bytes(), data->length());
    if (MDataCoding* coding = yQuery<MDataCoding>(object))
        return encodeRecord(coding, key);
    return kYResultFail;
}

YSmartPtr<MDataEncoder> YBinaryEncoder::newEncoder() {
    // While this encoder counts, a nested record only needs counting too.
    YSmartPtr<YBinaryEncoder> child =
        m_mode == kCount ? YSmartPtr<YBinaryEncoder>(new YBinaryEncoder(CountingTag{})) : encoder();
    return YSmartPtr<MDataEncoder>(child.get());
}

YResult YBinaryEncoder::encodeEncoder(MDataEncoder* child, int32_t key) {
    YBinaryEncoder* binary = yQuery<YBinaryEncoder>(child);
    // Only an encoder that collected (or, inside a count, counted) its bytes has a record to nest.
    if (!binary || binary == this || binary->m_mode == kStream)
        return Y_FAIL(kYResultInvalidArguments);
    if (binary->m_mode == kCount) {
        // A count stands for bytes only while this encoder counts as well.
        if (m_mode != kCount)
            return Y_FAIL(kYResultInvalidArguments);
        YResult result = writeLengthHead(key, kBinaryEncoderKindRecord, binary->m_length);
        if (result >= 0)
            m_length += binary->m_length;
        return result;
    }
    return writeLengthField(key, kBinaryEncoderKindRecord, binary->m_bytes, binary->m_length);
}
