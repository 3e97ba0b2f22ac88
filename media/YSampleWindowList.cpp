/*
 * Encodes and decodes a list of windows as nested records. The list makes a sub-encoder for each
 * window, the window writes its own keys into it, and the result is added under key 0; decoding
 * walks the occurrences of key 0 in the same order. A window's key numbers and their types must
 * agree between its encodeWithCoder and initWithCoder. Errors from a window pass unchanged through
 * the list to the caller.
 */
#include "media/YSampleWindowList.h"

#include "foundation/YArray.h"
#include "foundation/YString.h"

YSampleWindowInfo::YSampleWindowInfo(uint32_t windowId,
                                     uint8_t kind,
                                     uint32_t value2,
                                     uint8_t flagA,
                                     uint8_t flagB,
                                     double x,
                                     double y,
                                     double width,
                                     double height,
                                     uint32_t value7,
                                     int32_t localValue,
                                     YString* title)
    : m_windowId(windowId),
      m_kind(kind),
      m_x(x),
      m_y(y),
      m_width(width),
      m_height(height),
      m_value2(value2),
      m_flagA(flagA),
      m_flagB(flagB),
      m_value7(value7),
      m_localValue(localValue),
      m_title(title) {}

YSampleWindowInfo::~YSampleWindowInfo() = default;

YResult YSampleWindowInfo::encodeWithCoder(MDataEncoder* encoder) {
    Y_RETURN_IF_FAILED(encoder->encodeUInt32(m_windowId, 0));
    Y_RETURN_IF_FAILED(encoder->encodeUInt8(m_kind, 1));
    Y_RETURN_IF_FAILED(encoder->encodeUInt32(m_value2, 2));
    // The rectangle is held in doubles but travels as floats, so large or fine values are rounded:
    // 16777217 comes back as 16777216.
    Y_RETURN_IF_FAILED(encoder->encodeFloat(static_cast<float>(m_x), 3));
    Y_RETURN_IF_FAILED(encoder->encodeFloat(static_cast<float>(m_y), 4));
    Y_RETURN_IF_FAILED(encoder->encodeFloat(static_cast<float>(m_width), 5));
    Y_RETURN_IF_FAILED(encoder->encodeFloat(static_cast<float>(m_height), 6));
    Y_RETURN_IF_FAILED(encoder->encodeUInt32(m_value7, 7));
    // A null title writes no key at all, which the decoder recognises by an occurrence count of 0.
    if (m_title)
        Y_RETURN_IF_FAILED(encoder->encodeString(m_title, 8));
    return kYResultOK;
}

YResult YSampleWindowInfo::initWithCoder(MDataDecoder* decoder) {
    // Each read runs only if the one before succeeded, so result holds the code of the first
    // failure.
    YResult result = decoder->decodeUInt32(&m_windowId, 0, 0);
    if (result >= 0)
        result = decoder->decodeUInt8(&m_kind, 1, 0);
    if (result >= 0)
        result = decoder->decodeUInt32(&m_value2, 2, 0);
    if (result < 0) {
        m_x = m_y = m_width = m_height = 0;
        return result;
    }
    // Keys 3 to 6 are gathered here first, so a failure among them leaves the rectangle members as
    // they were instead of half replaced.
    float rect[4] = {};
    for (int32_t i = 0; i < 4; ++i) {
        result = decoder->decodeFloat(&rect[i], 3 + i, 0);
        if (result < 0)
            return result;
    }
    m_x = rect[0];
    m_y = rect[1];
    m_width = rect[2];
    m_height = rect[3];
    result = decoder->decodeUInt32(&m_value7, 7, 0);
    if (result < 0)
        return result;
    // Asking for the count first keeps a missing title from being an error. Without the key
    // m_title keeps its value, which is null in the new windows the list decodes into.
    if (decoder->occurrenceCount(8) > 0) {
        result = decoder->decodeString(&m_title, 8, 0);
        if (result < 0)
            return result;
    }
    return kYResultOK;
}

YSampleWindowList::YSampleWindowList() : m_windows(YMutableArray::array()) {}

YSampleWindowList::YSampleWindowList(YArray* windows)
    : m_windows(windows ? YMutableArray::arrayWithArray(windows) : YMutableArray::array()) {}

YSampleWindowList::~YSampleWindowList() = default;

YResult YSampleWindowList::encodeWithCoder(MDataEncoder* encoder) {
    bool wrote = false;
    const uint64_t count = m_windows ? m_windows->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        YSampleWindowInfo* info = yQuery<YSampleWindowInfo>(m_windows->objectAtIndexNoRetain(i));
        // Elements of another class are skipped without leaving a gap: window, other, window
        // becomes occurrences 0 and 1 of key 0.
        if (!info)
            continue;
        YSmartPtr<MDataEncoder> nested = encoder->newEncoder();
        Y_RETURN_IF_FAILED(info->encodeWithCoder(nested));
        Y_RETURN_IF_FAILED(encoder->encodeEncoder(nested, 0));
        wrote = true;
    }
    // A list that wrote nothing fails here, matching the decoder, which refuses a record without
    // key 0.
    return wrote ? kYResultOK : kYResultFail;
}

YResult YSampleWindowList::initWithCoder(MDataDecoder* decoder) {
    const uint64_t count = decoder->occurrenceCount(0);
    if (count == 0)
        return kYResultFail;
    // Windows collect in a local array, so any early return below leaves m_windows untouched.
    YSmartPtr<YMutableArray> windows = YMutableArray::array();
    // The second bound keeps the cast of i to the 32-bit occurrence index exact.
    for (uint64_t i = 0; i < count && i <= UINT32_MAX; ++i) {
        YSmartPtr<MDataDecoder> nested;
        YResult result = decoder->decodeCoder(&nested, 0, static_cast<uint32_t>(i));
        if (result < 0)
            return result;
        if (!nested)
            return kYResultFail;  // cut off by the end of the record
        YSmartPtr<YSampleWindowInfo> info(new YSampleWindowInfo());
        result = info->initWithCoder(nested);
        if (result < 0)
            return result;
        windows->addObject(info);
    }
    m_windows = windows;
    return kYResultOK;
}
