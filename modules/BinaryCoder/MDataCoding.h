#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YData;
class YNumber;
class YObject;
class YString;
class MDataDecoder;
class MDataEncoder;

// Writer of keyed records. Every operation writes one field under the key (a list is the same key
// written several times) and answers 0 or the first failing code. Record layout: YBinaryEncoder.h.
//
// Interface slots after MObject's six, in this order.
class MDataEncoder : public MObject {
public:
    Y_INTERFACE(MDataEncoder, MObject);

    // Slots 6-9: unsigned integers (kind 0).
    [[nodiscard]] virtual YResult encodeUInt8(uint8_t value, int32_t key) = 0;
    [[nodiscard]] virtual YResult encodeUInt16(uint16_t value, int32_t key) = 0;
    [[nodiscard]] virtual YResult encodeUInt32(uint32_t value, int32_t key) = 0;
    [[nodiscard]] virtual YResult encodeUInt64(uint64_t value, int32_t key) = 0;
    // Slots 10-14: signed integers (kind 0); encodeInteger is encodeInt64.
    [[nodiscard]] virtual YResult encodeInt8(int8_t value, int32_t key) = 0;
    [[nodiscard]] virtual YResult encodeInt16(int16_t value, int32_t key) = 0;
    [[nodiscard]] virtual YResult encodeInt32(int32_t value, int32_t key) = 0;
    [[nodiscard]] virtual YResult encodeInt64(int64_t value, int32_t key) = 0;
    [[nodiscard]] virtual YResult encodeInteger(int64_t value, int32_t key) = 0;
    // Slots 15, 16.
    [[nodiscard]] virtual YResult encodeFloat(float value, int32_t key) = 0;
    [[nodiscard]] virtual YResult encodeDouble(double value, int32_t key) = 0;
    // Slot 17: length bytes (kind 3); the length is written even when it is 0.
    [[nodiscard]] virtual YResult encodeBytes(const void* bytes, uint64_t length, int32_t key) = 0;
    // Slot 18: by the number's kind; -1 for a null number or an unknown kind.
    [[nodiscard]] virtual YResult encodeNumber(YNumber* number, int32_t key) = 0;
    // Slot 19: the string's UTF-8 form up to its first zero byte (kind 4).
    [[nodiscard]] virtual YResult encodeString(YString* string, int32_t key) = 0;
    // Slot 20: null, strings, numbers, data and MDataCoding objects; -1 for anything else.
    [[nodiscard]] virtual YResult encodeObject(YObject* object, int32_t key) = 0;
    // Slot 21: a new encoder collecting in memory, for a nested record.
    virtual YSmartPtr<MDataEncoder> newEncoder() = 0;
    // Slot 22: the bytes collected by child (made by newEncoder) as a nested record (kind 6).
    [[nodiscard]] virtual YResult encodeEncoder(MDataEncoder* child, int32_t key) = 0;

protected:
    MDataEncoder() = default;
    ~MDataEncoder() override = default;
};

// Reader of keyed records. Typed reads find the field by key and occurrence index (0 for the first
// field with that key, counted in record order); a missing field or a kind the read does not accept
// answers -9 and leaves the output unchanged.
//
// Interface slots after MObject's six, in this order.
class MDataDecoder : public MObject {
public:
    Y_INTERFACE(MDataDecoder, MObject);

    // Slots 6-14: integer fields (kind 0), truncated to the output's width; decodeInteger is
    // decodeInt64.
    [[nodiscard]] virtual YResult decodeUInt8(uint8_t* out, int32_t key, uint32_t index) = 0;
    [[nodiscard]] virtual YResult decodeUInt16(uint16_t* out, int32_t key, uint32_t index) = 0;
    [[nodiscard]] virtual YResult decodeUInt32(uint32_t* out, int32_t key, uint32_t index) = 0;
    [[nodiscard]] virtual YResult decodeUInt64(uint64_t* out, int32_t key, uint32_t index) = 0;
    [[nodiscard]] virtual YResult decodeInt8(int8_t* out, int32_t key, uint32_t index) = 0;
    [[nodiscard]] virtual YResult decodeInt16(int16_t* out, int32_t key, uint32_t index) = 0;
    [[nodiscard]] virtual YResult decodeInt32(int32_t* out, int32_t key, uint32_t index) = 0;
    [[nodiscard]] virtual YResult decodeInt64(int64_t* out, int32_t key, uint32_t index) = 0;
    [[nodiscard]] virtual YResult decodeInteger(int64_t* out, int32_t key, uint32_t index) = 0;
    // Slot 15: a float field, or a double one narrowed.
    [[nodiscard]] virtual YResult decodeFloat(float* out, int32_t key, uint32_t index) = 0;
    // Slot 16: a double field, or a float one widened.
    [[nodiscard]] virtual YResult decodeDouble(double* out, int32_t key, uint32_t index) = 0;
    // Slot 17: a string field; text that is not UTF-8 stores a null string and answers 0.
    [[nodiscard]] virtual YResult decodeString(YSmartPtr<YString>* out, int32_t key, uint32_t index) = 0;
    // Slot 18: a bytes field of exactly length bytes (-1 for another length), copied to destination.
    [[nodiscard]] virtual YResult decodeBytes(void* destination,
                                              uint64_t length,
                                              int32_t key,
                                              uint32_t index) = 0;
    // Slot 19: a bytes field as a new data copy.
    [[nodiscard]] virtual YResult decodeData(YSmartPtr<YData>* out, int32_t key, uint32_t index) = 0;
    // Slot 20: any field as an object: a number, data, string; a null field stores the shared
    // YNull and answers -9; a nested record answers -1.
    [[nodiscard]] virtual YResult decodeObject(YSmartPtr<YObject>* out, int32_t key, uint32_t index) = 0;
    // Slot 21: the number of fields in the record.
    virtual uint64_t fieldCount() = 0;
    // Slot 22: the key of the field at that position (below fieldCount).
    virtual int64_t keyAtIndex(uint64_t fieldIndex) = 0;
    // Slot 23: how many fields carry the key.
    virtual uint64_t occurrenceCount(int32_t key) = 0;
    // Slot 24: a decoder over a nested record. It points into this decoder's bytes, which the caller
    // keeps alive while either is in use.
    [[nodiscard]] virtual YResult decodeCoder(YSmartPtr<MDataDecoder>* out, int32_t key, uint32_t index) = 0;

protected:
    MDataDecoder() = default;
    ~MDataDecoder() override = default;
};

// Objects that write themselves as a record and read themselves back from one.
//
// Interface slots after MObject's six, in this order.
class MDataCoding : public MObject {
public:
    Y_INTERFACE(MDataCoding, MObject);

    // Slot 6: writes the object's fields into the encoder.
    [[nodiscard]] virtual YResult encodeWithCoder(MDataEncoder* encoder) = 0;
    // Slot 7: sets the object's fields from the decoder.
    [[nodiscard]] virtual YResult initWithCoder(MDataDecoder* decoder) = 0;

protected:
    MDataCoding() = default;
    ~MDataCoding() override = default;
};
