#include "modules/BinaryCoder/YBinaryDecoder.h"

#include <bit>
#include <cstdarg>
#include <cstdlib>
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
    if (m_notes != m_inlineNotes)
        yFree(m_notes);
}

YSmartPtr<YBinaryDecoder> YBinaryDecoder::decoder() {
    return YSmartPtr<YBinaryDecoder>(new YBinaryDecoder());
}

void YBinaryDecoder::reset() {
    m_bytes = nullptr;
    m_length = 0;
    m_count = 0;
    m_direct = false;
    m_directKeys = 0;
    for (Cursor& cursor : m_cursors)
        cursor = Cursor{};
    if (m_notes != m_inlineNotes)
        yFree(m_notes);
    m_notes = m_inlineNotes;
}

namespace {

// A varint read: the byte after it, its zigzag-decoded value and the code of YReadByteBuffer.
struct Varint {
    const uint8_t* next;
    int64_t value;
    YResult result;
};

// A varint of more than one byte, read as YReadByteBuffer reads it.
[[gnu::noinline]] Varint readLongVarint(const uint8_t* p, const uint8_t* end) {
    YReadByteBuffer reader(p, static_cast<uint64_t>(end - p));
    int64_t value = 0;
    const YResult result = reader.readVarint(&value);
    return Varint{reader.currentBytes(), value, result};
}

Varint decodedVarint(const uint8_t* next, uint64_t u) {
    return Varint{next, static_cast<int64_t>((u >> 1) ^ (0 - (u & 1))), kYResultOK};
}

// The varint at p; one of one or two bytes (tags of keys below 1024, integers and lengths below
// 8192) is read inline, and p == end answers as cut off.
inline Varint readVarint(const uint8_t* p, const uint8_t* end) {
    if (p < end && p[0] < 0x80) [[likely]]
        return decodedVarint(p + 1, p[0]);
    if (end - p >= 2 && p[1] < 0x80)
        return decodedVarint(p + 2, (p[0] & 0x7Fu) | (uint64_t{p[1]} << 7));
    return readLongVarint(p, end);
}

}  // namespace

YResult YBinaryDecoder::scan(Note* notes, uint64_t capacity, uint64_t* count) {
    // Every field takes at least its one tag byte, so the scan ends after at most length fields.
    // A payload that reaches past the end ends the scan: that field is noted (its reads see the
    // end) and the fields before it stay readable. A varint cut off by the end is malformed.
    const uint8_t* const start = m_bytes;
    const uint8_t* const end = m_bytes + m_length;
    const uint8_t* p = start;
    uint64_t n = 0;
    while (p < end) {
        const Varint tag = readVarint(p, end);
        if (tag.result < 0)
            return tag.result;
        p = tag.next;
        int64_t value = p - start;
        bool ended = false;
        // Tested in turn rather than switched on: a jump through a table is mispredicted as
        // often as the kinds change from field to field.
        const int kind = kindOf(tag.value);
        if (kind == kKindInteger) {
            const Varint integer = readVarint(p, end);
            if (integer.result < 0)
                return integer.result;
            p = integer.next;
            value = integer.value;
        } else if (kind == kKindFloat || kind == kKindDouble) {
            const int64_t size = kind == kKindFloat ? 4 : 8;
            if (end - p < size)
                ended = true;
            else
                p += size;
        } else if (kind == kKindNull) {
        } else if (kind == kKindInvalid) {
            logCoding(this, kYLogLevelDebug, "unknown tag %d", kKindInvalid);
            return kYResultFail;
        } else {
            // Bytes, string and record: a length, then that many bytes.
            const Varint length = readVarint(p, end);
            if (length.result < 0)
                return length.result;
            if (length.value < 0)
                return kYResultFail;
            // Compared with what remains, never added first: a huge length cannot wrap the cursor.
            if (static_cast<uint64_t>(length.value) > static_cast<uint64_t>(end - length.next))
                ended = true;
            else
                p = length.next + length.value;
        }
        // Past the capacity the fields are only counted.
        if (n < capacity)
            notes[n] = Note{tag.value, value};
        ++n;
        if (ended)
            break;
    }
    *count = n;
    return kYResultOK;
}

YResult YBinaryDecoder::parse(const void* bytes, uint64_t length) {
    reset();
    if (length == 0)
        return kYResultOK;
    if (!bytes)
        return Y_FAIL(kYResultInvalidArguments);
    m_bytes = static_cast<const uint8_t*>(bytes);
    m_length = length;

    uint64_t count = 0;
    YResult result = scan(m_inlineNotes, kInlineNotes, &count);
    if (result >= 0 && count > kInlineNotes) {
        // Counted, so noted again into one block of the exact size: no growth, no copies.
        if (count > SIZE_MAX / sizeof(Note))
            std::abort();
        m_notes = static_cast<Note*>(yMalloc(static_cast<size_t>(count) * sizeof(Note)));
        if (!m_notes)
            std::abort();
        result = scan(m_notes, count, &count);
    }
    if (result < 0) {
        reset();
        // The record is whole by definition: a varint cut off by its end is malformed.
        return result == kYResultInsufficientData ? kYResultFail : result;
    }
    m_count = count;
    m_direct = count < kNone;
    if (m_direct) {
        // Entries are cleared only up to the highest direct key the record holds: a short message
        // with keys 0 to 7 touches eight of them.
        int64_t cleared = 0;
        for (uint64_t i = 0; i < count; ++i) {
            const int64_t key = keyOf(m_notes[i].tag);
            if (key < 0 || key >= kDirectKeys)
                continue;
            if (key >= cleared) {
                // A key above all before it (the usual order) is set without reading its entry
                // back, which would wait for the clearing stores.
                for (; cleared < key; ++cleared) {
                    m_first[cleared] = kNone;
                    m_occurrences[cleared] = 0;
                }
                m_first[key] = static_cast<uint32_t>(i);
                m_occurrences[key] = 1;
                cleared = key + 1;
            } else if (m_occurrences[key]++ == 0) {
                m_first[key] = static_cast<uint32_t>(i);
            }
        }
        m_directKeys = static_cast<int32_t>(cleared);
    }
    return kYResultOK;
}

YResult YBinaryDecoder::findLater(int32_t key, uint32_t index, uint64_t* fieldIndex) {
    const bool direct = m_direct && key >= 0 && key < kDirectKeys;
    if (direct && (key >= m_directKeys || index >= m_occurrences[key]))
        return kYResultNotFound;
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
    uint64_t i = direct ? m_first[key] : 0;
    uint32_t seen = 0;
    if (cursor->field < m_count && index >= cursor->index && cursor->field >= i) {
        i = cursor->field;
        seen = cursor->index;
    }
    for (; i < m_count; ++i) {
        if (keyOf(m_notes[i].tag) != key)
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

inline YResult YBinaryDecoder::integerField(int32_t key, uint32_t index, bool raw, uint64_t* value) {
    uint64_t i = 0;
    if (find(key, index, &i) < 0 || kindOf(m_notes[i].tag) != kKindInteger)
        return kYResultNotFound;
    const int64_t v = m_notes[i].value;
    *value = raw ? zigzag(v) : static_cast<uint64_t>(v);
    return kYResultOK;
}

YResult YBinaryDecoder::lengthField(int32_t key,
                                    uint32_t index,
                                    int kind,
                                    uint64_t* start,
                                    uint64_t* length) {
    uint64_t i = 0;
    if (find(key, index, &i) < 0 || kindOf(m_notes[i].tag) != kind)
        return kYResultNotFound;
    // A fresh reader each time: the noted offset stays as it is, so a field reads the same every
    // time.
    YReadByteBuffer reader(m_bytes, m_length);
    int64_t n = 0;
    if (reader.setPosition(static_cast<uint64_t>(m_notes[i].value)) < 0 || reader.readVarint(&n) < 0 || n < 0)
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
    if constexpr (std::endian::native == std::endian::little) {
        // Copies of a constant size, each one load.
        if (kind == kKindFloat) {
            uint32_t single = 0;
            memcpy(&single, bytes + offset, sizeof single);
            bits = single;
        } else {
            memcpy(&bits, bytes + offset, sizeof bits);
        }
    } else {
        for (uint64_t i = 0; i < size; ++i)
            bits |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
    }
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
    const int kind = kindOf(m_notes[i].tag);
    double value = 0;
    if ((kind != kKindFloat && kind != kKindDouble) ||
        !readFloating(m_bytes, m_length, static_cast<uint64_t>(m_notes[i].value), kind, &value))
        return kYResultNotFound;
    *out = static_cast<float>(value);
    return kYResultOK;
}

YResult YBinaryDecoder::decodeDouble(double* out, int32_t key, uint32_t index) {
    uint64_t i = 0;
    if (find(key, index, &i) < 0)
        return kYResultNotFound;
    const int kind = kindOf(m_notes[i].tag);
    double value = 0;
    if ((kind != kKindFloat && kind != kKindDouble) ||
        !readFloating(m_bytes, m_length, static_cast<uint64_t>(m_notes[i].value), kind, &value))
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
    switch (kindOf(m_notes[i].tag)) {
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
            const int kind = kindOf(m_notes[i].tag);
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
    return keyOf(m_notes[fieldIndex].tag);
}

uint64_t YBinaryDecoder::occurrenceCount(int32_t key) {
    if (m_direct && key >= 0 && key < kDirectKeys)
        return key < m_directKeys ? m_occurrences[key] : 0;
    uint64_t count = 0;
    for (uint64_t i = 0; i < m_count; ++i) {
        if (keyOf(m_notes[i].tag) == key)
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
