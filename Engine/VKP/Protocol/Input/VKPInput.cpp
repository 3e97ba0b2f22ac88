/*
 * Turns input-channel messages into keyed fields and back. Each class pairs an encodeFields
 * template with a decodeFields template, and the key numbers repeated in both are the contract
 * between them, so a key or width changed on one side must change on the other. Encoding puts the
 * type at key 0 and the members at the keys after it, while decoding stores straight into the
 * members. A decode that fails midway therefore leaves the earlier fields already replaced.
 * Optional values are left out when writing and looked up by key before reading in most of the
 * messages that have them.
 */
#include "Engine/VKP/Protocol/Input/VKPInput.h"

#include "Engine/VKP/Protocol/VKPMessageCodingPrivate.h"

namespace {

// Field readers, inlined into each class's reader as the binary decoder's own reads are.
template <class Decoder>
[[gnu::always_inline]] inline YResult decodeBool(Decoder* decoder, int32_t key, bool* out) {
    // Any non-zero byte counts as true, so 2 reads the same as the 1 that the writers here send.
    // The byte lands in a local first, which keeps *out unchanged when the read fails.
    uint8_t value = 0;
    VKP_TRY(decoder->decodeUInt8(&value, key, 0));
    *out = value != 0;
    return kYResultOK;
}

// Bridges members held as double and keys that travel as f32. decodeFloat needs a float to write
// into, hence the local. Widening float to double is exact, so whatever precision a coordinate
// loses was lost by the cast in encodeFields, not here.
template <class Decoder>
[[gnu::always_inline]] inline YResult decodeFloatAsDouble(Decoder* decoder, int32_t key, double* out) {
    float value = 0;
    VKP_TRY(decoder->decodeFloat(&value, key, 0));
    *out = value;
    return kYResultOK;
}

}  // namespace

// ---- 0 ClientCaps

VKPInputMessageClientCaps::VKPInputMessageClientCaps() = default;
VKPInputMessageClientCaps::~VKPInputMessageClientCaps() = default;

template <class Encoder>
YResult VKPInputMessageClientCaps::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    return kYResultOK;
}

// Succeeds without looking at the decoder, since the message has no field besides its type.
template <class Decoder>
YResult VKPInputMessageClientCaps::decodeFields(Decoder*) {
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPInputMessageClientCaps)

// ---- 1 ServerCaps

VKPInputMessageServerCaps::VKPInputMessageServerCaps() : m_shortcuts(YMutableArray::array()) {}
VKPInputMessageServerCaps::~VKPInputMessageServerCaps() = default;

// Filters into a new array, so later additions to the caller's array don't reach the message, and
// m_shortcuts is never left null for encodeFields to trip over. Elements of other classes are
// dropped: a string, a number and a string give a list of two. The filter matters because
// encodeFields hands the yQuery result to encodeString without a null check of its own.
void VKPInputMessageServerCaps::setShortcuts(YArray* shortcuts) {
    YSmartPtr<YMutableArray> list = YMutableArray::array();
    const uint64_t count = shortcuts ? shortcuts->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (yQuery<YString>(shortcuts->objectAtIndexNoRetain(i)))
            list->addObject(shortcuts->objectAtIndexNoRetain(i));
    }
    m_shortcuts = list;
}

template <class Encoder>
YResult VKPInputMessageServerCaps::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt8(flag, 1));
    // The list has no count field. Three names write key 2 three times, and decodeFields fetches
    // them as occurrences 0, 1 and 2. An empty list writes no key 2 at all.
    for (uint64_t i = 0; i < m_shortcuts->count(); ++i)
        VKP_TRY(encoder->encodeString(yQuery<YString>(m_shortcuts->objectAtIndexNoRetain(i)), 2));
    VKP_TRY(vkpEncodeInt64List(encoder, acceptedTypes, 3));
    return kYResultOK;
}

template <class Decoder>
YResult VKPInputMessageServerCaps::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeUInt8(&flag, 1, 0));
    // Names gather in a local array that replaces m_shortcuts only after the last one was read. A
    // bad name in the middle thus leaves the previous list whole, although flag has been
    // overwritten by then.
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

VKP_CODING_THROUGH_FIELDS(VKPInputMessageServerCaps)

// ---- 2 Mouse

VKPInputMessageMouse::VKPInputMessageMouse() = default;
VKPInputMessageMouse::~VKPInputMessageMouse() = default;

template <class Encoder>
YResult VKPInputMessageMouse::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeDouble(time, 1));
    // Coordinates are doubles in memory but are narrowed to f32 here, so a position such as 0.1
    // comes back as the nearest float, about 0.100000001. Don't compare a decoded position with
    // the sent one for exact equality. The time stamp above stays f64 and keeps its full value.
    VKP_TRY(encoder->encodeFloat(static_cast<float>(x), 2));
    VKP_TRY(encoder->encodeFloat(static_cast<float>(y), 3));
    VKP_TRY(encoder->encodeUInt32(buttons, 4));
    VKP_TRY(encoder->encodeUInt8(flag, 5));
    VKP_TRY(encoder->encodeFloat(value6, 6));
    VKP_TRY(encoder->encodeFloat(value7, 7));
    return kYResultOK;
}

template <class Decoder>
YResult VKPInputMessageMouse::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeDouble(&time, 1, 0));
    VKP_TRY(decodeFloatAsDouble(decoder, 2, &x));
    VKP_TRY(decodeFloatAsDouble(decoder, 3, &y));
    VKP_TRY(decoder->decodeUInt32(&buttons, 4, 0));
    VKP_TRY(decoder->decodeUInt8(&flag, 5, 0));
    VKP_TRY(decoder->decodeFloat(&value6, 6, 0));
    VKP_TRY(decoder->decodeFloat(&value7, 7, 0));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPInputMessageMouse)

// ---- 3 Keyboard

VKPInputMessageKeyboard::VKPInputMessageKeyboard() = default;
VKPInputMessageKeyboard::~VKPInputMessageKeyboard() = default;

template <class Encoder>
YResult VKPInputMessageKeyboard::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeDouble(time, 1));
    VKP_TRY(encoder->encodeInt32(keysym, 2));
    // Only a null pointer drops key 3; an empty string is still written. Leaving the key out
    // doesn't shift the next one, because down carries its own key number 4.
    if (characters)
        VKP_TRY(encoder->encodeString(characters, 3));
    // Sends exactly 1 or 0, which decodeBool turns back into a bool.
    VKP_TRY(encoder->encodeUInt8(down ? 1 : 0, 4));
    return kYResultOK;
}

template <class Decoder>
YResult VKPInputMessageKeyboard::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeDouble(&time, 1, 0));
    VKP_TRY(decoder->decodeInt32(&keysym, 2, 0));
    if (vkpHasKey(decoder, 3))
        VKP_TRY(vkpDecodeString(decoder, &characters, 3));
    VKP_TRY(decodeBool(decoder, 4, &down));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPInputMessageKeyboard)

// ---- 4 Unicode

VKPInputMessageUnicode::VKPInputMessageUnicode() = default;
VKPInputMessageUnicode::~VKPInputMessageUnicode() = default;

template <class Encoder>
YResult VKPInputMessageUnicode::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeDouble(time, 1));
    // With no text the message consists of its type and time only. An empty string is not null and
    // still writes key 2.
    if (text)
        VKP_TRY(encoder->encodeString(text, 2));
    return kYResultOK;
}

template <class Decoder>
YResult VKPInputMessageUnicode::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeDouble(&time, 1, 0));
    VKP_TRY(vkpDecodeString(decoder, &text, 2));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPInputMessageUnicode)

// ---- 5 Wheel

VKPInputMessageWheel::VKPInputMessageWheel() = default;
VKPInputMessageWheel::~VKPInputMessageWheel() = default;

template <class Encoder>
YResult VKPInputMessageWheel::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeDouble(time, 1));
    VKP_TRY(encoder->encodeFloat(deltaX, 2));
    VKP_TRY(encoder->encodeFloat(deltaY, 3));
    VKP_TRY(encoder->encodeFloat(static_cast<float>(x), 4));
    VKP_TRY(encoder->encodeFloat(static_cast<float>(y), 5));
    // Written for false as well as true, although the reader accepts a message without key 6.
    VKP_TRY(encoder->encodeUInt8(flag ? 1 : 0, 6));
    return kYResultOK;
}

template <class Decoder>
YResult VKPInputMessageWheel::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeDouble(&time, 1, 0));
    VKP_TRY(decoder->decodeFloat(&deltaX, 2, 0));
    VKP_TRY(decoder->decodeFloat(&deltaY, 3, 0));
    VKP_TRY(decodeFloatAsDouble(decoder, 4, &x));
    VKP_TRY(decodeFloatAsDouble(decoder, 5, &y));
    // Cleared before the lookup so that a message without key 6 yields false even if this object
    // held true from earlier use. The fields above need no such reset, as their keys are read
    // unconditionally.
    flag = false;
    if (vkpHasKey(decoder, 6))
        VKP_TRY(decodeBool(decoder, 6, &flag));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPInputMessageWheel)

// ---- 7 SetDisplay

VKPInputMessageSetDisplay::VKPInputMessageSetDisplay() = default;
VKPInputMessageSetDisplay::~VKPInputMessageSetDisplay() = default;

template <class Encoder>
YResult VKPInputMessageSetDisplay::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt32(displayId, 1));
    return kYResultOK;
}

template <class Decoder>
YResult VKPInputMessageSetDisplay::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeUInt32(&displayId, 1, 0));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPInputMessageSetDisplay)

// ---- 8 Error

VKPInputMessageError::VKPInputMessageError() = default;
VKPInputMessageError::~VKPInputMessageError() = default;

// Only a null text falls back to the class name; an empty one is returned as it is.
YSmartPtr<YString> VKPInputMessageError::description() {
    return text ? text : YString::stringWithUTF8String(className());
}

template <class Encoder>
YResult VKPInputMessageError::encodeFields(Encoder* encoder) {
    // The type is passed to the shared helper along with the fields, in place of the encodeUInt8
    // call that opens the other encoders. By the key table the code travels as u32 in two's
    // complement, so -10 goes out as 4294967286.
    VKP_TRY(vkpEncodeError(encoder, kType, code, text));
    return kYResultOK;
}

template <class Decoder>
YResult VKPInputMessageError::decodeFields(Decoder* decoder) {
    VKP_TRY(vkpDecodeError(decoder, &code, &text));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPInputMessageError)

// ---- 9 Shortcut

VKPInputMessageShortcut::VKPInputMessageShortcut() = default;
VKPInputMessageShortcut::~VKPInputMessageShortcut() = default;

template <class Encoder>
YResult VKPInputMessageShortcut::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    // Tests for null only, so a shortcut message can go out carrying nothing but its type.
    if (name)
        VKP_TRY(encoder->encodeString(name, 1));
    return kYResultOK;
}

template <class Decoder>
YResult VKPInputMessageShortcut::decodeFields(Decoder* decoder) {
    VKP_TRY(vkpDecodeString(decoder, &name, 1));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPInputMessageShortcut)

// ---- 12 TabletPoint

VKPInputMessageTabletPoint::VKPInputMessageTabletPoint() = default;
VKPInputMessageTabletPoint::~VKPInputMessageTabletPoint() = default;

template <class Encoder>
YResult VKPInputMessageTabletPoint::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeFloat(static_cast<float>(x), 1));
    VKP_TRY(encoder->encodeFloat(static_cast<float>(y), 2));
    VKP_TRY(encoder->encodeDouble(time, 3));
    VKP_TRY(encoder->encodeUInt64(device4, 4));
    // The mask goes out as the caller set it and is not derived from the values. A caller that
    // fills value13 but leaves bit 0x20 clear sends no key 13, and a set bit sends its value even
    // when that is 0.
    VKP_TRY(encoder->encodeUInt32(mask, 5));
    VKP_TRY(encoder->encodeUInt16(device6, 6));
    VKP_TRY(encoder->encodeUInt8(device7, 7));
    VKP_TRY(encoder->encodeUInt16(device8, 8));
    // The tests follow key order, not bit order. A mask of 0x109, for example, is 0x100 + 0x08 +
    // 0x01 and writes keys 9, 14, 15, 17, 18 and 19. The bits are particular to this message: in
    // TabletProximity 0x08 selects keys 10 and 11 instead.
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
    // One bit covers three keys, so these values go out together or not at all.
    if (mask & 0x100) {
        VKP_TRY(encoder->encodeInt16(value17, 17));
        VKP_TRY(encoder->encodeInt16(value18, 18));
        VKP_TRY(encoder->encodeInt16(value19, 19));
    }
    return kYResultOK;
}

template <class Decoder>
YResult VKPInputMessageTabletPoint::decodeFields(Decoder* decoder) {
    VKP_TRY(decodeFloatAsDouble(decoder, 1, &x));
    VKP_TRY(decodeFloatAsDouble(decoder, 2, &y));
    VKP_TRY(decoder->decodeDouble(&time, 3, 0));
    VKP_TRY(decoder->decodeUInt64(&device4, 4, 0));
    VKP_TRY(decoder->decodeUInt32(&mask, 5, 0));
    VKP_TRY(decoder->decodeUInt16(&device6, 6, 0));
    VKP_TRY(decoder->decodeUInt8(&device7, 7, 0));
    VKP_TRY(decoder->decodeUInt16(&device8, 8, 0));
    // Optional keys are grouped by wire type, since each width needs its own decoder call. Keys
    // are therefore not visited in ascending order: 13 is read before 12. A new optional field
    // belongs in the table that matches the width used in encodeFields.
    struct {
        int32_t key;
        double* out;
    } doubles[] = {{9, &value9}, {10, &value10}, {11, &value11}, {13, &value13}};
    for (auto& field : doubles) {
        // The key's presence decides, not the mask read above. Key 9 is stored even with bit 0x08
        // clear, and a set bit without its key is no error; the member just keeps the value it
        // had.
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
    // Keys 14 and 15 share a mask bit when written but are looked up separately, so one may arrive
    // without the other.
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

VKP_CODING_THROUGH_FIELDS(VKPInputMessageTabletPoint)

// ---- 13 TabletProximity

VKPInputMessageTabletProximity::VKPInputMessageTabletProximity() = default;
VKPInputMessageTabletProximity::~VKPInputMessageTabletProximity() = default;

template <class Encoder>
YResult VKPInputMessageTabletProximity::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt8(device1, 1));
    VKP_TRY(encoder->encodeDouble(time, 2));
    VKP_TRY(encoder->encodeUInt64(device3, 3));
    VKP_TRY(encoder->encodeUInt32(mask, 4));
    VKP_TRY(encoder->encodeUInt16(device5, 5));
    // A mask of 0x81 is 0x80 + 0x01 and writes keys 6, 7, 8 and 9. Nothing here depends on the bit
    // meanings of TabletPoint, where 0x01 selects keys 14 and 15.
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
        // Array slot i travels under its own key 12 + i, so slot 3 is key 15. These are five
        // distinct keys, not one repeated key as in the shortcut list, and the slots must stay
        // clear of key 17 that follows.
        for (int32_t i = 0; i < 5; ++i)
            VKP_TRY(encoder->encodeUInt16(value12to16[i], 12 + i));
        VKP_TRY(encoder->encodeUInt32(value17, 17));
        VKP_TRY(encoder->encodeUInt64(value18, 18));
    }
    return kYResultOK;
}

template <class Decoder>
YResult VKPInputMessageTabletProximity::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeUInt8(&device1, 1, 0));
    VKP_TRY(decoder->decodeDouble(&time, 2, 0));
    VKP_TRY(decoder->decodeUInt64(&device3, 3, 0));
    VKP_TRY(decoder->decodeUInt32(&mask, 4, 0));
    VKP_TRY(decoder->decodeUInt16(&device5, 5, 0));
    // Members of a group are tested one by one, so a message holding key 6 but not 7 sets x and
    // leaves y as it was. Code that needs to know which groups the sender chose has to consult
    // mask, which is stored unchanged.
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
    // The loop bound has to match both the size of value12to16 and the loop in encodeFields. Any
    // of the five slots may be missing without affecting the others.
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

VKP_CODING_THROUGH_FIELDS(VKPInputMessageTabletProximity)
