#include "modules/BinaryCoder/YBinaryEncoder.h"

#include <bit>
#include <cstring>

#include "foundation/YData.h"
#include "foundation/YNumber.h"
#include "foundation/YOutputStream.h"
#include "foundation/YString.h"

namespace {

constexpr int kKindInteger = 0;
constexpr int kKindFloat = 1;
constexpr int kKindDouble = 2;
constexpr int kKindBytes = 3;
constexpr int kKindString = 4;
constexpr int kKindNull = 5;
constexpr int kKindRecord = 6;

uint64_t zigzag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

}  // namespace

YBinaryEncoder::YBinaryEncoder() : m_data(YMutableData::data()) {}

YBinaryEncoder::YBinaryEncoder(YOutputStream* stream) : m_stream(stream) {}

YBinaryEncoder::~YBinaryEncoder() = default;

YSmartPtr<YBinaryEncoder> YBinaryEncoder::encoder() {
    return YSmartPtr<YBinaryEncoder>(new YBinaryEncoder());
}

YSmartPtr<YBinaryEncoder> YBinaryEncoder::encoderWithStream(YOutputStream* stream) {
    return YSmartPtr<YBinaryEncoder>(new YBinaryEncoder(stream));
}

YResult YBinaryEncoder::writeBytes(const void* bytes, uint64_t length) {
    if (length == 0)
        return kYResultOK;
    if (m_data) {
        m_data->appendBytes(bytes, length);
        return kYResultOK;
    }
    if (!m_stream)
        return Y_FAIL(kYResultFail);
    YResult result = m_stream->write(bytes, length);
    if (result < 0)
        return Y_FAIL(result);
    return kYResultOK;
}

YResult YBinaryEncoder::writeRawVarint(uint64_t mapped) {
    do {
        uint8_t byte = static_cast<uint8_t>(mapped & 0x7F);
        mapped >>= 7;
        if (mapped)
            byte |= 0x80;
        YResult result = writeBytes(&byte, 1);
        if (result < 0)
            return result;
    } while (mapped);
    return kYResultOK;
}

YResult YBinaryEncoder::writeTag(int32_t key, int kind) {
    // Multiplied rather than shifted so that a negative key keeps its meaning.
    return writeRawVarint(zigzag(static_cast<int64_t>(key) * 8 + kind));
}

YResult YBinaryEncoder::writeLengthField(int32_t key, int kind, const void* bytes, uint64_t length) {
    // A length must read back as a non-negative signed value.
    if (length > static_cast<uint64_t>(INT64_MAX))
        return Y_FAIL(kYResultOverflow);
    YResult result = writeTag(key, kind);
    if (result < 0)
        return result;
    result = writeRawVarint(zigzag(static_cast<int64_t>(length)));
    if (result < 0)
        return result;
    return writeBytes(bytes, length);
}

YResult YBinaryEncoder::writeZigzagField(int64_t value, int32_t key) {
    YResult result = writeTag(key, kKindInteger);
    if (result < 0)
        return result;
    return writeRawVarint(zigzag(value));
}

YResult YBinaryEncoder::writeRotatedField(uint64_t value, int32_t key) {
    YResult result = writeTag(key, kKindInteger);
    if (result < 0)
        return result;
    return writeRawVarint(std::rotl(value, 1));
}

YResult YBinaryEncoder::encodeUInt8(uint8_t value, int32_t key) {
    return writeZigzagField(value, key);
}

YResult YBinaryEncoder::encodeUInt16(uint16_t value, int32_t key) {
    return writeZigzagField(value, key);
}

YResult YBinaryEncoder::encodeUInt32(uint32_t value, int32_t key) {
    return writeRotatedField(value, key);
}

YResult YBinaryEncoder::encodeUInt64(uint64_t value, int32_t key) {
    return writeRotatedField(value, key);
}

YResult YBinaryEncoder::encodeInt8(int8_t value, int32_t key) {
    return writeZigzagField(value, key);
}

YResult YBinaryEncoder::encodeInt16(int16_t value, int32_t key) {
    return writeZigzagField(value, key);
}

YResult YBinaryEncoder::encodeInt32(int32_t value, int32_t key) {
    return writeZigzagField(value, key);
}

YResult YBinaryEncoder::encodeInt64(int64_t value, int32_t key) {
    return writeZigzagField(value, key);
}

YResult YBinaryEncoder::encodeInteger(int64_t value, int32_t key) {
    return writeZigzagField(value, key);
}

YResult YBinaryEncoder::encodeFloat(float value, int32_t key) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    YResult result = writeTag(key, kKindFloat);
    if (result < 0)
        return result;
    return writeBytes(bytes, sizeof bytes);
}

YResult YBinaryEncoder::encodeDouble(double value, int32_t key) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    YResult result = writeTag(key, kKindDouble);
    if (result < 0)
        return result;
    return writeBytes(bytes, sizeof bytes);
}

YResult YBinaryEncoder::encodeBytes(const void* bytes, uint64_t length, int32_t key) {
    if (!bytes && length)
        return Y_FAIL(kYResultInvalidArguments);
    return writeLengthField(key, kKindBytes, bytes, length);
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
    return writeLengthField(key, kKindString, text, strlen(text));
}

YResult YBinaryEncoder::encodeObject(YObject* object, int32_t key) {
    if (!object)
        return writeTag(key, kKindNull);
    if (YString* string = yQuery<YString>(object))
        return encodeString(string, key);
    if (YNumber* number = yQuery<YNumber>(object))
        return encodeNumber(number, key);
    if (YData* data = yQuery<YData>(object))
        return writeLengthField(key, kKindBytes, data->bytes(), data->length());
    if (MDataCoding* coding = yQuery<MDataCoding>(object)) {
        YSmartPtr<MDataEncoder> child = newEncoder();
        YResult result = coding->encodeWithCoder(child.get());
        if (result < 0)
            return result;
        return encodeEncoder(child.get(), key);
    }
    return kYResultFail;
}

YSmartPtr<MDataEncoder> YBinaryEncoder::newEncoder() {
    YSmartPtr<YBinaryEncoder> child = encoder();
    return YSmartPtr<MDataEncoder>(child.get());
}

YResult YBinaryEncoder::encodeEncoder(MDataEncoder* child, int32_t key) {
    YBinaryEncoder* binary = yQuery<YBinaryEncoder>(child);
    // Only an encoder that collected its bytes has a record to nest.
    if (!binary || !binary->m_data || binary == this)
        return Y_FAIL(kYResultInvalidArguments);
    YMutableData* data = binary->m_data.get();
    return writeLengthField(key, kKindRecord, data->bytes(), data->length());
}
