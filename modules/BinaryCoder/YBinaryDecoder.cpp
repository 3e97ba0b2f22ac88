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

int64_t keyOf(int64_t tag) {
    return tag >> 3;
}

// A bytes, string or nested field whose payload reaches past the end of the record; its reads
// answer 0 and leave their output as it was.
constexpr YResult kPastTheEnd = 1;

YResult answerFor(YResult lengthFieldResult) {
    return lengthFieldResult == kPastTheEnd ? kYResultOK : lengthFieldResult;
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

void YBinaryDecoder::releaseNotesAndCursors() {
    if (m_cursorsUsed) {
        for (Cursor& cursor : m_cursors)
            cursor = Cursor{};
        m_nextCursor = 0;
        m_cursorsUsed = false;
    }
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

int64_t unzigzag(uint64_t u) {
    return static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
}

Varint decodedVarint(const uint8_t* next, uint64_t u) {
    return Varint{next, unzigzag(u), kYResultOK};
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

[[gnu::always_inline]] inline YResult YBinaryDecoder::scan(Note* notes, uint64_t capacity, uint64_t* count) {
    // Every field takes at least its one tag byte, so the scan ends after at most length fields.
    // A payload that reaches past the end ends the scan: that field is noted (its reads see the
    // end) and the fields before it stay readable. A varint cut off by the end is malformed.
    const uint8_t* const start = m_bytes;
    const uint8_t* const end = m_bytes + m_length;
    const uint8_t* p = start;
    uint64_t n = 0;
    // The per-key index is built on the way: the keys that occur, each one's first position, and
    // the count of those that occur more than once (positions beyond 32 bits are left to parse to
    // refuse).
    uint32_t present = 0;
    uint32_t repeated = 0;
    // The payload of a field whose tag has been read, the note and the index. Inlined twice: after
    // a one-byte tag its key is known to be below 16, which leaves out the test for a direct key.
    auto field = [&](int64_t tag) __attribute__((always_inline))->YResult {
        int64_t value = 0;
        // A payload cut off by the end moves the cursor to the end, which ends the scan once the
        // field is noted.
        switch (kindOf(tag)) {
            case kKindInteger:
                if (p < end && p[0] < 0x80) [[likely]] {
                    value = unzigzag(*p++);
                } else {
                    const Varint integer = readVarint(p, end);
                    if (integer.result < 0)
                        return integer.result;
                    value = integer.value;
                    p = integer.next;
                }
                break;
            case kKindFloat:
                if (end - p < 4) [[unlikely]] {
                    tag = (tag & ~int64_t{7}) | kKindInvalid;
                    value = p - start;
                    p = end;
                } else {
                    value = int64_t{littleEndian<uint32_t>(p)};
                    p += 4;
                }
                break;
            case kKindDouble:
                if (end - p < 8) [[unlikely]] {
                    tag = (tag & ~int64_t{7}) | kKindInvalid;
                    value = p - start;
                    p = end;
                } else {
                    value = static_cast<int64_t>(littleEndian<uint64_t>(p));
                    p += 8;
                }
                break;
            case kKindNull:
                value = p - start;
                break;
            case kKindInvalid:
                logCoding(this, kYLogLevelDebug, "unknown tag %d", kKindInvalid);
                return kYResultFail;
            default: {
                // Bytes, string and record: a length, then that many bytes.
                value = p - start;
                const Varint length = readVarint(p, end);
                if (length.result < 0)
                    return length.result;
                if (length.value < 0)
                    return kYResultFail;
                // Compared with what remains, never added first: a huge length cannot wrap the
                // cursor.
                if (static_cast<uint64_t>(length.value) > static_cast<uint64_t>(end - length.next))
                    p = end;
                else
                    p = length.next + length.value;
                break;
            }
        }
        // Past the capacity the fields are only counted.
        if (n < capacity)
            notes[n] = Note{tag, value};
        const uint64_t key = static_cast<uint64_t>(keyOf(tag));
        if (key < kDirectKeys) {
            const uint32_t bit = uint32_t{1} << key;
            if (present & bit) [[unlikely]] {
                if (repeated & bit) {
                    ++m_occurrences[key];
                } else {
                    repeated |= bit;
                    m_occurrences[key] = 2;
                }
            } else {
                m_first[key] = static_cast<uint32_t>(n);
            }
            present |= bit;
        }
        ++n;
        return kYResultOK;
    };
    while (p < end) {
        // A one-byte tag of a non-negative key: its value is the byte halved.
        YResult result = kYResultOK;
        if (!(p[0] & 0x81)) [[likely]] {
            result = field(*p++ >> 1);
        } else {
            const Varint varint = readVarint(p, end);
            if (varint.result < 0)
                return varint.result;
            p = varint.next;
            result = field(varint.value);
        }
        if (result < 0)
            return result;
    }
    *count = n;
    m_present = present;
    m_repeated = repeated;
    return kYResultOK;
}

YResult YBinaryDecoder::scanAgain(Note* notes, uint64_t capacity, uint64_t* count) {
    return scan(notes, capacity, count);
}

YResult YBinaryDecoder::parseRecord(const void* bytes, uint64_t length) {
    if (m_cursorsUsed || m_notes != m_inlineNotes) [[unlikely]]
        releaseNotesAndCursors();
    if (!bytes) {
        reset();
        return Y_FAIL(kYResultInvalidArguments);
    }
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
        result = scanAgain(m_notes, count, &count);
    }
    if (result < 0) {
        reset();
        // The record is whole by definition: a varint cut off by its end is malformed.
        return result == kYResultInsufficientData ? kYResultFail : result;
    }
    m_count = count;
    // Positions and counts are 32 bits wide: a record of more fields is looked up by walking.
    if (count < kNone) {
        m_directKeys = kDirectKeys;
    } else {
        m_directKeys = 0;
        m_present = 0;
    }
    return kYResultOK;
}

uint64_t YBinaryDecoder::findLater(int32_t key, uint32_t index) {
    const bool direct = static_cast<uint32_t>(key) < m_directKeys;
    if (direct && (!((m_present >> key) & 1) || index >= occurrencesOf(key)))
        return kNoField;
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
        m_cursorsUsed = true;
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
            return i;
        }
        ++seen;
    }
    return kNoField;
}

YResult YBinaryDecoder::lengthField(int32_t key,
                                    uint32_t index,
                                    int kind,
                                    uint64_t* start,
                                    uint64_t* length) {
    const uint64_t i = find(key, index);
    if (i == kNoField || kindOf(m_notes[i].tag) != kind)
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
    const uint64_t i = find(key, index);
    if (i == kNoField)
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
        case kKindInvalid:
            // A float or double cut off by the end of the record: its reads answer -9.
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

uint64_t YBinaryDecoder::countOccurrences(int32_t key) {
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
