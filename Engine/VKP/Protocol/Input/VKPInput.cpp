#include "Engine/VKP/Protocol/Input/VKPInput.h"

#include "Engine/VKP/Protocol/VKPMessageCodingPrivate.h"

namespace {

YResult decodeBool(MDataDecoder* decoder, int32_t key, bool* out) {
    uint8_t value = 0;
    VKP_TRY(decoder->decodeUInt8(&value, key, 0));
    *out = value != 0;
    return kYResultOK;
}

YResult decodeFloatAsDouble(MDataDecoder* decoder, int32_t key, double* out) {
    float value = 0;
    VKP_TRY(decoder->decodeFloat(&value, key, 0));
    *out = value;
    return kYResultOK;
}

}  // namespace

// ---- 0 ClientCaps

VKPInputMessageClientCaps::VKPInputMessageClientCaps() = default;
VKPInputMessageClientCaps::~VKPInputMessageClientCaps() = default;

YResult VKPInputMessageClientCaps::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    return kYResultOK;
}

YResult VKPInputMessageClientCaps::initWithCoder(MDataDecoder*) {
    return kYResultOK;
}

// ---- 1 ServerCaps

VKPInputMessageServerCaps::VKPInputMessageServerCaps() : m_shortcuts(YMutableArray::array()) {}
VKPInputMessageServerCaps::~VKPInputMessageServerCaps() = default;

void VKPInputMessageServerCaps::setShortcuts(YArray* shortcuts) {
    YSmartPtr<YMutableArray> list = YMutableArray::array();
    const uint64_t count = shortcuts ? shortcuts->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (yQuery<YString>(shortcuts->objectAtIndexNoRetain(i)))
            list->addObject(shortcuts->objectAtIndexNoRetain(i));
    }
    m_shortcuts = list;
}

YResult VKPInputMessageServerCaps::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt8(flag, 1));
    for (uint64_t i = 0; i < m_shortcuts->count(); ++i)
        VKP_TRY(encoder->encodeString(yQuery<YString>(m_shortcuts->objectAtIndexNoRetain(i)), 2));
    VKP_TRY(vkpEncodeInt64List(encoder, acceptedTypes, 3));
    return kYResultOK;
}

YResult VKPInputMessageServerCaps::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decoder->decodeUInt8(&flag, 1, 0));
    YSmartPtr<YMutableArray> shortcuts = YMutableArray::array();
    const uint64_t count = decoder->occurrenceCount(2);
    for (uint64_t i = 0; i < count; ++i) {
        YSmartPtr<YString> name;
        VKP_TRY(vkpDecodeString(decoder, &name, 2, static_cast<uint32_t>(i)));
        shortcuts->addObject(name);
    }
    m_shortcuts = shortcuts;
    VKP_TRY(vkpDecodeInt64List(decoder, &acceptedTypes, 3));
    return kYResultOK;
}

// ---- 2 Mouse

VKPInputMessageMouse::VKPInputMessageMouse() = default;
VKPInputMessageMouse::~VKPInputMessageMouse() = default;

YResult VKPInputMessageMouse::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeDouble(time, 1));
    VKP_TRY(encoder->encodeFloat(static_cast<float>(x), 2));
    VKP_TRY(encoder->encodeFloat(static_cast<float>(y), 3));
    VKP_TRY(encoder->encodeUInt32(buttons, 4));
    VKP_TRY(encoder->encodeUInt8(flag, 5));
    VKP_TRY(encoder->encodeFloat(value6, 6));
    VKP_TRY(encoder->encodeFloat(value7, 7));
    return kYResultOK;
}

YResult VKPInputMessageMouse::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decoder->decodeDouble(&time, 1, 0));
    VKP_TRY(decodeFloatAsDouble(decoder, 2, &x));
    VKP_TRY(decodeFloatAsDouble(decoder, 3, &y));
    VKP_TRY(decoder->decodeUInt32(&buttons, 4, 0));
    VKP_TRY(decoder->decodeUInt8(&flag, 5, 0));
    VKP_TRY(decoder->decodeFloat(&value6, 6, 0));
    VKP_TRY(decoder->decodeFloat(&value7, 7, 0));
    return kYResultOK;
}

// ---- 3 Keyboard

VKPInputMessageKeyboard::VKPInputMessageKeyboard() = default;
VKPInputMessageKeyboard::~VKPInputMessageKeyboard() = default;

YResult VKPInputMessageKeyboard::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeDouble(time, 1));
    VKP_TRY(encoder->encodeInt32(keysym, 2));
    if (characters)
        VKP_TRY(encoder->encodeString(characters, 3));
    VKP_TRY(encoder->encodeUInt8(down ? 1 : 0, 4));
    return kYResultOK;
}

YResult VKPInputMessageKeyboard::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decoder->decodeDouble(&time, 1, 0));
    VKP_TRY(decoder->decodeInt32(&keysym, 2, 0));
    if (vkpHasKey(decoder, 3))
        VKP_TRY(vkpDecodeString(decoder, &characters, 3));
    VKP_TRY(decodeBool(decoder, 4, &down));
    return kYResultOK;
}

// ---- 4 Unicode

VKPInputMessageUnicode::VKPInputMessageUnicode() = default;
VKPInputMessageUnicode::~VKPInputMessageUnicode() = default;

YResult VKPInputMessageUnicode::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeDouble(time, 1));
    if (text)
        VKP_TRY(encoder->encodeString(text, 2));
    return kYResultOK;
}

YResult VKPInputMessageUnicode::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decoder->decodeDouble(&time, 1, 0));
    VKP_TRY(vkpDecodeString(decoder, &text, 2));
    return kYResultOK;
}

// ---- 5 Wheel

VKPInputMessageWheel::VKPInputMessageWheel() = default;
VKPInputMessageWheel::~VKPInputMessageWheel() = default;

YResult VKPInputMessageWheel::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeDouble(time, 1));
    VKP_TRY(encoder->encodeFloat(deltaX, 2));
    VKP_TRY(encoder->encodeFloat(deltaY, 3));
    VKP_TRY(encoder->encodeFloat(static_cast<float>(x), 4));
    VKP_TRY(encoder->encodeFloat(static_cast<float>(y), 5));
    VKP_TRY(encoder->encodeUInt8(flag ? 1 : 0, 6));
    return kYResultOK;
}

YResult VKPInputMessageWheel::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decoder->decodeDouble(&time, 1, 0));
    VKP_TRY(decoder->decodeFloat(&deltaX, 2, 0));
    VKP_TRY(decoder->decodeFloat(&deltaY, 3, 0));
    VKP_TRY(decodeFloatAsDouble(decoder, 4, &x));
    VKP_TRY(decodeFloatAsDouble(decoder, 5, &y));
    flag = false;
    if (vkpHasKey(decoder, 6))
        VKP_TRY(decodeBool(decoder, 6, &flag));
    return kYResultOK;
}

// ---- 7 SetDisplay

VKPInputMessageSetDisplay::VKPInputMessageSetDisplay() = default;
VKPInputMessageSetDisplay::~VKPInputMessageSetDisplay() = default;

YResult VKPInputMessageSetDisplay::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt32(displayId, 1));
    return kYResultOK;
}

YResult VKPInputMessageSetDisplay::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decoder->decodeUInt32(&displayId, 1, 0));
    return kYResultOK;
}

// ---- 8 Error

VKPInputMessageError::VKPInputMessageError() = default;
VKPInputMessageError::~VKPInputMessageError() = default;

YSmartPtr<YString> VKPInputMessageError::description() {
    return text ? text : YString::stringWithUTF8String(className());
}

YResult VKPInputMessageError::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(vkpEncodeError(encoder, kType, code, text));
    return kYResultOK;
}

YResult VKPInputMessageError::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(vkpDecodeError(decoder, &code, &text));
    return kYResultOK;
}

// ---- 9 Shortcut

VKPInputMessageShortcut::VKPInputMessageShortcut() = default;
VKPInputMessageShortcut::~VKPInputMessageShortcut() = default;

YResult VKPInputMessageShortcut::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    if (name)
        VKP_TRY(encoder->encodeString(name, 1));
    return kYResultOK;
}

YResult VKPInputMessageShortcut::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(vkpDecodeString(decoder, &name, 1));
    return kYResultOK;
}

// ---- 12 TabletPoint

VKPInputMessageTabletPoint::VKPInputMessageTabletPoint() = default;
VKPInputMessageTabletPoint::~VKPInputMessageTabletPoint() = default;

YResult VKPInputMessageTabletPoint::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeFloat(static_cast<float>(x), 1));
    VKP_TRY(encoder->encodeFloat(static_cast<float>(y), 2));
    VKP_TRY(encoder->encodeDouble(time, 3));
    VKP_TRY(encoder->encodeUInt64(device4, 4));
    VKP_TRY(encoder->encodeUInt32(mask, 5));
    VKP_TRY(encoder->encodeUInt16(device6, 6));
    VKP_TRY(encoder->encodeUInt8(device7, 7));
    VKP_TRY(encoder->encodeUInt16(device8, 8));
    if (mask & 0x08)
        VKP_TRY(encoder->encodeDouble(value9, 9));
    if (mask & 0x10)
        VKP_TRY(encoder->encodeDouble(value10, 10));
    if (mask & 0x04)
        VKP_TRY(encoder->encodeDouble(value11, 11));
    if (mask & 0x40)
        VKP_TRY(encoder->encodeInt16(value12, 12));
    if (mask & 0x20)
        VKP_TRY(encoder->encodeDouble(value13, 13));
    if (mask & 0x01) {
        VKP_TRY(encoder->encodeInt32(value14, 14));
        VKP_TRY(encoder->encodeInt32(value15, 15));
    }
    if (mask & 0x02)
        VKP_TRY(encoder->encodeInt32(value16, 16));
    if (mask & 0x100) {
        VKP_TRY(encoder->encodeInt16(value17, 17));
        VKP_TRY(encoder->encodeInt16(value18, 18));
        VKP_TRY(encoder->encodeInt16(value19, 19));
    }
    return kYResultOK;
}

YResult VKPInputMessageTabletPoint::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decodeFloatAsDouble(decoder, 1, &x));
    VKP_TRY(decodeFloatAsDouble(decoder, 2, &y));
    VKP_TRY(decoder->decodeDouble(&time, 3, 0));
    VKP_TRY(decoder->decodeUInt64(&device4, 4, 0));
    VKP_TRY(decoder->decodeUInt32(&mask, 5, 0));
    VKP_TRY(decoder->decodeUInt16(&device6, 6, 0));
    VKP_TRY(decoder->decodeUInt8(&device7, 7, 0));
    VKP_TRY(decoder->decodeUInt16(&device8, 8, 0));
    struct {
        int32_t key;
        double* out;
    } doubles[] = {{9, &value9}, {10, &value10}, {11, &value11}, {13, &value13}};
    for (auto& field : doubles) {
        if (vkpHasKey(decoder, field.key))
            VKP_TRY(decoder->decodeDouble(field.out, field.key, 0));
    }
    struct {
        int32_t key;
        int16_t* out;
    } shorts[] = {{12, &value12}, {17, &value17}, {18, &value18}, {19, &value19}};
    for (auto& field : shorts) {
        if (vkpHasKey(decoder, field.key))
            VKP_TRY(decoder->decodeInt16(field.out, field.key, 0));
    }
    struct {
        int32_t key;
        int32_t* out;
    } ints[] = {{14, &value14}, {15, &value15}, {16, &value16}};
    for (auto& field : ints) {
        if (vkpHasKey(decoder, field.key))
            VKP_TRY(decoder->decodeInt32(field.out, field.key, 0));
    }
    return kYResultOK;
}

// ---- 13 TabletProximity

VKPInputMessageTabletProximity::VKPInputMessageTabletProximity() = default;
VKPInputMessageTabletProximity::~VKPInputMessageTabletProximity() = default;

YResult VKPInputMessageTabletProximity::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt8(device1, 1));
    VKP_TRY(encoder->encodeDouble(time, 2));
    VKP_TRY(encoder->encodeUInt64(device3, 3));
    VKP_TRY(encoder->encodeUInt32(mask, 4));
    VKP_TRY(encoder->encodeUInt16(device5, 5));
    if (mask & 0x80) {
        VKP_TRY(encoder->encodeFloat(static_cast<float>(x), 6));
        VKP_TRY(encoder->encodeFloat(static_cast<float>(y), 7));
    }
    if (mask & 0x01) {
        VKP_TRY(encoder->encodeInt32(value8, 8));
        VKP_TRY(encoder->encodeInt32(value9, 9));
    }
    if (mask & 0x08) {
        VKP_TRY(encoder->encodeDouble(value10, 10));
        VKP_TRY(encoder->encodeDouble(value11, 11));
    }
    if (mask & 0x100) {
        for (int32_t i = 0; i < 5; ++i)
            VKP_TRY(encoder->encodeUInt16(value12to16[i], 12 + i));
        VKP_TRY(encoder->encodeUInt32(value17, 17));
        VKP_TRY(encoder->encodeUInt64(value18, 18));
    }
    return kYResultOK;
}

YResult VKPInputMessageTabletProximity::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decoder->decodeUInt8(&device1, 1, 0));
    VKP_TRY(decoder->decodeDouble(&time, 2, 0));
    VKP_TRY(decoder->decodeUInt64(&device3, 3, 0));
    VKP_TRY(decoder->decodeUInt32(&mask, 4, 0));
    VKP_TRY(decoder->decodeUInt16(&device5, 5, 0));
    if (vkpHasKey(decoder, 6))
        VKP_TRY(decodeFloatAsDouble(decoder, 6, &x));
    if (vkpHasKey(decoder, 7))
        VKP_TRY(decodeFloatAsDouble(decoder, 7, &y));
    if (vkpHasKey(decoder, 8))
        VKP_TRY(decoder->decodeInt32(&value8, 8, 0));
    if (vkpHasKey(decoder, 9))
        VKP_TRY(decoder->decodeInt32(&value9, 9, 0));
    if (vkpHasKey(decoder, 10))
        VKP_TRY(decoder->decodeDouble(&value10, 10, 0));
    if (vkpHasKey(decoder, 11))
        VKP_TRY(decoder->decodeDouble(&value11, 11, 0));
    for (int32_t i = 0; i < 5; ++i) {
        if (vkpHasKey(decoder, 12 + i))
            VKP_TRY(decoder->decodeUInt16(&value12to16[i], 12 + i, 0));
    }
    if (vkpHasKey(decoder, 17))
        VKP_TRY(decoder->decodeUInt32(&value17, 17, 0));
    if (vkpHasKey(decoder, 18))
        VKP_TRY(decoder->decodeUInt64(&value18, 18, 0));
    return kYResultOK;
}
