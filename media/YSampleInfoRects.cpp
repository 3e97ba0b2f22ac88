/*
 * Keeps a growable array of rectangles and converts it to and from a coded record. Encoding packs
 * each rectangle through putLE64 and decoding reads the same offsets through getLE64, so the two
 * must change together. Appending and decoding both size the array through Vector::resize, and the
 * destructor frees it.
 */
#include "media/YSampleInfoRects.h"

#include <vector>

#include "foundation/YData.h"
#include "foundation/YGrowableVector.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"

namespace {

constexpr uint64_t kRectBytes = 32;

void putLE64(uint8_t* p, int64_t value) {
    const uint64_t v = static_cast<uint64_t>(value);
    // Shifting makes the byte order independent of the host: 258 is written as 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int64_t getLE64(const uint8_t* p) {
    uint64_t v = 0;
    // The byte is widened before the shift; as a promoted int it could not be shifted by 32 or
    // more.
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return static_cast<int64_t>(v);
}

}  // namespace

void YSampleInfoRects::Vector::append(const YIntRect& rect) {
    // Growing comes first because it may move items; count is then already raised, so the new slot
    // is count - 1.
    resize(count + 1);
    items[count - 1] = rect;
}

void YSampleInfoRects::Vector::resize(uint64_t newCount) {
    yResizeGrowable(items, capacity, newCount, flags);
    count = newCount;
}

YSampleInfoRects::~YSampleInfoRects() {
    yFree(m_rects.items);
}

YSmartPtr<YSampleInfoRects> YSampleInfoRects::rects() {
    return YSmartPtr<YSampleInfoRects>(new YSampleInfoRects());
}

YSmartPtr<YString> YSampleInfoRects::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    for (uint64_t i = 0; i < m_rects.count; ++i) {
        const YIntRect& r = m_rects.items[i];
        text->appendUTF8Format("YSampleInfoRects[%lld] %lld:%lld %lld:%lld\n", static_cast<long long>(i),
                               static_cast<long long>(r.x), static_cast<long long>(r.y),
                               static_cast<long long>(r.width), static_cast<long long>(r.height));
    }
    return text;
}

YResult YSampleInfoRects::encodeWithCoder(MDataEncoder* encoder) {
    // The count travels as a signed 32-bit value; a larger one would not fit.
    if (m_rects.count > INT32_MAX)
        return Y_FAIL(kYResultOverflow);
    Y_RETURN_IF_FAILED(encoder->encodeInt32(static_cast<int32_t>(m_rects.count), 0));
    std::vector<uint8_t> bytes(m_rects.count * kRectBytes);
    for (uint64_t i = 0; i < m_rects.count; ++i) {
        const YIntRect& r = m_rects.items[i];
        uint8_t* p = bytes.data() + i * kRectBytes;
        putLE64(p, r.x);
        putLE64(p + 8, r.y);
        putLE64(p + 16, r.width);
        putLE64(p + 24, r.height);
    }
    return encoder->encodeBytes(bytes.data(), bytes.size(), 1);
}

YResult YSampleInfoRects::initWithCoder(MDataDecoder* decoder) {
    int32_t count = 0;
    YResult result = decoder->decodeInt32(&count, 0, 0);
    if (result < 0)
        return result;
    // Tested before the cast to unsigned below, where -1 would turn into an enormous count.
    if (count < 0)
        return kYResultFail;
    // The field's own bytes, as long as the record holds; the announced count sizes nothing until
    // it matches them. count * 32 stays below 2^36.
    YSmartPtr<YData> data;
    result = decoder->decodeData(&data, 1, 0);
    if (result < 0)
        return result;
    if (!data)
        return kYResultFail;  // cut off by the end of the record
    const uint64_t expected = static_cast<uint64_t>(count) * kRectBytes;
    // A count of 3 needs exactly 96 bytes; 95 or 97 are refused. This match also keeps the read
    // loop below inside the field.
    if (data->length() != expected) {
        m_rects.resize(0);
        return kYResultFail;
    }
    m_rects.resize(static_cast<uint64_t>(count));
    const uint8_t* p = static_cast<const uint8_t*>(data->bytes());
    for (uint64_t i = 0; i < m_rects.count; ++i, p += kRectBytes)
        m_rects.items[i] = YIntRect{getLE64(p), getLE64(p + 8), getLE64(p + 16), getLE64(p + 24)};
    return kYResultOK;
}
