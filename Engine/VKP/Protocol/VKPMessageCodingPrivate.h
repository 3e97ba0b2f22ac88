#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "modules/BinaryCoder/MDataCoding.h"

// Helpers shared by the channel vocabularies (video, input, clipboard).

// Every element under the same key, in list order.
[[nodiscard]] inline YResult vkpEncodeInt64List(MDataEncoder* encoder, const std::vector<int64_t>& list, int32_t key) {
    for (int64_t value : list) {
        YResult result = encoder->encodeInt64(value, key);
        if (result < 0)
            return result;
    }
    return kYResultOK;
}

// Occurrence i of the key is element i; no occurrence is an empty list. The list is replaced only
// on success. It is sized by the fields the record holds, never by an announced count.
[[nodiscard]] inline YResult vkpDecodeInt64List(MDataDecoder* decoder, std::vector<int64_t>* list, int32_t key) {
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
[[nodiscard]] inline YResult vkpDecodeString(MDataDecoder* decoder, YSmartPtr<YString>* out, int32_t key, uint32_t index = 0) {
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

inline bool vkpHasKey(MDataDecoder* decoder, int32_t key) {
    return decoder->occurrenceCount(key) > 0;
}

// The error record of the video and input channels: 1 code u32 (two's complement), 2 text when
// present.
[[nodiscard]] inline YResult vkpEncodeError(MDataEncoder* encoder, uint8_t type, int32_t code, YString* text) {
    YResult result = encoder->encodeUInt8(type, 0);
    if (result >= 0)
        result = encoder->encodeUInt32(static_cast<uint32_t>(code), 1);
    if (result >= 0 && text)
        result = encoder->encodeString(text, 2);
    return result;
}

[[nodiscard]] inline YResult vkpDecodeError(MDataDecoder* decoder, int32_t* code, YSmartPtr<YString>* text) {
    uint32_t value = 0;
    YResult result = decoder->decodeUInt32(&value, 1, 0);
    if (result < 0)
        return result;
    *code = static_cast<int32_t>(value);
    return vkpHasKey(decoder, 2) ? vkpDecodeString(decoder, text, 2) : kYResultOK;
}

// Stops the enclosing coding function at the first failing step, reporting it once.
#define VKP_TRY(expr) Y_RETURN_IF_FAILED(expr)
