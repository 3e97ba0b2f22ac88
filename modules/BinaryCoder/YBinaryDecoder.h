#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "modules/BinaryCoder/MDataCoding.h"

// Reads keyed records (layout in YBinaryEncoder.h). parse scans the record and notes each field's
// tag and either its integer or floating-point value or the offset of its payload; small records
// fit notes kept inside the decoder, larger ones get one block of exactly the size needed (the
// record is counted first). For keys 0 to kDirectKeys - 1 the first occurrence and the number of
// occurrences are kept as well, so looking up such a key costs the same however many fields the
// record holds. Later occurrences continue from where the previous read of the same key stopped,
// so reading a list occurrence by occurrence is linear.
//
// Trust boundary: the record comes from a peer. parse accepts a record only when every varint is
// well formed (at most 10 bytes, 64 bits); a payload that reaches past the end ends the scan, with
// the fields before it readable and that field answering as cut off (float and double reads -9;
// bytes, string, data and nested reads 0 with the output unchanged, a nested read with a null
// decoder). Nothing reads outside [bytes, bytes + length). Unsigned 64-bit reads undo the writer's
// rotation, so every unsigned 64-bit value reads back as written; the other integer reads undo the
// zigzag mapping.
//
// The decoder neither copies nor retains the record: the caller keeps the bytes alive while this
// decoder, or any nested one made by decodeCoder (which points into them), is in use.
//
// No lock: one decoder serves one message on one thread.
//
// Slots from 11: the MDataDecoder operations in interface order.
Y_STATICS(YBinaryDecoder);

class YBinaryDecoder final
    : public YInheritsImplements1<YObject, MDataDecoder, YBinaryDecoder_statics::typeNameVal> {
public:
    // Nested records a chain of decodeCoder calls may go down; the next level answers -1. Protects
    // the message classes, which read nested records recursively, from a peer's deep nesting.
    static constexpr uint32_t kMaxNestingDepth = 32;
    // Answered by keyAtIndex for an index at or above fieldCount; no tag has this key.
    static constexpr int64_t kNoKey = INT64_MAX;

    // An empty decoder: no fields until parse succeeds.
    YBinaryDecoder();
    ~YBinaryDecoder() override;

    static YSmartPtr<YBinaryDecoder> decoder();

    YBinaryDecoder(const YBinaryDecoder&) = delete;
    YBinaryDecoder& operator=(const YBinaryDecoder&) = delete;

    // Scans the record. 0 (a length of 0 is a record without fields; a payload reaching past the
    // end ends the scan there); -1 for a varint cut off by the end, kind 7 or a negative length;
    // -4 for a varint of more than 10 bytes or 64 bits. A failed parse leaves no fields.
    [[nodiscard]] YResult parse(const void* bytes, uint64_t length) {
        // Inline up to here: parse(nullptr, 0), which forgets a record, is a few stores.
        if (length == 0) {
            reset();
            return kYResultOK;
        }
        return parseRecord(bytes, length);
    }
    // The length of a bytes field, without its bytes.
    [[nodiscard]] YResult decodeBytesLength(uint64_t* out, int32_t key, uint32_t index);

    // The binary decoder behind an interface pointer, or null for another kind of decoder.
    static YBinaryDecoder* binaryDecoder(MDataDecoder* decoder) {
        return decoder ? static_cast<YBinaryDecoder*>(decoder->queryClass(typeNameVal)) : nullptr;
    }

    // The integer and floating-point reads are written here, in the header: a caller holding a
    // YBinaryDecoder (the class is final) gets them inlined instead of one virtual call a field.
    // The interface's slots run the same code.
    [[gnu::always_inline]] [[nodiscard]] YResult decodeUInt8(uint8_t* out,
                                                             int32_t key,
                                                             uint32_t index) override {
        return integer(out, key, index);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult decodeUInt16(uint16_t* out,
                                                              int32_t key,
                                                              uint32_t index) override {
        return integer(out, key, index);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult decodeUInt32(uint32_t* out,
                                                              int32_t key,
                                                              uint32_t index) override {
        return integer(out, key, index);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult decodeUInt64(uint64_t* out,
                                                              int32_t key,
                                                              uint32_t index) override {
        uint64_t i = 0;
        if (!integerAt(key, index, &i))
            return kYResultNotFound;
        // The writer rotates unsigned 64-bit values left by one bit; below 2^63 that equals zigzag.
        *out = std::rotr(zigzag(m_notes[i].value), 1);
        return kYResultOK;
    }
    [[gnu::always_inline]] [[nodiscard]] YResult decodeInt8(int8_t* out,
                                                            int32_t key,
                                                            uint32_t index) override {
        return integer(out, key, index);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult decodeInt16(int16_t* out,
                                                             int32_t key,
                                                             uint32_t index) override {
        return integer(out, key, index);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult decodeInt32(int32_t* out,
                                                             int32_t key,
                                                             uint32_t index) override {
        return integer(out, key, index);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult decodeInt64(int64_t* out,
                                                             int32_t key,
                                                             uint32_t index) override {
        return integer(out, key, index);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult decodeInteger(int64_t* out,
                                                               int32_t key,
                                                               uint32_t index) override {
        return integer(out, key, index);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult decodeFloat(float* out,
                                                             int32_t key,
                                                             uint32_t index) override {
        double value = 0;
        if (!floating<kKindFloat>(key, index, &value))
            return kYResultNotFound;
        *out = static_cast<float>(value);
        return kYResultOK;
    }
    [[gnu::always_inline]] [[nodiscard]] YResult decodeDouble(double* out,
                                                              int32_t key,
                                                              uint32_t index) override {
        double value = 0;
        if (!floating<kKindDouble>(key, index, &value))
            return kYResultNotFound;
        *out = value;
        return kYResultOK;
    }
    [[nodiscard]] YResult decodeString(YSmartPtr<YString>* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeBytes(void* destination,
                                      uint64_t length,
                                      int32_t key,
                                      uint32_t index) override;
    [[nodiscard]] YResult decodeData(YSmartPtr<YData>* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeObject(YSmartPtr<YObject>* out, int32_t key, uint32_t index) override;
    uint64_t fieldCount() override;
    int64_t keyAtIndex(uint64_t fieldIndex) override;
    uint64_t occurrenceCount(int32_t key) override {
        if (static_cast<uint32_t>(key) < m_directKeys)
            return (m_present >> key) & 1 ? occurrencesOf(key) : 0;
        return countOccurrences(key);
    }
    [[nodiscard]] YResult decodeCoder(YSmartPtr<MDataDecoder>* out, int32_t key, uint32_t index) override;

private:
    // One field: key * 8 + kind, and for integers the zigzag-decoded value, for floats and doubles
    // their bits (read during the scan, which checked that they lie inside the record), else the
    // offset of the payload (of the length, for the length-prefixed kinds). A float or double
    // whose bytes reach past the end is noted with kind 7, which no field of a parsed record has,
    // and the offset of those bytes: its reads answer -9.
    struct Note {
        int64_t tag;
        int64_t value;
    };
    static constexpr uint32_t kInlineNotes = 16;
    static constexpr uint32_t kDirectKeys = 32;
    static constexpr uint32_t kNone = UINT32_MAX;
    static constexpr uint64_t kNoField = UINT64_MAX;
    static constexpr int kKindInteger = 0;
    static constexpr int kKindFloat = 1;
    static constexpr int kKindDouble = 2;

    // parse of a record of at least one byte; sets every member reset sets, whatever the answer.
    [[nodiscard]] YResult parseRecord(const void* bytes, uint64_t length);
    // Scans fields from the start, noting at most `capacity` of them in `notes`; *count is the
    // number of fields the record holds. The codes of parse.
    [[nodiscard]] YResult scan(Note* notes, uint64_t capacity, uint64_t* count);
    // The same, out of line: parse has the scan into the inline notes inlined and calls this for
    // the second scan of a record that did not fit them.
    [[gnu::noinline]] [[nodiscard]] YResult scanAgain(Note* notes, uint64_t capacity, uint64_t* count);
    // The position of the field, or kNoField when the record has no such occurrence. The first
    // occurrence of a direct key is answered inline, the rest by findLater.
    [[gnu::always_inline]] uint64_t find(int32_t key, uint32_t index) {
        // The key is a constant in most callers, which leaves the test of its bit and the load.
        if (index == 0 && static_cast<uint32_t>(key) < kDirectKeys) [[likely]] {
            if ((m_present >> key) & 1) [[likely]]
                return m_first[key];
            if (m_directKeys)
                return kNoField;
        }
        return findLater(key, index);
    }
    uint64_t findLater(int32_t key, uint32_t index);
    // The occurrences of a direct key that occurs.
    uint32_t occurrencesOf(int32_t key) const { return (m_repeated >> key) & 1 ? m_occurrences[key] : 1; }
    uint64_t countOccurrences(int32_t key);

    static int kindOf(int64_t tag) { return static_cast<int>(tag & 7); }
    static uint64_t zigzag(int64_t value) {
        return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    }
    // The position of an integer field (kind 0); false when there is none.
    [[gnu::always_inline]] bool integerAt(int32_t key, uint32_t index, uint64_t* i) {
        *i = find(key, index);
        return *i != kNoField && kindOf(m_notes[*i].tag) == kKindInteger;
    }
    // The zigzag-decoded value of an integer field, truncated to the output's width.
    template <class T>
    [[gnu::always_inline]] YResult integer(T* out, int32_t key, uint32_t index) {
        uint64_t i = 0;
        if (!integerAt(key, index, &i))
            return kYResultNotFound;
        *out = static_cast<T>(m_notes[i].value);
        return kYResultOK;
    }
    // A float or double field as a double; false when there is none or it was cut off by the end
    // of the record. The kind the caller reads is tested first, the usual case.
    template <int kLikelyKind>
    [[gnu::always_inline]] bool floating(int32_t key, uint32_t index, double* value) {
        const uint64_t i = find(key, index);
        if (i == kNoField)
            return false;
        const int kind = kindOf(m_notes[i].tag);
        const uint64_t bits = static_cast<uint64_t>(m_notes[i].value);
        auto read = [&](int as) {
            if (as == kKindFloat)
                *value = std::bit_cast<float>(static_cast<uint32_t>(bits));
            else
                *value = std::bit_cast<double>(bits);
        };
        constexpr int kOtherKind = kLikelyKind == kKindFloat ? kKindDouble : kKindFloat;
        if (kind == kLikelyKind) [[likely]]
            read(kLikelyKind);
        else if (kind == kOtherKind)
            read(kOtherKind);
        else
            return false;
        return true;
    }
    template <class T>
    static T littleEndian(const uint8_t* p) {
        T bits = 0;
        if constexpr (std::endian::native == std::endian::little) {
            memcpy(&bits, p, sizeof bits);
        } else {
            for (size_t i = 0; i < sizeof bits; ++i)
                bits |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
        }
        return bits;
    }
    // Payload start and length of a length-prefixed field of the kind; -9, or 1 (outputs untouched)
    // when the payload reaches past the end of the record.
    [[nodiscard]] YResult lengthField(int32_t key,
                                      uint32_t index,
                                      int kind,
                                      uint64_t* start,
                                      uint64_t* length);
    // Forgets the record: no fields, the notes back inside the decoder, no cursor.
    void reset() {
        m_bytes = nullptr;
        m_length = 0;
        m_count = 0;
        m_directKeys = 0;
        m_present = 0;
        if (m_cursorsUsed || m_notes != m_inlineNotes) [[unlikely]]
            releaseNotesAndCursors();
    }
    void releaseNotesAndCursors();

    const uint8_t* m_bytes = nullptr;  // not owned, not retained
    uint64_t m_length = 0;
    Note* m_notes = m_inlineNotes;  // m_inlineNotes or a yMalloc'd block
    uint64_t m_count = 0;
    uint32_t m_depth = 0;  // nesting level of this record; 0 for the outermost

    // Where the last read of a key found its occurrence (field is a position in the notes).
    struct Cursor {
        int64_t key = kNoKey;
        uint32_t index = 0;
        uint64_t field = 0;
    };
    static constexpr uint32_t kCursorCount = 4;
    Cursor m_cursors[kCursorCount];
    uint32_t m_nextCursor = 0;
    bool m_cursorsUsed = false;  // some cursor holds a position; a record without lists has none

    // Per direct key: whether it occurs (bit key of m_present), the position of its first field
    // and, for a key that occurs more than once (bit key of m_repeated, written with m_present),
    // how many it has; m_first and m_occurrences are set only for keys that occur, so nothing
    // needs clearing between records. m_directKeys is kDirectKeys, or 0 (and m_present 0) for a
    // record of 2^32 - 1 fields or more, whose positions do not fit.
    uint32_t m_directKeys = 0;
    uint32_t m_present = 0;
    uint32_t m_repeated = 0;
    uint32_t m_first[kDirectKeys];
    uint32_t m_occurrences[kDirectKeys];
    Note m_inlineNotes[kInlineNotes];
};
