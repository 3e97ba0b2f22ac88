/*
 * Boxes a run of raw bytes together with a C string naming its type, so that pointers, ranges and
 * geometry records can be handled as objects. The typed factories pass the bytes of a record and
 * its encoding constant to one general factory, whose constructor copies both. The typed getters
 * go the other way, reading the stored bytes back into a record without consulting the encoding.
 * Equality, hashing and description work on the same two buffers, which no method here changes
 * after construction.
 */
#include "foundation/YValue.h"

#include <cstring>

#include "foundation/YMutableString.h"
#include "foundation/YString.h"

// A length of 0 allocates no byte buffer and leaves the source pointer untouched. A null encoding
// is stored as the empty string, so later strcmp and %s uses have a terminated string to read.
YValue::YValue(const void* bytes, uint64_t length, const char* typeEncoding) : m_length(length) {
    if (length) {
        m_bytes = static_cast<uint8_t*>(yMalloc(length));
        std::memcpy(m_bytes, bytes, length);
    }
    if (!typeEncoding)
        typeEncoding = "";
    // The length counts the terminator: "ab" gives 3, and the copy takes the terminator along.
    m_typeEncodingLength = std::strlen(typeEncoding) + 1;
    m_typeEncoding = static_cast<char*>(yMalloc(m_typeEncodingLength));
    std::memcpy(m_typeEncoding, typeEncoding, m_typeEncodingLength);
}

YValue::~YValue() {
    yFree(m_bytes);
    yFree(m_typeEncoding);
}

YSmartPtr<YValue> YValue::valueWithBytes(const void* bytes, uint64_t length, const char* typeEncoding) {
    return YSmartPtr<YValue>(new YValue(bytes, length, typeEncoding));
}

YSmartPtr<YValue> YValue::valueWithPointer(const void* pointer) {
    // Takes the address of the parameter, so the pointer itself is stored, not what it points at;
    // the pointee must be kept alive elsewhere.
    return valueWithBytes(&pointer, sizeof(pointer), kYPointerEncoding);
}

YSmartPtr<YValue> YValue::valueWithRange(uint64_t location, uint64_t length) {
    YRange r{location, length};
    return valueWithBytes(&r, sizeof(r), kYRangeEncoding);
}

YSmartPtr<YValue> YValue::valueWithPoint(double x, double y) {
    YPoint p{x, y};
    return valueWithBytes(&p, sizeof(p), kYPointEncoding);
}

YSmartPtr<YValue> YValue::valueWithSize(double width, double height) {
    YSize s{width, height};
    return valueWithBytes(&s, sizeof(s), kYSizeEncoding);
}

YSmartPtr<YValue> YValue::valueWithRect(const YRect& rect) {
    return valueWithBytes(&rect, sizeof(rect), kYRectEncoding);
}

YSmartPtr<YValue> YValue::valueWithIntPoint(int64_t x, int64_t y) {
    YIntPoint p{x, y};
    return valueWithBytes(&p, sizeof(p), kYIntPointEncoding);
}

YSmartPtr<YValue> YValue::valueWithIntSize(int64_t width, int64_t height) {
    YIntSize s{width, height};
    return valueWithBytes(&s, sizeof(s), kYIntSizeEncoding);
}

YSmartPtr<YValue> YValue::valueWithIntRect(const YIntRect& rect) {
    return valueWithBytes(&rect, sizeof(rect), kYIntRectEncoding);
}

template <class T>
T YValue::record() const {
    T value{};
    // Copies the smaller of the two sizes, so a mismatched type neither reads past the stored
    // bytes nor overruns the result. Four stored bytes read as a 16-byte record leave its last 12
    // bytes zero.
    std::memcpy(&value, m_bytes, m_length < sizeof(T) ? m_length : sizeof(T));
    return value;
}

void* YValue::pointerValue() const {
    return record<void*>();
}
YRange YValue::rangeValue() const {
    return record<YRange>();
}
YPoint YValue::pointValue() const {
    return record<YPoint>();
}
YSize YValue::sizeValue() const {
    return record<YSize>();
}
YRect YValue::rectValue() const {
    return record<YRect>();
}
YIntPoint YValue::intPointValue() const {
    return record<YIntPoint>();
}
YIntSize YValue::intSizeValue() const {
    return record<YIntSize>();
}
YIntRect YValue::intRectValue() const {
    return record<YIntRect>();
}

// The buffer needs room for the whole stored length; an empty value leaves it as it was.
void YValue::getValue(void* buffer) const {
    if (m_length)
        std::memcpy(buffer, m_bytes, m_length);
}

bool YValue::isEqual(YObject* other) {
    YValue* value = yQuery<YValue>(other);
    if (!value)
        return false;
    if (value == this)
        return true;
    // Lengths are compared first so that memcmp stays inside both buffers. The comparison is
    // bytewise: doubles 0.0 and -0.0 differ, and equal bytes under different encodings are
    // unequal.
    return value->m_length == m_length && (m_length == 0 || std::memcmp(value->m_bytes, m_bytes, m_length) == 0) &&
           value->m_typeEncodingLength == m_typeEncodingLength &&
           std::memcmp(value->m_typeEncoding, m_typeEncoding, m_typeEncodingLength) == 0;
}

// Leaves the encoding out, which only adds collisions: equal values still hash alike.
uint64_t YValue::hash() {
    if (m_length == 0)
        return 0;
    if (m_length < 8) {
        uint64_t h = 0;
        // Lowest byte first: bytes 01 02 give 0x0201.
        for (uint64_t i = 0; i < m_length; ++i)
            h |= static_cast<uint64_t>(m_bytes[i]) << (8 * i);
        return h;
    }
    uint64_t words = m_length / 8;
    // At most the first 128 bytes count, and a tail shorter than 8 bytes is left out. Two words 5
    // and 3 give 5 ^ 3 ^ 16 = 22.
    if (words > 16)
        words = 16;
    uint64_t h = 0;
    for (uint64_t i = 0; i < words; ++i) {
        uint64_t word;
        std::memcpy(&word, m_bytes + 8 * i, 8);
        h ^= word;
    }
    return h ^ m_length;
}

YSmartPtr<YString> YValue::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8("<YValue: ");
    const char* enc = m_typeEncoding;
    if (std::strcmp(enc, kYRangeEncoding) == 0) {
        YRange r = rangeValue();
        text->appendUTF8Format("YRange %d.%d", static_cast<int>(r.location), static_cast<int>(r.length));
    } else if (std::strcmp(enc, kYPointEncoding) == 0) {
        YPoint p = pointValue();
        text->appendUTF8Format("YPoint %f.%f", p.x, p.y);
    } else if (std::strcmp(enc, kYSizeEncoding) == 0) {
        YSize s = sizeValue();
        text->appendUTF8Format("YSize %f.%f", s.width, s.height);
    } else if (std::strcmp(enc, kYRectEncoding) == 0) {
        YRect r = rectValue();
        text->appendUTF8Format("YRect %f.%f %f.%f", r.x, r.y, r.width, r.height);
    } else if (std::strcmp(enc, kYIntPointEncoding) == 0) {
        YIntPoint p = intPointValue();
        text->appendUTF8Format("YIntPoint %d.%d", static_cast<int>(p.x), static_cast<int>(p.y));
    } else if (std::strcmp(enc, kYIntSizeEncoding) == 0) {
        YIntSize s = intSizeValue();
        text->appendUTF8Format("YIntSize %d.%d", static_cast<int>(s.width), static_cast<int>(s.height));
    } else if (std::strcmp(enc, kYIntRectEncoding) == 0) {
        YIntRect r = intRectValue();
        text->appendUTF8Format("YIntRect %d.%d %d.%d", static_cast<int>(r.x), static_cast<int>(r.y),
                               static_cast<int>(r.width), static_cast<int>(r.height));
    } else if (std::strcmp(enc, kYPointerEncoding) == 0) {
        // Pads to at least eight digits: 0x1234 prints as 0x00001234.
        text->appendUTF8Format("ptr 0x%08llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointerValue())));
    } else {
        text->appendUTF8Format("type %s size %d", enc, static_cast<int>(m_length));
    }
    text->appendUTF8(">");
    return text;
}

YSmartPtr<YObject> YValue::copy() {
    return valueWithBytes(m_bytes, m_length, m_typeEncoding);
}
