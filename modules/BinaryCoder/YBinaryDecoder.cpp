#include "modules/BinaryCoder/YBinaryDecoder.h"

#include <bit>
#include <cstdarg>
#include <cstring>

#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/YData.h"
#include "foundation/YGrowableVector.h"
#include "foundation/YLogger.h"
#include "foundation/YNull.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"

namespace {

constexpr int kKindInteger = 0;
constexpr int kKindFloat = 1;
constexpr int kKindDouble = 2;
constexpr int kKindBytes = 3;
constexpr int kKindString = 4;
constexpr int kKindNull = 5;
constexpr int kKindRecord = 6;
constexpr int kKindInvalid = 7;

void logCoding(const void* object, int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageWithArguments("YBinaryCoding", object, level, format, args);
    va_end(args);
}

int kindOf(int64_t tag) {
    return static_cast<int>(tag & 7);
}

int64_t keyOf(int64_t tag) {
    return tag >> 3;
}

// A bytes, string or nested field whose payload reaches past the end of the record; its reads
// answer 0 and leave their output as it was.
constexpr YResult kPastTheEnd = 1;

YResult answerFor(YResult lengthFieldResult) {
    return lengthFieldResult == kPastTheEnd ? kYResultOK : lengthFieldResult;
}

uint64_t zigzag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

}  // namespace

YBinaryDecoder::YBinaryDecoder() = default;

YBinaryDecoder::~YBinaryDecoder() {
    yFree(m_tags);
    yFree(m_offsets);
}

YSmartPtr<YBinaryDecoder> YBinaryDecoder::decoder() {
    return YSmartPtr<YBinaryDecoder>(new YBinaryDecoder());
}

void YBinaryDecoder::reset() {
    m_bytes = nullptr;
    m_length = 0;
    m_count = 0;
    for (Cursor& cursor : m_cursors)
        cursor = Cursor{};
    yResizeGrowable(m_tags, m_tagsCapacity, 0, kYGrowthPowerOfTwo);
    yResizeGrowable(m_offsets, m_offsetsCapacity, 0, kYGrowthPowerOfTwo);
}

void YBinaryDecoder::append(int64_t tag, uint64_t offset) {
    const uint64_t count = m_count + 1;
    yResizeGrowable(m_tags, m_tagsCapacity, count, kYGrowthPowerOfTwo);
    yResizeGrowable(m_offsets, m_offsetsCapacity, count, kYGrowthPowerOfTwo);
    m_tags[m_count] = tag;
    m_offsets[m_count] = offset;
    m_count = count;
}

YResult YBinaryDecoder::parse(const void* bytes, uint64_t length) {
    reset();
    if (length == 0)
        return kYResultOK;
    if (!bytes)
        return Y_FAIL(kYResultInvalidArguments);
    m_bytes = static_cast<const uint8_t*>(bytes);
    m_length = length;

    // Every field takes at least its one tag byte, so the scan ends after at most length fields.
    // A payload that reaches past the end ends the scan: that field is noted (its reads see the
    // end) and the fields before it stay readable. A varint cut off by the end is malformed.
    YReadByteBuffer reader(bytes, length);
    YResult result = kYResultOK;
    bool ended = false;
    while (result >= 0 && !ended && reader.remaining() > 0) {
        int64_t tag = 0;
        result = reader.readVarint(&tag);
        if (result < 0)
            break;
        append(tag, reader.position());
        switch (kindOf(tag)) {
            case kKindInteger:
                result = reader.readVarint(nullptr);
                break;
            case kKindFloat:
            case kKindDouble: {
                const uint64_t size = kindOf(tag) == kKindFloat ? 4 : 8;
                if (reader.remaining() < size)
                    ended = true;
                else
                    result = reader.setPosition(reader.position() + size);
                break;
            }
            case kKindBytes:
            case kKindString:
            case kKindRecord: {
                int64_t n = 0;
                result = reader.readVarint(&n);
                if (result < 0)
                    break;
                if (n < 0) {
                    result = kYResultFail;
                    break;
                }
                // Compared with what remains, never added first: a huge length cannot wrap the cursor.
                if (static_cast<uint64_t>(n) > reader.remaining())
                    ended = true;
                else
                    result = reader.setPosition(reader.position() + static_cast<uint64_t>(n));
                break;
            }
            case kKindNull:
                break;
            case kKindInvalid:
                logCoding(this, kYLogLevelDebug, "unknown tag %d", kKindInvalid);
                result = kYResultFail;
                break;
        }
    }
    if (result < 0) {
        reset();
        // The record is whole by definition: a varint cut off by its end is malformed.
        return result == kYResultInsufficientData ? kYResultFail : result;
    }
    return kYResultOK;
}

YResult YBinaryDecoder::find(int32_t key, uint32_t index, uint64_t* fieldIndex) {
    // Lists are read occurrence after occurrence, often two keys in step (names and values): a
    // cursor per recently read key lets the next occurrence continue from the previous one, so
    // reading a whole list walks the notes once.
    Cursor* cursor = nullptr;
    for (Cursor& c : m_cursors) {
        if (c.key == key) {
            cursor = &c;
            break;
        }
    }
    if (!cursor) {
        cursor = &m_cursors[m_nextCursor];
        m_nextCursor = (m_nextCursor + 1) % kCursorCount;
        *cursor = Cursor{key, 0, 0};
    }
    uint64_t i = 0;
    uint32_t seen = 0;
    if (cursor->field < m_count && index >= cursor->index) {
        i = cursor->field;
        seen = cursor->index;
    }
    for (; i < m_count; ++i) {
        if (keyOf(m_tags[i]) != key)
            continue;
        if (seen == index) {
            *cursor = Cursor{key, index, i};
            *fieldIndex = i;
            return kYResultOK;
        }
        ++seen;
    }
    return kYResultNotFound;
}

YResult YBinaryDecoder::integerField(int32_t key, uint32_t index, bool raw, uint64_t* value) {
    uint64_t i = 0;
    if (find(key, index, &i) < 0 || kindOf(m_tags[i]) != kKindInteger)
        return kYResultNotFound;
    // A fresh reader each time: the recorded offset stays as it is, so a field reads the same
    // every time.
    YReadByteBuffer reader(m_bytes, m_length);
    int64_t v = 0;
    if (reader.setPosition(m_offsets[i]) < 0 || reader.readVarint(&v) < 0)
        return kYResultFail;
    *value = raw ? zigzag(v) : static_cast<uint64_t>(v);
    return kYResultOK;
}

YResult YBinaryDecoder::lengthField(int32_t key,
                                    uint32_t index,
                                    int kind,
                                    uint64_t* start,
                                    uint64_t* length) {
    uint64_t i = 0;
    if (find(key, index, &i) < 0 || kindOf(m_tags[i]) != kind)
        return kYResultNotFound;
    YReadByteBuffer reader(m_bytes, m_length);
    int64_t n = 0;
    if (reader.setPosition(m_offsets[i]) < 0 || reader.readVarint(&n) < 0 || n < 0)
        return kYResultFail;
    if (static_cast<uint64_t>(n) > reader.remaining())
        return kPastTheEnd;
    *start = reader.position();
    *length = static_cast<uint64_t>(n);
    return kYResultOK;
}

YResult YBinaryDecoder::decodeUInt8(uint8_t* out, int32_t key, uint32_t index) {
    uint64_t v = 0;
    YResult result = integerField(key, index, false, &v);
    if (result >= 0)
        *out = static_cast<uint8_t>(v);
    return result;
}

YResult YBinaryDecoder::decodeUInt16(uint16_t* out, int32_t key, uint32_t index) {
    uint64_t v = 0;
    YResult result = integerField(key, index, false, &v);
    if (result >= 0)
        *out = static_cast<uint16_t>(v);
    return result;
}

YResult YBinaryDecoder::decodeUInt32(uint32_t* out, int32_t key, uint32_t index) {
    uint64_t v = 0;
    YResult result = integerField(key, index, false, &v);
    if (result >= 0)
        *out = static_cast<uint32_t>(v);
    return result;
}

YResult YBinaryDecoder::decodeUInt64(uint64_t* out, int32_t key, uint32_t index) {
    uint64_t mapped = 0;
    YResult result = integerField(key, index, true, &mapped);
    // The writer rotates unsigned 64-bit values left by one bit; below 2^63 that equals zigzag.
    if (result >= 0)
        *out = std::rotr(mapped, 1);
    return result;
}

YResult YBinaryDecoder::decodeInt8(int8_t* out, int32_t key, uint32_t index) {
    uint64_t v = 0;
    YResult result = integerField(key, index, false, &v);
    if (result >= 0)
        *out = static_cast<int8_t>(v);
    return result;
}

YResult YBinaryDecoder::decodeInt16(int16_t* out, int32_t key, uint32_t index) {
    uint64_t v = 0;
    YResult result = integerField(key, index, false, &v);
    if (result >= 0)
        *out = static_cast<int16_t>(v);
    return result;
}

YResult YBinaryDecoder::decodeInt32(int32_t* out, int32_t key, uint32_t index) {
    uint64_t v = 0;
    YResult result = integerField(key, index, false, &v);
    if (result >= 0)
        *out = static_cast<int32_t>(v);
    return result;
}

YResult YBinaryDecoder::decodeInt64(int64_t* out, int32_t key, uint32_t index) {
    uint64_t v = 0;
    YResult result = integerField(key, index, false, &v);
    if (result >= 0)
        *out = static_cast<int64_t>(v);
    return result;
}

YResult YBinaryDecoder::decodeInteger(int64_t* out, int32_t key, uint32_t index) {
    return decodeInt64(out, key, index);
}

namespace {

// The little-endian float or double at offset; false when its bytes do not lie inside the record.
bool readFloating(const uint8_t* bytes, uint64_t length, uint64_t offset, int kind, double* value) {
    const uint64_t size = kind == kKindFloat ? 4 : 8;
    if (offset > length || length - offset < size)
        return false;
    uint64_t bits = 0;
    for (uint64_t i = 0; i < size; ++i)
        bits |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
    if (kind == kKindFloat)
        *value = std::bit_cast<float>(static_cast<uint32_t>(bits));
    else
        *value = std::bit_cast<double>(bits);
    return true;
}

}  // namespace

YResult YBinaryDecoder::decodeFloat(float* out, int32_t key, uint32_t index) {
    uint64_t i = 0;
    if (find(key, index, &i) < 0)
        return kYResultNotFound;
    const int kind = kindOf(m_tags[i]);
    double value = 0;
    if ((kind != kKindFloat && kind != kKindDouble) ||
        !readFloating(m_bytes, m_length, m_offsets[i], kind, &value))
        return kYResultNotFound;
    *out = static_cast<float>(value);
    return kYResultOK;
}

YResult YBinaryDecoder::decodeDouble(double* out, int32_t key, uint32_t index) {
    uint64_t i = 0;
    if (find(key, index, &i) < 0)
        return kYResultNotFound;
    const int kind = kindOf(m_tags[i]);
    double value = 0;
    if ((kind != kKindFloat && kind != kKindDouble) ||
        !readFloating(m_bytes, m_length, m_offsets[i], kind, &value))
        return kYResultNotFound;
    *out = value;
    return kYResultOK;
}

YResult YBinaryDecoder::decodeString(YSmartPtr<YString>* out, int32_t key, uint32_t index) {
    uint64_t start = 0;
    uint64_t n = 0;
    YResult result = lengthField(key, index, kKindString, &start, &n);
    if (result != kYResultOK)
        return answerFor(result);
    // Null when the bytes are not UTF-8.
    *out = YString::stringWithBytes(m_bytes + start, n, YStringEncodingUTF8);
    return kYResultOK;
}

YResult YBinaryDecoder::decodeBytes(void* destination, uint64_t length, int32_t key, uint32_t index) {
    uint64_t start = 0;
    uint64_t n = 0;
    YResult result = lengthField(key, index, kKindBytes, &start, &n);
    if (result != kYResultOK)
        return answerFor(result);
    if (n != length)
        return kYResultFail;
    if (n)
        memcpy(destination, m_bytes + start, n);
    return kYResultOK;
}

YResult YBinaryDecoder::decodeBytesLength(uint64_t* out, int32_t key, uint32_t index) {
    uint64_t start = 0;
    uint64_t n = 0;
    YResult result = lengthField(key, index, kKindBytes, &start, &n);
    if (result != kYResultOK)
        return answerFor(result);
    *out = n;
    return kYResultOK;
}

YResult YBinaryDecoder::decodeData(YSmartPtr<YData>* out, int32_t key, uint32_t index) {
    uint64_t start = 0;
    uint64_t n = 0;
    YResult result = lengthField(key, index, kKindBytes, &start, &n);
    if (result != kYResultOK)
        return answerFor(result);
    *out = YData::dataWithBytes(m_bytes + start, n);
    return kYResultOK;
}

YResult YBinaryDecoder::decodeObject(YSmartPtr<YObject>* out, int32_t key, uint32_t index) {
    uint64_t i = 0;
    if (find(key, index, &i) < 0)
        return kYResultNotFound;
    switch (kindOf(m_tags[i])) {
        case kKindInteger: {
            int64_t v = 0;
            YResult result = decodeInt64(&v, key, index);
            if (result < 0)
                return result;
            *out = YNumber::numberWithInteger(v);
            return kYResultOK;
        }
        case kKindFloat: {
            float v = 0;
            YResult result = decodeFloat(&v, key, index);
            if (result < 0)
                return result;
            *out = YNumber::numberWithFloat(v);
            return kYResultOK;
        }
        case kKindDouble: {
            double v = 0;
            YResult result = decodeDouble(&v, key, index);
            if (result < 0)
                return result;
            *out = YNumber::numberWithDouble(v);
            return kYResultOK;
        }
        case kKindBytes:
        case kKindString: {
            uint64_t start = 0;
            uint64_t n = 0;
            const int kind = kindOf(m_tags[i]);
            YResult result = lengthField(key, index, kind, &start, &n);
            if (result != kYResultOK)
                return answerFor(result);
            if (kind == kKindBytes)
                *out = YData::dataWithBytes(m_bytes + start, n);
            else
                *out = YString::stringWithBytes(m_bytes + start, n, YStringEncodingUTF8);
            return kYResultOK;
        }
        case kKindNull:
            // The null object is handed out, but the field holds no value: the answer says so.
            *out = YNull::null();
            return kYResultNotFound;
        default:
            return kYResultFail;
    }
}

uint64_t YBinaryDecoder::fieldCount() {
    return m_count;
}

int64_t YBinaryDecoder::keyAtIndex(uint64_t fieldIndex) {
    if (fieldIndex >= m_count)
        return kNoKey;
    return keyOf(m_tags[fieldIndex]);
}

uint64_t YBinaryDecoder::occurrenceCount(int32_t key) {
    uint64_t count = 0;
    for (uint64_t i = 0; i < m_count; ++i) {
        if (keyOf(m_tags[i]) == key)
            ++count;
    }
    return count;
}

YResult YBinaryDecoder::decodeCoder(YSmartPtr<MDataDecoder>* out, int32_t key, uint32_t index) {
    uint64_t start = 0;
    uint64_t n = 0;
    YResult result = lengthField(key, index, kKindRecord, &start, &n);
    if (result == kPastTheEnd) {
        *out = nullptr;
        return kYResultOK;
    }
    if (result < 0)
        return result;
    if (m_depth >= kMaxNestingDepth)
        return kYResultFail;
    YSmartPtr<YBinaryDecoder> child = decoder();
    child->m_depth = m_depth + 1;
    result = child->parse(m_bytes + start, n);
    if (result < 0)
        return result;
    *out = YSmartPtr<MDataDecoder>(child.get());
    return kYResultOK;
}
