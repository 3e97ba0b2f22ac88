/*
 * Turns the sound channel's messages into keyed fields and back. Every encodeFields writes kType
 * under key 0 ahead of its other fields; the matching decodeFields reads the same keys but never
 * looks at key 0, so the class has to be chosen from the type before it is called. The two
 * format-list messages share the helpers at the top, which handle the repeated key 2 and a missing
 * key 1. Apart from skipped format records, the first failure ends a call, and fields decoded
 * before it keep their new values.
 */
#include "Engine/VKP/Protocol/Sound/VKPSound.h"

#include "Engine/VKP/Protocol/VKPMessageCodingPrivate.h"
#include "media/YMediaSample.h"
#include "media/YMediaType.h"

namespace {

// Repeats one key for the whole list: an array of a media type, some other object and a second
// media type gives two records, and a null array gives none, which is no error.
template <class Encoder>
[[nodiscard]] YResult encodeFormats(Encoder* encoder, YArray* formats, int32_t key) {
    for (uint64_t i = 0; formats && i < formats->count(); ++i) {
        YMediaType* type = yQuery<YMediaType>(formats->objectAtIndexNoRetain(i));
        if (type)
            VKP_TRY(encoder->encodeObject(type, key));
    }
    return kYResultOK;
}

// Every record that decodes, in order; a failing record is left out unless it is the last.
template <class Decoder>
[[nodiscard]] YResult decodeFormats(Decoder* decoder, YSmartPtr<YMutableArray>* out, int32_t key) {
    // The list is built aside and handed over only at the end, so a failure leaves the caller's
    // previous list in place. No records at all give an empty list and success.
    YSmartPtr<YMutableArray> formats = YMutableArray::array();
    const uint64_t count = decoder->occurrenceCount(key);
    for (uint64_t i = 0; i < count; ++i) {
        YSmartPtr<MDataDecoder> nested;
        YResult result = decoder->decodeCoder(&nested, key, uint32_t(i));
        YSmartPtr<YMediaType> type(new YMediaType());
        // The lookup can succeed and still give no nested decoder; that case is turned into a
        // failure before the type is touched.
        if (result >= 0)
            result = nested ? type->initWithCoder(nested) : kYResultFail;
        // With three records of which the second is bad, i + 1 is 2 and the loop goes on, giving
        // two formats. With the third bad, i + 1 equals the count and its result is returned, as
        // it is for a single bad record.
        if (result >= 0)
            formats->addObject(type);
        else if (i + 1 == count)
            return result;
    }
    *out = formats;
    return kYResultOK;
}

// Key 1 of the format lists: mandatory unless formats follow, then 0.
template <class Decoder, class T, class Decode>
[[nodiscard]] YResult decodeListVersion(Decoder* decoder, T* value, Decode decode) {
    // The caller passes the read itself as decode, because key 1 is a signed 64-bit value in one
    // message and an unsigned 32-bit one in the other.
    if (vkpHasKey(decoder, 1))
        return decode(value);
    *value = 0;
    // Only the presence of key 2 counts here; whether its records decode is left to decodeFormats.
    return vkpHasKey(decoder, 2) ? kYResultOK : kYResultNotFound;
}

}  // namespace

VKPSoundMessageClientHello::VKPSoundMessageClientHello() = default;
VKPSoundMessageClientHello::~VKPSoundMessageClientHello() = default;

template <class Encoder>
YResult VKPSoundMessageClientHello::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(version, 1));
    return kYResultOK;
}

template <class Decoder>
YResult VKPSoundMessageClientHello::decodeFields(Decoder* decoder) {
    return decoder->decodeInt64(&version, 1, 0);
}

VKP_CODING_THROUGH_FIELDS(VKPSoundMessageClientHello)

VKPSoundMessageServerFormats::VKPSoundMessageServerFormats() : formats(YMutableArray::array()) {}
VKPSoundMessageServerFormats::~VKPSoundMessageServerFormats() = default;

template <class Encoder>
YResult VKPSoundMessageServerFormats::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(version, 1));
    VKP_TRY(encodeFormats(encoder, formats, 2));
    VKP_TRY(vkpEncodeInt64List(encoder, acceptedTypes, 3));
    return kYResultOK;
}

template <class Decoder>
YResult VKPSoundMessageServerFormats::decodeFields(Decoder* decoder) {
    // This has to catch the message with neither key 1 nor a format, since decodeFormats alone
    // would accept it as an empty list.
    VKP_TRY(decodeListVersion(decoder, &version, [&](int64_t* v) { return decoder->decodeInt64(v, 1, 0); }));
    VKP_TRY(decodeFormats(decoder, &formats, 2));
    VKP_TRY(vkpDecodeInt64List(decoder, &acceptedTypes, 3));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPSoundMessageServerFormats)

VKPSoundMessageClientFormats::VKPSoundMessageClientFormats() : formats(YMutableArray::array()) {}
VKPSoundMessageClientFormats::~VKPSoundMessageClientFormats() = default;

template <class Encoder>
YResult VKPSoundMessageClientFormats::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt32(value1, 1));
    VKP_TRY(encodeFormats(encoder, formats, 2));
    return kYResultOK;
}

template <class Decoder>
YResult VKPSoundMessageClientFormats::decodeFields(Decoder* decoder) {
    VKP_TRY(decodeListVersion(decoder, &value1, [&](uint32_t* v) { return decoder->decodeUInt32(v, 1, 0); }));
    VKP_TRY(decodeFormats(decoder, &formats, 2));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPSoundMessageClientFormats)

VKPSoundMessageSample::VKPSoundMessageSample() = default;
VKPSoundMessageSample::~VKPSoundMessageSample() = default;

template <class Encoder>
YResult VKPSoundMessageSample::encodeFields(Encoder* encoder) {
    // Checked before the first field, so a message without a sample writes nothing.
    if (!sample)
        return Y_FAIL(kYResultFail);
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(formatIndex, 1));
    VKP_TRY(encoder->encodeObject(sample, 2));
    VKP_TRY(encoder->encodeInt64(encodingTime, 3));
    if (codec)
        VKP_TRY(encoder->encodeString(codec, 4));
    return kYResultOK;
}

template <class Decoder>
YResult VKPSoundMessageSample::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeInt64(&formatIndex, 1, 0));
    YSmartPtr<MDataDecoder> nested;
    VKP_TRY(decoder->decodeCoder(&nested, 2, 0));
    if (!nested)
        return kYResultFail;  // cut off by the end of the message
    YSmartPtr<YMutableMediaSample> decoded(new YMutableMediaSample());
    // The member is replaced only once the nested record has decoded completely.
    VKP_TRY(decoded->initWithCoder(nested));
    sample = decoded;
    // The optional fields are reset before their keys are looked for; otherwise an object used for
    // a second sample could keep the first one's time and codec.
    encodingTime = 0;
    if (vkpHasKey(decoder, 3))
        VKP_TRY(decoder->decodeInt64(&encodingTime, 3, 0));
    codec = nullptr;
    if (vkpHasKey(decoder, 4))
        VKP_TRY(vkpDecodeString(decoder, &codec, 4));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPSoundMessageSample)

VKPSoundMessageSampleAck::VKPSoundMessageSampleAck() = default;
VKPSoundMessageSampleAck::~VKPSoundMessageSampleAck() = default;

template <class Encoder>
YResult VKPSoundMessageSampleAck::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeDouble(time, 1));
    VKP_TRY(encoder->encodeInt64(buffered, 2));
    return kYResultOK;
}

template <class Decoder>
YResult VKPSoundMessageSampleAck::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeDouble(&time, 1, 0));
    VKP_TRY(decoder->decodeInt64(&buffered, 2, 0));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPSoundMessageSampleAck)

VKPSoundMessageTraining::VKPSoundMessageTraining() = default;
VKPSoundMessageTraining::~VKPSoundMessageTraining() = default;

template <class Encoder>
YResult VKPSoundMessageTraining::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(value, 1));
    // A null payload leaves key 2 out, while an empty one is still passed on with length 0.
    if (payload)
        VKP_TRY(encoder->encodeBytes(payload->bytes(), payload->length(), 2));
    return kYResultOK;
}

template <class Decoder>
YResult VKPSoundMessageTraining::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeInt64(&value, 1, 0));
    payload = nullptr;
    if (vkpHasKey(decoder, 2))
        VKP_TRY(decoder->decodeData(&payload, 2, 0));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPSoundMessageTraining)

VKPSoundMessageTrainingAck::VKPSoundMessageTrainingAck() = default;
VKPSoundMessageTrainingAck::~VKPSoundMessageTrainingAck() = default;

template <class Encoder>
YResult VKPSoundMessageTrainingAck::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(value1, 1));
    VKP_TRY(encoder->encodeInt64(value2, 2));
    return kYResultOK;
}

template <class Decoder>
YResult VKPSoundMessageTrainingAck::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeInt64(&value1, 1, 0));
    VKP_TRY(decoder->decodeInt64(&value2, 2, 0));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPSoundMessageTrainingAck)

VKPSoundMessageError::VKPSoundMessageError() = default;
VKPSoundMessageError::~VKPSoundMessageError() = default;

template <class Encoder>
YResult VKPSoundMessageError::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(code, 1));
    // Key 2 is written even without a text, because decodeFields reads it unconditionally. The
    // temporary empty string lives until the end of the full expression, so its raw pointer holds
    // for the call.
    VKP_TRY(encoder->encodeString(text ? text.get() : YString::stringWithUTF8String("").get(), 2));
    return kYResultOK;
}

template <class Decoder>
YResult VKPSoundMessageError::decodeFields(Decoder* decoder) {
    // The field is 64 bits wide on the wire, so it is read into a local of that width before it is
    // narrowed into the member.
    int64_t value = 0;
    VKP_TRY(decoder->decodeInt64(&value, 1, 0));
    code = int32_t(value);
    VKP_TRY(vkpDecodeString(decoder, &text, 2));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPSoundMessageError)

VKPSoundMessageReinit::VKPSoundMessageReinit() = default;
VKPSoundMessageReinit::~VKPSoundMessageReinit() = default;

template <class Encoder>
YResult VKPSoundMessageReinit::encodeFields(Encoder* encoder) {
    return encoder->encodeUInt8(kType, 0);
}

// There is nothing to read beyond the type, so the decoder is left untouched and decoding
// succeeds.
template <class Decoder>
YResult VKPSoundMessageReinit::decodeFields(Decoder*) {
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPSoundMessageReinit)
