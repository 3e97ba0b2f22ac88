#include "Engine/VKP/Protocol/Sound/VKPSound.h"

#include "Engine/VKP/Protocol/VKPMessageCodingPrivate.h"
#include "media/YMediaSample.h"
#include "media/YMediaType.h"

namespace {

[[nodiscard]] YResult encodeFormats(MDataEncoder* encoder, YArray* formats, int32_t key) {
    for (uint64_t i = 0; formats && i < formats->count(); ++i) {
        YMediaType* type = yQuery<YMediaType>(formats->objectAtIndexNoRetain(i));
        if (type)
            VKP_TRY(encoder->encodeObject(type, key));
    }
    return kYResultOK;
}

// Every record that decodes, in order; a failing record is left out unless it is the last.
[[nodiscard]] YResult decodeFormats(MDataDecoder* decoder, YSmartPtr<YMutableArray>* out, int32_t key) {
    YSmartPtr<YMutableArray> formats = YMutableArray::array();
    const uint64_t count = decoder->occurrenceCount(key);
    for (uint64_t i = 0; i < count; ++i) {
        YSmartPtr<MDataDecoder> nested;
        YResult result = decoder->decodeCoder(&nested, key, uint32_t(i));
        YSmartPtr<YMediaType> type(new YMediaType());
        if (result >= 0)
            result = nested ? type->initWithCoder(nested) : kYResultFail;
        if (result >= 0)
            formats->addObject(type);
        else if (i + 1 == count)
            return result;
    }
    *out = formats;
    return kYResultOK;
}

// Key 1 of the format lists: mandatory unless formats follow, then 0.
template <class T, class Decode>
[[nodiscard]] YResult decodeListVersion(MDataDecoder* decoder, T* value, Decode decode) {
    if (vkpHasKey(decoder, 1))
        return decode(value);
    *value = 0;
    return vkpHasKey(decoder, 2) ? kYResultOK : kYResultNotFound;
}

}  // namespace

VKPSoundMessageClientHello::VKPSoundMessageClientHello() = default;
VKPSoundMessageClientHello::~VKPSoundMessageClientHello() = default;

YResult VKPSoundMessageClientHello::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(version, 1));
    return kYResultOK;
}

YResult VKPSoundMessageClientHello::initWithCoder(MDataDecoder* decoder) {
    return decoder->decodeInt64(&version, 1, 0);
}

VKPSoundMessageServerFormats::VKPSoundMessageServerFormats() : formats(YMutableArray::array()) {}
VKPSoundMessageServerFormats::~VKPSoundMessageServerFormats() = default;

YResult VKPSoundMessageServerFormats::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(version, 1));
    VKP_TRY(encodeFormats(encoder, formats, 2));
    VKP_TRY(vkpEncodeInt64List(encoder, acceptedTypes, 3));
    return kYResultOK;
}

YResult VKPSoundMessageServerFormats::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decodeListVersion(decoder, &version, [&](int64_t* v) { return decoder->decodeInt64(v, 1, 0); }));
    VKP_TRY(decodeFormats(decoder, &formats, 2));
    VKP_TRY(vkpDecodeInt64List(decoder, &acceptedTypes, 3));
    return kYResultOK;
}

VKPSoundMessageClientFormats::VKPSoundMessageClientFormats() : formats(YMutableArray::array()) {}
VKPSoundMessageClientFormats::~VKPSoundMessageClientFormats() = default;

YResult VKPSoundMessageClientFormats::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt32(value1, 1));
    VKP_TRY(encodeFormats(encoder, formats, 2));
    return kYResultOK;
}

YResult VKPSoundMessageClientFormats::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decodeListVersion(decoder, &value1, [&](uint32_t* v) { return decoder->decodeUInt32(v, 1, 0); }));
    VKP_TRY(decodeFormats(decoder, &formats, 2));
    return kYResultOK;
}

VKPSoundMessageSample::VKPSoundMessageSample() = default;
VKPSoundMessageSample::~VKPSoundMessageSample() = default;

YResult VKPSoundMessageSample::encodeWithCoder(MDataEncoder* encoder) {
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

YResult VKPSoundMessageSample::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decoder->decodeInt64(&formatIndex, 1, 0));
    YSmartPtr<MDataDecoder> nested;
    VKP_TRY(decoder->decodeCoder(&nested, 2, 0));
    if (!nested)
        return kYResultFail;  // cut off by the end of the message
    YSmartPtr<YMutableMediaSample> decoded(new YMutableMediaSample());
    VKP_TRY(decoded->initWithCoder(nested));
    sample = decoded;
    encodingTime = 0;
    if (vkpHasKey(decoder, 3))
        VKP_TRY(decoder->decodeInt64(&encodingTime, 3, 0));
    codec = nullptr;
    if (vkpHasKey(decoder, 4))
        VKP_TRY(vkpDecodeString(decoder, &codec, 4));
    return kYResultOK;
}

VKPSoundMessageSampleAck::VKPSoundMessageSampleAck() = default;
VKPSoundMessageSampleAck::~VKPSoundMessageSampleAck() = default;

YResult VKPSoundMessageSampleAck::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeDouble(time, 1));
    VKP_TRY(encoder->encodeInt64(buffered, 2));
    return kYResultOK;
}

YResult VKPSoundMessageSampleAck::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decoder->decodeDouble(&time, 1, 0));
    VKP_TRY(decoder->decodeInt64(&buffered, 2, 0));
    return kYResultOK;
}

VKPSoundMessageTraining::VKPSoundMessageTraining() = default;
VKPSoundMessageTraining::~VKPSoundMessageTraining() = default;

YResult VKPSoundMessageTraining::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(value, 1));
    if (payload)
        VKP_TRY(encoder->encodeBytes(payload->bytes(), payload->length(), 2));
    return kYResultOK;
}

YResult VKPSoundMessageTraining::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decoder->decodeInt64(&value, 1, 0));
    payload = nullptr;
    if (vkpHasKey(decoder, 2))
        VKP_TRY(decoder->decodeData(&payload, 2, 0));
    return kYResultOK;
}

VKPSoundMessageTrainingAck::VKPSoundMessageTrainingAck() = default;
VKPSoundMessageTrainingAck::~VKPSoundMessageTrainingAck() = default;

YResult VKPSoundMessageTrainingAck::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(value1, 1));
    VKP_TRY(encoder->encodeInt64(value2, 2));
    return kYResultOK;
}

YResult VKPSoundMessageTrainingAck::initWithCoder(MDataDecoder* decoder) {
    VKP_TRY(decoder->decodeInt64(&value1, 1, 0));
    VKP_TRY(decoder->decodeInt64(&value2, 2, 0));
    return kYResultOK;
}

VKPSoundMessageError::VKPSoundMessageError() = default;
VKPSoundMessageError::~VKPSoundMessageError() = default;

YResult VKPSoundMessageError::encodeWithCoder(MDataEncoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeInt64(code, 1));
    VKP_TRY(encoder->encodeString(text ? text.get() : YString::stringWithUTF8String("").get(), 2));
    return kYResultOK;
}

YResult VKPSoundMessageError::initWithCoder(MDataDecoder* decoder) {
    int64_t value = 0;
    VKP_TRY(decoder->decodeInt64(&value, 1, 0));
    code = int32_t(value);
    VKP_TRY(vkpDecodeString(decoder, &text, 2));
    return kYResultOK;
}

VKPSoundMessageReinit::VKPSoundMessageReinit() = default;
VKPSoundMessageReinit::~VKPSoundMessageReinit() = default;

YResult VKPSoundMessageReinit::encodeWithCoder(MDataEncoder* encoder) {
    return encoder->encodeUInt8(kType, 0);
}

YResult VKPSoundMessageReinit::initWithCoder(MDataDecoder*) {
    return kYResultOK;
}
