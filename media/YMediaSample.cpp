/*
 * Builds, changes, prints and codes media samples. The factories wrap a buffer or a copy of raw
 * bytes, and the flag word then decides what the stored time means: bit 8 makes time() report it,
 * while either bit 8 or bit 16 puts it in the coded record. encodeWithCoder and initWithCoder
 * mirror each other key by key, so a change to one needs the same change in the other. The media
 * type is not coded and has to reach the receiver another way. Nothing here locks the sample's own
 * fields, so they must be settled before another thread reads them.
 */
#include "media/YMediaSample.h"

#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YString.h"
#include "media/YMediaSampleBuffer.h"
#include "media/YMediaType.h"
#include "modules/BinaryCoder/YBinaryDecoder.h"

YMediaSample::YMediaSample(YMediaType* type, YMediaSampleBuffer* buffer, uint64_t flags, double time)
    : m_mediaType(type), m_time(time), m_flags(flags), m_buffer(buffer) {}

YMediaSample::~YMediaSample() = default;

YSmartPtr<YMediaSample> YMediaSample::sampleWithBuffer(YMediaType* type,
                                                       YMediaSampleBuffer* buffer,
                                                       uint64_t flags,
                                                       YDictionary* attachments,
                                                       double time) {
    // A negative time adds no bit and clears none: a bit 8 passed in by the caller stays set,
    // unlike in setTime.
    if (time >= 0)
        flags |= kYMediaSampleHasTime;
    YSmartPtr<YMediaSample> sample(new YMediaSample(type, buffer, flags, time));
    // The copy keeps later changes to the caller's dictionary out of the sample; the buffer, in
    // contrast, is shared with the caller.
    if (attachments)
        sample->m_attachments = YSmartPtr<YMutableDictionary>(new YMutableDictionary(attachments));
    return sample;
}

YSmartPtr<YMediaSample> YMediaSample::sampleWithBytes(YMediaType* type,
                                                      const void* bytes,
                                                      uint64_t length,
                                                      uint64_t flags,
                                                      YDictionary* attachments,
                                                      double time) {
    // This reference keeps the new buffer alive until the sample has taken its own.
    YSmartPtr<YMediaSampleBuffer> buffer(new YMediaSampleBuffer(bytes, length));
    return sampleWithBuffer(type, buffer, flags, attachments, time);
}

// m_time may hold a real value even without bit 8, for example after decoding a record with only
// bit 16, so the flag is tested rather than the number.
double YMediaSample::time() const {
    return (m_flags & kYMediaSampleHasTime) ? m_time : -1;
}

YSmartPtr<YObject> YMediaSample::attachment(YString* name) const {
    return m_attachments ? m_attachments->objectForKey(name) : nullptr;
}

YSmartPtr<YObject> YMediaSample::mutableCopy() {
    YSmartPtr<YMediaSampleBuffer> buffer(new YMediaSampleBuffer(m_buffer->bytes(), m_buffer->length()));
    YSmartPtr<YMutableMediaSample> copy(new YMutableMediaSample(buffer));
    copy->setMediaType(m_mediaType);
    // Time and flags are copied directly because setTime would change the flags: with flags 16 and
    // time 2.5 it would add bit 8, and the copy would start to report a time that the source does
    // not.
    copy->m_time = m_time;
    copy->m_flags = m_flags;
    return copy;
}

YSmartPtr<YString> YMediaSample::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8Format("YMediaSample: %lld bytes, flags: %llu, ",
                           static_cast<long long>(m_buffer->length()),
                           static_cast<unsigned long long>(m_flags));
    if (m_mediaType)
        text->appendString(m_mediaType->description());
    else
        text->appendUTF8("(null)");
    if (m_attachments) {
        text->appendUTF8(", ");
        text->appendString(m_attachments->description());
    }
    return text;
}

// Writes the keys in ascending order and stops at the first failure. Keys written before it stay
// in the encoder, so a caller should drop the whole record when this fails.
YResult YMediaSample::encodeWithCoder(MDataEncoder* encoder) {
    Y_RETURN_IF_FAILED(encoder->encodeUInt32(static_cast<uint32_t>(m_flags), 0));
    // The same test decides in initWithCoder whether key 1 is read, and the flags go first so that
    // the reader can make it. Flags 16 with time 2.5 send 2.5, although time() answers -1.
    if (m_flags & (kYMediaSampleHasTime | kYMediaSampleSendsTime))
        Y_RETURN_IF_FAILED(encoder->encodeDouble(m_time, 1));
    Y_RETURN_IF_FAILED(encoder->encodeBytes(m_buffer->bytes(), m_buffer->length(), 3));
    if (!m_attachments)
        return kYResultOK;
    // Pairs are collected in an encoder of their own, which joins the record only once all of them
    // are in. Two attachments take keys 0 and 1, then 2 and 3.
    YSmartPtr<MDataEncoder> nested = encoder->newEncoder();
    YDictionaryIterator it(m_attachments, kYDictionaryIterateKeys);
    int32_t key = 0;
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> name = it.nextKey(value)) {
        YString* string = yQuery<YString>(name.get());
        // The record has room for string names only, so any other key type fails the encoding
        // instead of being skipped.
        if (!string)
            return Y_FAIL(kYResultFail);
        Y_RETURN_IF_FAILED(nested->encodeString(string, key));
        Y_RETURN_IF_FAILED(nested->encodeObject(value, key + 1));
        key += 2;
    }
    return encoder->encodeEncoder(nested, 4);
}

// Meant for a newly made sample: the type is left alone, a time is stored only when the flags
// announce one, and decoded attachments are added to a dictionary that is already there.
YResult YMediaSample::initWithCoder(MDataDecoder* decoder) {
    uint32_t flags = 0;
    YResult result = decoder->decodeUInt32(&flags, 0, 0);
    if (result < 0)
        return result;
    m_flags = flags;
    if (m_flags & (kYMediaSampleHasTime | kYMediaSampleSendsTime)) {
        double time = 0;
        result = decoder->decodeDouble(&time, 1, 0);
        if (result < 0)
            return result;
        m_time = time;
    }
    // The binary decoder tells the length first, so the bytes are copied once, into the buffer.
    if (YBinaryDecoder* binary = yQuery<YBinaryDecoder>(decoder)) {
        // Starts at a value that no real length takes, so a call that succeeds without setting it
        // can be told from a buffer of 0 bytes.
        uint64_t length = UINT64_MAX;
        result = binary->decodeBytesLength(&length, 3, 0);
        if (result < 0)
            return result;
        if (length == UINT64_MAX)
            return kYResultFail;  // cut off by the end of the record
        // Null bytes give storage of the right length with nothing copied into it; decodeBytes
        // then fills it. m_buffer is replaced only after that has succeeded.
        YSmartPtr<YMediaSampleBuffer> buffer(new YMediaSampleBuffer(nullptr, length));
        result = binary->decodeBytes(buffer->mutableBytes(), length, 3, 0);
        if (result < 0)
            return result;
        m_buffer = buffer;
    } else {
        YSmartPtr<YData> data;
        result = decoder->decodeData(&data, 3, 0);
        if (result < 0)
            return result;
        if (!data)
            return kYResultFail;  // cut off by the end of the record
        m_buffer = YSmartPtr<YMediaSampleBuffer>(new YMediaSampleBuffer(data->bytes(), data->length()));
    }
    YSmartPtr<MDataDecoder> nested;
    // Key 4 is optional, since a sample without a dictionary writes none; the sample is complete
    // without it.
    if (decoder->decodeCoder(&nested, 4, 0) < 0 || !nested)
        return kYResultOK;
    // Names and objects are separate fields, so 4 fields make two pairs: k = 0 reads keys 0 and 1,
    // k = 1 reads keys 2 and 3. The second loop condition keeps the casts to int32_t in range.
    const uint64_t fields = nested->fieldCount();
    // Keys are 2k and 2k + 1; k stays far below the 32-bit key range for any record that fits.
    for (uint64_t k = 0; 2 * k < fields && 2 * k + 1 <= INT32_MAX; ++k) {
        YSmartPtr<YString> name;
        result = nested->decodeString(&name, static_cast<int32_t>(2 * k), 0);
        if (result < 0)
            return result;
        YSmartPtr<YObject> value;
        result = nested->decodeObject(&value, static_cast<int32_t>(2 * k + 1), 0);
        if (result < 0)
            return result;
        // Text that is not UTF-8 reads as no object.
        if (!name || !value)
            return kYResultFail;
        if (!m_attachments)
            m_attachments = YMutableDictionary::dictionary();
        m_attachments->setObjectForKey(value, name);
    }
    return kYResultOK;
}

YMutableMediaSample::YMutableMediaSample() : YMutableMediaSample(nullptr) {}

// m_buffer is never null in a mutable sample built here, which setLength and description rely on.
// The temporary smart pointer lives until the base constructor returns, by which time m_buffer
// holds its own reference.
YMutableMediaSample::YMutableMediaSample(YMediaSampleBuffer* buffer)
    : YInherits(nullptr,
                buffer ? buffer : YSmartPtr<YMediaSampleBuffer>(new YMediaSampleBuffer(nullptr, 0)).get(),
                0,
                -1) {}

YSmartPtr<YMutableMediaSample> YMutableMediaSample::sampleWithType(YMediaType* type,
                                                                   YMediaSampleBuffer* buffer,
                                                                   uint64_t flags,
                                                                   double time) {
    YSmartPtr<YMutableMediaSample> sample(new YMutableMediaSample(buffer));
    sample->setMediaType(type);
    sample->m_flags = flags;
    // Has to follow the flags assignment, which would otherwise overwrite the bit 8 that setTime
    // derives from the time.
    sample->setTime(time);
    return sample;
}

void YMutableMediaSample::setMediaType(YMediaType* type) {
    m_mediaType = type;
}

void YMutableMediaSample::setTime(double time) {
    m_time = time;
    if (time >= 0)
        m_flags |= kYMediaSampleHasTime;
    else
        m_flags &= ~uint64_t{kYMediaSampleHasTime};
}

// Resizes the shared buffer object itself, so other holders of that buffer see the new length, and
// pointers taken from bytes() earlier may no longer be valid.
void YMutableMediaSample::setLength(uint64_t length) {
    m_buffer->setLength(length);
}

void YMutableMediaSample::setAttachment(YObject* object, YString* name) {
    if (!m_attachments)
        m_attachments = YMutableDictionary::dictionary();
    m_attachments->setObjectForKey(object, name);
}

// Gives only the number of attachments, where the base class prints their contents.
YSmartPtr<YString> YMutableMediaSample::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8Format("YMutableMediaSample %lld ", static_cast<long long>(m_buffer->length()));
    if (m_mediaType)
        text->appendString(m_mediaType->description());
    else
        text->appendUTF8("(null)");
    if (m_attachments)
        text->appendUTF8Format(" attch: %llu", static_cast<unsigned long long>(m_attachments->count()));
    return text;
}
