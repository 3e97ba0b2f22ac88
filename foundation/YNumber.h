#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

// The kind of value a number was made from. Stored as a signed 32-bit field; the values are part
// of the number's identity (kind()) and of the serialisations that write them.
enum YNumberKind : int32_t {
    YNumberKindBool = 0,
    YNumberKindInt32 = 1,
    YNumberKindInt64 = 2,
    YNumberKindFloat = 3,
    YNumberKindDouble = 4,
    YNumberKindUInt32 = 5,
    YNumberKindUInt64 = 6,
};

// One boxed number, immutable, so that it can live in collections and serialisations. It remembers
// its kind; every accessor converts from any kind (a floating value is truncated toward zero, and
// one outside the target integer's range, or NaN, gives the nearest end of the range, or 0).
//
// Equality is by value within the integer kinds (int32, int64, uint32, uint64: by int64Value) and
// within the floating kinds (by doubleValue), never across them, and bools equal only bools. Equal
// numbers of different kinds may hash differently (uint32 3000000000 and int64 3000000000).
//
// Shared caches: the true and false numbers and the int32 numbers 0 to 9 are made together on first
// need and shared by every thread without a lock (numbers never change); their own mutex guards only
// their creation and release. releaseCaches() drops them at registry shutdown; a later factory call
// makes them again.
Y_STATICS(YNumber);

class YNumber final : public YInherits<YObject, YNumber_statics::typeNameVal> {
public:
    // Factories. Integer factories pick the narrowest kind that holds the value and answer the
    // cached number for 0 to 9; negative values are never cached. numberWithUnsignedInt64 gives int32
    // up to 0x7FFFFFFF, uint32 up to 0xFFFFFFFE and uint64 from 0xFFFFFFFF on.
    static YSmartPtr<YNumber> numberWithInt(int32_t value);
    static YSmartPtr<YNumber> numberWithUnsignedInt(uint32_t value);
    static YSmartPtr<YNumber> numberWithInt64(int64_t value);
    static YSmartPtr<YNumber> numberWithInteger(int64_t value);
    static YSmartPtr<YNumber> numberWithUnsignedInt64(uint64_t value);
    // Never cached.
    static YSmartPtr<YNumber> numberWithFloat(float value);
    static YSmartPtr<YNumber> numberWithDouble(double value);
    // The shared true and false numbers.
    static YSmartPtr<YNumber> numberWithBool(bool value);
    static YSmartPtr<YNumber> trueNumber();
    static YSmartPtr<YNumber> falseNumber();

    // Releases the twelve cached numbers (run by the class registry at the end of its shutdown).
    // Numbers handed out before stay valid for as long as their holders keep them.
    static void releaseCaches();

    YNumberKind kind() const { return m_kind; }
    bool isIntegerKind() const;
    bool isFloatingKind() const;

    bool boolValue() const;
    int32_t intValue() const;
    uint32_t unsignedIntValue() const;
    int64_t int64Value() const;
    int64_t integerValue() const { return int64Value(); }
    uint64_t unsignedInt64Value() const;
    float floatValue() const;
    double doubleValue() const;

    // -1, 0 or 1: by doubleValue when either number has a floating kind (NaN compares as 0), by
    // int64Value otherwise. A null other sorts first.
    int32_t compare(YNumber* other) const;

    bool isEqual(YObject* other) override;
    uint64_t hash() override;
    YSmartPtr<YString> description() override;
    // A new number of the same kind and value, never a cached one.
    YSmartPtr<YObject> copy() override;
    YSmartPtr<YObject> mutableCopy() override;

private:
    union Value {
        bool b;
        int32_t i32;
        int64_t i64;
        float f;
        double d;
        uint32_t u32;
        uint64_t u64;
    };

    YNumber(YNumberKind kind, Value value) : m_value(value), m_kind(kind) {}
    static YSmartPtr<YNumber> make(YNumberKind kind, Value value);
    // Makes the shared numbers unless they exist (double-checked under the cache mutex).
    static void ensureCaches();

    Value m_value;
    YNumberKind m_kind;
};
