#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "modules/BinaryCoder/MDataCoding.h"

// Reads keyed records (layout in YBinaryEncoder.h). parse scans the record and notes each field's
// tag and either its integer value or the offset of its payload; small records fit notes kept
// inside the decoder, larger ones get one block of exactly the size needed (the record is counted
// first). For keys 0 to kDirectKeys - 1 the first occurrence and the number of occurrences are
// kept as well, so looking up such a key costs the same however many fields the record holds.
// Later occurrences continue from where the previous read of the same key stopped, so reading a
// list occurrence by occurrence is linear.
//
// Trust boundary: the record comes from a peer. parse accepts a record only when every varint is
// well formed (at most 10 bytes, 64 bits); a payload that reaches past the end ends the scan, with
// the fields before it readable and that field answering as cut off (float and double reads -9;
// bytes, string, data and nested reads 0 with the output unchanged, a nested read with a null
// decoder). Nothing reads outside [bytes, bytes + length). Unsigned 64-bit reads undo the writer's rotation, so every unsigned
// 64-bit value reads back as written; the other integer reads undo the zigzag mapping.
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
    [[nodiscard]] YResult parse(const void* bytes, uint64_t length);
    // The length of a bytes field, without its bytes.
    [[nodiscard]] YResult decodeBytesLength(uint64_t* out, int32_t key, uint32_t index);

    [[nodiscard]] YResult decodeUInt8(uint8_t* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeUInt16(uint16_t* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeUInt32(uint32_t* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeUInt64(uint64_t* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeInt8(int8_t* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeInt16(int16_t* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeInt32(int32_t* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeInt64(int64_t* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeInteger(int64_t* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeFloat(float* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeDouble(double* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeString(YSmartPtr<YString>* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeBytes(void* destination,
                                      uint64_t length,
                                      int32_t key,
                                      uint32_t index) override;
    [[nodiscard]] YResult decodeData(YSmartPtr<YData>* out, int32_t key, uint32_t index) override;
    [[nodiscard]] YResult decodeObject(YSmartPtr<YObject>* out, int32_t key, uint32_t index) override;
    uint64_t fieldCount() override;
    int64_t keyAtIndex(uint64_t fieldIndex) override;
    uint64_t occurrenceCount(int32_t key) override;
    [[nodiscard]] YResult decodeCoder(YSmartPtr<MDataDecoder>* out, int32_t key, uint32_t index) override;

private:
    // One field: key * 8 + kind, and for integers the zigzag-decoded value, else the offset of the
    // payload (of the length, for the length-prefixed kinds).
    struct Note {
        int64_t tag;
        int64_t value;
    };
    static constexpr uint32_t kInlineNotes = 16;
    static constexpr int32_t kDirectKeys = 32;
    static constexpr uint32_t kNone = UINT32_MAX;

    // Scans fields from the start, noting at most `capacity` of them in `notes`; *count is the
    // number of fields the record holds. The codes of parse.
    [[nodiscard]] YResult scan(Note* notes, uint64_t capacity, uint64_t* count);
    // The position of the field, or -9 when the record has no such occurrence. The first
    // occurrence of a direct key is answered inline, the rest by findLater.
    [[nodiscard]] YResult find(int32_t key, uint32_t index, uint64_t* fieldIndex) {
        if (index == 0 && static_cast<uint32_t>(key) < static_cast<uint32_t>(m_directKeys)) [[likely]] {
            if (m_first[key] == kNone)
                return kYResultNotFound;
            *fieldIndex = m_first[key];
            return kYResultOK;
        }
        return findLater(key, index, fieldIndex);
    }
    [[nodiscard]] YResult findLater(int32_t key, uint32_t index, uint64_t* fieldIndex);
    // The mapped value of an integer field (zigzag undone unless raw), or -9.
    [[nodiscard]] YResult integerField(int32_t key, uint32_t index, bool raw, uint64_t* value);
    // Payload start and length of a length-prefixed field of the kind; -9, or 1 (outputs untouched)
    // when the payload reaches past the end of the record.
    [[nodiscard]] YResult lengthField(int32_t key,
                                      uint32_t index,
                                      int kind,
                                      uint64_t* start,
                                      uint64_t* length);
    void reset();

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

    // Per direct key: the position of its first field (kNone without one) and how many it has,
    // set for keys below m_directKeys (no field has a direct key from there on). Unused (false)
    // for a record of 2^32 - 1 fields or more.
    bool m_direct = false;
    int32_t m_directKeys = 0;
    uint32_t m_first[kDirectKeys];
    uint32_t m_occurrences[kDirectKeys];
    Note m_inlineNotes[kInlineNotes];
};
