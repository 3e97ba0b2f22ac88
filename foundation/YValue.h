#pragma once

#include <cstdint>

#include "foundation/YGeometry.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

Y_STATICS(YValue);

// Boxes a plain record together with its type-encoding string so it can live in collections.
// Owns a copy of the bytes and of the encoding text. Immutable.
class YValue : public YInherits<YObject, YValue_statics::typeNameVal> {
public:
    static YSmartPtr<YValue> valueWithBytes(const void* bytes, uint64_t length, const char* typeEncoding);
    static YSmartPtr<YValue> valueWithPointer(const void* pointer);
    static YSmartPtr<YValue> valueWithRange(uint64_t location, uint64_t length);
    static YSmartPtr<YValue> valueWithPoint(double x, double y);
    static YSmartPtr<YValue> valueWithSize(double width, double height);
    static YSmartPtr<YValue> valueWithRect(const YRect& rect);
    static YSmartPtr<YValue> valueWithIntPoint(int64_t x, int64_t y);
    static YSmartPtr<YValue> valueWithIntSize(int64_t width, int64_t height);
    static YSmartPtr<YValue> valueWithIntRect(const YIntRect& rect);

    ~YValue() override;

    bool isEqual(YObject* other) override;
    uint64_t hash() override;
    YSmartPtr<YString> description() override;
    YSmartPtr<YObject> copy() override;

    // Each accessor reads its record from the bytes; a value holding fewer bytes than the record
    // gives zeros for the missing tail.
    void* pointerValue() const;
    YRange rangeValue() const;
    YPoint pointValue() const;
    YSize sizeValue() const;
    YRect rectValue() const;
    YIntPoint intPointValue() const;
    YIntSize intSizeValue() const;
    YIntRect intRectValue() const;

    // Copies all the bytes into the caller's buffer, which must hold byteLength() bytes.
    void getValue(void* buffer) const;
    const char* typeEncoding() const { return m_typeEncoding; }
    uint64_t byteLength() const { return m_length; }
    const void* bytes() const { return m_bytes; }

private:
    YValue(const void* bytes, uint64_t length, const char* typeEncoding);

    template <class T>
    T record() const;

    uint8_t* m_bytes = nullptr;
    uint64_t m_length = 0;
    char* m_typeEncoding = nullptr;
    uint64_t m_typeEncodingLength = 0;  // including the terminating zero
};
