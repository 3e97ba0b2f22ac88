#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "modules/BinaryCoder/MDataCoding.h"
#include "modules/BinaryCoder/YBinaryDecoder.h"
#include "modules/BinaryCoder/YBinaryEncoder.h"

// Helpers shared by the channel vocabularies (video, input, clipboard, sound).
//
// A message class writes and reads its fields once, in member templates over the coder's type
// (encodeFields, decodeFields, declared by VKP_MESSAGE_CLASS). Its MDataCoding operations run them
// on the binary coder's concrete classes when the coder is a binary one: a YBinaryEncoder's
// FieldWriter, a YBinaryDecoder itself (final, its reads inline). There every field is a direct,
// inlined call; on any other coder every field is a call through the interface. Both run the same
// code, so they write the same bytes and read the same values. The helpers below are templates
// over the coder's type for the same reason.

template <class Message>
[[nodiscard]] YResult vkpEncodeFields(Message* message, MDataEncoder* encoder) {
    if (YBinaryEncoder* binary = YBinaryEncoder::binaryEncoder(encoder)) {
        YBinaryEncoder::FieldWriter writer(binary);
        return message->encodeFields(&writer);
    }
    return message->encodeFields(encoder);
}

template <class Message>
[[nodiscard]] YResult vkpDecodeFields(Message* message, MDataDecoder* decoder) {
    if (YBinaryDecoder* binary = YBinaryDecoder::binaryDecoder(decoder))
        return message->decodeFields(binary);
    return message->decodeFields(decoder);
}

// Defines the MDataCoding operations of a class that has encodeFields and decodeFields, after
// them, and decodeNew, which the channels' type tables call (VKPChannelMessages.cpp) for a new
// message and what initWithCoder would do on it with a binary decoder. Defined here, beside the
// constructor and the reader, both inline into it. The message is adopted, as nobody else knows
// it yet; the interface pointer then takes that reference over.
#define VKP_CODING_THROUGH_FIELDS(Name)                                                              \
    YResult Name::encodeWithCoder(MDataEncoder* encoder) {                                           \
        return vkpEncodeFields(this, encoder);                                                       \
    }                                                                                                \
    YResult Name::initWithCoder(MDataDecoder* decoder) {                                             \
        return vkpDecodeFields(this, decoder);                                                       \
    }                                                                                                \
    [[gnu::flatten]] YResult Name::decodeNew(YBinaryDecoder* decoder, YSmartPtr<MDataCoding>* out) { \
        YSmartPtr<Name> message = YSmartPtr<Name>::adopt(new Name());                                \
        Y_RETURN_IF_FAILED(message->decodeFields(decoder));                                          \
        *out = std::move(message);                                                                   \
        return kYResultOK;                                                                           \
    }                                                                                                \
    template YResult Name::decodeFields<YBinaryDecoder>(YBinaryDecoder*);

// Every element under the same key, in list order.
template <class Encoder>
[[nodiscard]] YResult vkpEncodeInt64List(Encoder* encoder, const std::vector<int64_t>& list, int32_t key) {
    for (int64_t value : list) {
        YResult result = encoder->encodeInt64(value, key);
        if (result < 0)
            return result;
    }
    return kYResultOK;
}

// Occurrence i of the key is element i; no occurrence is an empty list. The list is replaced only
// on success. It is sized by the fields the record holds, never by an announced count.
template <class Decoder>
[[nodiscard]] YResult vkpDecodeInt64List(Decoder* decoder, std::vector<int64_t>* list, int32_t key) {
    const uint64_t count = decoder->occurrenceCount(key);
    std::vector<int64_t> values;
    values.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        int64_t value = 0;
        YResult result = decoder->decodeInt64(&value, key, static_cast<uint32_t>(i));
        if (result < 0)
            return result;
        values.push_back(value);
    }
    *list = std::move(values);
    return kYResultOK;
}

inline bool vkpHasZeroCharacter(YString* text) {
    const uint64_t length = text->length();
    for (uint64_t i = 0; i < length; ++i) {
        if (text->characterAtIndex(i) == 0)
            return true;
    }
    return false;
}

// A string field that can be written back as it came: text that is not UTF-8 (which decodes to
// null) or that holds a zero character (the writer ends a string at its first zero byte) is
// refused with -1.
template <class Decoder>
[[nodiscard]] YResult vkpDecodeString(Decoder* decoder,
                                      YSmartPtr<YString>* out,
                                      int32_t key,
                                      uint32_t index = 0) {
    YSmartPtr<YString> text;
    YResult result = decoder->decodeString(&text, key, index);
    if (result < 0)
        return result;
    if (!text)
        return kYResultFail;
    if (vkpHasZeroCharacter(text))
        return kYResultFail;
    *out = text;
    return kYResultOK;
}

template <class Decoder>
bool vkpHasKey(Decoder* decoder, int32_t key) {
    return decoder->occurrenceCount(key) > 0;
}

// The error record of the video and input channels: 1 code u32 (two's complement), 2 text when
// present.
template <class Encoder>
[[nodiscard]] YResult vkpEncodeError(Encoder* encoder, uint8_t type, int32_t code, YString* text) {
    YResult result = encoder->encodeUInt8(type, 0);
    if (result >= 0)
        result = encoder->encodeUInt32(static_cast<uint32_t>(code), 1);
    if (result >= 0 && text)
        result = encoder->encodeString(text, 2);
    return result;
}

template <class Decoder>
[[nodiscard]] YResult vkpDecodeError(Decoder* decoder, int32_t* code, YSmartPtr<YString>* text) {
    uint32_t value = 0;
    YResult result = decoder->decodeUInt32(&value, 1, 0);
    if (result < 0)
        return result;
    *code = static_cast<int32_t>(value);
    return vkpHasKey(decoder, 2) ? vkpDecodeString(decoder, text, 2) : kYResultOK;
}

// Stops the enclosing coding function at the first failing step, reporting it once.
#define VKP_TRY(expr) Y_RETURN_IF_FAILED(expr)
