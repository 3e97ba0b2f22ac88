#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "modules/BinaryCoder/MDataCoding.h"

class YMutableData;
class YOutputStream;

// Writes keyed records: a sequence of fields with no header, count or terminator, ending where its
// bytes end. Each field is a tag, then a payload chosen by the tag's kind:
//
//   tag      varint of key * 8 + kind
//   kind 0   integer     one varint
//   kind 1   float       4 bytes, IEEE single precision, little-endian
//   kind 2   double      8 bytes, IEEE double precision, little-endian
//   kind 3   bytes       varint length n, then n bytes
//   kind 4   string      varint length n, then n bytes of UTF-8, no terminator
//   kind 5   null        nothing
//   kind 6   record      varint length n, then n bytes holding a complete record
//   kind 7   invalid
//
// Varints are base-128, low group first (foundation/Common/YWriteByteBuffer.h), of a 64-bit value
// mapped to unsigned: signed integers (and booleans, 0 or 1) and the unsigned 8- and 16-bit ones
// are zigzag-mapped ((v << 1) ^ (v >> 63)); unsigned 32- and 64-bit ones are rotated left by one
// bit. Both give 2v below 2^63. Tags and lengths are zigzag-mapped.
//   5 as UInt8 at key 0, 1000 as UInt32 at key 1, "ab" at key 2:  00 0A 10 D0 0F 28 04 61 62
//
// An encoder either collects in its own data or passes every byte to an output stream. It stops at
// the first failing write and answers its code; bytes written before it stay written. A collecting
// encoder formats each field straight into its data's storage, which grows geometrically.
//
// An MDataCoding object handed to encodeObject is written in place: its encodeWithCoder runs once
// with the encoder only counting bytes, which gives the record's length, and then again writing
// after the tag and length. No separate buffer holds the record and its bytes are copied once. An
// object that writes a different length the second time fails the field with -1.
//
// No lock: one encoder serves one message on one thread.
//
// Slots from 11: the MDataEncoder operations in interface order.
Y_STATICS(YBinaryEncoder);

class YBinaryEncoder final
    : public YInheritsImplements1<YObject, MDataEncoder, YBinaryEncoder_statics::typeNameVal> {
public:
    // Collects in its own data.
    YBinaryEncoder();
    // Writes to the stream (retained for the encoder's life).
    explicit YBinaryEncoder(YOutputStream* stream);
    ~YBinaryEncoder() override;

    static YSmartPtr<YBinaryEncoder> encoder();
    static YSmartPtr<YBinaryEncoder> encoderWithStream(YOutputStream* stream);

    YBinaryEncoder(const YBinaryEncoder&) = delete;
    YBinaryEncoder& operator=(const YBinaryEncoder&) = delete;

    // The collected bytes; null for an encoder over a stream.
    YMutableData* data();

    // The object's record (its fields, no tag or length) in a new data. Each thread keeps one
    // encoder for this and reuses it; a call made while that one is busy (an object encoding
    // something else as it writes itself) gets an encoder of its own. A record of up to a few
    // hundred bytes is collected inside that encoder and copied once into a data of its length.
    [[nodiscard]] static YResult encodeToData(MDataCoding* object, YSmartPtr<YMutableData>* out);

    [[nodiscard]] YResult encodeUInt8(uint8_t value, int32_t key) override;
    [[nodiscard]] YResult encodeUInt16(uint16_t value, int32_t key) override;
    [[nodiscard]] YResult encodeUInt32(uint32_t value, int32_t key) override;
    [[nodiscard]] YResult encodeUInt64(uint64_t value, int32_t key) override;
    [[nodiscard]] YResult encodeInt8(int8_t value, int32_t key) override;
    [[nodiscard]] YResult encodeInt16(int16_t value, int32_t key) override;
    [[nodiscard]] YResult encodeInt32(int32_t value, int32_t key) override;
    [[nodiscard]] YResult encodeInt64(int64_t value, int32_t key) override;
    [[nodiscard]] YResult encodeInteger(int64_t value, int32_t key) override;
    [[nodiscard]] YResult encodeFloat(float value, int32_t key) override;
    [[nodiscard]] YResult encodeDouble(double value, int32_t key) override;
    [[nodiscard]] YResult encodeBytes(const void* bytes, uint64_t length, int32_t key) override;
    [[nodiscard]] YResult encodeNumber(YNumber* number, int32_t key) override;
    [[nodiscard]] YResult encodeString(YString* string, int32_t key) override;
    [[nodiscard]] YResult encodeObject(YObject* object, int32_t key) override;
    YSmartPtr<MDataEncoder> newEncoder() override;
    [[nodiscard]] YResult encodeEncoder(MDataEncoder* child, int32_t key) override;

private:
    // Where the bytes go: the collected bytes (the inline buffer or m_data's storage), only a
    // count, or the stream.
    enum Mode : uint8_t { kCollect, kCount, kStream };

    // Only counts what it would write (nested records of an encoder that counts).
    struct CountingTag {};
    explicit YBinaryEncoder(CountingTag);
    // Nothing collected yet: a new data to write into.
    void startCollecting();

    // The most a tag and an integer or a length take (each at most 10 bytes), or a tag and 8 bytes.
    static constexpr uint64_t kMaxHead = 20;
    // encodeToData collects a record this short in the encoder itself and makes its data only at
    // the end, of the exact size: one data and one block of storage per message. A longer record
    // moves to a growing data once it outgrows the buffer.
    static constexpr uint64_t kInlineBytes = 256;

    // Where the next field's fixed part (at most kMaxHead bytes) is formatted: the end of the
    // collected bytes, or the scratch buffer when counting or writing to a stream.
    uint8_t* room() {
        if (m_mode != kCollect)
            return m_scratch;
        if (m_capacity - m_length < kMaxHead) [[unlikely]]
            grow(kMaxHead);
        return m_bytes + m_length;
    }
    // Takes [start, end) formatted at room(): collected or counted, or written to the stream one
    // byte at a time (a failing stream keeps every byte before the failing one).
    [[nodiscard]] YResult commit(const uint8_t* start, const uint8_t* end) {
        if (m_mode != kStream) [[likely]] {
            m_length += static_cast<uint64_t>(end - start);
            return kYResultOK;
        }
        return writeToStream(start, end);
    }
    [[nodiscard]] YResult writeToStream(const uint8_t* start, const uint8_t* end);
    // Room for atLeast more collected bytes; bytes held inline move into a new data.
    void grow(uint64_t atLeast);
    [[nodiscard]] YResult writeBytes(const void* bytes, uint64_t length);
    // Tag, zigzag length and the bytes (kinds 3, 4 and 6).
    [[nodiscard]] YResult writeLengthField(int32_t key, int kind, const void* bytes, uint64_t length);
    // Tag and zigzag length alone.
    [[nodiscard]] YResult writeLengthHead(int32_t key, int kind, uint64_t length);
    [[nodiscard]] YResult writeIntegerField(uint64_t mapped, int32_t key);
    [[nodiscard]] YResult writeFixedField(uint64_t bits, int size, int32_t key, int kind);
    [[nodiscard]] YResult encodeRecord(MDataCoding* coding, int32_t key);

    YSmartPtr<YMutableData> m_data;     // own data; null over a stream, while inline, when counting
    YSmartPtr<YOutputStream> m_stream;  // destination; null when collecting
    uint8_t* m_bytes = nullptr;         // m_inline or m_data's storage; m_data's length is set by data()
    uint64_t m_capacity = 0;
    uint64_t m_length = 0;  // bytes collected, written to the stream or counted
    Mode m_mode = kCollect;
    uint8_t m_scratch[kMaxHead];
    uint8_t m_inline[kInlineBytes];
};
