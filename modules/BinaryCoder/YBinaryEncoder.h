#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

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

    // The binary encoder behind an interface pointer, or null for another kind of encoder.
    static YBinaryEncoder* binaryEncoder(MDataEncoder* encoder) {
        return encoder ? static_cast<YBinaryEncoder*>(encoder->queryClass(typeNameVal)) : nullptr;
    }

    class FieldWriter;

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
    // Room left after a field that alone decides how far the storage grows.
    static constexpr uint64_t kTailBytes = 256;
    // From this length on, a payload's copy is worth storage that lines up with its source.
    static constexpr uint64_t kAlignedCopyBytes = 4096;

    static constexpr int kKindInteger = 0;
    static constexpr int kKindFloat = 1;
    static constexpr int kKindDouble = 2;

    static uint64_t zigzag(int64_t value) {
        return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    }
    static uint64_t rotated(uint64_t value) { return std::rotl(value, 1); }
    // Base-128 groups of an already mapped value; answers the byte after the last. One and two
    // bytes without a loop: the tags of keys below 1024 and most integers.
    [[gnu::always_inline]] static uint8_t* putVarint(uint8_t* p, uint64_t mapped) {
        if (mapped < 0x80) {
            *p = static_cast<uint8_t>(mapped);
            return p + 1;
        }
        if (mapped < 0x4000) {
            p[0] = static_cast<uint8_t>(mapped | 0x80);
            p[1] = static_cast<uint8_t>(mapped >> 7);
            return p + 2;
        }
        return putLongVarint(p, mapped);
    }
    static uint8_t* putLongVarint(uint8_t* p, uint64_t mapped);
    [[gnu::always_inline]] static uint8_t* putTag(uint8_t* p, int32_t key, int kind) {
        // Multiplied rather than shifted so that a negative key keeps its meaning.
        return putVarint(p, zigzag(static_cast<int64_t>(key) * 8 + kind));
    }
    // size (4 or 8) little-endian bytes of bits at p, which has room for 8.
    [[gnu::always_inline]] static uint8_t* putFixed(uint8_t* p, uint64_t bits, int size) {
        if constexpr (std::endian::native == std::endian::little) {
            // All eight bytes fit the room; only size of them are taken.
            memcpy(p, &bits, sizeof bits);
            return p + size;
        } else {
            for (int i = 0; i < size; ++i)
                *p++ = static_cast<uint8_t>(bits >> (8 * i));
            return p;
        }
    }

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
    // Room for atLeast more collected bytes; bytes held inline move into a new data. `source`, when
    // given, is where the atLeast bytes about to be copied come from.
    void grow(uint64_t atLeast, const void* source = nullptr);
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

// The fast path of a record's writer over a collecting encoder: the MDataEncoder operations under
// the same names, with the same results and the same bytes, on a concrete class that a writer
// templated on its encoder's type can call without a virtual call. Integer and floating-point
// fields are a few inlined stores, their tags folded to constants, at a position the writer keeps
// itself (in registers, where the encoder's own length would be reloaded after every byte
// stored). Every other operation, and every field of an encoder that counts, streams or has to
// grow first, is the encoder's own: the writer hands its position back before and takes it again
// after.
//
// Lives on the stack for one run of a record's writer, on that run's thread; the encoder is not
// used directly while it lives (a nested object that the encoder writes in place gets the encoder
// with the position handed back). The position goes back to the encoder when the writer ends.
class YBinaryEncoder::FieldWriter {
public:
    explicit FieldWriter(YBinaryEncoder* encoder) : m_encoder(encoder) { load(); }
    ~FieldWriter() { store(); }
    FieldWriter(const FieldWriter&) = delete;
    FieldWriter& operator=(const FieldWriter&) = delete;

    [[gnu::always_inline]] [[nodiscard]] YResult encodeUInt8(uint8_t value, int32_t key) {
        return integer(zigzag(value), key);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult encodeUInt16(uint16_t value, int32_t key) {
        return integer(zigzag(value), key);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult encodeUInt32(uint32_t value, int32_t key) {
        return integer(rotated(value), key);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult encodeUInt64(uint64_t value, int32_t key) {
        return integer(rotated(value), key);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult encodeInt8(int8_t value, int32_t key) {
        return integer(zigzag(value), key);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult encodeInt16(int16_t value, int32_t key) {
        return integer(zigzag(value), key);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult encodeInt32(int32_t value, int32_t key) {
        return integer(zigzag(value), key);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult encodeInt64(int64_t value, int32_t key) {
        return integer(zigzag(value), key);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult encodeInteger(int64_t value, int32_t key) {
        return integer(zigzag(value), key);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult encodeFloat(float value, int32_t key) {
        return fixed(std::bit_cast<uint32_t>(value), 4, key, kKindFloat);
    }
    [[gnu::always_inline]] [[nodiscard]] YResult encodeDouble(double value, int32_t key) {
        return fixed(std::bit_cast<uint64_t>(value), 8, key, kKindDouble);
    }
    [[nodiscard]] YResult encodeBytes(const void* bytes, uint64_t length, int32_t key) {
        return handBack([&] { return m_encoder->encodeBytes(bytes, length, key); });
    }
    [[nodiscard]] YResult encodeNumber(YNumber* number, int32_t key) {
        return handBack([&] { return m_encoder->encodeNumber(number, key); });
    }
    [[nodiscard]] YResult encodeString(YString* string, int32_t key) {
        return handBack([&] { return m_encoder->encodeString(string, key); });
    }
    [[nodiscard]] YResult encodeObject(YObject* object, int32_t key) {
        return handBack([&] { return m_encoder->encodeObject(object, key); });
    }
    // A new encoder of its own; it writes nothing here.
    YSmartPtr<MDataEncoder> newEncoder() { return m_encoder->newEncoder(); }
    [[nodiscard]] YResult encodeEncoder(MDataEncoder* child, int32_t key) {
        return handBack([&] { return m_encoder->encodeEncoder(child, key); });
    }

private:
    // The encoder's position, when its bytes can be written here directly.
    void load() {
        if (m_encoder->m_mode == kCollect && m_encoder->m_bytes) {
            m_base = m_encoder->m_bytes;
            m_next = m_base + m_encoder->m_length;
            m_end = m_base + m_encoder->m_capacity;
        } else {
            m_base = m_next = m_end = nullptr;
        }
    }
    void store() {
        if (m_base)
            m_encoder->m_length = static_cast<uint64_t>(m_next - m_base);
    }
    template <class Write>
    YResult handBack(Write&& write) {
        store();
        const YResult result = write();
        load();
        return result;
    }
    [[gnu::always_inline]] YResult integer(uint64_t mapped, int32_t key) {
        if (static_cast<uint64_t>(m_end - m_next) >= kMaxHead) [[likely]] {
            m_next = putVarint(putTag(m_next, key, kKindInteger), mapped);
            return kYResultOK;
        }
        return handBack([&] { return m_encoder->writeIntegerField(mapped, key); });
    }
    [[gnu::always_inline]] YResult fixed(uint64_t bits, int size, int32_t key, int kind) {
        if (static_cast<uint64_t>(m_end - m_next) >= kMaxHead) [[likely]] {
            m_next = putFixed(putTag(m_next, key, kind), bits, size);
            return kYResultOK;
        }
        return handBack([&] { return m_encoder->writeFixedField(bits, size, key, kind); });
    }

    YBinaryEncoder* const m_encoder;
    uint8_t* m_base;  // the encoder's collected bytes; null while the encoder's own writes serve
    uint8_t* m_next;  // where the next field goes
    uint8_t* m_end;   // end of the storage
};
